#!/bin/bash
# SPDX-License-Identifier: MIT
# Installs the library into temporary prefixes for the desktop and for the
# MIPS32 target, builds examples/hello against each installation through
# find_package and through pkg-config, runs all four programs (the target ones
# under qemu-user) and checks that their pictures are identical.
# Usage: scripts/check-example.sh BUILD_DIR SYSROOT
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "$1")
sysroot=$(realpath "$2")
work="$build/example-check"
font="$top/fonts/dejavu/DejaVuSans.ttf"
toolchain="$top/cmake/toolchains/mipsel-linux-gnu.cmake"
rm -rf "$work"
mkdir -p "$work"

quiet() { "$@" >"$work/last.log" 2>&1 || { cat "$work/last.log"; exit 1; }; }

echo "== desktop: install into $work/host-prefix"
prefix="$work/host-prefix"
quiet cmake -S "$top" -B "$work/host-lib" -G Ninja -DKQ_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX="$prefix"
quiet cmake --build "$work/host-lib"
quiet cmake --install "$work/host-lib"
libdir=$(dirname "$(find "$prefix" -name libkqfontrender.so -print -quit)")

quiet cmake -S "$top/examples" -B "$work/host-find" -G Ninja -DCMAKE_PREFIX_PATH="$prefix"
quiet cmake --build "$work/host-find"
cc -std=c11 -Wall -Werror -o "$work/host-pc" "$top/examples/hello.c" -rdynamic \
    $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs kqfontrender)
LD_LIBRARY_PATH="$libdir" "$work/host-find/hello" "$font" "$work/host-find.ppm"
LD_LIBRARY_PATH="$libdir" "$work/host-pc" "$font" "$work/host-pc.ppm"

echo "== target: install into a copy of the sysroot at $work/stage"
stage="$work/stage"
cp -a "$sysroot" "$stage"
quiet cmake -S "$top" -B "$work/target-lib" -G Ninja -DKQ_BUILD_TESTS=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DKQ_MIPSEL_SYSROOT="$stage" -DCMAKE_INSTALL_PREFIX=/usr
quiet cmake --build "$work/target-lib"
DESTDIR="$stage" quiet cmake --install "$work/target-lib"
targetLibdir=$(dirname "$(find "$stage/usr" -name libkqfontrender.so -print -quit)")

quiet cmake -S "$top/examples" -B "$work/target-find" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DKQ_MIPSEL_SYSROOT="$stage" \
    -Dkqfontrender_DIR="$targetLibdir/cmake/kqfontrender"
quiet cmake --build "$work/target-find"
pcflags=$(PKG_CONFIG_SYSROOT_DIR="$stage" PKG_CONFIG_LIBDIR="$targetLibdir/pkgconfig:$stage/usr/lib/mipsel-linux-gnu/pkgconfig:$stage/usr/share/pkgconfig" \
    pkg-config --cflags --libs kqfontrender)
mipsel-linux-gnu-gcc -std=c11 -Wall -Werror -o "$work/target-pc" "$top/examples/hello.c" -rdynamic $pcflags \
    -Wl,-rpath-link,"$stage/usr/lib/mipsel-linux-gnu" -Wl,-rpath-link,"$stage/lib/mipsel-linux-gnu"
runTarget() {
    LD_LIBRARY_PATH="$targetLibdir:$stage/usr/lib/mipsel-linux-gnu:$stage/lib/mipsel-linux-gnu" \
        qemu-mipsel -L /usr/mipsel-linux-gnu "$@"
}
runTarget "$work/target-find/hello" "$font" "$work/target-find.ppm"
runTarget "$work/target-pc" "$font" "$work/target-pc.ppm"
[[ "$(readelf -h "$work/target-pc")" == *MIPS* ]]

echo "== comparing the four pictures"
for picture in host-pc target-find target-pc; do
    cmp "$work/host-find.ppm" "$work/$picture.ppm"
done
echo "example: desktop and target pictures identical ($(stat -c %s "$work/host-find.ppm") bytes)"
