#!/bin/sh
# SPDX-License-Identifier: MIT
# Counts instructions per line, which stay stable on a noisy machine where
# times do not, and prints the tables: the library against the floor with
# each target, a box against memset, the library against SDL2_ttf with each
# target, and how a line's cost grows with its glyphs and with the size.
#
#   bench/instructions.sh [BUILD_DIR]       desktop, callgrind (default build/bench)
#   bench/instructions.sh --target [BUILD_DIR [SIZE_BUILD_DIR]]
#       target, qemu-mipsel with the kqinsn plugin (default
#       build/bench-mipsel-release and build/bench-mipsel-minsizerel); with a
#       second, MinSizeRel build also its library against the first's
#
# kqcount runs each batch once uncounted and then REPEATS times (default 2)
# in a counted region (callgrind's client requests with --collect-atstart=no,
# or the plugin's marker system calls), so start-up and font loading stay
# out; the count is divided by the lines of the counted runs.  The runs go
# JOBS at a time (default: the processors).  With RAW_OUT=FILE it also
# writes every count to FILE.
set -eu
target=
if [ "${1:-}" = --target ]; then
    target=1
    shift
    build=${1:-build/bench-mipsel-release}
    sizeBuild=${2-build/bench-mipsel-minsizerel}
    KQCOUNT=$build/bench/kqcount-qemu
    [ -x "$KQCOUNT" ] || { echo "no $KQCOUNT: build with make bench-target-build first" >&2; exit 1; }
    [ -z "$sizeBuild" ] || [ -x "$sizeBuild/bench/kqcount-qemu" ] || {
        echo "no $sizeBuild/bench/kqcount-qemu: build with make bench-target-build first" >&2
        exit 1
    }
    SIZE_KQCOUNT=${sizeBuild:+$sizeBuild/bench/kqcount-qemu}
else
    build=${1:-build/bench}
    KQCOUNT=$build/bench/kqcount
    SIZE_KQCOUNT=
    [ -x "$KQCOUNT" ] || { echo "no $KQCOUNT: build with -DKQ_BUILD_BENCH=ON first (make bench)" >&2; exit 1; }
    command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }
fi
# The targets: a line within LINE_TARGET of the floor, a redraw within
# DRAW_TARGET of the tight blit; tighter on the target, where the counts are
# what the product pays.
if [ -n "$target" ]; then
    LINE_TARGET=1.05 DRAW_TARGET=1.3
else
    LINE_TARGET=1.10 DRAW_TARGET=1.5
fi
REPEATS=${REPEATS:-2}
GLYPH_CACHE=${GLYPH_CACHE:-1048576}
jobs=${JOBS:-$(nproc)}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export KQCOUNT SIZE_KQCOUNT REPEATS WORK target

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
    # New lines of glyphs shown before, and a cold screen, without and
    # with a glyph cache of GLYPH_CACHE bytes.
    for look in $looks; do
        for size in $sizes; do
            for workload in newline coldscreen; do
                echo "library $workload $look $size argb8888"
                echo "--glyph-cache $GLYPH_CACHE library $workload $look $size argb8888"
                echo "floor $workload $look $size argb8888"
                echo "sdl2_ttf-warm $workload $look $size argb8888"
            done
        done
    done
    for format in $formats; do
        echo "library box fill 16 $format"
        echo "floor box fill 16 $format"
        echo "memset box fill 16 $format"
    done
    # The MinSizeRel build's library, marked "size".
    if [ -n "$SIZE_KQCOUNT" ]; then
        for look in $looks; do
            for size in $sizes; do
                for format in $formats; do
                    echo "size library line $look $size $format"
                    echo "size library draw $look $size $format"
                done
            done
        done
        for format in $formats; do
            echo "size library box fill 16 $format"
        done
    fi
} | sort -u >"$WORK/runs"

# Each run leaves its instructions per line in $WORK/ARGUMENTS, spaces made
# underscores.
xargs -L 1 -P "$jobs" sh -c '
    name=$(echo "$*" | tr " " _)
    kqcount=$KQCOUNT
    if [ "$1" = size ]; then
        kqcount=$SIZE_KQCOUNT
        shift
    fi
    if [ -n "$target" ]; then
        perLine=$("$kqcount" "$@" "$REPEATS" 2>"$WORK/$name.log" | sed -n "s/^per-line //p")
    else
        lines=$(valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$WORK/$name.out" \
            "$kqcount" "$@" "$REPEATS" 2>"$WORK/$name.log" | sed -n "s/^lines //p")
        [ -z "$lines" ] || perLine=$(($(sed -n "s/^summary: //p" "$WORK/$name.out") / lines))
    fi
    [ -n "${perLine:-}" ] || { echo "kqcount $*:" >&2; cat "$WORK/$name.log" >&2; exit 1; }
    echo "$perLine" >"$WORK/$name"
    rm -f "$WORK/$name.out" "$WORK/$name.log"
' sh <"$WORK/runs"

# RAW_OUT names a file for every count, one "ARGUMENTS COUNT" a line
# (arguments joined by underscores), which bench/report.sh reads.
if [ -n "${RAW_OUT:-}" ]; then
    while read -r run; do
        name=$(echo "$run" | tr ' ' _)
        echo "$name $(cat "$WORK/$name")"
    done <"$WORK/runs" >"$RAW_OUT"
fi

# The instructions per line of the run with these arguments.
count() {
    cat "$WORK/$(echo "$*" | tr ' ' _)"
}

if [ -n "$target" ]; then
    echo "Target: MIPS32 under qemu-mipsel ($(basename "$build"), guest instructions counted by kqinsn)"
else
    echo "Desktop: $(uname -m) under callgrind ($(basename "$build"))"
fi
echo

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
                "$(count floor line $look $size $format)" $LINE_TARGET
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
                "$(count floor draw $look $size $format)" $DRAW_TARGET
        done
    done
    floor_row "box/$format (per box)" "$(count library box fill 16 $format)" "$(count floor box fill 16 $format)" -
done

# A box of the whole 1280x720 surface against memset of the same bytes: the
# target is 0.8 of memset's speed, on the target in instructions (memset's
# over the box's).  The desktop's memset stores with rep stosb, which
# callgrind counts once per byte stored, so there the verdict is kqbench's
# time ratio and the counts are shown for reference.
echo
echo "Box fill of the whole surface against memset of its bytes (instructions per box)"
printf "%-30s %12s %12s %7s  %s\n" format library memset speed target
for format in $formats; do
    awk -v label="box/$format" -v lib="$(count library box fill 16 $format)" \
        -v mem="$(count memset box fill 16 $format)" -v judged="$target" 'BEGIN {
        speed = mem / lib
        verdict = judged == "" ? "- (by time: kqbench)" : sprintf(">= 0.80 %s", speed >= 0.8 ? "met" : "MISSED")
        printf "%-30s %12d %12d %7.3f  %s\n", label, lib, mem, speed, verdict
    }'
done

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

# The glyph cache: a line never laid out before, of glyphs shown before
# (newline), and a screen of 30 lines of 37 characters from an empty cache
# (coldscreen), with the cache against the library without it (targets 0.08
# filled at 16 px, 0.07 outlined at 32 px; 0.25 for the cold screen), against
# SDL2_ttf's warm glyph cache (targets 0.6 and 0.3 on the target) and the
# floor.  Device time at 420 M instructions/s for a list of 30 such lines.
echo
echo "Glyph cache of $GLYPH_CACHE bytes (instructions per line, argb8888)"
printf "%-22s %10s %10s %7s %-13s %10s %7s %-13s %10s %9s %9s\n" workload "no cache" cache ratio target \
    "sdl warm" ratio target floor "30 lines" "cached"
for workload in newline coldscreen; do
    for look in $looks; do
        for size in $sizes; do
            awk -v label="$workload/$look/$size" -v plain="$(count library $workload $look $size argb8888)" \
                -v cached="$(count --glyph-cache $GLYPH_CACHE library $workload $look $size argb8888)" \
                -v sdl="$(count sdl2_ttf-warm $workload $look $size argb8888)" \
                -v flr="$(count floor $workload $look $size argb8888)" -v workload="$workload" -v look="$look" \
                -v size="$size" -v judged="$target" '
                function verdict(ratio, target) {
                    return target == "" ? "-" : sprintf("<= %.2f %s", target, ratio <= target ? "met" : "MISSED")
                }
                BEGIN {
                    own = workload == "coldscreen" ? 0.25 : look == "fill" && size == 16 ? 0.08 : \
                        look == "outlined" && size == 32 ? 0.07 : ""
                    other = workload == "newline" && judged != "" ? \
                        (look == "fill" && size == 16 ? 0.6 : look == "outlined" && size == 32 ? 0.3 : "") : ""
                    printf "%-22s %10d %10d %7.3f %-13s %10d %7.3f %-13s %10d %7.1fms %7.1fms\n", label, plain, cached,
                        cached / plain, verdict(cached / plain, own), sdl, cached / sdl, verdict(cached / sdl, other),
                        flr, plain * 30 / 420000, cached * 30 / 420000
                }'
        done
    done
done
echo "30 lines: a list of 30 such lines without and with the cache at 420 M instructions/s (a 600 MHz MIPS32 core)."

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

# The MinSizeRel build of the library against this (Release) build.
if [ -n "$SIZE_KQCOUNT" ]; then
    echo
    echo "MinSizeRel against Release: the library in $(basename "$sizeBuild") over $(basename "$build") (instructions per line)"
    printf "%-30s %12s %12s %7s  %s\n" workload MinSizeRel Release ratio target
    for workload in line draw; do
        for look in $looks; do
            for size in $sizes; do
                for format in $formats; do
                    floor_row "$workload/$look/$size/$format" "$(count size library $workload $look $size $format)" \
                        "$(count library $workload $look $size $format)" 1.10
                done
            done
        done
    done
    for format in $formats; do
        floor_row "box/$format (per box)" "$(count size library box fill 16 $format)" \
            "$(count library box fill 16 $format)" 1.10
    done
fi
