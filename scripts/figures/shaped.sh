#!/bin/bash
# SPDX-License-Identifier: MIT
# Shaped lines against unshaped ones and SDL2_ttf on both machines
# (bench/shaped.sh), as "shaped.MACHINE.LINE.FIELD VALUE" lines: FIELD
# unshaped, shaped, sdl2_ttf (instructions per line) and, on the desktop,
# unshaped_width, shaped_width, sdl2_ttf_width; LINE with - made _.
# Usage: scripts/figures/shaped.sh DESKTOP_SHAPED_BENCH_BUILD TARGET_SHAPED_BENCH_BUILD
set -euo pipefail
bench=$(cd "$(dirname "$0")/../../bench" && pwd)
parse() {
    awk -v machine="$1" '
    /^Widths/ { table = "width" } /^Instructions/ { table = "count" }
    /^\| [a-z]+-?[a-z]* \|/ && $2 != "line" {
        n = split($0, cell, "|")
        line = cell[2]; gsub(/ /, "", line); gsub(/-/, "_", line)
        key = "shaped." machine "." line "."
        if (table == "width" && machine == "desktop") {
            print key "unshaped_width", cell[4] + 0; print key "shaped_width", cell[5] + 0; print key "sdl2_ttf_width", cell[6] + 0
        } else if (table == "count") {
            print key "unshaped", cell[3] + 0; print key "shaped", cell[4] + 0; print key "sdl2_ttf", cell[5] + 0
        }
    }'
}
"$bench/shaped.sh" "$1" | parse desktop
"$bench/shaped.sh" --target "$2" | parse target
