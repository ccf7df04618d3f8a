#!/bin/bash
# SPDX-License-Identifier: MIT
# Prints the size figures of a stripped shared object as README.md states them
# for the MinSizeRel firmware library: its size in bytes, how much of it is
# zero bytes (the padding that full RELRO's alignment to MIPS's 64 KiB pages
# leaves) and its size after gzip -9 (as on a compressed root file system).
# The zero bytes and the compressed size are rounded to a tenth of a KiB: the
# build ID's bytes change them by a few bytes from build to build.
# Usage: scripts/library-size.sh LIBRARY
set -euo pipefail
library=$1
bytes=$(stat -c %s "$library")
zeros=$(tr -dc '\000' <"$library" | wc -c)
compressed=$(gzip -9nc "$library" | wc -c)
kib() { awk -v n="$1" 'BEGIN { printf "%.1f KiB", n / 1024 }'; }
printf 'stripped, is %s bytes (%s), of which %s are zero bytes; gzip -9 makes it %s\n' \
    "$(sed ':a;s/\B[0-9]\{3\}\>/,&/;ta' <<<"$bytes")" "$(kib "$bytes")" "$(kib "$zeros")" "$(kib "$compressed")"
