#!/bin/sh
# SPDX-License-Identifier: MIT
# Shaped lines on the desktop, from a benchmark build with shaping (make
# bench-shaped): each line's width unshaped, shaped and by SDL2_ttf's
# HarfBuzz path, then instructions per line (laid out, drawn, released)
# under callgrind for the three.
#   bench/shaped.sh [BUILD_DIR]   (default build/bench-shaping)
set -eu
build=${1:-build/bench-shaping}
kqshaped=$build/bench/kqshaped
[ -x "$kqshaped" ] || { echo "no $kqshaped: build with make bench-shaped first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "Widths in pixels:"
echo
"$kqshaped" widths
echo
echo "Instructions per line (callgrind; laid out, drawn onto ARGB8888, released):"
echo
echo "| line | unshaped | shaped | SDL2_ttf (HarfBuzz) | shaped / unshaped | shaped / SDL2_ttf |"
echo "|---|---:|---:|---:|---:|---:|"
for line in latin-gpos latin-cff arabic devanagari hebrew-digits icon-ligature; do
    row="| $line |"
    for contender in unshaped shaped sdl2_ttf; do
        lines=$(valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$work/$contender.out" \
            "$kqshaped" count $contender $line 20 2>/dev/null | sed -n 's/^lines //p')
        total=$(callgrind_annotate "$work/$contender.out" 2>/dev/null | sed -n 's/^ *\([0-9,]*\) .*PROGRAM TOTALS.*/\1/p' |
            tr -d ,)
        eval "$contender=$((total / lines))"
        row="$row $((total / lines)) |"
    done
    echo "$row $(awk "BEGIN { printf \"%.2f\", $shaped / $unshaped }") | $(awk "BEGIN { printf \"%.2f\", $shaped / $sdl2_ttf }") |"
done
