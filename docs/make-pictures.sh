#!/bin/bash
# SPDX-License-Identifier: MIT
# Draws every picture of the documentation into docs/ with a Release build
# in BUILD_DIR/docs: drawing-model.png, geometry.png and draw-targets.png by docs/pictures.c,
# the geometry page's canvases by kqrender, and the README's kqrender
# pictures (scripts/docs-pictures.sh).
# Usage: docs/make-pictures.sh [BUILD_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$(realpath -m "${1:-$top/build}")/docs"
font="$top/fonts/dejavu/DejaVuSans.ttf"

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target kqdocpictures kqrender >/dev/null

kqrender="$build/kqrender"

for picture in drawing-model geometry draw-targets; do
    "$build/docs/kqdocpictures" "$picture" "$font" "$top/docs/$picture.png"
done

# One string at two sizes drawn at the same start point of equal canvases:
# the baselines meet, and the box the draw call reports hangs below the ink.
for size in 48 24; do
    "$kqrender" --font "$font" --size "$size" --outline-width 2 --outline-color '#FFFFC860' --fill '#FF404040' \
        --shadow-offset 4 --shadow-color '#60000000' --canvas 260x140 --at 12,80 --show-box --over '#FFFFFFFF' \
        -o "$top/docs/geometry-canvas-$size.png" 'Hxg Ájá' >/dev/null
done

"$top/scripts/docs-pictures.sh" "$kqrender" "$top/docs"
echo "pictures: drawn into docs/"
