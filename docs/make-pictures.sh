#!/bin/bash
# SPDX-License-Identifier: MIT
# Draws the pictures of the documentation into docs/ with a Release build of
# the library in BUILD_DIR/docs: drawing-model.png and geometry.png by
# docs/pictures.c.
# Usage: docs/make-pictures.sh [BUILD_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$(realpath -m "${1:-$top/build}")/docs"
font="$top/fonts/dejavu/DejaVuSans.ttf"

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKQ_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target kqdocpictures kqrender >/dev/null

for picture in drawing-model geometry; do
    "$build/docs/kqdocpictures" "$picture" "$font" "$top/docs/$picture.png"
    echo "pictures: docs/$picture.png"
done
