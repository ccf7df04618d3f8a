#!/bin/bash
# SPDX-License-Identifier: MIT
# Static analysis of the library: clang-tidy with the checks of .clang-tidy,
# and cppcheck for the desktop and for a 32-bit machine like the target, over
# every source file of src/ and platform/ in the build's compile_commands.json
# (and the headers they include, the generated one in the build's include/), plus
# examples/hello.c.  Any finding fails.
# Usage: scripts/lint.sh BUILD_DIR (a configured build of this tree)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "$1")
database="$build/compile_commands.json"
[[ -f "$database" ]] || { echo "lint: no $database; configure the build first" >&2; exit 1; }

mapfile -t sources < <(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$database" |
    grep -E "^$top/(src|platform)/" | sort -u)
((${#sources[@]} != 0)) || { echo "lint: no library sources in $database" >&2; exit 1; }
headers="^$top/(include|src|platform)/"
# clang-tidy counts the findings it hides in system headers on stderr.
tidy() { clang-tidy --quiet --header-filter="$headers" "$@" 2>&1 | { grep -v '^[0-9]* warnings generated\.$' || true; }; }

echo "== clang-tidy: ${#sources[@]} library files and the example"
tidy -p "$build" "${sources[@]}"
tidy "$top/examples/hello.c" -- -std=c11 -I"$top/include" -I"$build/include" -I"$top/platform" $(pkg-config --cflags freetype2)

for platform in native unix32; do
    echo "== cppcheck ($platform)"
    filters=()
    for source in "${sources[@]}"; do filters+=(--file-filter="$source"); done
    cppcheck --quiet --error-exitcode=1 --inline-suppr --enable=warning,performance,portability \
        --platform="$platform" --project="$database" "${filters[@]}"
    cppcheck --quiet --error-exitcode=1 --inline-suppr --enable=warning,performance,portability \
        --platform="$platform" --std=c11 -I"$top/include" -I"$build/include" -I"$top/platform" "$top/examples/hello.c"
done
echo "lint: no findings"
