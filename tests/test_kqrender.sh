#!/bin/bash
# SPDX-License-Identifier: MIT
# The command-line renderer: golden pictures, errors that exit with status 2,
# print one message on stderr and leave no output file behind, the other exit
# statuses, output paths, the font table, measuring, canvases, string sheets,
# inputs without end and warnings.
# Usage: test_kqrender.sh KQRENDER GOLDEN_DIR FIXTURE_DIR MEASURE_LINE [SHAPING]
# (SHAPING 1: the library was built with shaping)
set -uo pipefail
kqrender=$1
golden=$2
fixtures=$3
measure_line=$4
shaping=${5:-0}
. "$(dirname "$0")/check_harness.sh"

# Golden pictures: a person has looked at each of them.  KQ_UPDATE_GOLDEN=1
# rewrites them from this build; look at every changed one before committing.
while read -r name args; do
    [ -z "$name" ] && continue
    eval "set -- $args"
    "$kqrender" "$@" -o "$work/$name.png" >/dev/null 2>"$work/$name.err"
    check "$name renders" test $? -eq 0
    check "$name logs nothing without --verbose" test ! -s "$work/$name.err"
    if [ "${KQ_UPDATE_GOLDEN:-0}" = 1 ]; then cp "$work/$name.png" "$golden/$name.png"; fi
    check "$name matches its golden picture" cmp -s "$work/$name.png" "$golden/$name.png"
done <<'CASES'
fill-only --size 24 --fill '#FF102040' 'Fill only: AV To Wa'
outline-shadow --size 32 --fill '#FFFFD040' --outline-width 2 --outline-color '#FF203080' --shadow-offset 4 --shadow-color '#A0000000' 'Outline & shadow: Größe'
argb2222 --size 32 --format argb2222 --fill '#FFFFFFFF' --outline-width 1 --outline-color '#FF0000FF' --shadow-offset 2 --shadow-color '#AA000000' --background '#55AAAAAA' 'One-byte pixels'
single-byte --size 20 --encoding single-byte --kerning off $'Latin-1: \xe7a \xe9t\xe9'
canvas-box --canvas 120x60 --at 6,28 --show-box --size 24 --fill '#FF102040' --background '#FFF0F0F0' 'Box: Ag'
over --size 32 --fill '#FFFFD040' --outline-width 2 --outline-color '#FF203080' --shadow-offset 4 --shadow-color '#A0000000' --over '#FF6080C0' 'Over: Größe'
CASES

# Errors: status 2, one line on stderr (matching the pattern, when there is
# one), no output file.
while IFS='|' read -r what args pattern; do
    [ -z "$what" ] && continue
    eval "set -- $args"
    rm -f "$work"/out.png*
    "$kqrender" "$@" -o "$work/out.png" >/dev/null 2>"$work/err"
    status=$?
    check "$what: exit status 2 (got $status)" test $status -eq 2
    check "$what: one message on stderr" test "$(wc -l <"$work/err")" -eq 1
    [ -n "$pattern" ] && check "$what: stderr says /$pattern/ (got: $(cat "$work/err"))" grep -Eq -- "$pattern" "$work/err"
    check "$what: no output file" test ! -e "$work/out.png"
    check "$what: no partial file" test -z "$(ls "$work" | grep '^out\.png.')"
done <<CASES
missing font file|--font "$work/does-not-exist.ttf" text
unreadable font file|--font "$work" text
bytes that are not a font|--font "$fixtures/../test_kqrender.sh" text|cannot open font file .*: Couldn't load font$
unknown family lists the families there|--family 'No Such Family' text|unknown font family 'No Such Family'; the fonts have 'DejaVu Sans'$
bad colour|--fill '#12345' text
bad colour word|--outline-color red text
bad number|--size 12px text
negative number|--outline-width -1 text|--outline-width: '-1' is not a number from 0 to 100
negative size|--size -5 text|--size: '-5' is not a number from 1 to 1000
glyph cache without a sheet|--glyph-cache 65536 text|--glyph-cache keeps glyphs from line to line of a sheet: it needs --lines
glyph cache too large|--glyph-cache 2000000000 --lines "$fixtures/../test_kqrender.sh"|--glyph-cache: '2000000000' is not a number from 0 to 1073741824
zero size|--size 0 text|--size: '0' is not a number from 1 to 1000
glyph limit names the library's reason|"$(printf 'x%.0s' {1..256})"|cannot lay out the text: MAX_GLYPHS_PER_LINE \(256\) limit reached, exit; Cannot assemble glyph chain for this string
embedded bitmaps only, at a size that is not a strike, suggests none|--font "$fixtures/formats/blocks-colour-strikes.ttf" --size 20 AV|no face of family 'Kq Blocks' can be drawn: the font holds only bitmaps embedded in TrueType or OpenType, which are never drawn at any size$
bitmap font at a size it has no strike for|--font "$fixtures/formats/blocks.pcf" --size 16 AV|no face of family 'Kq Blocks' takes 16 px: No face of family Kq Blocks takes 16 px; it has:; Regular: 13 px$
--ellipsis without --max-width|--ellipsis text|--ellipsis needs --max-width
unknown style|--style heavy text|--style: unknown style 'heavy'
face index past the file's faces|--face-index 3 --font "$fixtures/sans-trio.ttc" text|cannot open font file .*: Couldn't load face 3 of the font$
--in-place from standard input|--in-place --font - text|--in-place maps a file: standard input cannot be mapped
font table full names the library's reason|--font "$fixtures/sans-33-faces.ttc" text|cannot open font file .*: No more room for fonts
--at without --canvas|--at 1,2 text|--at needs --canvas
bad canvas|--canvas 100 text|--canvas: '100' has no 'x'
canvas too large|--canvas 100x20000 text|--canvas height: '20000' is not a number from 1 to 16384
bad start point|--canvas 10x10 --at 1,y text|--at y: 'y' is not a number
--over needs an opaque colour|--over '#80FFFFFF' text|--over: the colour must be opaque
--lines and TEXT|--lines "$fixtures/../test_kqrender.sh" text|--lines takes its strings from the file
--lines and --ellipsis|--max-width 10 --ellipsis --lines "$fixtures/../test_kqrender.sh"|--ellipsis cuts one TEXT
--lines and --canvas|--canvas 10x10 --lines "$fixtures/../test_kqrender.sh"|--canvas draws one TEXT
missing sheet|--lines "$work/no-such-sheet"|cannot read string sheet '.*no-such-sheet': No such file or directory
unknown option|--sparkle text
unknown encoding|--encoding latin9 text|--encoding: unknown encoding 'latin9'
unknown format|--format rgb565 text|--format: unknown pixel format 'rgb565'
unknown direction|--shape --direction up text|--direction: unknown direction 'up'
missing text|--size 12
missing option value|text --size
CASES

# An output file that cannot be written leaves nothing behind either.
"$kqrender" -o "$work/no-such-dir/out.png" text >/dev/null 2>"$work/err"
check "unwritable output: exit status 2" test $? -eq 2
check "unwritable output: no partial file" test ! -e "$work/no-such-dir"

# Exit statuses other than errors: the picture is written, stderr says why.
# An empty pattern means stderr stays empty.
while IFS='|' read -r what expected args pattern; do
    [ -z "$what" ] && continue
    eval "set -- $args"
    rm -f "$work/out.png"
    "$kqrender" "$@" -o "$work/out.png" >/dev/null 2>"$work/err"
    status=$?
    check "$what: exit status $expected (got $status)" test $status -eq "$expected"
    check "$what: a picture is written" test -s "$work/out.png"
    if [ -z "$pattern" ]; then
        check "$what: nothing on stderr (got: $(cat "$work/err"))" test ! -s "$work/err"
    else
        check "$what: stderr says /$pattern/ (got: $(cat "$work/err"))" grep -Eq -- "$pattern" "$work/err"
    fi
done <<CASES
whole line|0|Hello|
fits its max width|0|--max-width 200 Hello|
too wide|1|--max-width 40 Hello|the line is [0-9]+ pixels wide, more than --max-width 40$
cut short at a tab|3|$'ab\tc'|the line stops at byte 2, U\+0009: the font has no glyph for it \(Glyph for char 0x9 cannot be found in this font\)
cut short at a character the font lacks|3|--font "$fixtures/sans-subset.ttf" 'Hello, Ωmega'|the line stops at byte 5, U\+002C: the font has no glyph
cut short at a glyph that cannot be made|3|--font "$fixtures/sans-broken-v.ttf" HAVa|the line stops at byte 2, U\+0056: its glyph cannot be made \(Couldn't load glyph index 3 for char 0x56\)
cut short in a font without a Unicode map|3|--font "$fixtures/formats/blocks.fnt" --size 13 'AVé'|the line stops at byte 2, U\+00E9: the font has no glyph for it \(.*\); the font's character map is not Unicode: give the text in the font's own charset with --encoding single-byte$
cut short in a font of embedded bitmaps only|3|--font "$fixtures/formats/blocks-strikes.otb" --size 13 AV|the line stops at byte 0, U\+0041: its glyph cannot be made \(.*\); the font holds only bitmaps embedded in TrueType or OpenType, which are never drawn$
cut short outranks too wide|3|--max-width 1 $'ab\tc'|the line stops at byte 2
undecodable bytes skipped with a warning|0|$'cut \xe2\x82'|^kqrender: warning: Couldn't convert '\\\\xE2' \(0xe2\), UTF8Size 3$
CASES

# Output paths: a regular file (or the file a symbolic link names) is replaced
# whole; devices and FIFOs are written, never replaced; - is standard output.
"$kqrender" -o "$work/direct.png" Paths >/dev/null
printf 'old' >"$work/target.png"
chmod 640 "$work/target.png"
ln -s target.png "$work/link.png"
"$kqrender" -o "$work/link.png" Paths >/dev/null
check "symlink: still a symlink" test -L "$work/link.png"
check "symlink: the file it names holds the picture" cmp -s "$work/target.png" "$work/direct.png"
check "symlink: the replaced file keeps its permissions" test "$(stat -c %a "$work/target.png")" = 640
ln -s "$work/new-target.png" "$work/dangling.png"
"$kqrender" -o "$work/dangling.png" Paths >/dev/null
check "dangling symlink: still a symlink" test -L "$work/dangling.png"
check "dangling symlink: the file it names is made" cmp -s "$work/new-target.png" "$work/direct.png"
check "no temporary files are left" test "$(ls "$work" | grep -c 'png\.')" -eq 0

mkfifo "$work/fifo"
cat "$work/fifo" >"$work/from-fifo.png" &
reader=$!
"$kqrender" -o "$work/fifo" Paths >/dev/null 2>"$work/err"
check "FIFO: exit status 0" test $? -eq 0
wait $reader
check "FIFO: still a FIFO" test -p "$work/fifo"
check "FIFO: the reader gets the picture" cmp -s "$work/from-fifo.png" "$work/direct.png"

# Device nodes of our own where we may make them, so that a fault cannot
# replace the system's.
null=$work/null full=$work/full
mknod "$null" c 1 3 2>/dev/null || null=/dev/null
mknod "$full" c 1 7 2>/dev/null || full=/dev/full
"$kqrender" -o "$null" Paths >/dev/null 2>"$work/err"
check "device: exit status 0" test $? -eq 0
check "device: still a character device" test -c "$null"
"$kqrender" -o "$full" Paths >"$work/out" 2>"$work/err"
check "full device: exit status 2" test $? -eq 2
check "full device: the write error is named" grep -q "cannot write '$full': No space left on device" "$work/err"
check "full device: still a character device" test -c "$full"
check "full device: no summary" test ! -s "$work/out"
mkdir "$work/directory"
"$kqrender" -o "$work/directory" Paths >/dev/null 2>"$work/err"
check "directory: exit status 2" test $? -eq 2
check "directory: still a directory" test -d "$work/directory"

"$kqrender" -o - Paths >"$work/stdout.png" 2>"$work/err"
check "-o -: exit status 0" test $? -eq 0
check "-o -: standard output is the picture alone" cmp -s "$work/stdout.png" "$work/direct.png"
check "-o -: the summary goes to stderr" grep -q '^standard output: [0-9]*x[0-9]*' "$work/err"

# --list-faces: the font table through the public queries, over collections.
"$kqrender" --list-faces "$fixtures/sans-trio.ttc" "$fixtures/sans-trio-third-broken.ttc" "$fixtures/sans-no-family.ttf" \
    >"$work/faces" 2>"$work/err"
check "--list-faces: exit status 0" test $? -eq 0
check "--list-faces: nothing on stderr" test ! -s "$work/err"
cat >"$work/faces.expected" <<EOF
index slot family style flags fixed file
0 0 DejaVu Sans Book regular no $fixtures/sans-trio.ttc
1 0 DejaVu Sans Bold bold no $fixtures/sans-trio.ttc
2 0 DejaVu Sans Oblique italic no $fixtures/sans-trio.ttc
3 1 DejaVu Sans Book regular no $fixtures/sans-trio-third-broken.ttc
4 1 DejaVu Sans Bold bold no $fixtures/sans-trio-third-broken.ttc
5 2 (none) Book regular no $fixtures/sans-no-family.ttf
EOF
check "--list-faces: one row per font entry, the broken face left out" \
    diff <(tr -s ' ' <"$work/faces") "$work/faces.expected"
: >"$work/empty.ttf"
"$kqrender" --list-faces "$fixtures/sans-33-faces.ttc" "$work/no-such.ttf" "$work/empty.ttf" \
    "$fixtures/sans-bold-subset.ttf" >"$work/faces" 2>"$work/err"
check "--list-faces with files that are refused or cannot be read: exit status 2" test $? -eq 2
check "--list-faces: the refused file is named with the library's reason" \
    grep -q "^kqrender: cannot open font file '$fixtures/sans-33-faces.ttc': No more room for fonts$" "$work/err"
check "--list-faces: the missing file is named" \
    grep -q "^kqrender: cannot read font file '$work/no-such.ttf': No such file or directory$" "$work/err"
check "--list-faces: the empty file is named" grep -q "^kqrender: '$work/empty.ttf' is not a font file$" "$work/err"
check "--list-faces: the other files are listed, in the slot the refused one left free" \
    grep -Eq "^0 +0 +DejaVu Sans +Bold +bold +no +$fixtures/sans-bold-subset.ttf$" "$work/faces"
"$kqrender" --list-faces --font "$fixtures/sans-bold-subset.ttf" >"$work/faces"
check "--list-faces without files lists the --font file" \
    grep -Eq "^0 +0 +DejaVu Sans +Bold +bold +no +$fixtures/sans-bold-subset.ttf$" "$work/faces"

# --measure: one line of JSON with the library's own numbers.
while IFS='|' read -r what font text; do
    [ -z "$what" ] && continue
    read -r width height shift glyphs consumed status measured_width measured_height \
        < <("$measure_line" "$font" 'DejaVu Sans' 32 "$text")
    json=$("$kqrender" --font "$font" --measure "$text" 2>/dev/null)
    [ "$status" = 6 ] && word=ok || word="cut short"
    expected="\"width\":$width,\"height\":$height,\"baselineShift\":$shift,\"glyphCount\":$glyphs,\"bytesConsumed\":$consumed,\"bytes\":$(printf %s "$text" | wc -c),\"status\":\"$word\""
    check "--measure $what: the library's numbers (got $json)" grep -q "^{$expected[,}]" <<<"$json"
    check "--measure $what: width and height as measuring reports them" test "$width $height" = "$measured_width $measured_height"
    check "--measure $what: one line" test "$(wc -l <<<"$json")" -eq 1
done <<CASES
plain|$fixtures/../../fonts/dejavu/DejaVuSans.ttf|Hello, world
accents|$fixtures/../../fonts/dejavu/DejaVuSans.ttf|Größe àçé
cut short|$fixtures/sans-subset.ttf|Hello there
CASES
json=$("$kqrender" --font "$fixtures/sans-subset.ttf" --measure --max-width 10 'Hel!o' 2>/dev/null)
check "--measure: exit status 3 for a cut-short line" test $? -eq 3
check "--measure: the stop and the max width" grep -q '"stopCharacter":"U+0021","maxWidth":10,"tooWide":true}$' <<<"$json"
"$kqrender" --measure Hello -o "$work/measured.png" >/dev/null
check "--measure writes no picture" test ! -e "$work/measured.png"

# A canvas: two strings on surfaces of one size at one start point share the
# baseline; the summary names the start point and the box the draw call reports.
summary() { "$kqrender" "$@" -o "$work/canvas.png" 2>/dev/null; }
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ print $3 * 256 + $4 "x" $7 * 256 + $8 }'; }
first=$(summary --canvas 200x50 Hello)
second=$(summary --canvas 200x50 'gyp ÅÉ')
check "--canvas: the surface size (got $(png_size "$work/canvas.png"))" test "$(png_size "$work/canvas.png")" = 200x50
check "--canvas: one default start point for any text ($first / $second)" \
    test "$(grep -o 'drawn at [-0-9,]*' <<<"$first")" = "$(grep -o 'drawn at [-0-9,]*' <<<"$second")"
read -r width height _ < <("$measure_line" "$fixtures/../../fonts/dejavu/DejaVuSans.ttf" 'DejaVu Sans' 32 Hello)
check "--at: the box is the start point with the line's size ($first)" \
    grep -q "drawn at 7,-3, box 7,-3 ${width}x${height}$" <<<"$(summary --canvas 200x50 --at 7,-3 --show-box Hello)"
summary --canvas 60x40 Hx >/dev/null; cp "$work/canvas.png" "$work/plain.png"

# Warnings name what draws less than it seems to ask for, and the picture shows it.
while IFS='|' read -r what args pattern same_as; do
    [ -z "$what" ] && continue
    eval "set -- $args"
    "$kqrender" "$@" -o "$work/warned.png" >/dev/null 2>"$work/err"
    check "$what: exit status 0" test $? -eq 0
    check "$what: one warning /$pattern/ (got: $(cat "$work/err"))" \
        test "$(grep -Ec -- "^kqrender: warning: $pattern" "$work/err")" -eq 1
    if [ -n "$same_as" ]; then
        eval "set -- $same_as"
        "$kqrender" "$@" -o "$work/same.png" >/dev/null 2>&1
        check "$what: draws what $same_as draws" cmp -s "$work/warned.png" "$work/same.png"
    fi
done <<'CASES'
shadow without outline|--canvas 60x40 --shadow-offset 3 Hx|--shadow-offset 3 draws no shadow without --outline-width|--canvas 60x40 Hx
shadow offset above 10|--canvas 60x40 --outline-width 1 --shadow-offset 15 Hx|--shadow-offset 15 is drawn as 10$|--canvas 60x40 --outline-width 1 --shadow-offset 10 Hx
lossy argb2222 colour|--format argb2222 --fill '#FF102030' Hx|--fill #FF102030 loses bits in argb2222.*comes out as #FF000000$|--format argb2222 --fill '#FF000000' Hx
outline in a bitmap font|--font "$fixtures/formats/blocks.pcf" --size 13 --canvas 60x20 --outline-width 2 AV|--outline-width 2 draws no outline in a bitmap font|--font "$fixtures/formats/blocks.pcf" --size 13 --canvas 60x20 AV
exact argb2222 colours do not warn|--format argb2222 --fill '#FF55AAFF' --background '#FF102040' Hx|--background #FF102040 loses bits|
CASES

# A string sheet: one line per string at a fixed pitch, each line's width and
# verdict printed; cut-short lines outrank too-wide ones in the exit status.
printf '200\tFits\n30\tToo wide\n\nab\tc\nx\0y\r\nHello\n' >"$work/sheet.txt"
"$kqrender" --lines "$work/sheet.txt" -o "$work/sheet.png" >"$work/report" 2>"$work/err"
check "sheet: exit status 3" test $? -eq 3
check "sheet: nothing on stderr" test ! -s "$work/err"
if [ "${KQ_UPDATE_GOLDEN:-0}" = 1 ]; then cp "$work/sheet.png" "$golden/sheet.png"; fi
check "sheet: matches its golden picture" cmp -s "$work/sheet.png" "$golden/sheet.png"
while IFS='|' read -r number pattern; do
    check "sheet line $number: /$pattern/" grep -Eq "^line $number: $pattern$" "$work/report"
done <<'CASES'
1|width [0-9]+, max 200: fits
2|width [0-9]+, max 30: too wide by [0-9]+
3|width 0
4|width [0-9]+: cut short at byte 2, U\+0009: the font has no glyph for it \(.*\)
5|width [0-9]+: cut short at byte 1, U\+0000: the font has no glyph for it \(.*\)
6|width 79
CASES
check "sheet: one report line per string" test "$(grep -c '^line ' "$work/report")" -eq 6
check "sheet: the summary" grep -q "^$work/sheet.png: [0-9]*x[0-9]*$" "$work/report"
printf 'Fits\n30\tToo wide\n' | "$kqrender" --lines - --max-width 100 -o "$work/sheet2.png" >"$work/report"
check "sheet from standard input, too wide: exit status 1" test $? -eq 1
check "sheet: --max-width for lines without their own" grep -q '^line 1: width [0-9]*, max 100: fits$' "$work/report"
printf '\xef\xbb\xbf30\tToo wide\r\nFits\r\n' | "$kqrender" --lines - --measure >"$work/report"
check "sheet with a byte order mark: the first line keeps its max width" \
    grep -q '^{"line":1,.*"bytes":8,"status":"ok",.*"maxWidth":30,"tooWide":true}$' "$work/report"
printf 'Fits\nAlso fits\n' | "$kqrender" --lines - --max-width 300 -o "$work/sheet3.png" >/dev/null
check "sheet that fits: exit status 0" test $? -eq 0
printf 'Hello\n30\tHello\n' | "$kqrender" --lines - --measure >"$work/report"
check "sheet --measure: exit status 1" test $? -eq 1
check "sheet --measure: one JSON line per string" \
    grep -q '^{"line":2,"width":79,"height":24,.*"maxWidth":30,"tooWide":true}$' "$work/report"
printf 'Short\n%0300d\nAfter\n' 0 | "$kqrender" --lines - -o "$work/sheet5.png" >/dev/null 2>"$work/err"
check "sheet: a line the library cannot lay out is named" \
    grep -q '^kqrender: cannot lay out line 2 of the sheet: MAX_GLYPHS_PER_LINE (256) limit reached' "$work/err"
printf '70000\tHello\n' | "$kqrender" --lines - -o "$work/sheet4.png" >/dev/null 2>"$work/err"
check "sheet: a max width past the limit is an error" grep -q '^kqrender: -:1: the max width 70000 is more than 65535$' "$work/err"

# Inputs without end: a device such as /dev/zero is as long as the file
# system says (nothing), a file past the library's 4 GiB is refused before it
# is read, and a sheet whose picture grows too large is refused at the line
# that makes it so, before the rest is laid out.  Each run is cut short after
# a few seconds, so that reading until memory runs out fails, and soon.
bounded() { # seconds, arguments...
    local seconds=$1; shift
    timeout "$seconds" "$kqrender" "$@" -o "$work/endless.png" >"$work/report" 2>"$work/err"
}
truncate -s 4294967296 "$work/past-4-gib"
while IFS='|' read -r what args pattern; do
    [ -z "$what" ] && continue
    eval "set -- $args"
    bounded 5 "$@" </dev/null
    status=$?
    check "$what: exit status 2 (got $status)" test $status -eq 2
    check "$what: stderr says /$pattern/ (got: $(head -c 300 "$work/err"))" grep -Eq -- "$pattern" "$work/err"
done <<CASES
font from /dev/zero|--font /dev/zero text|^kqrender: '/dev/zero' is not a font file$
--list-faces /dev/zero|--list-faces /dev/zero|^kqrender: '/dev/zero' is not a font file$
sheet from /dev/zero|--lines /dev/zero|^kqrender: '/dev/zero' has no lines$
font past 4 GiB|--font "$work/past-4-gib" text|^kqrender: cannot read font file '.*past-4-gib': more than 4294967295 bytes, the most the library takes$
sheet past 4 GiB|--lines "$work/past-4-gib"|^kqrender: cannot read string sheet '.*past-4-gib': more than 4294967295 bytes, the most the library takes$
CASES
rm -f "$work/past-4-gib"
bounded 5 --font - text </dev/zero
check "font from standard input that is /dev/zero: exit status 2" test $? -eq 2
check "font from standard input that is /dev/zero: named" grep -q "^kqrender: '-' is not a font file$" "$work/err"
yes Hello | head -n 20000 >"$work/long-sheet.txt"
bounded 20 --lines "$work/long-sheet.txt"
check "sheet too long for a picture: exit status 2" test $? -eq 2
check "sheet too long for a picture: the line that makes it so is named (got: $(tail -c 300 "$work/err"))" \
    grep -Eq '^kqrender: the picture would be [0-9]+x[0-9]+ pixels: more than 65535 either way or 67108864 in all \(at line [0-9]+ of the sheet\)$' "$work/err"
check "sheet too long for a picture: refused before the rest is laid out ($(grep -c '^line ' "$work/report") lines)" \
    test "$(grep -c '^line ' "$work/report")" -lt 20000
bounded 20 --lines "$work/long-sheet.txt" --measure
check "long sheet measured: exit status 0" test $? -eq 0
check "long sheet measured: every line" test "$(grep -c '^{"line":' "$work/report")" -eq 20000
check "long sheet measured: no picture" test ! -e "$work/endless.png"

# A sheet laid out with a glyph cache, from a budget that keeps little to
# one that keeps every glyph, gives the same picture and report as without.
for budget in 2000 65536 1048576; do
    "$kqrender" --glyph-cache $budget --lines "$work/sheet.txt" -o "$work/sheet-cached.png" >"$work/report-cached" 2>"$work/err"
    check "sheet with a glyph cache of $budget bytes: exit status 3" test $? -eq 3
    check "sheet with a glyph cache of $budget bytes: nothing on stderr" test ! -s "$work/err"
    check "sheet with a glyph cache of $budget bytes: the same pixels" cmp -s "$work/sheet-cached.png" "$golden/sheet.png"
    "$kqrender" --glyph-cache $budget --lines "$work/sheet.txt" --measure >"$work/measure-cached"
    "$kqrender" --lines "$work/sheet.txt" --measure >"$work/measure-plain"
    check "sheet with a glyph cache of $budget bytes: the same measurements" \
        cmp -s "$work/measure-cached" "$work/measure-plain"
done

# --verbose shows the library's log; --help exits 0.
"$kqrender" --verbose --size 12 $'cut \xe2\x82' -o "$work/v.png" >/dev/null 2>"$work/err"
check "--verbose shows the library log" grep -q '^kqfontrender:[0-9]*: Couldn.t convert' "$work/err"
check "--verbose: the slots are closed before the handle" test "$(grep -c 'slots in use' "$work/err")" -eq 0
"$kqrender" --help >"$work/help"
check "--help exits 0 and shows usage" grep -q '^usage: kqrender' "$work/help"

# Bitmap fonts: PCF (plain and gzip-compressed) and BDF of the same glyphs,
# drawn at their strike size, give the same picture, and another text does not.
for font in blocks.pcf blocks.pcf.gz blocks.bdf; do
    "$kqrender" --font "$fixtures/formats/$font" --size 13 --outline-width 1 --shadow-offset 2 'AVag Va' \
        -o "$work/$font.png" >/dev/null 2>"$work/$font.err"
    check "$font renders" test $? -eq 0
    check "$font warns of the outline alone" test "$(grep -vc 'draws no outline in a bitmap font' "$work/$font.err")" -eq 0
done
check "PCF and BDF draw the same pixels" cmp -s "$work/blocks.pcf.png" "$work/blocks.bdf.png"
check "gzip-compressed PCF draws the same pixels" cmp -s "$work/blocks.pcf.png" "$work/blocks.pcf.gz.png"
"$kqrender" --font "$fixtures/formats/blocks.bdf" --size 13 --outline-width 1 --shadow-offset 2 'aVgA Va' \
    -o "$work/other.png" >/dev/null 2>&1
differ() { ! cmp -s "$1" "$2"; }
check "another text draws other pixels" differ "$work/blocks.bdf.png" "$work/other.png"

# A bitmap font's ascent and descent are its strike's, here 10 and 4 in a
# cell taller than its 12-pixel size (as in many Windows FNT fonts): they
# place the baseline on a canvas and set a sheet's line pitch.
tall=$fixtures/tall-cell.bdf
shift=$("$kqrender" --font "$tall" --size 12 --measure Ag | grep -o '"baselineShift":-*[0-9]*' | cut -d: -f2)
check "bitmap font on a canvas: the baseline lies the strike's ascent below the top" \
    grep -q "drawn at 0,$((10 + shift))," <<<"$("$kqrender" --font "$tall" --size 12 --canvas 40x20 Ag -o "$work/tall.png")"
printf 'Ag\nAg\n' | "$kqrender" --font "$tall" --size 12 --lines - -o "$work/tall-sheet.png" >/dev/null
check "bitmap font sheet: two lines of ascent and descent each, and the margins ($(png_size "$work/tall-sheet.png"))" \
    test "$(png_size "$work/tall-sheet.png")" = 20x$((2 * (10 + 4) + 8))


# --version: the program's version, the project's, and the version of the
# FreeType library the loader binds it to (here the one of its Debian package,
# when dpkg knows the file).
versionText=$("$kqrender" --version 2>"$work/err")
check "--version: exit status 0 and nothing on stderr" test $? -eq 0 -a ! -s "$work/err"
version=$(head -n 1 <<<"$versionText")
project=$(sed -n 's/^project(kqfontrender VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../CMakeLists.txt")
check "--version: the project's version and a FreeType version ($version)" \
    grep -Eqx "kqrender ${project//./\\.} \(FreeType [0-9]+\.[0-9]+\.[0-9]+\)" <<<"$version"
# Then the features of the library that runs: this build's.
if [ "$shaping" = 1 ]; then expectedFeatures="features: shaping"; else expectedFeatures="features: none"; fi
check "--version: the library's features on the second and last line ($(tail -n +2 <<<"$versionText"))" \
    test "$(tail -n +2 <<<"$versionText")" = "$expectedFeatures"
freetype=$(ldd "$kqrender" | awk '$1 ~ /^libfreetype/ { print $3 }')
if owner=$(dpkg -S "$(realpath "$freetype")" 2>/dev/null); then
    packaged=$(dpkg-query -W -f='${Version}' "${owner%%: *}")
    packaged=${packaged#*:}
    check "--version: the FreeType that runs, $freetype (${packaged%%[+-]*})" \
        test "$version" = "kqrender $project (FreeType ${packaged%%[+-]*})"
fi
# The additions: a face by style among several files of one family, a bitmap
# family at each of its strikes, one face of a collection, files opened in
# place, the font's metrics in --measure and a line cut with an ellipsis.
dejavu=/usr/share/fonts/truetype/dejavu
styles=(--font "$dejavu/DejaVuSans-Bold.ttf" --font "$dejavu/DejaVuSans.ttf" --font "$dejavu/DejaVuSans-Oblique.ttf")
"$kqrender" "${styles[@]}" --style regular Style -o "$work/regular.png" >/dev/null
"$kqrender" --font "$dejavu/DejaVuSans.ttf" Style -o "$work/regular-alone.png" >/dev/null
check "--style regular among three files draws the regular face" cmp -s "$work/regular.png" "$work/regular-alone.png"
"$kqrender" "${styles[@]}" --style italic Style -o "$work/italic.png" >/dev/null
"$kqrender" --font "$dejavu/DejaVuSans-Oblique.ttf" Style -o "$work/italic-alone.png" >/dev/null
check "--style italic among three files draws the oblique face" cmp -s "$work/italic.png" "$work/italic-alone.png"
# --style names a style the family lacks: the library draws its first face
# that takes the size, and a warning says which; a style it has warns of nothing.
while IFS='|' read -r what args pattern; do
    eval "set -- $args"
    "$kqrender" "$@" Style -o "$work/style.png" >/dev/null 2>"$work/err"
    check "$what: exit status 0" test $? -eq 0
    if [ -z "$pattern" ]; then
        check "$what: nothing on stderr (got: $(cat "$work/err"))" test ! -s "$work/err"
    else
        check "$what: one warning /$pattern/ (got: $(cat "$work/err"))" \
            test "$(grep -Ec -- "^kqrender: warning: --style $pattern" "$work/err")" -eq 1
    fi
done <<CASES
bold in a family of one regular face|--font "$dejavu/DejaVuSans.ttf" --style bold|bold: family 'DejaVu Sans' has no face of that style that takes 32 px; its face 'Book' \(regular\) is drawn$
bold-italic among bold and regular|--font "$dejavu/DejaVuSans-Bold.ttf" --font "$dejavu/DejaVuSans.ttf" --style bold-italic|bold-italic: .* its face 'Bold' \(bold\) is drawn$
bold among three files|--font "$dejavu/DejaVuSans.ttf" --font "$dejavu/DejaVuSans-Oblique.ttf" --font "$dejavu/DejaVuSans-Bold.ttf" --style bold|
a face without --style|--font "$dejavu/DejaVuSans-Bold.ttf"|
CASES
sserife=/usr/share/wine/fonts/sserife.fon
for size in 11 13 16; do
    "$kqrender" --font "$sserife" --size $size --encoding single-byte Hxg -o "$work/sserife-$size.png" >/dev/null
    check "a bitmap family at its $size px strike" test $? -eq 0
done
check "the strikes draw different pictures" differ "$work/sserife-11.png" "$work/sserife-16.png"
"$kqrender" --font "$fixtures/sans-trio.ttc" --face-index 1 --list-faces >"$work/faces"
check "--face-index opens only that face" test "$(grep -c 'DejaVu' "$work/faces")" -eq 1
check "--face-index opens the face asked for" grep -q 'Bold' "$work/faces"
"$kqrender" --in-place --font "$dejavu/DejaVuSans.ttf" Style -o "$work/in-place.png" >/dev/null
check "--in-place draws what a copy draws" cmp -s "$work/in-place.png" "$work/regular-alone.png"
json=$("$kqrender" --measure Ag)
check "--measure gives the font's metrics (got $json)" \
    grep -q '"ascent":[0-9]*,"descent":[0-9]*,"lineHeight":[0-9]*,"inkTop":[0-9]*,"inkBottom":[0-9]*,"baselineFromStart":-*[0-9]*,"maxAdvance":[0-9]*' <<<"$json"
json=$("$kqrender" --measure --max-width 100 --ellipsis 'A line far too wide for the field')
check "--ellipsis: the cut line fits (got $json)" grep -q '"tooWide":false}$' <<<"$json"
check "--ellipsis: exit status 0 once cut" test "$("$kqrender" --max-width 100 --ellipsis 'A line far too wide' -o "$work/cut.png" >/dev/null; echo $?)" -eq 0
long='A line far too wide for the field'
kept=$(($(grep -o '"bytesConsumed":[0-9]*' <<<"$json" | cut -d: -f2) - 3))
sans=$fixtures/../../fonts/dejavu/DejaVuSans.ttf
read -r width _ < <("$measure_line" "$sans" 'DejaVu Sans' 32 "${long:0:kept}"$'\xe2\x80\xa6')
check "--ellipsis: the start kept and U+2026 are the line measured (got $json)" grep -q "^{\"width\":$width," <<<"$json"
read -r width _ < <("$measure_line" "$sans" 'DejaVu Sans' 32 "${long:0:kept + 1}"$'\xe2\x80\xa6')
check "--ellipsis: one character more would not fit ($width)" test "$width" -gt 100
# A field narrower than the ellipsis itself: the ellipsis alone is drawn, and
# the line stays too wide.
json=$("$kqrender" --measure --max-width 5 --ellipsis Hello 2>/dev/null)
check "--ellipsis in a field narrower than the ellipsis: exit status 1" test $? -eq 1
read -r width _ < <("$measure_line" "$sans" 'DejaVu Sans' 32 $'\xe2\x80\xa6')
check "--ellipsis in a field narrower than the ellipsis: the ellipsis alone, too wide (got $json)" \
    grep -q "^{\"width\":$width,.*\"glyphCount\":1,.*\"maxWidth\":5,\"tooWide\":true}$" <<<"$json"
# A font with neither U+2026 nor '.' cuts the line with no mark, with a
# warning, rather than stop at a dot the text does not hold.
for encoding in utf8 single-byte; do
    json=$("$kqrender" --font "$fixtures/sans-subset.ttf" --encoding $encoding --measure --max-width 40 --ellipsis \
        HelloHello 2>"$work/err")
    check "--ellipsis without the ellipsis' glyphs, $encoding: exit status 0" test $? -eq 0
    check "--ellipsis without the ellipsis' glyphs, $encoding: one warning (got: $(cat "$work/err"))" \
        grep -qx "kqrender: warning: --ellipsis: the font has no glyph for U+2026 or '.': the cut line ends without an ellipsis" "$work/err"
    kept=$(grep -o '"bytesConsumed":[0-9]*' <<<"$json" | cut -d: -f2)
    read -r width _ < <("$measure_line" "$fixtures/sans-subset.ttf" 'DejaVu Sans' 32 "$(head -c "$kept" <<<HelloHello)")
    check "--ellipsis without the ellipsis' glyphs, $encoding: the start alone, whole and fitting (got $json)" \
        grep -q "^{\"width\":$width,.*\"status\":\"ok\",.*\"maxWidth\":40,\"tooWide\":false}$" <<<"$json"
done
json=$("$kqrender" --measure 'Ågyp')
top=$(grep -o '"inkTop":[0-9]*' <<<"$json" | cut -d: -f2)
below=$(grep -o '"baselineFromStart":-*[0-9]*' <<<"$json" | cut -d: -f2)
for outline in 0 3; do
    check "--canvas, outline $outline: the baseline lies the ink top and the outline below the top edge, so that no accent is clipped" \
        grep -q "drawn at 0,$((top + outline - below))," \
        <<<"$("$kqrender" --canvas 200x80 --outline-width "$outline" 'Ågyp' -o "$work/accent.png")"
done

# Shaping: with the library built with it, --shape kerns through GPOS (a
# CFF font without a kern table), and a string sheet shapes every line; the
# shaping options need --shape; without it the library's refusal is named.
nimbus=/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf
"$kqrender" --direction rtl text >/dev/null 2>"$work/err"
check "--direction without --shape: exit status 2" test $? -eq 2
check "--direction without --shape: says so" grep -q 'add --shape' "$work/err"
if [ "$shaping" = 1 ]; then
    plain=$("$kqrender" --font "$nimbus" --size 24 --measure 'AVATAR To Wa')
    shaped=$("$kqrender" --font "$nimbus" --size 24 --shape --language en --measure 'AVATAR To Wa')
    unkerned=$("$kqrender" --font "$nimbus" --size 24 --shape --features -kern --measure 'AVATAR To Wa')
    width() { sed -n 's/.*"width":\([0-9-]*\).*/\1/p'; }
    check "--shape kerns a GPOS font (plain $plain, shaped $shaped)" \
        test "$(echo "$shaped" | width)" -lt "$(echo "$plain" | width)"
    check "--features -kern turns it off ($unkerned)" \
        test "$(echo "$shaped" | width)" -lt "$(( $(echo "$unkerned" | width) - 5 ))"
    printf '%s\n' 'שלום 123' 'مرحبا' 'abc' >"$work/sheet.txt"
    "$kqrender" --shape --lines "$work/sheet.txt" -o "$work/sheet.png" >"$work/out" 2>"$work/err"
    check "a shaped string sheet renders" test $? -eq 0
    check "a shaped string sheet names three lines" test "$(wc -l <"$work/out")" -ge 3
    "$kqrender" --shape --direction rtl --measure 'abc 12' >"$work/out" 2>"$work/err"
    check "--direction rtl lays a line out" grep -q '"status":"ok"' "$work/out"
else
    "$kqrender" --shape text >/dev/null 2>"$work/err"
    check "--shape without shaping built in: exit status 2" test $? -eq 2
    check "--shape without shaping built in: names the library's reason" grep -q 'Built without shaping' "$work/err"
fi

finish
