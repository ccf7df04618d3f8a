#!/bin/bash
# SPDX-License-Identifier: MIT
# What kqrender measures and draws for the documents' examples, as "KEY
# VALUE" lines: the README's --measure line and string sheet, the geometry
# page's picture, canvases, metrics and alignment examples, and the limits
# page's shaped and unshaped lines; also the fonts' file sizes and face
# counts, units per em and descenders in font units (the head and hhea tables).
#   drawn.NAME.FIELD  a --measure field of the example NAME (width, height,
#                     glyphCount, ascent, inkTop, baselineFromStart, ...)
#   drawn.NAME.ink_left, .ink_top, .ink_right, .ink_bottom  the columns and
#                     rows of the pixels a canvas drawing wrote (inclusive)
# Usage: scripts/figures/drawn.sh KQRENDER PNG_INK
# KQRENDER built with shaping, PNG_INK tests/png_ink.c.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
kqrender=$(realpath "$1")
pngInk=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dejavu=$top/fonts/dejavu/DejaVuSans.ttf
noto=/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf
nimbusMono=/usr/share/fonts/opentype/urw-base35/NimbusMonoPS-Regular.otf
nimbusSans=/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf
icons=/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf
cjk=/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc

# measure NAME KQRENDER-ARGUMENTS...: every number of --measure's JSON.
measure() {
    local name=$1
    shift
    "$kqrender" --measure "$@" 2>/dev/null | tr -d '{}' | tr ',' '\n' | tr -d '"' |
        awk -F: -v name="$name" '$2 ~ /^-?[0-9]+$/ { print "drawn." name "." $1, $2 }'
}
# ink NAME X Y KQRENDER-ARGUMENTS...: the pixels written on a 600x300 canvas at X,Y.
ink() {
    local name=$1 x=$2 y=$3
    shift 3
    "$kqrender" --canvas 600x300 --at "$x,$y" -o "$work/$name.png" "$@" >/dev/null 2>&1
    read -r _ _ _ left top right bottom < <("$pngInk" "$work/$name.png")
    printf 'drawn.%s.ink_left %s\ndrawn.%s.ink_top %s\ndrawn.%s.ink_right %s\ndrawn.%s.ink_bottom %s\n' \
        "$name" "$left" "$name" "$top" "$name" "$right" "$name" "$bottom"
}

# README: one line measured, and the string sheet of scripts/docs-pictures.sh.
measure einstellungen Einstellungen
printf '160\tSettings\n160\tEinstellungen\n160\tConfigurações\n160\tA\tB\n160\tZur\xfcck\n' >"$work/strings.txt"
(cd "$work" && "$kqrender" --size 24 --lines strings.txt --over '#FFFFFFFF' -o sheet.png 2>/dev/null || true) |
    awk '/^line [0-9]+: width/ { n = $2; sub(/:/, "", n); w = $4; sub(/,/, "", w); print "drawn.sheet.line" n ".width", w }
         /too wide by/ { print "drawn.sheet.line" n ".over", $NF }
         /cut short at byte/ { b = $0; sub(/.*cut short at byte /, "", b); sub(/,.*/, "", b); print "drawn.sheet.line" n ".cut_byte", b }
         /undecodable bytes/ { b = $0; sub(/.*undecodable bytes /, "", b); split(b, r, " ");
                               print "drawn.sheet.line" n ".skipped_from", r[1]; print "drawn.sheet.line" n ".skipped_to", r[3] }
         /^sheet.png: / { split($2, size, "x"); print "drawn.sheet.width", size[1]; print "drawn.sheet.height", size[2] }'

# docs/geometry.md: the picture's line at (40, 100), filled and with outline
# 3 and shadow 6 as docs/pictures.c draws it.
measure geometry --size 64 'Hxg Ájá'
ink geometry_fill 40 100 --size 64 'Hxg Ájá'
ink geometry_styled 40 100 --size 64 --outline-width 3 --outline-color '#FFFFC860' --shadow-offset 6 \
    --shadow-color '#60000000' 'Hxg Ájá'
measure dejavu_16 --size 16 x
measure dejavu_48 --size 48 x
measure dejavu_64 --size 64 x
measure noto_16 --font "$noto" --size 16 x
measure nimbus_mono_48 --font "$nimbusMono" --size 48 x
ink nimbus_mono_48_aring 20 150 --font "$nimbusMono" --size 48 'Ǻ'
# The pen's end and the ink's edges of the alignment examples, drawn at x 20.
measure off_20 --size 20 Off
ink off_20 20 100 --size 20 Off
measure hxg_48 --size 48 Hxg
ink hxg_48 20 100 --size 48 Hxg
measure jump_48 --size 48 jump
ink jump_48 20 100 --size 48 jump
measure hebrew_24_shaped --shape --language he --size 24 'שלום 123 עולם'

# docs/limits.md: a ligature icon font and GPOS kerning, unshaped and shaped.
measure icons_home_32 --font "$icons" --size 32 home
measure icons_home_32_shaped --font "$icons" --size 32 --shape home
measure nimbus_sans_24 --font "$nimbusSans" --size 24 'AVATAR To Wa'
measure nimbus_sans_24_shaped --font "$nimbusSans" --size 24 --shape 'AVATAR To Wa'

# The fonts themselves.
for font in dejavu noto cjk; do
    echo "drawn.font_$font.bytes $(stat -c %s "${!font}")"
done
echo "drawn.font_cjk.faces $("$kqrender" --list-faces "$cjk" | tail -n +2 | wc -l)"
for font in dejavu noto; do
    # The hhea table's descender: the table directory's entry, then the
    # signed 16-bit value at offset 6.
    python3 - "${!font}" "$font" <<'PROGRAM'
import struct, sys
data = open(sys.argv[1], "rb").read()
tables = struct.unpack(">H", data[4:6])[0]
for entry in range(tables):
    tag, _, offset, _ = struct.unpack(">4sIII", data[12 + 16 * entry:28 + 16 * entry])
    if tag == b"hhea":
        print(f"drawn.font_{sys.argv[2]}.descender", struct.unpack(">h", data[offset + 6:offset + 8])[0])
    if tag == b"head":
        print(f"drawn.font_{sys.argv[2]}.units_per_em", struct.unpack(">H", data[offset + 18:offset + 20])[0])
PROGRAM
done
