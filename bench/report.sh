#!/bin/sh
# SPDX-License-Identifier: MIT
# Counts everything on both machines and prints the tables of
# bench/README.md's results in Markdown: the desktop under callgrind, the
# target under qemu-mipsel (a Release and a MinSizeRel build), and the heap
# and stack per operation (kqfootprint) on both.
#
#   bench/report.sh [DESKTOP_BUILD [TARGET_BUILD [TARGET_SIZE_BUILD]]]
#       (default build/bench, build/bench-mipsel-release,
#        build/bench-mipsel-minsizerel; make bench-report builds them)
#
# The plain tables of both runs go to the standard error as they come.
set -eu
desktop=${1:-build/bench}
target=${2:-build/bench-mipsel-release}
sizeBuild=${3:-build/bench-mipsel-minsizerel}
here=$(dirname "$0")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

RAW_OUT=$WORK/desktop.raw "$here/instructions.sh" "$desktop" >&2
RAW_OUT=$WORK/target.raw "$here/instructions.sh" --target "$target" "$sizeBuild" >&2
LD_BIND_NOW=1 "$desktop/bench/kqfootprint" >"$WORK/desktop.footprint"
"$target/bench/kqcount-qemu" --no-count "$(cd "$target" && pwd)/bench/kqfootprint" >"$WORK/target.footprint"
cat "$WORK/desktop.footprint" "$WORK/target.footprint" >&2

echo "Measured on $(date -u +%Y-%m-%d) with bench/report.sh $desktop $target $sizeBuild."

awk -v desktopRaw="$WORK/desktop.raw" -v targetRaw="$WORK/target.raw" \
    -v desktopFootprint="$WORK/desktop.footprint" -v targetFootprint="$WORK/target.footprint" '
function load(file, machine,    fields) {
    while ((getline line < file) > 0) {
        split(line, fields, " ")
        count[machine, fields[1]] = fields[2]
    }
    close(file)
}
function get(machine, name) {
    if (!((machine, name) in count)) {
        print "report.sh: no count " machine " " name > "/dev/stderr"
        exit 1
    }
    return count[machine, name]
}
function thousands(n,    text, out, sign) {
    sign = n < 0 ? "-" : ""
    text = sprintf("%d", n < 0 ? -n : n)
    out = ""
    while (length(text) > 3) {
        out = "," substr(text, length(text) - 2) out
        text = substr(text, 1, length(text) - 3)
    }
    return sign text out
}
# A ratio with its verdict against a limit: at most LIMIT, or at least it
# when ATLEAST is set.
function judged(ratio, limit, atLeast,    met) {
    met = atLeast ? ratio >= limit : ratio <= limit
    return sprintf("%.3f%s", ratio, met ? "" : " **missed**")
}
# One count over another of the same machine, judged against a limit.
function against(machine, name, other, limit, atLeast) {
    return judged(get(machine, name) / get(machine, other), limit, atLeast)
}
# The footprint rows of one machine, by label: the numbers after the label.
function loadFootprint(file, machine,    line, n, i, last, label, fields) {
    while ((getline line < file) > 0) {
        if (line !~ /^(open|first|create|measure|draw|destroy|close)/)
            continue
        n = split(line, fields, " ")
        for (last = n; last > 0 && fields[last] ~ /^-?[0-9]+$/; last--)
            ;
        label = fields[1]
        for (i = 2; i <= last; i++)
            label = label " " fields[i]
        for (i = last + 1; i <= n; i++)
            footprint[machine, label, i - last] = fields[i]
        footprintLabels[machine, ++footprintRows[machine]] = label
    }
    close(file)
}
function fp(machine, label, column) {
    return (machine, label, column) in footprint ? thousands(footprint[machine, label, column]) : ""
}
BEGIN {
    load(desktopRaw, "d")
    load(targetRaw, "t")
    loadFootprint(desktopFootprint, "d")
    loadFootprint(targetFootprint, "t")
    split("fill outlined", looks, " ")
    split("16 32", sizes, " ")
    split("argb8888 argb2222", formats, " ")
    split("newline coldscreen", cacheWorkloads, " ")

    print ""
    print "#### Against the floor"
    print ""
    print "Instructions per line: `line` creates, draws and destroys a line, `redraw` draws a chain laid out"
    print "beforehand; each over the floor doing the same (the tight blit, for a redraw). Targets: a line at most"
    print "1.10 of the floor on the desktop and 1.05 on the target, a redraw at most 1.5 and 1.3 of the tight blit."
    print ""
    print "| configuration | desktop line | ÷ floor | target line | ÷ floor | desktop redraw | ÷ blit | target redraw | ÷ blit |"
    print "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
    for (l = 1; l <= 2; l++) for (s = 1; s <= 2; s++) for (f = 1; f <= 2; f++) {
        c = looks[l] "_" sizes[s] "_" formats[f]
        printf "| %s %s %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", looks[l], sizes[s], formats[f],
            thousands(get("d", "library_line_" c)), against("d", "library_line_" c, "floor_line_" c, 1.10),
            thousands(get("t", "library_line_" c)), against("t", "library_line_" c, "floor_line_" c, 1.05),
            thousands(get("d", "library_draw_" c)), against("d", "library_draw_" c, "floor_draw_" c, 1.5),
            thousands(get("t", "library_draw_" c)), against("t", "library_draw_" c, "floor_draw_" c, 1.3)
    }

    print ""
    print "#### Against SDL2_ttf"
    print ""
    print "The library\047s line over SDL2_ttf\047s render and blit of the same line with font objects opened for the"
    print "line (`fresh`) and with kept ones whose glyph cache is emptied (`cold`), at most 0.9 of each; its redraw"
    print "over SDL2_ttf\047s warm render and blit, at most a third. SDL2_ttf always blits onto the 32-bit surface."
    print ""
    print "| configuration | desktop ÷ fresh | target ÷ fresh | desktop ÷ cold | target ÷ cold | desktop redraw ÷ warm | target redraw ÷ warm |"
    print "|---|---:|---:|---:|---:|---:|---:|"
    for (l = 1; l <= 2; l++) for (s = 1; s <= 2; s++) for (f = 1; f <= 2; f++) {
        c = looks[l] "_" sizes[s] "_" formats[f]
        sdl = looks[l] "_" sizes[s] "_argb8888"
        printf "| %s %s %s | %s | %s | %s | %s | %s | %s |\n", looks[l], sizes[s], formats[f],
            against("d", "library_line_" c, "sdl2_ttf-fresh_line_" sdl, 0.9),
            against("t", "library_line_" c, "sdl2_ttf-fresh_line_" sdl, 0.9),
            against("d", "library_line_" c, "sdl2_ttf-cold_line_" sdl, 0.9),
            against("t", "library_line_" c, "sdl2_ttf-cold_line_" sdl, 0.9),
            against("d", "library_draw_" c, "sdl2_ttf-warm_line_" sdl, 1 / 3),
            against("t", "library_draw_" c, "sdl2_ttf-warm_line_" sdl, 1 / 3)
    }
    print ""
    print "| SDL2_ttf line | desktop fresh | target fresh | desktop cold | target cold | desktop warm | target warm |"
    print "|---|---:|---:|---:|---:|---:|---:|"
    for (l = 1; l <= 2; l++) for (s = 1; s <= 2; s++) {
        sdl = looks[l] "_" sizes[s] "_argb8888"
        printf "| %s %s | %s | %s | %s | %s | %s | %s |\n", looks[l], sizes[s],
            thousands(get("d", "sdl2_ttf-fresh_line_" sdl)), thousands(get("t", "sdl2_ttf-fresh_line_" sdl)),
            thousands(get("d", "sdl2_ttf-cold_line_" sdl)), thousands(get("t", "sdl2_ttf-cold_line_" sdl)),
            thousands(get("d", "sdl2_ttf-warm_line_" sdl)), thousands(get("t", "sdl2_ttf-warm_line_" sdl))
    }

    print ""
    print "#### A box against memset"
    print ""
    print "A box of the whole 1280x720 surface against memset of the same bytes, in instructions per box; the"
    print "target: at least 0.8 of memset\047s speed (memset\047s instructions over the box\047s on the target; on the"
    print "desktop, where callgrind counts memset\047s rep stosb once per byte, kqbench\047s times decide)."
    print ""
    print "| format | desktop box | desktop memset | target box | target memset | target speed |"
    print "|---|---:|---:|---:|---:|---:|"
    for (f = 1; f <= 2; f++) {
        c = "box_fill_16_" formats[f]
        printf "| %s | %s | %s | %s | %s | %s |\n", formats[f], thousands(get("d", "library_" c)),
            thousands(get("d", "memset_" c)), thousands(get("t", "library_" c)), thousands(get("t", "memset_" c)),
            against("t", "memset_" c, "library_" c, 0.8, 1)
    }

    print ""
    print "#### The glyph cache"
    print ""
    print "Instructions per line (argb8888), without and with a glyph cache of 1 MB: `newline`, lines never laid"
    print "out before of glyphs shown before; `coldscreen`, 30 lines of 37 characters from an empty cache."
    print "Targets: a new line at most 0.08 of no cache at 16 px filled and 0.07 at 32 px outlined, and at"
    print "most 0.6 and 0.3 of SDL2_ttf warm on the target; a cold screen at most 0.25."
    print ""
    print "| workload | desktop no cache | desktop cache | ratio | ÷ SDL warm | target no cache | target cache | ratio | ÷ SDL warm |"
    print "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
    for (w = 1; w <= 2; w++) for (l = 1; l <= 2; l++) for (s = 1; s <= 2; s++) {
        c = cacheWorkloads[w] "_" looks[l] "_" sizes[s] "_argb8888"
        own = cacheWorkloads[w] == "coldscreen" ? 0.25 : \
            looks[l] == "fill" && sizes[s] == 16 ? 0.08 : looks[l] == "outlined" && sizes[s] == 32 ? 0.07 : 1e9
        other = cacheWorkloads[w] == "newline" && looks[l] == "fill" && sizes[s] == 16 ? 0.6 : \
            cacheWorkloads[w] == "newline" && looks[l] == "outlined" && sizes[s] == 32 ? 0.3 : 1e9
        cached = "--glyph-cache_1048576_library_" c
        printf "| %s %s %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", cacheWorkloads[w], looks[l], sizes[s],
            thousands(get("d", "library_" c)), thousands(get("d", cached)), against("d", cached, "library_" c, own),
            against("d", cached, "sdl2_ttf-warm_" c, 1e9), thousands(get("t", "library_" c)),
            thousands(get("t", cached)), against("t", cached, "library_" c, own),
            against("t", cached, "sdl2_ttf-warm_" c, other)
    }

    print ""
    print "#### MinSizeRel against Release on the target"
    print ""
    print "The library built with -Os (MinSizeRel, Buildroot\047s default) over the Release build (-O3), in"
    print "instructions per line (per box); the target: at most 1.10."
    print ""
    print "| workload | Release | MinSizeRel | ratio |"
    print "|---|---:|---:|---:|"
    split("line draw", workloads, " ")
    for (w = 1; w <= 2; w++) for (l = 1; l <= 2; l++) for (s = 1; s <= 2; s++) for (f = 1; f <= 2; f++) {
        c = workloads[w] "_" looks[l] "_" sizes[s] "_" formats[f]
        printf "| %s %s %s %s | %s | %s | %s |\n", workloads[w] == "draw" ? "redraw" : "line", looks[l], sizes[s],
            formats[f], thousands(get("t", "library_" c)), thousands(get("t", "size_library_" c)),
            against("t", "size_library_" c, "library_" c, 1.10)
    }
    for (f = 1; f <= 2; f++) {
        c = "box_fill_16_" formats[f]
        printf "| box %s | %s | %s | %s |\n", formats[f], thousands(get("t", "library_" c)),
            thousands(get("t", "size_library_" c)), against("t", "size_library_" c, "library_" c, 1.10)
    }

    print ""
    print "#### Growth"
    print ""
    print "Instructions per line of N glyphs at 16 pixels, and of 16 glyphs at each size, `argb8888`."
    print ""
    print "| glyphs | desktop fill | target fill | desktop outlined | target outlined |"
    print "|---:|---:|---:|---:|---:|"
    n = split("1 16 64 255", glyphs, " ")
    for (g = 1; g <= n; g++) {
        c = "--glyphs_" glyphs[g] "_library_line_"
        printf "| %d | %s | %s | %s | %s |\n", glyphs[g], thousands(get("d", c "fill_16_argb8888")),
            thousands(get("t", c "fill_16_argb8888")), thousands(get("d", c "outlined_16_argb8888")),
            thousands(get("t", c "outlined_16_argb8888"))
    }
    print ""
    print "| size | desktop fill | target fill | desktop outlined | target outlined |"
    print "|---:|---:|---:|---:|---:|"
    n = split("12 16 24 32 48 64 96", growthSizes, " ")
    for (g = 1; g <= n; g++) {
        c = "--glyphs_16_library_line_"
        printf "| %d | %s | %s | %s | %s |\n", growthSizes[g], thousands(get("d", c "fill_" growthSizes[g] "_argb8888")),
            thousands(get("t", c "fill_" growthSizes[g] "_argb8888")),
            thousands(get("d", c "outlined_" growthSizes[g] "_argb8888")),
            thousands(get("t", c "outlined_" growthSizes[g] "_argb8888"))
    }

    print ""
    print "#### Heap and stack per operation"
    print ""
    print "Bytes, from kqfootprint over the 18 corpus lines (the worst line in each column; `mean kept` rows: the"
    print "mean that a chain keeps). Stack: the painted peak below the call; frames: of it, the library\047s own"
    print "frames down to its deepest call into FreeType or the platform. KQMalloc in requested bytes, FreeType\047s"
    print "malloc in the usable bytes the C library hands out; transient: malloc\047s peak beyond what it kept."
    footprintTable("t", "On the target (MIPS32 under qemu-mipsel, glibc 2.36)")
    footprintTable("d", "On the desktop (x86-64, glibc 2.36)")
}
function footprintTable(machine, title,    r, label) {
    print ""
    print title ":"
    print ""
    print "| operation | stack | frames | KQMalloc kept | KQMalloc peak | malloc kept | malloc peak | transient |"
    print "|---|---:|---:|---:|---:|---:|---:|---:|"
    for (r = 1; r <= footprintRows[machine]; r++) {
        label = footprintLabels[machine, r]
        if (label ~ /mean kept/)
            printf "| %s | | | %s | | %s | | |\n", label, fp(machine, label, 1), fp(machine, label, 2)
        else
            printf "| %s | %s | %s | %s | %s | %s | %s | %s |\n", label, fp(machine, label, 1), fp(machine, label, 2),
                fp(machine, label, 3), fp(machine, label, 4), fp(machine, label, 5), fp(machine, label, 6),
                fp(machine, label, 7)
    }
}'
