#!/bin/bash
# SPDX-License-Identifier: MIT
# Counts instructions per line on both machines with bench/instructions.sh
# (callgrind on the desktop, the kqinsn plugin under qemu on the target, the
# MinSizeRel build beside the Release one) and prints every count as
# "count.MACHINE.RUN VALUE", RUN the arguments of kqcount joined by _ with
# dashes made _ ("library_line_fill_16_argb8888",
# "glyph_cache_1048576_library_newline_fill_16_argb8888",
# "glyphs_16_library_line_outlined_96_argb8888", the MinSizeRel build's
# "size_library_line_fill_16_argb8888").  The tables instructions.sh prints
# go to the standard error.
# Usage: scripts/figures/counts.sh DESKTOP_BENCH_BUILD TARGET_BENCH_BUILD TARGET_MINSIZEREL_BENCH_BUILD
set -euo pipefail
bench=$(cd "$(dirname "$0")/../../bench" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
RAW_OUT=$work/desktop "$bench/instructions.sh" "$1" >&2
RAW_OUT=$work/target "$bench/instructions.sh" --target "$2" "$3" >&2
for machine in desktop target; do
    sed 's/^--//; s/-/_/g; s/^/count.'$machine'./' "$work/$machine"
done
# Fitting a line to a width, both ways (bench/kqfit), on both machines.
for way in one-layout prefixes; do
    valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$work/kqfit.out" "$1/bench/kqfit" "$way" >&2 2>/dev/null
    echo "count.desktop.kqfit_${way//-/_} $(sed -n 's/^summary: //p' "$work/kqfit.out")"
    echo "count.target.kqfit_${way//-/_} $("$2/bench/kqcount-qemu" "$(cd "$2" && pwd)/bench/kqfit" "$way" | sed -n 's/^instructions //p')"
done
