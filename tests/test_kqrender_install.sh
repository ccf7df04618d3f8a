#!/bin/bash
# SPDX-License-Identifier: MIT
# kqrender as installed: not by a plain install; the runtime, host and tools
# components in a prefix of their own, where the program finds its libraries,
# the man page, and the default font found without the source tree.
# Usage: test_kqrender_install.sh BUILD_DIR SOURCE_DIR GOLDEN_DIR BUNDLED_FONT(1|0)
set -uo pipefail
build=$1
source=$2
golden=$3
bundled_font=$4
. "$(dirname "$0")/check_harness.sh"

cmake --install "$build" --prefix "$work/plain" >/dev/null
check "a plain install leaves the program out" test -z "$(find "$work/plain" -name 'kqrender*' -o -name 'DejaVu*')"

prefix=$work/prefix
for component in runtime host tools; do
    cmake --install "$build" --prefix "$prefix" --component $component >/dev/null
    check "install --component $component" test $? -eq 0
done
kqrender=$prefix/bin/kqrender

check "the program is installed" test -x "$kqrender"
check "the program finds the libraries installed beside it" "$kqrender" --help >/dev/null
check "the installed program does not name the source tree's fonts" test "$(grep -c -F "$source/fonts" "$kqrender")" -eq 0
system_font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
if [ "$bundled_font" = 1 ]; then
    check "the bundled font and its licence are installed" \
        test -f "$prefix/share/kqfontrender/DejaVuSans.ttf" -a -f "$prefix/share/kqfontrender/LICENSE"
    "$kqrender" --list-faces >"$work/faces" 2>"$work/err"
    check "the default font is the one installed beside the program" \
        grep -q "DejaVu Sans  Book .* $prefix/bin/../share/kqfontrender/DejaVuSans.ttf$" "$work/faces"
    if [ -f "$system_font" ]; then
        mv "$prefix/share/kqfontrender/DejaVuSans.ttf" "$work/bundled.ttf"
        "$kqrender" --list-faces >"$work/faces"
        check "without the bundled font, the system's DejaVu Sans" grep -q " $system_font$" "$work/faces"
        mv "$work/bundled.ttf" "$prefix/share/kqfontrender/DejaVuSans.ttf"
    fi
else
    check "no bundled font is installed" test ! -e "$prefix/share/kqfontrender"
    "$kqrender" --list-faces >"$work/faces" 2>"$work/err"
    check "the default font is the system's DejaVu Sans" grep -q " $system_font$" "$work/faces"
    "$kqrender" --help | sed '1,/^Default font/d' >"$work/default-fonts"
    check "the program looks for no bundled font" test "$(tr -d ' ' <"$work/default-fonts")" = "$system_font"
fi
"$kqrender" --size 24 --fill '#FF102040' 'Fill only: AV To Wa' -o "$work/fill-only.png" >/dev/null
check "the installed program draws what the build tree's draws" cmp -s "$work/fill-only.png" "$golden/fill-only.png"


# The man page: compressed without name or time stamp, and documenting every
# option and exit status that --help does.
man_page=$prefix/share/man/man1/kqrender.1.gz
check "the man page is installed" test -f "$man_page"
check "the man page is gzip data" gzip -t "$man_page"
header=$(od -An -tx1 -N8 "$man_page" | tr -d ' ')
check "gzip -n: no file name, no time stamp (header $header)" test "${header:6:10}" = 0000000000
zcat "$man_page" | sed 's/\\-/-/g; s/\\f[BIR]//g' >"$work/man"
"$kqrender" --help >"$work/help"
for option in $(grep -Eo -- '--[a-z][a-z-]+' "$work/help" | sort -u); do
    check "the man page documents $option" grep -q -- "$option" "$work/man"
done
for status in $(sed -n '/^Exit status:/,/^$/p' "$work/help" | grep -Eo '^  [0-9]+'); do
    check "the man page documents exit status $status" grep -qx -- ".B $status" "$work/man"
done
check "--help documents the exit statuses 0 to 3" \
    test "$(sed -n '/^Exit status:/,/^$/p' "$work/help" | grep -Eo '^  [0-9]+' | tr -d ' ' | tr '\n' ' ')" = "0 1 2 3 "
if command -v groff >/dev/null; then
    zcat "$man_page" | groff -man -ww -z 2>"$work/groff"
    check "groff reads the man page without warnings" test ! -s "$work/groff"
fi

finish
