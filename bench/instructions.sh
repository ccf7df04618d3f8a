#!/bin/sh
# SPDX-License-Identifier: MIT
# Counts instructions per line with callgrind, which stays stable on a noisy
# machine where times do not, and prints three tables: the library against
# the floor with each target, the library against SDL2_ttf with each target,
# and how a line's cost grows with its glyphs and with the size.
#
#   bench/instructions.sh [BUILD_DIR]      (default build/bench)
#
# kqcount runs each batch once uncounted and then REPEATS times (default 2)
# between two callgrind client requests (--collect-atstart=no), so start-up
# and font loading stay out; the count is divided by the lines of the counted
# runs.  The runs go JOBS at a time (default: the processors).
set -eu
build=${1:-build/bench}
KQCOUNT=$build/bench/kqcount
REPEATS=${REPEATS:-2}
jobs=${JOBS:-$(nproc)}
[ -x "$KQCOUNT" ] || { echo "no $KQCOUNT: build with -DKQ_BUILD_BENCH=ON first (make bench)" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export KQCOUNT REPEATS WORK

sizes="16 32"
looks="fill outlined"
formats="argb8888 argb2222"
growth_glyphs="1 16 64 255"
growth_sizes="12 16 24 32 48 64 96"
growth_size_glyphs=16

# The arguments of kqcount for every count the tables read, one run a line.
{
    for look in $looks; do
        for size in $sizes; do
            for format in $formats; do
                for contender in library floor; do
                    echo "$contender line $look $size $format"
                    echo "$contender draw $look $size $format"
                done
            done
            echo "library measure $look $size argb8888"
            echo "floor measure $look $size argb8888"
            echo "sdl2_ttf-warm line $look $size argb8888"
            echo "sdl2_ttf-cold line $look $size argb8888"
            echo "sdl2_ttf-fresh line $look $size argb8888"
        done
        for glyphs in $growth_glyphs; do
            echo "--glyphs $glyphs library line $look 16 argb8888"
            echo "--glyphs $glyphs floor line $look 16 argb8888"
        done
        for size in $growth_sizes; do
            echo "--glyphs $growth_size_glyphs library line $look $size argb8888"
            echo "--glyphs $growth_size_glyphs floor line $look $size argb8888"
        done
    done
    for format in $formats; do
        echo "library box fill 16 $format"
        echo "floor box fill 16 $format"
    done
} | sort -u >"$WORK/runs"

# Each run leaves its instructions per line in $WORK/ARGUMENTS, spaces made
# underscores.
xargs -L 1 -P "$jobs" sh -c '
    name=$(echo "$*" | tr " " _)
    lines=$(valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$WORK/$name.out" \
        "$KQCOUNT" "$@" "$REPEATS" 2>"$WORK/$name.log" | sed -n "s/^lines //p")
    [ -n "$lines" ] || { echo "kqcount $*:" >&2; cat "$WORK/$name.log" >&2; exit 1; }
    total=$(sed -n "s/^summary: //p" "$WORK/$name.out")
    echo $((total / lines)) >"$WORK/$name"
    rm -f "$WORK/$name.out" "$WORK/$name.log"
' sh <"$WORK/runs"

# The instructions per line of the run with these arguments.
count() {
    cat "$WORK/$(echo "$*" | tr ' ' _)"
}

# LABEL, library's count, floor's count, target ratio ("-" for none)
floor_row() {
    awk -v label="$1" -v lib="$2" -v flr="$3" -v target="$4" 'BEGIN {
        ratio = lib / flr
        verdict = target == "-" ? "-" : sprintf("<= %.2f %s", target, ratio <= target ? "met" : "MISSED")
        printf "%-30s %12d %12d %7.3f  %s\n", label, lib, flr, ratio, verdict
    }'
}

echo "Library against the floor (instructions per line)"
printf "%-30s %12s %12s %7s  %s\n" workload library floor ratio target
for look in $looks; do
    for size in $sizes; do
        for format in $formats; do
            floor_row "line/$look/$size/$format" "$(count library line $look $size $format)" \
                "$(count floor line $look $size $format)" 1.10
        done
    done
done
for look in $looks; do
    for size in $sizes; do
        floor_row "measure/$look/$size" "$(count library measure $look $size argb8888)" \
            "$(count floor measure $look $size argb8888)" -
    done
done
for format in $formats; do
    for look in $looks; do
        for size in $sizes; do
            floor_row "draw/$look/$size/$format" "$(count library draw $look $size $format)" \
                "$(count floor draw $look $size $format)" 1.5
        done
    done
    floor_row "box/$format (per box)" "$(count library box fill 16 $format)" "$(count floor box fill 16 $format)" -
done
echo "The box target is one of speed (kqbench's box rows); its instruction counts are shown for reference."

# SDL2_ttf renders and blits onto a 32-bit surface whatever the library's
# format: a line (create, draw, destroy) against font objects opened afresh
# for the line (sdl fresh) and against kept ones whose cache is emptied
# before it (sdl cold), a redrawn chain against the warm cache.  floor/cold
# is the least FreeType work of the library's layout against the emptied
# cache.
echo
echo "Library against SDL2_ttf render and blit (instructions per line)"
printf "%-22s %10s %10s %7s %-12s %10s %7s %-12s %8s %10s %10s %7s %s\n" configuration "lib line" \
    "sdl fresh" ratio target "sdl cold" ratio target floor/cold "lib draw" "sdl warm" ratio target
for look in $looks; do
    for size in $sizes; do
        fresh=$(count sdl2_ttf-fresh line $look $size argb8888)
        cold=$(count sdl2_ttf-cold line $look $size argb8888)
        warm=$(count sdl2_ttf-warm line $look $size argb8888)
        for format in $formats; do
            awk -v label="$look/$size/$format" -v line="$(count library line $look $size $format)" \
                -v fresh="$fresh" -v cold="$cold" -v flr="$(count floor line $look $size $format)" \
                -v draw="$(count library draw $look $size $format)" -v warm="$warm" '
                function verdict(ratio, target, text) {
                    return sprintf("<= %s %s", text, ratio <= target ? "met" : "MISSED")
                }
                BEGIN {
                    freshRatio = line / fresh
                    coldRatio = line / cold
                    drawRatio = draw / warm
                    printf "%-22s %10d %10d %7.3f %-12s %10d %7.3f %-12s %8.3f %10d %10d %7.3f %s\n", label, line,
                        fresh, freshRatio, verdict(freshRatio, 0.9, "0.90"), cold, coldRatio,
                        verdict(coldRatio, 0.9, "0.90"), flr / cold, draw, warm, drawRatio,
                        verdict(drawRatio, 1 / 3, "1/3")
                }'
        done
    done
done

# Growth: what each further glyph, and each further pixel of em square, adds.
echo
echo "Growth with the glyphs of a line (16 px, argb8888; instructions per line)"
printf "%-10s %6s %12s %12s %14s %12s %7s\n" look glyphs library "per glyph" "per added one" floor ratio
for look in $looks; do
    previous=
    for glyphs in $growth_glyphs; do
        awk -v look="$look" -v glyphs="$glyphs" -v lib="$(count --glyphs $glyphs library line $look 16 argb8888)" \
            -v flr="$(count --glyphs $glyphs floor line $look 16 argb8888)" -v previous="$previous" 'BEGIN {
                split(previous, p, " ")
                added = previous == "" ? "-" : sprintf("%d", (lib - p[2]) / (glyphs - p[1]))
                printf "%-10s %6d %12d %12d %14s %12d %7.3f\n", look, glyphs, lib, lib / glyphs, added, flr, lib / flr
            }'
        previous="$glyphs $(count --glyphs $glyphs library line $look 16 argb8888)"
    done
done

echo
echo "Growth with the size (lines of $growth_size_glyphs glyphs, argb8888; instructions per line)"
printf "%-10s %6s %12s %12s %18s %12s %7s\n" look size library "per glyph" "per added px2/gl." floor ratio
for look in $looks; do
    previous=
    for size in $growth_sizes; do
        lib=$(count --glyphs $growth_size_glyphs library line $look $size argb8888)
        awk -v look="$look" -v size="$size" -v glyphs="$growth_size_glyphs" -v lib="$lib" \
            -v flr="$(count --glyphs $growth_size_glyphs floor line $look $size argb8888)" -v previous="$previous" '
            BEGIN {
                split(previous, p, " ")
                area = size * size
                added = previous == "" ? "-" : sprintf("%.1f", (lib - p[2]) / glyphs / (area - p[1] * p[1]))
                printf "%-10s %6d %12d %12d %18s %12d %7.3f\n", look, size, lib, lib / glyphs, added, flr, lib / flr
            }'
        previous="$size $lib"
    done
done
echo "per added px2/gl.: instructions that each further pixel of a glyph's em square (size x size) adds."
