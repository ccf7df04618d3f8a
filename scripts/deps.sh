#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the Debian packages a make target needs, when run as root; otherwise
# prints the one apt-get command to run.  Usage: scripts/deps.sh PACKAGE...
set -eu
missing=""
for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing="$missing $package"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
else
    echo "missing packages; run: sudo apt-get install$missing" >&2
    exit 1
fi
