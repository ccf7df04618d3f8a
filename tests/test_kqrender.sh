#!/bin/bash
# SPDX-License-Identifier: MIT
# The command-line renderer: golden pictures, errors that exit with status 2,
# print one message on stderr and leave no output file behind, the other exit
# statuses, output paths, the font table, measuring, canvases, string sheets,
# inputs without end and warnings.
# Usage: test_kqrender.sh KQRENDER GOLDEN_DIR FIXTURE_DIR MEASURE_LINE PNG_INK [SHAPING]
# (SHAPING 1: the library was built with shaping)
set -uo pipefail
kqrender=$1
golden=$2
fixtures=$3
measure_line=$4
png_ink=$5
shaping=${6:-0}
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
bitmap font at a size it has no strike for, said once|--font "$fixtures/formats/blocks.pcf" --size 16 AV|^kqrender: cannot choose a face: No face of family Kq Blocks takes 16 px; it has: Regular: 13 px$
Terminus at a size it has no strike for, said once|--font /usr/share/fonts/X11/misc/ter-u12n_unicode.pcf.gz --size 13 text|^kqrender: cannot choose a face: No face of family Terminus takes 13 px; it has: Regular: 12 px$
a bitmap family names each of its strikes|--font /usr/share/wine/fonts/sserife.fon --size 12 --encoding single-byte text|^kqrender: cannot choose a face: No face of family MS Sans Serif takes 12 px; it has: Regular: 11 px; Regular: 13 px; Regular: 16 px$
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

# A line not drawn as written, with bytes that are not UTF-8 (which layout
# skips, each sequence as long as its first byte announces) or with more
# glyphs than a line holds (not drawn at all), is named, framed in orange
# and fails its check; the sheet goes on to its end.  Bytes after the stop of
# a line cut short are not read, so they mark nothing.
read -r dejavu_top dejavu_bottom < <("$kqrender" --measure x | sed 's/.*"inkTop":\([0-9]*\),"inkBottom":\([0-9]*\),.*/\1 \2/')
pitch=$((dejavu_top + dejavu_bottom))
frame_of_row() { echo "2,$((4 + ($1 - 1) * pitch + pitch / 2))"; }
while IFS='|' read -r what expected text verdict framed; do
    [ -z "$what" ] && continue
    eval "text=$text"
    printf 'Before\n%s\nAfter\n' "$text" >"$work/marked.txt"
    "$kqrender" --lines "$work/marked.txt" -o "$work/marked.png" >"$work/report" 2>"$work/err"
    status=$?
    check "$what: exit status $expected (got $status)" test $status -eq "$expected"
    check "$what: the verdict /$verdict/ (got: $(sed -n 2p "$work/report"))" grep -Eqx -- "line 2: $verdict" "$work/report"
    check "$what: the lines around it are laid out" \
        test "$(grep -Ec '^line [13]: width [0-9]+$' "$work/report")" -eq 2
    check "$what: the picture has three rows ($(png_size "$work/marked.png"))" \
        test "$(png_size "$work/marked.png" | cut -dx -f2)" -eq $((3 * pitch + 8))
    read -r _ _ _ _ _ _ _ row1 row2 < <("$png_ink" "$work/marked.png" "$(frame_of_row 1)" "$(frame_of_row 2)")
    [ "$framed" = yes ] && frame=FF8000FF || frame=00000000
    check "$what: the row framed: $framed (got $row2; the line before $row1)" test "$row2 $row1" = "$frame 00000000"
done <<CASES
undecodable bytes|1|$'bad \xff\xfe utf8'|width [0-9]+: not drawn as written: undecodable bytes 4 to 7 \(\\\\xFF\\\\xFE u\) skipped|yes
a sequence cut off by the line's end|1|$'cut \xe2\x82'|width [0-9]+: not drawn as written: undecodable bytes 4 to 5 \(\\\\xE2\\\\x82\) skipped|yes
two sequences, one taking a letter with it|1|$'a\x80b\xc3'|width [0-9]+: not drawn as written: undecodable bytes 1 to 2 \(\\\\x80b\), byte 3 \(\\\\xC3\) skipped|yes
too wide and undecodable|1|$'20\tbad \xff\xfe utf8'|width [0-9]+, max 20: too wide by [0-9]+; not drawn as written: undecodable bytes 4 to 7 .*|yes
cut short before undecodable bytes|3|$'ab\tc\xff'|width [0-9]+: cut short at byte 2, U\\+0009: .*|no
more glyphs than a line holds|1|"$(printf 'x%.0s' {1..256})"|not laid out: MAX_GLYPHS_PER_LINE \(256\) limit reached, exit; Cannot assemble glyph chain for this string|yes
as many glyphs as a line holds|0|"$(printf 'x%.0s' {1..255})"|width [0-9]+|no
CASES
"$kqrender" --lines "$work/marked.txt" -o "$work/marked.png" >/dev/null 2>"$work/err"
check "a line as long as a line holds: nothing on stderr" test ! -s "$work/err"
printf 'Before\n%s\nAfter\n' "$(printf 'x%.0s' {1..300})" >"$work/marked.txt"
"$kqrender" --lines "$work/marked.txt" -o "$work/marked.png" >/dev/null 2>"$work/err"
check "a line with more glyphs than a line holds: the library's limit message, once (got: $(cat "$work/err"))" \
    test "$(cat "$work/err")" = "kqrender: cannot lay out line 2 of the sheet: MAX_GLYPHS_PER_LINE (256) limit reached, exit; Cannot assemble glyph chain for this string"
"$kqrender" --lines "$work/marked.txt" --measure >"$work/report" 2>/dev/null
check "sheet --measure, a line not laid out: exit status 1" test $? -eq 1
check "sheet --measure, a line not laid out: its own record, the others measured" \
    test "$(sed -n 2p "$work/report") $(grep -c '"status":"ok"' "$work/report")" = '{"line":2,"bytes":300,"status":"not laid out"} 2'
printf 'bad \xff\xfe utf8\n' | "$kqrender" --lines - --measure >"$work/report" 2>/dev/null
check "sheet --measure, undecodable bytes: exit status 1" test $? -eq 1
check "sheet --measure, undecodable bytes: the bytes skipped (got $(cat "$work/report"))" \
    grep -q '"bytesConsumed":11,"bytes":11,"status":"ok",.*,"skippedBytes":4}$' "$work/report"

# A sheet's rows hold the font's ink field (inkTop above the baseline,
# inkBottom below) and what the drawing reaches past it by the draw call's
# rules: the outline width on either side of an outline font's glyphs (a
# bitmap font's stroke image is the glyph), the shadow's shift (at most 10)
# below, when the shadow is drawn at all.  Two lines of the text then show
# twice the ink of the text drawn alone: no glyph is clipped at the top, as a
# tall accent was, and no row runs into the next.
nimbus_mono=/usr/share/fonts/opentype/urw-base35/NimbusMonoPS-Regular.otf
while IFS='|' read -r what above below args text; do
    [ -z "$what" ] && continue
    eval "set -- $args"
    read -r top bottom < <("$kqrender" "$@" --measure "$text" 2>/dev/null |
        sed 's/.*"inkTop":\([0-9]*\),"inkBottom":\([0-9]*\),.*/\1 \2/')
    printf '%s\n%s\n' "$text" "$text" | "$kqrender" "$@" --lines - -o "$work/rows.png" >/dev/null 2>&1
    "$kqrender" "$@" "$text" -o "$work/alone.png" >/dev/null 2>&1
    read -r _ height sheet_ink _ < <("$png_ink" "$work/rows.png")
    read -r _ _ alone_ink _ < <("$png_ink" "$work/alone.png")
    check "$what: two rows of $top + $bottom + $above + $below and the margins (got $height)" \
        test "$height" -eq $((2 * (top + bottom + above + below) + 8))
    check "$what: the sheet shows all the ink of both lines ($sheet_ink, alone $alone_ink)" \
        test "$sheet_ink" -eq $((2 * alone_ink))
done <<CASES
tall accent|0|0|--font "$nimbus_mono" --size 48|Ǻ
tall accent with outline and shadow|3|7|--font "$nimbus_mono" --size 48 --outline-width 3 --shadow-offset 4|Ǻ
a shadow past the outline|1|9|--size 24 --outline-width 1 --shadow-offset 8|Ågyp
a shadow shift drawn as 10|2|12|--size 32 --outline-width 2 --shadow-offset 15|Ågyp
a shadow in a colour without alpha is not drawn|1|1|--size 24 --outline-width 1 --shadow-offset 6 --shadow-color '#00000000'|Ågyp
a bitmap font's stroke is its glyph|0|2|--font "$fixtures/tall-cell.bdf" --size 12 --outline-width 2 --shadow-offset 2|Ag
CASES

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
# The options --help lists are those the command line takes, each listed
# once: every name given alone is known, and wants a value exactly when the
# help shows one after it (an argument in brackets is operands, no value).
grep -Eo -- '^  (-[a-z], )?--[a-z][a-z-]*( [^ ]+)?' "$work/help" >"$work/options"
names=$(grep -Eo -- '--?[a-z][a-z-]*' "$work/options")
check "--help lists each option name once" test -z "$(sort <<<"$names" | uniq -d)"
check "--help lists the options ($(wc -l <"$work/options") of them)" test "$(wc -l <"$work/options")" -gt 30
while read -r first second third; do
    [ "${first%,}" != "$first" ] && set -- "${first%,}" "$second" "$third" || set -- "$first" "" "$second"
    argument=$3
    for name in $1 $2; do
        (cd "$work" && "$kqrender" "$name" </dev/null >/dev/null 2>"$work/err")
        check "$name, as --help names it, is an option (got: $(cat "$work/err"))" \
            test "$(grep -c 'unknown option' "$work/err")" -eq 0
        if [ -n "$argument" ] && [ "${argument#[}" = "$argument" ]; then
            check "$name wants its value $argument (got: $(cat "$work/err"))" grep -qx "kqrender: $name needs a value" "$work/err"
        else
            check "$name takes no value (got: $(cat "$work/err"))" test "$(grep -c 'needs a value' "$work/err")" -eq 0
        fi
    done
done <"$work/options"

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

# A canvas that cuts the text's ink off (the outline and the shadow are ink
# too) or shows none of it says so, naming where the ink lies; a canvas that
# holds all of it says nothing.  The ink's box comes from a large canvas.
look=(--size 32 --outline-width 2 --shadow-offset 4)
"$kqrender" "${look[@]}" --canvas 400x200 --at 100,100 'Ågyp' -o "$work/large.png" >/dev/null
read -r _ _ _ left top right bottom < <("$png_ink" "$work/large.png")
x=$((100 - left)) y=$((100 - top)) w=$((right - left + 1)) h=$((bottom - top + 1))
while IFS='|' read -r what args span verdict; do
    [ -z "$what" ] && continue
    eval "set -- $args"
    "$kqrender" "${look[@]}" "$@" 'Ågyp' -o "$work/clipped.png" >/dev/null 2>"$work/err"
    check "$what: exit status 0" test $? -eq 0
    if [ -z "$verdict" ]; then
        check "$what: nothing on stderr (got: $(cat "$work/err"))" test ! -s "$work/err"
    else
        check "$what: one warning (got: $(cat "$work/err"))" grep -Eqx -- \
            "kqrender: warning: --canvas [0-9]+x[0-9]+: the text's ink spans $span: $verdict" "$work/err"
    fi
done <<CASES
a canvas of the ink's size|--canvas ${w}x$h --at $x,$y||
one column too narrow|--canvas $((w - 1))x$h --at $x,$y|columns 0 to $((w - 1)) and rows 0 to $((h - 1))|the canvas cuts it off
one row too low for the shadow|--canvas ${w}x$((h - 1)) --at $x,$y|columns 0 to $((w - 1)) and rows 0 to $((h - 1))|the canvas cuts it off
one column past the left edge|--canvas ${w}x$h --at $((x - 1)),$y|columns -1 to $((w - 2)) and rows 0 to $((h - 1))|the canvas cuts it off
one row past the top edge|--canvas ${w}x$h --at $x,$((y - 1))|columns 0 to $((w - 1)) and rows -1 to $((h - 2))|the canvas cuts it off
wholly right of the canvas|--canvas ${w}x$h --at $((x + w)),$y|columns $w to $((2 * w - 1)) and rows 0 to $((h - 1))|none of it lands on the canvas
wholly above the canvas|--canvas ${w}x$h --at $x,$((y - h))|columns 0 to $((w - 1)) and rows -$h to -1|none of it lands on the canvas
the default start point on a small canvas|--canvas 10x10 --size 48|.*|none of it lands on the canvas
CASES
read -r _ _ inked _ < <("$png_ink" "$work/clipped.png")
check "a canvas that shows none of the text is blank ($inked pixels)" test "$inked" -eq 0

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
    # A shaped line of more glyphs than a line holds is marked like any;
    # features the library cannot read fail every line and end the run.
    printf 'abc\n%s\nabc\n' "$(printf 'x%.0s' {1..300})" >"$work/sheet.txt"
    "$kqrender" --shape --lines "$work/sheet.txt" -o "$work/sheet.png" >"$work/out" 2>"$work/err"
    check "a shaped sheet with a line too long: exit status 1" test $? -eq 1
    check "a shaped sheet with a line too long: marked, the sheet goes on" \
        test "$(grep -c '^line [13]: width' "$work/out") $(grep -c '^line 2: not laid out: MAX_GLYPHS_PER_LINE' "$work/out")" = "2 1"
    "$kqrender" --shape --features 'kern,=' --lines "$work/sheet.txt" -o "$work/sheet.png" >"$work/out" 2>"$work/err"
    check "a shaped sheet with unreadable features: exit status 2" test $? -eq 2
    check "a shaped sheet with unreadable features: ends at its first line (got: $(cat "$work/err"))" \
        grep -q "^kqrender: cannot lay out line 1 of the sheet: Cannot read feature '='" "$work/err"
    check "a shaped sheet with unreadable features: no line reported" test ! -s "$work/out"
else
    "$kqrender" --shape text >/dev/null 2>"$work/err"
    check "--shape without shaping built in: exit status 2" test $? -eq 2
    check "--shape without shaping built in: names the library's reason" grep -q 'Built without shaping' "$work/err"
    # A failure of the library, not of a line's text, ends a sheet at once.
    printf 'abc\nabc\n' | "$kqrender" --shape --lines - -o "$work/sheet.png" >"$work/out" 2>"$work/err"
    check "a shaped sheet without shaping built in: exit status 2" test $? -eq 2
    check "a shaped sheet without shaping built in: ends at its first line (got: $(cat "$work/err"))" \
        grep -qx "kqrender: cannot lay out line 1 of the sheet: Built without shaping: the line cannot be shaped" "$work/err"
    check "a shaped sheet without shaping built in: no line reported" test ! -s "$work/out"
fi

finish
