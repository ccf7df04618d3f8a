#!/bin/bash
# SPDX-License-Identifier: MIT
# Runs every test program of a (non-sanitized) build under valgrind memcheck;
# fails on any error or any definite, indirect or possible leak.  With
# --label LABEL only the programs of tests/CMakeLists.txt's LABEL list (the
# build writes it to tests/LABEL-programs.txt).
# Usage: scripts/memcheck.sh [--label LABEL] BUILD_DIR
set -euo pipefail
label=
if [ "${1:-}" = --label ]; then
    label=$2
    shift 2
fi
build=$1
programs=("$build"/tests/test_*)
if [ -n "$label" ]; then
    list="$build/tests/$label-programs.txt"
    [ -s "$list" ] || { echo "memcheck: no list $list" >&2; exit 1; }
    programs=()
    while read -r name; do
        [ -n "$name" ] && programs+=("$build/tests/$name")
    done <"$list"
fi
status=0
for program in "${programs[@]}"; do
    [ -x "$program" ] || { [ -z "$label" ] && continue; echo "memcheck: $program is not built" >&2; exit 1; }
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
