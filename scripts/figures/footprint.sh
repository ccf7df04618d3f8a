#!/bin/bash
# SPDX-License-Identifier: MIT
# Runs kqfootprint on both machines (the desktop's Release bench build, and
# the target's under qemu) and prints its figures as "KEY VALUE" lines:
#   fp.MACHINE.OPERATION.COLUMN  an operation's row: stack, frames,
#       kqmalloc_kept, kqmalloc_peak, malloc_kept, malloc_peak, transient
#       (the "mean kept" rows: kqmalloc_kept and malloc_kept), OPERATION the
#       row's label in lower case with words joined by _ ("create fill 16 px
#       (worst)" is create_fill_16_px_worst; "open slot (DejaVu Sans, N
#       bytes)" is open_slot, and N is fp.MACHINE.font_bytes)
#   fp.MACHINE.cache_BUDGET.COLUMN  the glyph cache's rows (none, 64kb,
#       256kb, 1024kb): most_after, most_during, hit_rate, loads, left
# With PREFIX the keys begin with it instead of fp (fps for the builds with
# shaping, whose kqfootprint also shapes CJK lines: the rows "open 3 CJK
# faces in place" and the like).
# Usage: scripts/figures/footprint.sh DESKTOP_BENCH_BUILD TARGET_BENCH_BUILD [PREFIX]
set -euo pipefail
desktop=$(realpath "$1")
target=$(realpath "$2")
prefix=${3:-fp}
parse() {
    awk -v machine="$1" -v prefix="$prefix" '
    function key(label) {
        label = tolower(label)
        gsub(/\(mean kept\)/, "mean", label)
        gsub(/\(face grows\)/, "", label)
        if (match(label, /\(dejavu sans, [0-9]+ bytes\)/)) {
            bytes = substr(label, RSTART, RLENGTH)
            gsub(/[^0-9]/, "", bytes)
            print prefix "." machine ".font_bytes " bytes
            label = substr(label, 1, RSTART - 1)
        }
        gsub(/[^a-z0-9]+/, "_", label)
        gsub(/^_|_$/, "", label)
        return prefix "." machine "." label
    }
    /^glyph cache:/ || /^Glyph cache:/ { cache = 1; next }
    /^HarfBuzz.s language tags, kept for the process: [0-9]+ bytes/ { print prefix "." machine ".harfbuzz_language_tags", $8; next }
    cache && /^(none|[0-9]+ KB) / {
        budget = $1 == "none" ? "none" : tolower($1 $2)
        n = split("most_after most_during hit_rate loads left", columns, " ")
        first = $1 == "none" ? 2 : 3
        for (i = 0; i < n; i++) {
            value = $(first + i)
            gsub(/%/, "", value)
            if (value != "-")
                print prefix "." machine ".cache_" budget "." columns[i + 1], value
        }
        next
    }
    /^(open|first|create|measure|draw|destroy|close|[0-9]+ CJK)/ {
        for (last = NF; last > 0 && $last ~ /^-?[0-9]+$/; last--)
            ;
        label = $1
        for (i = 2; i <= last; i++)
            label = label " " $i
        name = key(label)
        if (label ~ /mean kept/) {
            print name ".kqmalloc_kept", $(last + 1)
            print name ".malloc_kept", $(last + 2)
            next
        }
        n = split("stack frames kqmalloc_kept kqmalloc_peak malloc_kept malloc_peak transient", columns, " ")
        for (i = 1; i <= n && last + i <= NF; i++)
            print name "." columns[i], $(last + i)
    }'
}
LD_BIND_NOW=1 "$desktop/bench/kqfootprint" | parse desktop
"$target/bench/kqcount-qemu" --no-count "$target/bench/kqfootprint" | parse target
