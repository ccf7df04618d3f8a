#!/bin/sh
# SPDX-License-Identifier: MIT
# What Debian's fonts draw, from a benchmark build with shaping (make survey):
#  1. the widest and tallest glyph control box of every face under
#     /usr/share/fonts and TeX's OpenType fonts at several sizes, in em, against the glyph size bound
#     of layout (24 em);
#  2. every character drawn alone (unshaped) of DejaVu, URW (OpenType),
#     FreeFont, Wine's fonts and every eighth file of the Noto folder at six
#     sizes, against KQFontRenderGetFontMetrics' inkTop and inkBottom and
#     against the face's bounding box alone;
#  3. the ink of the shaped samples of bench/survey-samples.txt, the same way.
#   bench/survey.sh [BUILD_DIR] [JOBS]     (default build/bench-shaping, 4)
set -eu
build=${1:-build/bench-shaping}
jobs=${2:-4}
here=$(cd "$(dirname "$0")" && pwd)
kqsurvey=$(cd "$build/bench" && pwd)/kqsurvey
[ -x "$kqsurvey" ] || { echo "no $kqsurvey: build with make survey first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sizes=1,2,8,16,24,48

# TeX's OpenType fonts (Latin Modern, TeX Gyre with their math fonts) are
# installed beside the others.
find /usr/share/fonts /usr/share/texmf/fonts/opentype -type f \( -iname '*.ttf' -o -iname '*.otf' -o -iname '*.ttc' -o -iname '*.pfb' \
    -o -iname '*.woff' -o -iname '*.woff2' -o -iname '*.pcf.gz' -o -iname '*.otb' -o -iname '*.bdf' \) |
    sort >"$work/files"
split -n "r/$jobs" "$work/files" "$work/part."
for part in "$work"/part.*; do
    tr '\n' '\0' <"$part" | xargs -0 -r -n 40 "$kqsurvey" boxes "$sizes" >"$part.tsv" 2>/dev/null &
done
wait
cat "$work"/part.*.tsv >"$work/boxes.tsv"

# Bitmap faces report their strikes, which are not among the sizes asked.
awk -F'\t' -v sizes=",$sizes," 'index(sizes, "," $3 ",") > 0' "$work/boxes.tsv" >"$work/scalable.tsv"
awk -F'\t' -v sizes=",$sizes," 'index(sizes, "," $3 ",") == 0' "$work/boxes.tsv" >"$work/strikes.tsv"
faces=$(cut -f1,2 "$work/boxes.tsv" | sort -u | wc -l)
files=$(wc -l <"$work/files")
echo "Glyph control boxes of $faces faces in $files files under /usr/share/fonts and /usr/share/texmf/fonts/opentype"
echo "(FreeType, FT_LOAD_NO_BITMAP,"
echo "whole pixels); em = pixels / size:"
echo
echo "| size (px) | widest (em) | its glyph | tallest (em) | its glyph |"
echo "|---:|---:|---|---:|---|"
awk -F'\t' '
    { w = $4 / $3; h = $6 / $3
      if (!($3 in wide) || w > wide[$3]) { wide[$3] = w; wideAt[$3] = $1 "[" $2 "] " $5 }
      if (!($3 in tall) || h > tall[$3]) { tall[$3] = h; tallAt[$3] = $1 "[" $2 "] " $7 } }
    END { for (s in wide) printf "%d\t| %d | %.2f | %s | %.2f | %s |\n", s, s, wide[s], wideAt[s], tall[s], tallAt[s] }' \
    "$work/scalable.tsv" | sort -n | cut -f2- | sed 's|/usr/share/fonts/||g; s|/usr/share/texmf/fonts/opentype/public/|texmf/|g'
echo
echo "The ten files with the widest glyphs at 48 px:"
echo
echo "| file | widest (em) | tallest (em) |"
echo "|---|---:|---:|"
awk -F'\t' '$3 == 48 { w = $4 / 48; h = $6 / 48; if (w > wide[$1]) wide[$1] = w; if (h > tall[$1]) tall[$1] = h }
    END { for (f in wide) printf "%.3f\t| %s | %.2f | %.2f |\n", wide[f], f, wide[f], tall[f] }' "$work/scalable.tsv" |
    sort -rn | head -10 | cut -f2- | sed 's|/usr/share/fonts/||'
awk -F'\t' -v bound=24 '
    { e = ($4 > $6 ? $4 : $6) / $3; if (e > most) { most = e; at = $1 " at " $3 " px" } }
    END { printf "\nLargest side of any glyph box: %.2f em (%s); the bound of %d em leaves %.2f times that.\n",
          most, at, bound, bound / most }' "$work/scalable.tsv" | sed 's|/usr/share/fonts/||'
awk -F'\t' '
    { e = ($4 > $6 ? $4 : $6) / $3; if (e > most) { most = e; at = $1 " at " $3 " px" }; n++ }
    END { printf "Bitmap strikes (%d): largest side %.2f em (%s).\n", n, most, at }' "$work/strikes.tsv" |
    sed 's|/usr/share/fonts/||'

# Every character alone, each face at each size: within both bounds, or not.
charSizes=8,11,13,16,24,48
{
    find /usr/share/fonts/truetype/dejavu /usr/share/fonts/truetype/freefont /usr/share/wine/fonts \
        /usr/share/fonts/opentype/urw-base35 -type f \( -name '*.ttf' -o -name '*.otf' \) 2>/dev/null | sort
    find /usr/share/fonts/truetype/noto -type f -name '*.ttf' | sort | awk 'NR % 8 == 1'
} >"$work/charfiles"
rm -f "$work"/part.*
split -n "r/$jobs" "$work/charfiles" "$work/part."
for part in "$work"/part.*; do
    tr '\n' '\0' <"$part" | xargs -0 -r -n 20 "$kqsurvey" chars "$charSizes" >"$part.tsv" 2>/dev/null &
done
wait
cat "$work"/part.*.tsv >"$work/chars.tsv"
echo
awk -F'\t' '
    { n++; f[$1] = 1
      if ($3 <= $7 && $5 <= $8) ok++; else bad[++b] = $0
      if ($3 <= $9 && $5 <= $10) boxOk++ }
    END { printf "Every character alone (unshaped) of %d faces at %s px: %d of %d face and size cases within inkTop and inkBottom, %d within the bounding box alone.\n",
          length(f), "'"$charSizes"'", ok, n, boxOk
          if (b) { print ""; print "| font | size | ink above (char) | ink below (char) | inkTop | inkBottom |"; print "|---|---:|---|---|---:|---:|" }
          for (i = 1; i <= b; i++) { split(bad[i], v, "\t"); sub(".*/", "", v[1])
              printf "| %s | %d | %d (%s) | %d (%s) | %d | %d |\n", v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8] } }' \
    "$work/chars.tsv"

echo
echo "Shaped samples (bench/survey-samples.txt): rows the fill's ink reaches above and below the baseline,"
echo "against inkTop and inkBottom, and against the face's bounding box alone; the lines outside either:"
echo
echo "| font | size | ink above | ink below | inkTop | inkBottom | box top | box bottom | within |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---|"
"$kqsurvey" ink "$here/survey-samples.txt" >"$work/ink.tsv"
awk -F'\t' '
    { within = ($5 <= $7 && $6 <= $8) ? "yes" : "NO"; box = ($5 <= $9 && $6 <= $10) ? "" : " (box: no)"
      n++; if (within == "yes") ok++; if (box == "") boxOk++
      f = $1; sub(".*/", "", f)
      if (within != "yes" || box != "")
          printf "| %s | %d | %d | %d | %d | %d | %d | %d | %s%s |\n", f, $2, $5, $6, $7, $8, $9, $10, within, box }
    END { printf "\n%d of %d lines within inkTop and inkBottom; %d within the bounding box alone.\n", ok, n, boxOk }' \
    "$work/ink.tsv"
