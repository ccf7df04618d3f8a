#!/bin/bash
# SPDX-License-Identifier: MIT
# Static analysis of the library: clang-tidy with the checks of .clang-tidy,
# and cppcheck for the desktop and for a 32-bit machine like the target, over
# every source file of src/ and platform/ in the builds' compile_commands.json
# (and the headers they include, the generated one in each build's include/),
# plus examples/hello.c, read with the first build's generated header.  Each
# file is read as the first build that compiles it configures it, so that
# builds with and without an option together read the option's module and its
# stand-in.  Any finding fails.
# Usage: scripts/lint.sh BUILD_DIR... (configured builds of this tree)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
(($# != 0)) || { echo "usage: scripts/lint.sh BUILD_DIR..." >&2; exit 1; }
headers="^$top/(include|src|platform)/"
# clang-tidy counts the findings it hides in system headers on stderr.
tidy() { clang-tidy --quiet --header-filter="$headers" "$@" 2>&1 | { grep -v '^[0-9]* warnings generated\.$' || true; }; }
cppcheckOptions=(--quiet --error-exitcode=1 --inline-suppr --enable=warning,performance,portability)

declare -A seen
for dir in "$@"; do
    build=$(realpath "$dir")
    database="$build/compile_commands.json"
    [[ -f "$database" ]] || { echo "lint: no $database; configure the build first" >&2; exit 1; }
    sources=()
    while read -r source; do
        [[ -z "${seen[$source]:-}" ]] || continue
        seen[$source]=1
        sources+=("$source")
    done < <(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$database" | grep -E "^$top/(src|platform)/" | sort -u)
    ((${#sources[@]} != 0)) || continue

    echo "== clang-tidy: ${#sources[@]} library files as $(basename "$build") configures them"
    tidy -p "$build" "${sources[@]}"
    for platform in native unix32; do
        echo "== cppcheck ($platform)"
        filters=()
        for source in "${sources[@]}"; do filters+=(--file-filter="$source"); done
        cppcheck "${cppcheckOptions[@]}" --platform="$platform" --project="$database" "${filters[@]}"
    done
done
((${#seen[@]} != 0)) || { echo "lint: no library sources in $*" >&2; exit 1; }

first=$(realpath "$1")
echo "== clang-tidy and cppcheck: the example"
tidy "$top/examples/hello.c" -- -std=c11 -I"$top/include" -I"$first/include" -I"$top/platform" \
    $(pkg-config --cflags freetype2)
for platform in native unix32; do
    cppcheck "${cppcheckOptions[@]}" --platform="$platform" --std=c11 -I"$top/include" -I"$first/include" \
        -I"$top/platform" "$top/examples/hello.c"
done
echo "lint: no findings"
