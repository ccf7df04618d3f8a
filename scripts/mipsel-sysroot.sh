#!/bin/sh
# SPDX-License-Identifier: MIT
# Unpacks the target's FreeType (and what it links) from Debian's mipsel
# packages into a sysroot folder, without installing them on this machine.
# Further packages named after DIR are unpacked too, and with every library
# they depend on unless they are -dev packages (the benchmarks' SDL2_ttf).
# DIR/dpkg-db then records them as a dpkg database for dpkg-shlibdeps.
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
# The stamp records the package list and what is made of it, so a longer
# list, or a sysroot from before the dpkg database, unpacks again.
stampText="$packages (dpkg-db)"
[ -f "$stamp" ] && [ "$(cat "$stamp")" = "$stampText" ] && exit 0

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

# A dpkg database of the packages unpacked, their files named where they lie
# under DIR, for dpkg-shlibdeps --admindir=DIR/dpkg-db: the packages of a
# cross build then take their dependencies from the target's own shlibs and
# symbols files, as a native build takes them from the machine's.
admin="$dir/dpkg-db"
rm -rf "$admin"
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers" "$dir/dpkg-db-control"
printf '%s\n' "$(dpkg --print-architecture)" mipsel > "$admin/arch"
echo 1 > "$admin/info/format" # info files named PACKAGE:ARCH for Multi-Arch: same
: > "$admin/status"
for deb in *.deb; do
    package=$(dpkg-deb -f "$deb" Package)
    name=$package
    [ "$(dpkg-deb -f "$deb" Multi-Arch)" != same ] || name="$package:mipsel"
    dpkg-deb -f "$deb" | sed "/^Package: /a Status: install ok installed" >> "$admin/status"
    echo >> "$admin/status"
    dpkg-deb -c "$deb" | awk '{ print $6 }' | sed -e 's|/$||' -e '/^\.$/d' -e "s|^\.|$dir|" > "$admin/info/$name.list"
    control="$dir/dpkg-db-control/$package"
    rm -rf "$control"
    dpkg-deb -e "$deb" "$control"
    for file in shlibs symbols; do
        [ ! -f "$control/$file" ] || cp "$control/$file" "$admin/info/$name.$file"
    done
done
echo "$stampText" > "$stamp"
