#!/bin/sh
# SPDX-License-Identifier: MIT
# Unpacks the target's FreeType (and what it links) from Debian's mipsel
# packages into a sysroot folder, without installing them on this machine.
# Further packages named after DIR are unpacked too, and with every library
# they depend on unless they are -dev packages (the benchmarks' SDL2_ttf).
# Usage: scripts/mipsel-sysroot.sh DIR [PACKAGE:mipsel...]
set -eu
dir=$1
shift
stamp="$dir/.complete"
packages="libfreetype6:mipsel libfreetype-dev:mipsel libpng16-16:mipsel libpng-dev:mipsel zlib1g:mipsel zlib1g-dev:mipsel libbrotli1:mipsel libbrotli-dev:mipsel libc6:mipsel"

if ! dpkg --print-foreign-architectures | grep -qx mipsel; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "run as root once: dpkg --add-architecture mipsel && apt-get update" >&2
        exit 1
    fi
    dpkg --add-architecture mipsel
    apt-get update -qq
fi

# The libraries the extra packages need at run time, found recursively.  Of
# the alternatives for libsystemd.so.0 only libsystemd0 is taken.
depends() {
    apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
        --no-enhances "$@" | grep -E '^lib.*:mipsel$' | grep -vx 'libelogind0:mipsel' | sort -u
}
if [ $# -gt 0 ]; then
    apt-cache show "$1" >/dev/null 2>&1 || { [ "$(id -u)" -eq 0 ] && apt-get update -qq; }
    runtime=$(printf '%s\n' "$@" | grep -v -- '-dev:mipsel$' || true)
    packages="$packages $( [ -z "$runtime" ] || depends $runtime | tr '\n' ' ')$*"
fi
# The stamp records the package list, so a longer list unpacks again.
[ -f "$stamp" ] && [ "$(cat "$stamp")" = "$packages" ] && exit 0

mkdir -p "$dir/debs"
cd "$dir/debs"
# apt-get download works unprivileged; refresh the lists once if a package is unknown.
if ! apt-get download $packages >/dev/null 2>&1; then
    [ "$(id -u)" -eq 0 ] && apt-get update -qq
    apt-get download $packages
fi
for deb in *.deb; do
    dpkg -x "$deb" "$dir"
done
echo "$packages" > "$stamp"
