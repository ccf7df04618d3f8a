#!/bin/sh
# SPDX-License-Identifier: MIT
# Instructions per pixel written of drawing kept lines, in every pixel format
# and blend, against pixman's composite, SDL2's blit of SDL2_ttf's cached
# surfaces, memcpy of the same rows and today's drawing; then a 480x272
# RGB565 frame of 12 lines, one of them new, against a 60 fps budget at
# 420 M instructions a second.  Under callgrind on the desktop (make bench),
# under qemu-user with the kqinsn plugin on the target (make bench-target).
#
#   bench/draw.sh [--target] [--baseline BASE_BUILD] [BUILD_DIR]
#
# BUILD_DIR holds a benchmark build (default build/bench, or with --target
# build/bench-mipsel-release).  BASE_BUILD is a benchmark build of the same
# bench/ over an earlier library (bench/baseline.sh makes one), whose kqdraw
# counts the core's drawing alone: the "today" column and the targets
# against it.  The runs go JOBS at a time (default: the processors).
set -eu
target=
base=
while [ $# -gt 0 ]; do
    case $1 in
    --target) target=1; shift ;;
    --baseline) base=$2; shift 2 ;;
    *) break ;;
    esac
done
build=${1:-build/bench}
[ -z "$target" ] || build=${1:-build/bench-mipsel-release}
kqdraw=$(cd "$build/bench" && pwd)/kqdraw
[ -x "$kqdraw" ] || { echo "no $kqdraw: build with make bench-build (or bench-target-build) first" >&2; exit 1; }
baseDraw=
[ -z "$base" ] || baseDraw=$(cd "$base/bench" && pwd)/kqdraw
REPEATS=${REPEATS:-2}
jobs=${JOBS:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export kqdraw baseDraw build target work REPEATS

# Every run: "PROGRAM ARGUMENTS...", PROGRAM kqdraw or base.
{
    for look in fill outlined; do
        for size in 16 32; do
            echo "kqdraw core $look $size argb8888 store"
            echo "kqdraw core $look $size argb2222 store"
            [ -z "$base" ] || echo "base core $look $size argb8888 store"
            [ -z "$base" ] || echo "base core $look $size argb2222 store"
            for format in argb8888 argb2222 a8; do
                echo "kqdraw target $look $size $format store"
            done
            for format in rgb565 xrgb8888 argb8888-premultiplied a8; do
                echo "kqdraw target $look $size $format over"
                echo "kqdraw pixman $look $size $format over"
            done
            echo "kqdraw sdl2 $look $size rgb565 over"
            echo "kqdraw sdl2 $look $size argb8888 over"
            echo "kqdraw memcpy $look $size argb8888 store"
            echo "kqdraw memcpy $look $size rgb565 store"
        done
        echo "kqdraw frame $look"
    done
} >"$work/runs"

# Each run leaves "INSTRUCTIONS UNITS" (units: pixels or frames) in
# $work/NAME, the arguments joined by underscores.
xargs -L 1 -P "$jobs" sh -c '
    name=$(echo "$*" | tr " " _)
    program=$kqdraw
    [ "$1" = base ] && program=$baseDraw
    shift
    if [ -n "$target" ]; then
        out=$("$build/bench/kqcount-qemu" "$program" "$@" "$REPEATS" 2>"$work/$name.log")
        instructions=$(echo "$out" | sed -n "s/^instructions //p")
    else
        out=$(valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$work/$name.out" \
            "$program" "$@" "$REPEATS" 2>"$work/$name.log")
        instructions=$(sed -n "s/^summary: //p" "$work/$name.out")
    fi
    units=$(echo "$out" | sed -n "s/^\(pixels\|frames\) //p")
    [ -n "$instructions" ] && [ -n "$units" ] || { echo "kqdraw $*:" >&2; cat "$work/$name.log" >&2; exit 1; }
    echo "$instructions $units" >"$work/$name"
    rm -f "$work/$name.out" "$work/$name.log"
' sh <"$work/runs"

# Instructions per pixel (per frame for frames) of a run, "-" where none ran.
per() {
    file="$work/$(echo "$*" | tr " " _)"
    [ -f "$file" ] || { echo -; return; }
    awk '{ printf "%.1f", $1 / $2 }' "$file"
}
ratio() {
    [ "$1" != - ] && [ "$2" != - ] || { echo -; return; }
    awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'
}

if [ -n "$target" ]; then
    echo "Target: MIPS32 under qemu-mipsel ($(basename "$build"), guest instructions counted by kqinsn)"
else
    echo "Desktop: $(uname -m) under callgrind ($(basename "$build"))"
fi
echo
echo "Instructions per pixel written, drawing kept lines (the UI corpus, DejaVu Sans, 1280x720):"
echo
echo "| look | format, blend | library | today | ÷ today | pixman | ÷ pixman | SDL2 blit | ÷ SDL2 | memcpy |"
echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|"
for look in fill outlined; do
    for size in 16 32; do
        for case in "argb8888 store core" "argb2222 store core" "argb8888 store target" "a8 store target" \
            "rgb565 over target" "xrgb8888 over target" "argb8888-premultiplied over target" "a8 over target"; do
            set -- $case
            format=$1 blend=$2 call=$3
            library=$(per kqdraw $call $look $size $format $blend)
            today=-
            [ "$call" != core ] || today=$(per base core $look $size $format $blend)
            pixman=$(per kqdraw pixman $look $size $format $blend)
            sdlFormat=$format
            [ "$format" != xrgb8888 ] || sdlFormat=argb8888
            sdl=-
            [ "$blend" != over ] || [ "$format" = argb8888-premultiplied ] || [ "$format" = a8 ] ||
                sdl=$(per kqdraw sdl2 $look $size $sdlFormat over)
            memcpyFormat=-
            [ "$format" = argb8888 ] && memcpyFormat=argb8888
            [ "$format" = rgb565 ] && memcpyFormat=rgb565
            copy=-
            [ "$memcpyFormat" = - ] || copy=$(per kqdraw memcpy $look $size $memcpyFormat store)
            label="$format $blend"
            [ "$call" != core ] || label="$label (core call)"
            echo "| $look $size | $label | $library | $today | $(ratio "$library" "$today") | $pixman |" \
                "$(ratio "$library" "$pixman") | $sdl | $(ratio "$library" "$sdl") | $copy |"
        done
    done
done

echo
echo "Targets:"
check() {
    verdict=$(awk -v r="$2" -v t="$3" 'BEGIN { if (r == "-") print "not measured"; else if (r <= t) print "met"; else print "MISSED" }')
    echo "- $1: $2, at most $3: $verdict"
}
check "redraw outlined 32 px, argb8888 store, over today's" \
    "$(ratio "$(per kqdraw core outlined 32 argb8888 store)" "$(per base core outlined 32 argb8888 store)")" 0.5
check "redraw fill 16 px, argb8888 store, over today's" \
    "$(ratio "$(per kqdraw core fill 16 argb8888 store)" "$(per base core fill 16 argb8888 store)")" 0.85
for look in fill outlined; do
    for size in 16 32; do
        check "rgb565 over $look $size px, over SDL2's blit" \
            "$(ratio "$(per kqdraw target $look $size rgb565 over)" "$(per kqdraw sdl2 $look $size rgb565 over)")" 0.5
        check "rgb565 over $look $size px, over pixman's" \
            "$(ratio "$(per kqdraw target $look $size rgb565 over)" "$(per kqdraw pixman $look $size rgb565 over)")" 1
    done
done
echo
echo "A 480x272 RGB565 frame (background box, 11 kept lines redrawn, 1 laid out with the glyph cache warm, all"
echo "16 px, source-over), against a 60 fps budget at 420 M instructions a second (7,000,000 a frame):"
echo
echo "| look | instructions a frame | share of the budget |"
echo "|---|---:|---:|"
for look in fill outlined; do
    frame=$(per kqdraw frame $look)
    echo "| $look | $(printf "%.0f" "$frame") | $(awk -v f="$frame" 'BEGIN { printf "%.1f %%", f / 70000 }') |"
done
