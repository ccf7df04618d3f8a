#!/bin/sh
# SPDX-License-Identifier: MIT
# Shaped lines, from a benchmark build with shaping: each line's width
# unshaped, shaped and by SDL2_ttf's HarfBuzz path, then instructions per
# line (laid out, drawn, released) for the three: under callgrind on the
# desktop (make bench-shaped), under qemu-user with the kqinsn plugin on the
# target (make bench-shaped-target).
#   bench/shaped.sh [BUILD_DIR]            (default build/bench-shaping)
#   bench/shaped.sh --target [BUILD_DIR]   (default build/bench-mipsel-shaping)
set -eu
target=
if [ "${1:-}" = --target ]; then
    target=1
    shift
fi
build=${1:-build/bench-shaping}
[ -z "$target" ] || build=${1:-build/bench-mipsel-shaping}
kqshaped=$(cd "$build/bench" && pwd)/kqshaped
[ -x "$kqshaped" ] || { echo "no $kqshaped: build with make bench-shaped (or bench-shaped-target) first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Instructions per line of one contender and line.
count() {
    if [ -n "$target" ]; then
        "$build/bench/kqcount-qemu" "$kqshaped" count "$1" "$2" 20 | sed -n 's/^per-line //p'
    else
        lines=$(valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$work/$1.out" \
            "$kqshaped" count "$1" "$2" 20 2>/dev/null | sed -n 's/^lines //p')
        total=$(callgrind_annotate "$work/$1.out" 2>/dev/null | sed -n 's/^ *\([0-9,]*\) .*PROGRAM TOTALS.*/\1/p' |
            tr -d ,)
        echo $((total / lines))
    fi
}

echo "Widths in pixels:"
echo
if [ -n "$target" ]; then
    "$build/bench/kqcount-qemu" --no-count "$kqshaped" widths
else
    "$kqshaped" widths
fi
echo
echo "Instructions per line ($([ -n "$target" ] && echo "qemu-mipsel, kqinsn" || echo callgrind); laid out, drawn onto ARGB8888, released):"
echo
echo "| line | unshaped | shaped | SDL2_ttf (HarfBuzz) | shaped / unshaped | shaped / SDL2_ttf |"
echo "|---|---:|---:|---:|---:|---:|"
for line in latin-gpos latin-cff arabic devanagari hebrew-digits icon-ligature; do
    unshaped=$(count unshaped $line)
    shaped=$(count shaped $line)
    sdl=$(count sdl2_ttf $line)
    echo "| $line | $unshaped | $shaped | $sdl | $(awk "BEGIN { printf \"%.2f\", $shaped / $unshaped }") |" \
        "$(awk "BEGIN { printf \"%.2f\", $shaped / $sdl }") |"
done
