#!/bin/bash
# SPDX-License-Identifier: MIT
# The command-line renderer: golden pictures, and errors that exit with
# status 2, print one message on stderr and leave no output file behind.
# Usage: test_kqrender.sh KQRENDER GOLDEN_DIR FIXTURE_DIR
set -uo pipefail
kqrender=$1
golden=$2
fixtures=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passed=0

check() { # description, condition...
    local what=$1; shift
    if "$@"; then passed=$((passed + 1)); else echo "FAIL: $what"; failures=$((failures + 1)); fi
}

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
argb2222 --size 32 --format argb2222 --fill '#FFFFFFFF' --outline-width 1 --outline-color '#FF0000FF' --shadow-offset 2 --background '#40808080' 'One-byte pixels'
single-byte --size 20 --encoding single-byte --kerning off $'Latin-1: \xe7a \xe9t\xe9'
CASES

# Errors: status 2, one line on stderr, no output file.
while IFS='|' read -r what args; do
    [ -z "$what" ] && continue
    eval "set -- $args"
    rm -f "$work/out.png"
    "$kqrender" "$@" -o "$work/out.png" >/dev/null 2>"$work/err"
    status=$?
    check "$what: exit status 2 (got $status)" test $status -eq 2
    check "$what: one message on stderr" test "$(wc -l <"$work/err")" -eq 1
    check "$what: no output file" test ! -e "$work/out.png"
    check "$what: no partial file" test ! -e "$work/out.png.part"
done <<CASES
missing font file|--font "$work/does-not-exist.ttf" text
unreadable font file|--font "$work" text
bytes that are not a font|--font "$fixtures/../test_kqrender.sh" text
unknown family|--family 'No Such Family' text
bad colour|--fill '#12345' text
bad colour word|--outline-color red text
bad number|--size 12px text
negative number|--outline-width -1 text
unknown option|--sparkle text
unknown encoding|--encoding latin9 text
unknown format|--format rgb565 text
missing text|--size 12
missing option value|text --size
CASES

# An output file that cannot be written leaves nothing behind either.
"$kqrender" -o "$work/no-such-dir/out.png" text >/dev/null 2>"$work/err"
check "unwritable output: exit status 2" test $? -eq 2
check "unwritable output: no partial file" test ! -e "$work/no-such-dir"

# --verbose shows the library's log; --help exits 0.
"$kqrender" --verbose --size 12 $'cut \xe2\x82' -o "$work/v.png" >/dev/null 2>"$work/err"
check "--verbose shows the library log" grep -q '^kqfontrender:[0-9]*: Couldn.t convert' "$work/err"
"$kqrender" --help >"$work/help"
check "--help exits 0 and shows usage" grep -q '^usage: kqrender' "$work/help"

echo "$passed passed, $failures failed"
[ $failures -eq 0 ]
