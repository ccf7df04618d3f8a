#!/bin/bash
# SPDX-License-Identifier: MIT
# Checks the Debian packages from `make package`: lintian finds no error in
# any of them (it shows its warnings), the symbols file of libkqfontrender1
# lists exactly the library's exports; then installs them with dpkg, builds
# the example against the installed files through pkg-config and CMake, and a
# program on the stand-in's packages, runs them, and removes the packages.
# Needs root.
# Usage: scripts/check-package.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "$1")
work="$build/package-check"
debs=("$build"/package/*.deb)
packages=()
for deb in "${debs[@]}"; do
    packages+=("$(dpkg-deb -f "$deb" Package)")
done
rm -rf "$work"
mkdir -p "$work"

echo "== lintian on ${packages[*]}"
lintian --allow-root --fail-on error --display-info --tag-display-limit 0 "${debs[@]}"

echo "== symbols file of libkqfontrender1"
runtime=$(ls "$build"/package/libkqfontrender1_*.deb)
mkdir -p "$work/symbols/debian"
printf 'Source: kqfontrender\n\nPackage: libkqfontrender1\nArchitecture: any\n' > "$work/symbols/debian/control"
dpkg-deb -x "$runtime" "$work/symbols/root"
(cd "$work/symbols" && dpkg-gensymbols -plibkqfontrender1 -v"$(dpkg-deb -f "$runtime" Version)" -Proot \
    -I"$top/cmake/package/debian/libkqfontrender1/symbols" -c4 -O/dev/null)

echo "== the packages' layout"
# The library packages install beside another architecture's (Multi-Arch:
# same), each package names a dependency once, the headers lie in their own
# folder and the -dev package carries the documents and the example.
for deb in "${debs[@]}"; do
    package=$(dpkg-deb -f "$deb" Package)
    if [[ "$package" == lib* ]]; then
        [ "$(dpkg-deb -f "$deb" Multi-Arch)" = same ] || { echo "$package is not Multi-Arch: same"; exit 1; }
    fi
    names=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | awk '{ print $1 }' | sort)
    [ -z "$(uniq -d <<<"$names")" ] || { echo "$package depends twice on: $(uniq -d <<<"$names")"; exit 1; }
done
dev=$(ls "$build"/package/libkqfontrender-dev_*.deb)
devFiles=$(dpkg-deb -c "$dev" | awk '{ print $6 }')
for file in ./usr/include/kqfontrender/kqfontrender.h ./usr/include/kqfontrender/kqplatform.h \
    ./usr/share/doc/libkqfontrender-dev/README.md ./usr/share/doc/libkqfontrender-dev/docs/limits.md \
    ./usr/share/doc/libkqfontrender-dev/examples/hello.c; do
    grep -qx "$file" <<<"$devFiles" || { echo "libkqfontrender-dev lacks $file"; exit 1; }
done
[ -z "$(grep -E '^\./usr/include/[^/]+$' <<<"$devFiles")" ] || { echo "libkqfontrender-dev has headers in /usr/include"; exit 1; }

remove() { dpkg --purge "${packages[@]}" >/dev/null 2>&1 || true; }
trap remove EXIT
echo "== installing with dpkg"
dpkg -i "${debs[@]}"
dpkg -s "${packages[@]}" | grep -E '^(Package|Status|Version|Depends):'

cc -std=c11 -Wall -Werror -o "$work/hello-pc" "$top/examples/hello.c" -rdynamic $(pkg-config --cflags --libs kqfontrender)
cmake -S "$top/examples" -B "$work/find" -G Ninja >/dev/null
cmake --build "$work/find" >/dev/null
"$work/hello-pc" "$top/fonts/dejavu/DejaVuSans.ttf" "$work/pc.ppm"
"$work/find/hello" "$top/fonts/dejavu/DejaVuSans.ttf" "$work/find.ppm"
cmp "$work/pc.ppm" "$work/find.ppm"
ldd "$work/hello-pc" > "$work/ldd.txt"
grep -Eq 'libkqfontrender.so.1 => /(usr/)?lib/' "$work/ldd.txt"

# A prototype without platform functions of its own takes the stand-in's.
cat > "$work/prototype.c" <<'EOF'
#include <stdio.h>
#include "kqfontrender.h"
#include "kqplatform_host.h"
int main(void)
{
    KQFontRenderProfile profile;
    KQFontRenderHandle *pHandle = NULL;
    KQFontRenderInitProfile(&profile);
    if (KQFontRenderOpen(&profile, &pHandle) != KQStatusOk || KQHostLiveBlocks() == 0)
        return 1;
    KQFontRenderClose(pHandle);
    return KQHostLiveBlocks() == 0 ? 0 : 1;
}
EOF
cc -std=c11 -Wall -Werror -o "$work/prototype" "$work/prototype.c" $(pkg-config --cflags --libs kqfontrender kqplatform_host)
"$work/prototype"
# The renderer's package, when built: the installed program draws with the
# default font its package depends on, and its man page is installed.
if [[ " ${packages[*]} " == *" kqrender "* ]]; then
    (cd "$work" && /usr/bin/kqrender --size 20 -o installed.png "Installed kqrender") >/dev/null
    file "$work/installed.png" | grep -q 'PNG image data'
    zcat /usr/share/man/man1/kqrender.1.gz | grep -q '^\.TH KQRENDER'
    /usr/bin/kqrender --version | grep -Eqx "kqrender $(dpkg-deb -f "$runtime" Version) \(FreeType [0-9.]+\)"
    # It looks for its default font only where its packages put one.
    /usr/bin/kqrender --help | sed '1,/^Default font/d' >"$work/default-fonts"
    [ "$(tr -d ' ' <"$work/default-fonts")" = /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf ] ||
        { echo "kqrender looks for its default font in: $(cat "$work/default-fonts")"; exit 1; }
fi
echo "package: lintian clean of errors, symbols as recorded, installed with dpkg, found by pkg-config and CMake, example and prototype ran"
