#!/bin/bash
# SPDX-License-Identifier: MIT
# Runs the README's install and firmware commands as written: every code
# block marked <!-- example-check: NAME --> runs in a copy of the source tree,
# with the variables the README names set to folders of the check:
#   desktop        a Release build installed into PREFIX with --prefix
#   desktop-stage  the same build staged into STAGE with DESTDIR
#   desktop-use    examples/hello built against PREFIX through CMake and pkg-config
#   firmware       the MIPS32 library built with a vendor-named toolchain
#                  (CROSS_COMPILE: symlinks named mipsel-buildroot-linux-gnu-*
#                  to Debian's tools), staged into SYSROOT (a copy of the given
#                  sysroot) and into an empty TARGET_ROOT (runtime only)
#   firmware-use   examples/hello cross-built against SYSROOT through CMake and
#                  pkg-config and run under qemu-user
# Then checks what each install holds and that all four pictures are identical.
# Usage: scripts/check-example.sh BUILD_DIR SYSROOT
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "$1")
work="$build/example-check"
rm -rf "$work"
mkdir -p "$work/src"
tar -C "$top" --exclude=./build --exclude=./.git -cf - . | tar -C "$work/src" -xf -

export PREFIX="$work/prefix" STAGE="$work/stage" SYSROOT="$work/sysroot" TARGET_ROOT="$work/target-root"
cp -a "$(realpath "$2")" "$SYSROOT"
mkdir -p "$TARGET_ROOT" "$work/toolchain"
for tool in /usr/bin/mipsel-linux-gnu-*; do
    ln -s "$tool" "$work/toolchain/mipsel-buildroot-linux-gnu-${tool#/usr/bin/mipsel-linux-gnu-}"
done
export CROSS_COMPILE="$work/toolchain/mipsel-buildroot-linux-gnu-"

# Prints the commands of the README block marked <!-- example-check: NAME -->.
readmeBlock() {
    awk -v marker="<!-- example-check: $1 -->" '
        $0 == marker { marked = 1; next }
        marked && /^```/ { if (inside) exit; inside = 1; next }
        inside { print }' "$top/README.md"
}

runBlock() {
    local commands log="$work/$1.log"
    commands=$(readmeBlock "$1")
    [ -n "$commands" ] || { echo "README.md has no block marked example-check: $1"; exit 1; }
    echo "== README: $1"
    (cd "$work/src" && bash -euxo pipefail -c "$commands") >"$log" 2>&1 || { cat "$log"; exit 1; }
}

# Fails unless a pkg-config file names the prefix it should.
expectPrefix() {
    local found
    found=$(PKG_CONFIG_LIBDIR="$1" pkg-config --variable=prefix kqfontrender)
    [ "$found" = "$2" ] || { echo "$1/kqfontrender.pc names prefix '$found', expected '$2'"; exit 1; }
}

runBlock desktop
expectPrefix "$PREFIX/lib/pkgconfig" "$PREFIX"
runBlock desktop-stage
expectPrefix "$STAGE/usr/local/lib/pkgconfig" /usr/local
runBlock desktop-use

runBlock firmware
# The vendor-named compiler built it and the vendor-named strip stripped it.
grep -q "set(CMAKE_C_COMPILER \"${CROSS_COMPILE}gcc\")" "$work"/src/build/firmware/CMakeFiles/*/CMakeCCompiler.cmake
grep -q "CMAKE_STRIP:FILEPATH=${CROSS_COMPILE}strip" "$work/src/build/firmware/CMakeCache.txt"
library="$SYSROOT/usr/lib/libkqfontrender.so.1.0.0"
[[ "$(readelf -h "$library")" == *MIPS* ]]
[ -z "$(readelf -S -W "$library" | grep -E '\.(debug_info|symtab) ')" ] || { echo "$library is not stripped"; exit 1; }
[ -z "$(find "$SYSROOT" "$TARGET_ROOT" -name 'libkqplatform_host*' -o -name kqplatform_host.h)" ] ||
    { echo "the desktop stand-in was installed into a firmware tree"; exit 1; }
targetFiles=$(cd "$TARGET_ROOT" && find . -type f -o -type l | sort | tr '\n' ' ')
[ "$targetFiles" = "./usr/lib/libkqfontrender.so.1 ./usr/lib/libkqfontrender.so.1.0.0 ./usr/share/doc/kqfontrender/LICENSE " ] ||
    { echo "the target's root file system holds: $targetFiles"; exit 1; }
runBlock firmware-use
[[ "$(readelf -h "$work/src/build/hello-firmware-pc")" == *MIPS* ]]

echo "== comparing the four pictures"
for picture in hello-pc hello-firmware hello-firmware-pc; do
    cmp "$work/src/build/hello.ppm" "$work/src/build/$picture.ppm"
done
echo "example: README commands ran; desktop and target pictures identical; firmware library $(stat -c %s "$library") bytes, stripped"
