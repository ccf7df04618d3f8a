#!/bin/bash
# SPDX-License-Identifier: MIT
# Cuts the ICU data that line breaking needs out of a whole ICU data library
# (such as Debian's libicudata.so.72): the line and character break rules,
# the break iterators' root bundle, which names them, and the dictionaries of
# the scripts written without spaces between words.  It writes ICU's common
# data package of those items (icudtNNl.dat, what a firmware's ICU build
# takes as its own data) and a libicudata.so.NN made of it with the given C
# compiler, to load in place of the whole one, and prints their sizes.
# Usage: scripts/icu-line-breaking-data.sh LIBICUDATA OUTDIR CC [DICTIONARY...]
#   DICTIONARY: thaidict, laodict, khmerdict, burmesedict (Thai, Lao, Khmer,
#   Burmese); all four when none is named, none for "-".
# Needs readelf, and icupkg and genccode of the data's ICU version (Debian's
# icu-devtools).
set -euo pipefail
library=$1
out=$2
cc=$3
shift 3
dictionaries=(thaidict laodict khmerdict burmesedict)
(($# == 0)) || dictionaries=("$@")
[[ "${dictionaries[*]}" != "-" ]] || dictionaries=()

# The data is one symbol, icudtNN_dat, in the library's read-only data.
read -r value size name < <(readelf -s -W "$library" | awk '$8 ~ /^icudt[0-9]+_dat$/ { print $2, $3, $8; exit }')
[[ -n "${name:-}" ]] || { echo "$library holds no ICU data (no icudtNN_dat symbol)" >&2; exit 1; }
version=${name#icudt}
version=${version%_dat}
size=$((size)) # readelf writes large sizes in hexadecimal
start=""
while read -r address offset sectionSize; do
    if ((16#$address <= 16#$value && 16#$value < 16#$address + 16#$sectionSize)); then
        start=$((16#$value - 16#$address + 16#$offset))
        break
    fi
done < <(readelf -S -W "$library" | sed -n 's/^ *\[ *[0-9]*\] *[^ ]* *PROGBITS *\([0-9a-f]*\) \([0-9a-f]*\) \([0-9a-f]*\) .*/\1 \2 \3/p')
[[ -n "$start" ]] || { echo "$library: no section holds $name" >&2; exit 1; }

rm -rf "$out"
mkdir -p "$out/items" "$out/whole"
# icupkg reads a package only under its own name.
whole="$out/whole/icudt${version}l.dat"
dd if="$library" of="$whole" bs=64K iflag=skip_bytes,count_bytes skip="$start" count="$size" status=none

items=(brkitr/line.brk brkitr/char.brk brkitr/root.res)
for dictionary in "${dictionaries[@]}"; do items+=("brkitr/$dictionary.dict"); done
printf '%s\n' "${items[@]}" >"$out/items.txt"
icupkg -d "$out/items" -x "$out/items.txt" "$whole"
# root.res also names the break rules and dictionaries left out.
package="$out/icudt${version}l.dat"
icupkg --ignore-deps -a "$out/items.txt" -s "$out/items" new "$package"
rm -rf "$out/whole" "$out/items"

genccode -a gcc -e "icudt$version" -d "$out" "$package" >/dev/null
"$cc" -shared -fPIC -nostdlib -Wl,-soname,"libicudata.so.$version" -o "$out/libicudata.so.$version" \
    "$out/icudt${version}l_dat.S"
rm "$out/icudt${version}l_dat.S"
echo "ICU $version data for line breaking (${items[*]}): package $(stat -c %s "$package") bytes," \
    "libicudata.so.$version $(stat -c %s "$out/libicudata.so.$version") bytes" \
    "($(gzip -9c "$out/libicudata.so.$version" | wc -c) bytes after gzip -9)"
