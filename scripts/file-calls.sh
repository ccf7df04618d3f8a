#!/bin/bash
# SPDX-License-Identifier: MIT
# The calls between the library's files: every file of src/ is compiled
# with GCC's -fcallgraph-info, whose call graph names each function the
# file defines and each function those call; a call to a function that
# another file defines is the edge "calling file -> defining file".  Fails,
# naming the files, when the edges form a circle (tsort finds it); with
# --print it prints the edges first.  Functions of a header (the placement
# loop's) are compiled into each file that uses them, so the calls they make
# count for that file.  A function two files define (shaping.cpp and its
# stub) counts for both.
# Usage: scripts/file-calls.sh [--print]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
print=
[ "${1:-}" = --print ] && print=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
flags=(-std=c++17 -O2 -fno-exceptions -fno-rtti -I"$top/include" -I"$top/platform" -I"$top/src")
read -ra packages <<<"$(pkg-config --cflags freetype2 harfbuzz fribidi icu-uc)"
# The generated header of a build with every option, and of one without for
# the options' stand-ins, which check that it says they are off.
for options in 1 0; do
    mkdir -p "$work/options-$options"
    sed "s/^#cmakedefine01 \(.*\)/#define \1 $options/" "$top/include/kqfontrender_config.h.in" \
        >"$work/options-$options/kqfontrender_config.h"
done
for source in "$top"/src/*.cpp; do
    name=$(basename "$source" .cpp)
    options=1
    [[ $name == *_stub ]] && options=0
    g++ "${flags[@]}" -I"$work/options-$options" "${packages[@]}" -fcallgraph-info -c "$source" -o "$work/$name.o"
done
cd "$work"
# title file, for every function a file defines; calling title called title
for graph in *.ci; do
    file=${graph%.ci}.cpp
    sed -n 's/^node: { title: "\([^"]*\)" label: .*[^e] }$/\1/p' "$graph" | sed "s|\$| $file|" >>definitions
    sed -n 's/^edge: { sourcename: "\([^"]*\)" targetname: "\([^"]*\)".*/\1 \2/p' "$graph" | sed "s|^|$file |" >>calls
done
[ -s definitions ] || { echo "file-calls: no function found" >&2; exit 1; }
awk 'NR == FNR { defined[$1] = defined[$1] " " $2; own[$2 " " $1] = 1; next }
     ($3 in defined) && !(($1 " " $3) in own) {
         n = split(defined[$3], files, " ")
         for (i = 1; i <= n; i++) print $1, files[i]
     }' definitions calls | sort -u >edges
if [ -n "$print" ]; then
    sed 's| | -> |' edges
fi
if ! tsort edges >/dev/null 2>tsort.err; then
    echo "file-calls: the calls between the files of src/ form a circle:" >&2
    cat tsort.err >&2
    exit 1
fi
echo "file-calls: $(wc -l <edges) calls between files of src/, no circle"
