#!/bin/bash
# SPDX-License-Identifier: MIT
# Builds the shared object alone for both machines, Release and MinSizeRel,
# without and with shaping, and prints its sizes as "KEY VALUE" lines:
#   size.MACHINE_TYPE[_shaping].text, .data, .bss, .total   `size` of it
#   size.mipsel_minsizerel.stripped_bytes, .zero_kib, .gzip_kib
#       the firmware library installed with --strip, as README.md states it
#       (scripts/library-size.sh's figures)
#   size.target.FILE   the file sizes of the libraries a shaped build brings
#       along on the target, from the sysroot with shaping
# Usage: scripts/figures/sizes.sh BUILD_DIR SYSROOT SHAPING_SYSROOT
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "$1")/figures
sysroot=$(realpath "$2")
shapingSysroot=$(realpath "$3")
jobs=${JOBS:-$(nproc)}
toolchain="$top/cmake/toolchains/mipsel-linux-gnu.cmake"
# The shared object's file name carries the project's version.
version=$(sed -n 's/^project(kqfontrender VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
mkdir -p "$build"

for machine in x86_64 mipsel; do
    for type in Release MinSizeRel; do
        for shaping in OFF ON; do
            name=${machine}_$(echo "$type" | tr A-Z a-z)$([ $shaping = ON ] && echo _shaping || true)
            dir=$build/size-$name
            # Without the build tree's run path (into the sysroot, on the
            # target), which the installed library does not use but whose
            # string would stay in it: the sizes do not depend on the folder.
            options=(-DCMAKE_BUILD_TYPE=$type -DBUILD_TESTING=OFF -DKQ_BUILD_TOOLS=OFF -DKQ_WITH_SHAPING=$shaping
                -DCMAKE_SKIP_BUILD_RPATH=ON)
            if [ $machine = mipsel ]; then
                options+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DKQ_MIPSEL_SYSROOT="$([ $shaping = ON ] &&
                    echo "$shapingSysroot" || echo "$sysroot")")
            fi
            cmake -S "$top" -B "$dir" -G Ninja "${options[@]}" >"$dir.log" 2>&1 &&
                cmake --build "$dir" --target kqfontrender -j "$jobs" >>"$dir.log" 2>&1 ||
                { cat "$dir.log" >&2; exit 1; }
            library=$dir/libkqfontrender.so.$version
            strip=$([ $machine = mipsel ] && echo mipsel-linux-gnu-size || echo size)
            read -r text data bss total _ < <("$strip" "$library" | tail -n 1)
            printf 'size.%s.text %s\nsize.%s.data %s\nsize.%s.bss %s\nsize.%s.total %s\n' \
                "$name" "$text" "$name" "$data" "$name" "$bss" "$name" "$total"
        done
    done
done

# The firmware library as the README's firmware commands install it.
dir=$build/size-mipsel_minsizerel
rm -rf "$dir-install"
DESTDIR="$dir-install" cmake --install "$dir" --component runtime --strip >/dev/null
library=$(find "$dir-install" -name "libkqfontrender.so.$version" -type f)
printf 'size.mipsel_minsizerel.stripped_bytes %s\n' "$(stat -c %s "$library")"
awk -v zeros="$(tr -dc '\000' <"$library" | wc -c)" -v compressed="$(gzip -9nc "$library" | wc -c)" \
    'BEGIN { printf "size.mipsel_minsizerel.zero_kib %.2f\nsize.mipsel_minsizerel.gzip_kib %.2f\n", zeros / 1024, compressed / 1024 }'

# What a shaped build brings along on the target.
for file in libharfbuzz.so.0 libfribidi.so.0 libglib-2.0.so.0 libgraphite2.so.3 libpcre2-8.so.0; do
    path=$(find "$shapingSysroot" -name "$file" | head -n 1)
    [ -n "$path" ] || { echo "no $file in $shapingSysroot" >&2; exit 1; }
    printf 'size.target.%s %s\n' "$(echo "${file%%.so*}" | tr -c 'a-z0-9\n' _)" "$(stat -L -c %s "$path")"
done
