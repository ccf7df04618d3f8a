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
# Besides the README's blocks:
# - a project of the README's CMake snippet builds docs/geometry.md's first
#   recipe (FreeType's headers through the kqfontrender target) with the
#   example and runs it;
# - a Buildroot package's configure: its own toolchain file with
#   CMAKE_SYSROOT, MinSizeRel, BUILD_TESTING=OFF and no GoogleTest in reach,
#   DESTDIR installs into the staging sysroot and the target's root, strip;
#   the example built on that sysroot (without -rpath-link) and run under
#   qemu-user draws the same picture;
# - the size figures of README.md are those that scripts/library-size.sh
#   prints for that stripped library.
# Usage: scripts/check-example.sh BUILD_DIR SYSROOT
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# The shared object's file name carries the project's version.
version=$(sed -n 's/^project(kqfontrender VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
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

# The README's CMake snippet in a project of its own, on the recipe of
# docs/geometry.md that reads FreeType's glyph images.
markdownBlock() {
    awk -v marker="$2" -v language="$3" '
        index($0, marker) { marked = 1 }
        marked && $0 == "```" language { inside = 1; next }
        inside && /^```/ { exit }
        inside { print }' "$1"
}
consumer="$work/geometry-consumer"
mkdir -p "$consumer"
markdownBlock "$top/docs/geometry.md" "## The pixels a line can write" c >"$consumer/recipe.c"
grep -q '#include <ft2build.h>' "$consumer/recipe.c"
cat >>"$consumer/recipe.c" <<'EOF'
KQFontRenderBox geometryDirtyRectangle(const KQFontRenderGlyphChain *pChain, const KQFontRenderPoint *pStart);
KQFontRenderBox geometryDirtyRectangle(const KQFontRenderGlyphChain *pChain, const KQFontRenderPoint *pStart)
{
    return dirtyRectangle(pChain, pStart);
}
EOF
cp "$top/examples/hello.c" "$consumer/"
{
    echo 'cmake_minimum_required(VERSION 3.16...3.25)'
    echo 'project(geometry C)'
    echo 'add_executable(myhost hello.c recipe.c)'
    echo 'target_compile_options(myhost PRIVATE -Wall -Werror)'
    markdownBlock "$top/README.md" "In a CMake project of your own:" cmake
} >"$consumer/CMakeLists.txt"
grep -q 'target_link_libraries(myhost PRIVATE kqfontrender::kqfontrender)' "$consumer/CMakeLists.txt"
echo "== README's CMake snippet: the geometry recipe"
(cmake -S "$consumer" -B "$consumer/build" -G Ninja -DCMAKE_PREFIX_PATH="$PREFIX" &&
    cmake --build "$consumer/build") >"$work/geometry-consumer.log" 2>&1 || { cat "$work/geometry-consumer.log"; exit 1; }
LD_LIBRARY_PATH="$PREFIX/lib" "$consumer/build/myhost" "$top/fonts/dejavu/DejaVuSans.ttf" "$consumer/hello.ppm"

runBlock firmware
# The vendor-named compiler built it and the vendor-named strip stripped it.
grep -q "set(CMAKE_C_COMPILER \"${CROSS_COMPILE}gcc\")" "$work"/src/build/firmware/CMakeFiles/*/CMakeCCompiler.cmake
grep -q "CMAKE_STRIP:FILEPATH=${CROSS_COMPILE}strip" "$work/src/build/firmware/CMakeCache.txt"
library="$SYSROOT/usr/lib/libkqfontrender.so.$version"
[[ "$(readelf -h "$library")" == *MIPS* ]]
[ -z "$(readelf -S -W "$library" | grep -E '\.(debug_info|symtab) ')" ] || { echo "$library is not stripped"; exit 1; }
[ -z "$(find "$SYSROOT" "$TARGET_ROOT" -name 'libkqplatform_host*' -o -name kqplatform_host.h)" ] ||
    { echo "the desktop stand-in was installed into a firmware tree"; exit 1; }
targetFiles=$(cd "$TARGET_ROOT" && find . -type f -o -type l | sort | tr '\n' ' ')
[ "$targetFiles" = "./usr/lib/libkqfontrender.so.1 ./usr/lib/libkqfontrender.so.$version ./usr/share/doc/kqfontrender/LICENSE " ] ||
    { echo "the target's root file system holds: $targetFiles"; exit 1; }
runBlock firmware-use
[[ "$(readelf -h "$work/src/build/hello-firmware-pc")" == *MIPS* ]]

# A Buildroot package's configure: Buildroot's toolchain file sets
# CMAKE_SYSROOT (the compiler gets --sysroot), the package's options turn the
# tests off, and it installs with DESTDIR, then strips the target's files.
# Its staging sysroot holds the target's C library for development, as
# Buildroot's does; GoogleTest is out of reach.
echo "== a Buildroot package's configure"
buildroot="$work/buildroot"
staging="$buildroot/staging"
targetRoot="$buildroot/target"
mkdir -p "$buildroot" "$targetRoot"
cp -a "$(realpath "$2")" "$staging"
"$top/scripts/mipsel-sysroot.sh" "$staging" libc6-dev:mipsel linux-libc-dev:mipsel >/dev/null
cat >"$buildroot/toolchainfile.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(CMAKE_SYSROOT "$staging")
set(CMAKE_C_COMPILER "${CROSS_COMPILE}gcc")
set(CMAKE_CXX_COMPILER "${CROSS_COMPILE}g++")
set(CMAKE_FIND_ROOT_PATH "$staging")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_LIBRARY_ARCHITECTURE mipsel-linux-gnu)
EOF
(
    set -x
    cmake -S "$work/src" -B "$buildroot/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$buildroot/toolchainfile.cmake" \
        -DCMAKE_BUILD_TYPE=MinSizeRel -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF \
        -DKQ_GOOGLETEST_DIR="$buildroot/no-googletest"
    cmake --build "$buildroot/build"
    DESTDIR="$staging" cmake --install "$buildroot/build"
    DESTDIR="$targetRoot" cmake --install "$buildroot/build" --component runtime
    "${CROSS_COMPILE}strip" --strip-unneeded "$targetRoot/usr/lib/libkqfontrender.so.$version"
    # A package of the firmware then builds on the staging sysroot: the
    # compiler's --sysroot finds what FreeType links without -rpath-link.
    cmake -S "$work/src/examples" -B "$buildroot/hello" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$buildroot/toolchainfile.cmake" -DCMAKE_BUILD_TYPE=MinSizeRel
    cmake --build "$buildroot/hello"
    PKG_CONFIG_SYSROOT_DIR="$staging" \
        PKG_CONFIG_LIBDIR="$staging/usr/lib/pkgconfig:$staging/usr/lib/mipsel-linux-gnu/pkgconfig" \
        pkg-config --cflags --libs kqfontrender >"$buildroot/pkg-config-flags"
    # shellcheck disable=SC2046
    "${CROSS_COMPILE}gcc" --sysroot="$staging" -Os -o "$buildroot/hello-pc" "$work/src/examples/hello.c" \
        -rdynamic $(cat "$buildroot/pkg-config-flags")
) >"$work/buildroot.log" 2>&1 || { cat "$work/buildroot.log"; exit 1; }
# Only the library was built: no test program and no GoogleTest.
built=$(cd "$buildroot/build" && find . -type f -perm -u+x ! -name '*.so*' ! -path './CMakeFiles/*' | sort | tr '\n' ' ')
[ -z "$built" ] || { echo "the Buildroot configure built programs: $built"; exit 1; }
[ ! -e "$buildroot/build/googletest" ] || { echo "the Buildroot configure built GoogleTest"; exit 1; }
brLibrary="$targetRoot/usr/lib/libkqfontrender.so.$version"
[ -z "$(readelf -S -W "$brLibrary" | grep -E '\.(debug_info|symtab) ')" ] || { echo "$brLibrary is not stripped"; exit 1; }
for program in hello/hello hello-pc; do
    env LD_LIBRARY_PATH="$targetRoot/usr/lib" qemu-mipsel -L "$staging" "$buildroot/$program" \
        "$top/fonts/dejavu/DejaVuSans.ttf" "$buildroot/$(basename "$program").ppm"
done

# The README's size figures are the script's.
sizes=$("$top/scripts/library-size.sh" "$library")
tr '\n' ' ' <"$top/README.md" | tr -s ' ' | grep -qF "$sizes" ||
    { echo "README.md does not state the firmware library's sizes as measured: $sizes"; exit 1; }

echo "== comparing the pictures"
for picture in hello-pc hello-firmware hello-firmware-pc; do
    cmp "$work/src/build/hello.ppm" "$work/src/build/$picture.ppm"
done
cmp "$work/src/build/hello.ppm" "$consumer/hello.ppm"
cmp "$work/src/build/hello.ppm" "$buildroot/hello.ppm"
cmp "$work/src/build/hello.ppm" "$buildroot/hello-pc.ppm"
echo "example: README commands ran; desktop and target pictures identical; firmware library $(stat -c %s "$library") bytes, stripped; Buildroot-style library $sizes"
