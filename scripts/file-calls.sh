#!/bin/bash
# SPDX-License-Identifier: MIT
# The calls between the library's files: for every function a file of src/
# defines (ctags), the functions it calls (cscope), each taken to the file
# that defines it, give the edges "calling file -> called file".  Fails,
# naming the files, when the edges form a circle (tsort finds it); with
# --print it prints the edges first.  A name that the calling file defines
# itself is its own; one that several other files define counts for each.
# cscope does not read C++ namespace blocks, so it reads copies of the files
# without their namespace and template lines (the line numbers stay).
# Usage: scripts/file-calls.sh [--print]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
print=
[ "${1:-}" = --print ] && print=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/src"
for file in "$top"/src/*.cpp "$top"/src/*.h; do
    sed -E 's/^namespace( [A-Za-z_]+)? \{$//; s/^\} \/\/ namespace.*$//; s/^template <[^>]*>$//' "$file" \
        >"$work/src/$(basename "$file")"
done
cd "$work"
cscope -b -k -f cscope.out src/*.cpp src/*.h
# name file, for every function defined in a source file
ctags -x --kinds-C++=f --language-force=C++ src/*.cpp | awk '{ print $1, $4 }' | sort -u >definitions
[ -s definitions ] || { echo "file-calls: ctags found no functions" >&2; exit 1; }
# calling file, called name
awk '{ print $1 }' definitions | sort -u | while read -r name; do
    cscope -d -f cscope.out -L -2 "$name" | awk '{ print $1, $2 }'
done | sort -u >calls
awk 'NR == FNR { defined[$1] = defined[$1] " " $2; own[$2 " " $1] = 1; next }
     ($2 in defined) && !(($1 " " $2) in own) {
         n = split(defined[$2], files, " ")
         for (i = 1; i <= n; i++) print $1, files[i]
     }' definitions calls | sort -u >edges
if [ -n "$print" ]; then
    sed 's|src/||g; s| | -> |' edges
fi
if ! tsort edges >/dev/null 2>tsort.err; then
    echo "file-calls: the calls between the files of src/ form a circle:" >&2
    sed 's|src/||g' tsort.err >&2
    exit 1
fi
echo "file-calls: $(wc -l <edges) calls between files of src/, no circle"
