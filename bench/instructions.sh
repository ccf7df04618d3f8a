#!/bin/sh
# Counts instructions per line with callgrind, which stays stable on a noisy
# machine where times do not, and prints them for the library and the floor
# with their ratio and target, then for SDL2_ttf against the library.
#
#   bench/instructions.sh [BUILD_DIR]      (default build/bench)
#
# kqcount runs each batch once uncounted and then REPEATS times between two
# callgrind client requests (--collect-atstart=no), so start-up and font
# loading stay out; the count is divided by the lines of the counted runs.
set -eu
build=${1:-build/bench}
kqcount=$build/bench/kqcount
repeats=${REPEATS:-2}
[ -x "$kqcount" ] || { echo "no $kqcount: build with -DKQ_BUILD_BENCH=ON first (make bench)" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Instructions per line of: CONTENDER WORKLOAD LOOK SIZE FORMAT
per_line() {
    out=$work/callgrind.out
    lines=$(valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out" \
        "$kqcount" "$@" "$repeats" 2>"$work/valgrind.log" | sed -n 's/^lines //p')
    [ -n "$lines" ] || { cat "$work/valgrind.log" >&2; exit 1; }
    total=$(sed -n 's/^summary: //p' "$out")
    echo $((total / lines))
}

# LABEL, library's count, floor's count, target ratio ("-" for none)
row() {
    awk -v label="$1" -v lib="$2" -v flr="$3" -v target="$4" 'BEGIN {
        ratio = lib / flr
        verdict = target == "-" ? "-" : sprintf("<= %.2f %s", target, ratio <= target ? "met" : "MISSED")
        printf "%-30s %14d %14d %7.3f  %s\n", label, lib, flr, ratio, verdict
    }'
}

printf "%-30s %14s %14s %7s  %s\n" "workload (instructions/line)" library floor ratio target
for look in fill outlined; do
    for size in 16 32; do
        for format in argb8888 argb2222; do
            row "line/$look/$size/$format" "$(per_line library line $look $size $format)" \
                "$(per_line floor line $look $size $format)" 1.10
        done
    done
done
for look in fill outlined; do
    for size in 16 32; do
        row "measure/$look/$size" "$(per_line library measure $look $size argb8888)" \
            "$(per_line floor measure $look $size argb8888)" -
    done
done
for format in argb8888 argb2222; do
    for look in fill outlined; do
        for size in 16 32; do
            row "draw/$look/$size/$format" "$(per_line library draw $look $size $format)" \
                "$(per_line floor draw $look $size $format)" 1.5
        done
    done
    row "box/$format (per box)" "$(per_line library box fill 16 $format)" "$(per_line floor box fill 16 $format)" -
done

printf "\n%-30s %14s %14s %7s\n" "peer (instructions/line)" SDL2_ttf library ratio
for look in fill outlined; do
    library=$(per_line library line $look 16 argb8888)
    for peer in sdl2_ttf-warm sdl2_ttf-cold; do
        awk -v label="$peer/line/$look/16" -v peer="$(per_line $peer line $look 16 argb8888)" -v lib="$library" \
            'BEGIN { printf "%-30s %14d %14d %7.3f\n", label, peer, lib, peer / lib }'
    done
done
echo
echo "The box target is one of speed (kqbench's box rows); its instruction counts are shown for reference."
