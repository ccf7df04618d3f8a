#!/bin/bash
# SPDX-License-Identifier: MIT
# Static analysis of the library: clang-tidy with the checks of .clang-tidy,
# and cppcheck for the desktop and for a 32-bit machine like the target, over
# every source file of src/ and platform/ in the builds' compile_commands.json
# (and the headers they include), plus examples/hello.c.  Any finding fails.
# A file that a later build compiles and no earlier one does (the shaping
# module's stub, in a build without shaping) is linted in that build.
# Usage: scripts/lint.sh BUILD_DIR... (configured builds of this tree)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
headers="^$top/(include|src|platform)/"
# clang-tidy counts the findings it hides in system headers on stderr.
tidy() { clang-tidy --quiet --header-filter="$headers" "$@" 2>&1 | { grep -v '^[0-9]* warnings generated\.$' || true; }; }
linted=()

for buildDir in "$@"; do
    build=$(realpath "$buildDir")
    database="$build/compile_commands.json"
    [[ -f "$database" ]] || { echo "lint: no $database; configure the build first" >&2; exit 1; }
    mapfile -t sources < <(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$database" |
        grep -E "^$top/(src|platform)/" | sort -u | grep -vxF -f <(printf '%s\n' "${linted[@]}" "") || true)
    ((${#linted[@]} != 0 || ${#sources[@]} != 0)) || { echo "lint: no library sources in $database" >&2; exit 1; }
    ((${#sources[@]} != 0)) || continue
    linted+=("${sources[@]}")

    echo "== clang-tidy ($buildDir): ${#sources[@]} library files"
    tidy -p "$build" "${sources[@]}"
    for platform in native unix32; do
        echo "== cppcheck ($buildDir, $platform)"
        filters=()
        for source in "${sources[@]}"; do filters+=(--file-filter="$source"); done
        cppcheck --quiet --error-exitcode=1 --inline-suppr --enable=warning,performance,portability \
            --platform="$platform" --project="$database" "${filters[@]}"
    done
done

echo "== clang-tidy and cppcheck: the example"
tidy "$top/examples/hello.c" -- -std=c11 -I"$top/include" -I"$top/platform" $(pkg-config --cflags freetype2)
for platform in native unix32; do
    cppcheck --quiet --error-exitcode=1 --inline-suppr --enable=warning,performance,portability \
        --platform="$platform" --std=c11 -I"$top/include" -I"$top/platform" "$top/examples/hello.c"
done
echo "lint: no findings"
