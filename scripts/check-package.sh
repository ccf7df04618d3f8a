#!/bin/bash
# SPDX-License-Identifier: MIT
# Checks the Debian packages from `make package`: lintian finds no error in
# any of them (it shows its warnings), the symbols file of libkqfontrender1
# lists exactly the library's exports, the packages' layout, and that the
# library is built with shaping and depends on HarfBuzz and FriBidi; then
# installs them with dpkg, builds the example against the installed files
# through pkg-config and CMake, a program on the stand-in's packages and one
# that shapes a line, runs them, shows that a program built against them
# refuses a library without shaping, and removes the packages.  Needs root.
# With TARGET mipsel it checks the cross-built packages of
# `make package TARGET=mipsel` instead: the same lintian, symbols, layout and
# dependency checks, the objects MIPS32, then the packages unpacked into a
# copy of the sysroot they were built against, the example and the shaping
# program cross-built there through pkg-config and run under qemu-user.
# Usage: scripts/check-package.sh BUILD_DIR [TARGET]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "$1")
target=${2:-}
case "$target" in
"") packageDir="$build/package" work="$build/package-check" arch=$(dpkg --print-architecture) ;;
mipsel) packageDir="$build/package-mipsel" work="$build/package-check-mipsel" arch=mipsel ;;
*) echo "unknown TARGET $target: mipsel or none" >&2; exit 2 ;;
esac
triplet=$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
debs=("$packageDir"/*.deb)
packages=()
for deb in "${debs[@]}"; do
    packages+=("$(dpkg-deb -f "$deb" Package)")
done
rm -rf "$work"
mkdir -p "$work"

echo "== lintian on ${packages[*]}"
lintian --allow-root --fail-on error --display-info --tag-display-limit 0 "${debs[@]}"

echo "== symbols file of libkqfontrender1"
runtime=$(ls "$packageDir"/libkqfontrender1_*.deb)
mkdir -p "$work/symbols/debian"
printf 'Source: kqfontrender\n\nPackage: libkqfontrender1\nArchitecture: any\n' > "$work/symbols/debian/control"
dpkg-deb -x "$runtime" "$work/symbols/root"
(cd "$work/symbols" && DEB_HOST_ARCH="$arch" dpkg-gensymbols -plibkqfontrender1 -v"$(dpkg-deb -f "$runtime" Version)" -Proot \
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
dev=$(ls "$packageDir"/libkqfontrender-dev_*.deb)
devFiles=$(dpkg-deb -c "$dev" | awk '{ print $6 }')
for file in ./usr/include/kqfontrender/kqfontrender.h ./usr/include/kqfontrender/kqfontrender_config.h \
    ./usr/include/kqfontrender/kqplatform.h "./usr/lib/$triplet/pkgconfig/kqfontrender.pc" \
    ./usr/share/doc/libkqfontrender-dev/README.md ./usr/share/doc/libkqfontrender-dev/docs/limits.md \
    ./usr/share/doc/libkqfontrender-dev/examples/hello.c; do
    grep -qx "$file" <<<"$devFiles" || { echo "libkqfontrender-dev lacks $file"; exit 1; }
done
[ -z "$(grep -E '^\./usr/include/[^/]+$' <<<"$devFiles")" ] || { echo "libkqfontrender-dev has headers in /usr/include"; exit 1; }

echo "== shaping"
# The packages are of the architecture asked for and built with shaping: the
# library needs HarfBuzz and FriBidi and depends on their packages (as
# dpkg-shlibdeps finds them, with versions), the generated header, the
# pkg-config file and the CMake package say so.
for deb in "${debs[@]}"; do
    [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || { echo "$deb is not of $arch"; exit 1; }
done
dpkg-deb -x "$runtime" "$work/runtime"
library=$(ls "$work/runtime/usr/lib/$triplet"/libkqfontrender.so.1.*)
readelf -d "$library" | grep -q 'NEEDED.*\[libharfbuzz.so.0\]' || { echo "$library does not link HarfBuzz"; exit 1; }
readelf -d "$library" | grep -q 'NEEDED.*\[libfribidi.so.0\]' || { echo "$library does not link FriBidi"; exit 1; }
if [ "$arch" = mipsel ]; then
    [[ "$(readelf -h "$library")" == *MIPS* ]] || { echo "$library is not a MIPS object"; exit 1; }
fi
runtimeDepends=$(dpkg-deb -f "$runtime" Depends)
for relation in 'libc6 (>= ' 'libfreetype6 (>= 2.12.1+dfsg-5+deb12u4)' 'libharfbuzz0b (>= ' 'libfribidi0 (>= '; do
    [[ "$runtimeDepends" == *"$relation"* ]] || { echo "libkqfontrender1 lacks '$relation' in: $runtimeDepends"; exit 1; }
done
dpkg-deb -x "$dev" "$work/dev"
grep -qx '#define KQFONTRENDER_HAS_SHAPING 1' "$work/dev/usr/include/kqfontrender/kqfontrender_config.h" ||
    { echo "the packaged kqfontrender_config.h does not say shaping"; exit 1; }
pcFile="$work/dev/usr/lib/$triplet/pkgconfig/kqfontrender.pc"
[ "$(pkg-config --variable=shaping "$pcFile")" = yes ] && [ "$(pkg-config --variable=features "$pcFile")" = shaping ] ||
    { echo "the packaged kqfontrender.pc does not say shaping"; exit 1; }
grep -q '^set(kqfontrender_FEATURES "shaping")$' "$work/dev/usr/lib/$triplet/cmake/kqfontrender/kqfontrenderConfig.cmake" ||
    { echo "the packaged CMake package does not say shaping"; exit 1; }
echo "libkqfontrender1 ($arch) Depends: $runtimeDepends"

if [ "$arch" = mipsel ]; then
    # The target's packages unpacked into a copy of the sysroot they were
    # built against, as a firmware's staging tree would take them; the
    # example and the shaping program built there through the packages'
    # pkg-config files and run under qemu-user.
    sysroot="$work/sysroot"
    cp -a "$build/sysroot-mipsel-shaping" "$sysroot"
    for deb in "${debs[@]}"; do
        dpkg-deb -x "$deb" "$sysroot"
    done
    export PKG_CONFIG_SYSROOT_DIR="$sysroot"
    export PKG_CONFIG_LIBDIR="$sysroot/usr/lib/$triplet/pkgconfig:$sysroot/usr/share/pkgconfig"
    rpathLinks=()
    for dir in "usr/lib/$triplet" "lib/$triplet"; do
        rpathLinks+=(-Wl,-rpath-link,"$sysroot/$dir")
    done
    # shellcheck disable=SC2046
    mipsel-linux-gnu-gcc -std=c11 -Wall -Werror -o "$work/hello" "$top/examples/hello.c" -rdynamic \
        $(pkg-config --cflags --libs kqfontrender) "${rpathLinks[@]}"
    # shellcheck disable=SC2046
    mipsel-linux-gnu-gcc -std=c11 -Wall -Werror -o "$work/shaped-line" "$top/tests/package_shaped_line.c" \
        $(pkg-config --cflags --libs kqfontrender kqplatform_host) "${rpathLinks[@]}"
    qemu-mipsel -L "$sysroot" "$work/hello" "$top/fonts/dejavu/DejaVuSans.ttf" "$work/hello.ppm"
    qemu-mipsel -L "$sysroot" "$work/shaped-line" "$top/fonts/dejavu/DejaVuSans.ttf"
    echo "package ($arch): lintian clean of errors, symbols as recorded, built with shaping, dependencies from" \
        "dpkg-shlibdeps, example and shaped line cross-built against the packages and run under qemu-user"
    exit 0
fi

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

# The packaged library shapes, through its installed headers and pkg-config.
# shellcheck disable=SC2046
cc -std=c11 -Wall -Werror -o "$work/shaped-line" "$top/tests/package_shaped_line.c" \
    $(pkg-config --cflags --libs kqfontrender kqplatform_host)
"$work/shaped-line" "$top/fonts/dejavu/DejaVuSans.ttf"
# A CMake consumer asks for the component and reads the variables.
mkdir -p "$work/component"
cat > "$work/component/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.16...3.25)
project(component C)
find_package(kqfontrender 1 CONFIG REQUIRED COMPONENTS shaping)
if(NOT kqfontrender_HAS_SHAPING OR kqfontrender_HAS_LINE_BREAKING)
  message(FATAL_ERROR "kqfontrender_HAS_SHAPING ${kqfontrender_HAS_SHAPING}, _HAS_LINE_BREAKING ${kqfontrender_HAS_LINE_BREAKING}")
endif()
EOF
cmake -S "$work/component" -B "$work/component/build" -G Ninja >/dev/null
# A program built against the packages and run with a library built without
# shaping (found first through LD_LIBRARY_PATH, as a packaged library can be
# found before one's own install) names the missing feature and stops.
cmake -S "$top" -B "$work/plain" -G Ninja -DBUILD_TESTING=OFF -DKQ_BUILD_TOOLS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/plain" --target kqfontrender >/dev/null
status=0
LD_LIBRARY_PATH="$work/plain" "$work/hello-pc" "$top/fonts/dejavu/DejaVuSans.ttf" "$work/plain.ppm" 2>"$work/plain.err" ||
    status=$?
[ "$status" = 2 ] && grep -q 'lacks build features that its headers promised: shaping;' "$work/plain.err" ||
    { echo "hello on a library without shaping: exit status $status, $(cat "$work/plain.err")"; exit 1; }
# The renderer's package, when built: the installed program draws with the
# default font its package depends on, and its man page is installed.
if [[ " ${packages[*]} " == *" kqrender "* ]]; then
    (cd "$work" && /usr/bin/kqrender --size 20 -o installed.png "Installed kqrender") >/dev/null
    file "$work/installed.png" | grep -q 'PNG image data'
    zcat /usr/share/man/man1/kqrender.1.gz | grep -q '^\.TH KQRENDER'
    /usr/bin/kqrender --version >"$work/version"
    head -n 1 "$work/version" | grep -Eqx "kqrender $(dpkg-deb -f "$runtime" Version) \(FreeType [0-9.]+\)"
    [ "$(tail -n +2 "$work/version")" = "features: shaping" ] || { echo "kqrender --version: $(cat "$work/version")"; exit 1; }
    # It looks for its default font only where its packages put one.
    /usr/bin/kqrender --help | sed '1,/^Default font/d' >"$work/default-fonts"
    [ "$(tr -d ' ' <"$work/default-fonts")" = /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf ] ||
        { echo "kqrender looks for its default font in: $(cat "$work/default-fonts")"; exit 1; }
fi
echo "package: lintian clean of errors, symbols as recorded, built with shaping, installed with dpkg, found by" \
    "pkg-config and CMake, example, prototype and shaped line ran, a library without shaping refused"
