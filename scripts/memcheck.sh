#!/bin/bash
# SPDX-License-Identifier: MIT
# Runs every test program of a (non-sanitized) build under valgrind memcheck,
# or those named after the build folder; fails on any error or any definite,
# indirect or possible leak.
# Usage: scripts/memcheck.sh BUILD_DIR [PROGRAM...]
set -euo pipefail
build=$1
shift
programs=("$build"/tests/test_*)
if (($# != 0)); then
    programs=()
    for name in "$@"; do
        [ -x "$build/tests/$name" ] || { echo "memcheck: $build/tests/$name is not built" >&2; exit 1; }
        programs+=("$build/tests/$name")
    done
fi
status=0
for program in "${programs[@]}"; do
    [ -x "$program" ] || continue
    log="$program.memcheck.log"
    if valgrind --quiet --error-exitcode=97 --leak-check=full --show-leak-kinds=definite,indirect,possible \
        --errors-for-leak-kinds=definite,indirect,possible --track-origins=yes \
        "$program" --gtest_brief=1 >"$log" 2>&1; then
        echo "memcheck: $(basename "$program"): clean ($(grep -Eo '[0-9]+ tests? from [0-9]+ test suites? ran' "$log" || echo 'ran'))"
    else
        echo "memcheck: $(basename "$program"): FAILED"
        tail -n 60 "$log"
        status=1
    fi
done
exit $status
