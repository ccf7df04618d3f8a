#!/bin/bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages from `make package` with dpkg, builds the
# example against the installed files through pkg-config and CMake, runs it,
# and removes the packages again.  Needs root.
# Usage: scripts/check-package.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "$1")
work="$build/package-check"
packages=(libkqfontrender1 libkqfontrender-dev libkqplatform-host1)
rm -rf "$work"
mkdir -p "$work"

remove() { dpkg -r "${packages[@]}" >/dev/null 2>&1 || true; }
trap remove EXIT

dpkg -i "$build"/package/libkqfontrender1_*.deb "$build"/package/libkqfontrender-dev_*.deb \
    "$build"/package/libkqplatform-host1_*.deb
dpkg -s "${packages[@]}" | grep -E '^(Package|Status|Version|Depends):'

cc -std=c11 -Wall -Werror -o "$work/hello-pc" "$top/examples/hello.c" -rdynamic $(pkg-config --cflags --libs kqfontrender)
cmake -S "$top/examples" -B "$work/find" -G Ninja >/dev/null
cmake --build "$work/find" >/dev/null
"$work/hello-pc" "$top/fonts/dejavu/DejaVuSans.ttf" "$work/pc.ppm"
"$work/find/hello" "$top/fonts/dejavu/DejaVuSans.ttf" "$work/find.ppm"
cmp "$work/pc.ppm" "$work/find.ppm"
ldd "$work/hello-pc" > "$work/ldd.txt"
grep -Eq 'libkqfontrender.so.1 => /(usr/)?lib/' "$work/ldd.txt"
echo "package: installed with dpkg, found by pkg-config and CMake, example ran"
