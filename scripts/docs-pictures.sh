#!/bin/bash
# SPDX-License-Identifier: MIT
# Renders the pictures of the README's kqrender section into docs/.
# Usage: scripts/docs-pictures.sh KQRENDER [OUTPUT_DIR]
set -euo pipefail
kqrender=$1
out=${2:-docs}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

style=(--size 48 --fill '#FFFFFFFF' --outline-width 2 --outline-color '#FF102040')
"$kqrender" "${style[@]}" --background '#FF3060A0' -o "$out/kqrender-background.png" 'Größe AVa'
"$kqrender" "${style[@]}" --over '#FF3060A0' -o "$out/kqrender-over.png" 'Größe AVa'

for text in 'Menu' 'Ajustes'; do
    "$kqrender" --size 24 --canvas 150x48 --show-box --background '#FFF4F4F4' \
        -o "$out/kqrender-canvas-$text.png" "$text"
done

printf '160\tSettings\n160\tEinstellungen\n160\tConfigurações\n160\tA\tB\n160\tZur\xfcck\n' >"$work/strings.txt"
"$kqrender" --size 24 --lines "$work/strings.txt" --over '#FFFFFFFF' -o "$out/kqrender-sheet.png" || true

# One face of Noto Sans CJK in three languages (docs/languages.md), when this
# kqrender's library shapes and the collection is installed (fonts-noto-cjk).
cjk=/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc
if "$kqrender" --version | grep -q '^features:.* shaping' && [ -f "$cjk" ]; then
    for language in zh-Hans ja ko; do
        "$kqrender" -f "$cjk" --face-index 0 --in-place --shape --language "$language" --size 48 \
            --over '#FFFFFFFF' --fill '#FF000000' -o "$out/cjk-locl-$language.png" '骨直次海化述'
    done
fi
