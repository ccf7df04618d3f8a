#!/bin/bash
# SPDX-License-Identifier: MIT
# Applies .clang-format to every C and C++ file of the tree, or with --check
# lists the files it would change and fails.  The files are found by name, so
# new ones are covered without a list to keep.
# Usage: scripts/format.sh [--check]
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(find src include platform tools tests bench fuzz examples docs \
    -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) | sort)

if [[ "${1:-}" != "--check" ]]; then
    clang-format -i --style=file "${files[@]}"
    exit 0
fi

unformatted=()
for file in "${files[@]}"; do
    clang-format --style=file --dry-run --Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done
if ((${#unformatted[@]} != 0)); then
    echo "not formatted as .clang-format says (run make format):" >&2
    printf '  %s\n' "${unformatted[@]}" >&2
    exit 1
fi
echo "format: ${#files[@]} files as .clang-format says"
