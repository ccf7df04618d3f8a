#!/bin/bash
# SPDX-License-Identifier: MIT
# Checks that every source file of the repository names its licence on its
# first line (after a shebang) in the form its language uses.
# Usage: scripts/check-licence.sh
set -euo pipefail
cd "$(dirname "$0")/.."

# Prints the licence line a file should start with, or nothing for files
# that carry none (documents, fonts, fixtures): a C comment in C files and C
# headers (the public ones and those beside a C file of the same name), a line
# comment in C++ files, a # in scripts and CMake files.
licenceLine() {
    case "$1" in
        *.h) [ -f "${1%.h}.c" ] && set -- "${1%.h}.c" ;;
    esac
    case "$1" in
        include/*.h | include/*.h.in | platform/*.h | platform/host/*.h | *.c) echo '/* SPDX-License-Identifier: MIT */' ;;
        *.cpp | *.h) echo '// SPDX-License-Identifier: MIT' ;;
        *.sh | *.cmake | *.py | *.in | CMakeLists.txt | */CMakeLists.txt | Makefile | .ci/run) echo '# SPDX-License-Identifier: MIT' ;;
    esac
}

status=0
while IFS= read -r path; do
    expected=$(licenceLine "$path")
    [ -n "$expected" ] || continue
    line=$(head -n 1 "$path")
    [[ "$line" == '#!'* ]] && line=$(sed -n 2p "$path")
    if [ "$line" != "$expected" ]; then
        echo "$path: first line should be '$expected'"
        status=1
    fi
done < <(git ls-files)
[ $status -eq 0 ] && echo "licence: every source file carries its SPDX line"
exit $status
