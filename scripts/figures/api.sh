#!/bin/bash
# SPDX-License-Identifier: MIT
# Prints what the public header declares, as "KEY VALUE" lines:
#   api.core_functions, api.additions  the exported functions before and
#       after the header's "Additions" section
#   api.added_in_1_1  the functions that version 1.1.0 added (the symbols file)
#   api.CONSTANT  the status codes and limits, as the C compiler sees them
# Usage: scripts/figures/api.sh BUILD
# BUILD a configured build folder, for the header's generated part.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "$1")
header=$top/include/kqfontrender.h
awk '/^ \* Additions/ { additions = 1 }
     /^KQFONTRENDER_API / { if (additions) added++; else core++ }
     END { print "api.core_functions", core; print "api.additions", added }' "$header"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/constants.c" <<'PROGRAM'
#include <stdio.h>
#include "kqfontrender.h"
#define SHOW(name, value) printf("api.%s %ld\n", name, (long)(value))
int main(void)
{
    SHOW("KQStatusOk", KQStatusOk);
    SHOW("KQStatusError", KQStatusError);
    SHOW("KQStatusNotFound", KQStatusNotFound);
    SHOW("KQStatusInvalidParameter", KQStatusInvalidParameter);
    SHOW("KQStatusOutOfMemory", KQStatusOutOfMemory);
    SHOW("MAX_FONT_SLOTS", MAX_FONT_SLOTS);
    SHOW("MAX_FONTS", MAX_FONTS);
    SHOW("glyphs_per_line", MAX_GLYPHS_PER_LINE - 1);
    return 0;
}
PROGRAM
cc -I"$top/include" -I"$build/include" -I"$top/platform" $(pkg-config --cflags freetype2) -o "$work/constants" "$work/constants.c"
"$work/constants"
echo "api.added_in_1_1 $(grep -c ' 1\.1\.0$' "$top/cmake/package/debian/libkqfontrender1/symbols")"
# The platform functions that the host provides.
echo "api.platform_functions $(grep -cE '^[a-z][a-z0-9_]* \*?KQ[A-Za-z_]*\(' "$top/platform/kqplatform.h")"
