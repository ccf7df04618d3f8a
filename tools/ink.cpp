// SPDX-License-Identifier: MIT
/* The draw call's passes and the pixels they cover. */
#include "ink.h"

#include <algorithm>
#include <climits>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H

namespace kqrender {

namespace {

// Widens extent by the rectangle of one rendered glyph. FreeType counts a bitmap's top upwards
// from the baseline while rows count down, so it is subtracted: position (10,20), left 1, top 12
// and an 8x12 bitmap cover columns 11 to 19 and rows 8 to 20, ends exclusive.
void growByGlyph(Extent &extent, const KQFontRenderGlyphPosition &position, FT_Glyph glyph, int32_t shift)
{
    if (glyph == nullptr)
        return;
    // The cast holds only for glyphs already rendered to bitmaps; an outline glyph has no such
    // fields.
    const auto *pBitmapGlyph = reinterpret_cast<const FT_BitmapGlyphRec *>(glyph);
    const int32_t x = position.x + pBitmapGlyph->left + shift;
    const int32_t y = position.y - pBitmapGlyph->top + shift;
    extent.left = std::min(extent.left, x);
    extent.top = std::min(extent.top, y);
    extent.right = std::max(extent.right, x + static_cast<int32_t>(pBitmapGlyph->bitmap.width));
    extent.bottom = std::max(extent.bottom, y + static_cast<int32_t>(pBitmapGlyph->bitmap.rows));
}

} // namespace

bool drawsOutline(const KQFontRenderGlyphChain &chain)
{
    const KQFontRenderStyle &style = chain.style;
    return style.outlineEnable != 0 && style.outlineWidth != 0 && chain.strokeEnabled != 0;
}

bool drawsShadow(const KQFontRenderGlyphChain &chain)
{
    const KQFontRenderStyle &style = chain.style;
    return style.shadowEnable != 0 && style.shadowOffset != 0 && (style.shadowColor >> 24) != 0 &&
           chain.strokeEnabled != 0;
}

Reach drawingReach(const KQFontRenderGlyphChain &chain, bool outlineGlyphs)
{
    const int32_t stroke = outlineGlyphs ? static_cast<int32_t>(chain.style.outlineWidth) : 0;
    Reach reach;
    if (drawsOutline(chain))
        reach = Reach{stroke, stroke};
    if (drawsShadow(chain)) {
        const auto shift = static_cast<int32_t>(drawnShadowShift(chain.style.shadowOffset));
        // The downward shift takes away from the reach above, but never below the fill itself.
        // With a stroke of 3 and a shift of 5 the shadow reaches 0 above and 8 below; merged with
        // the outline's 3 and 3 that makes 3 and 8.
        reach = widerReach(reach, Reach{std::max(stroke - shift, 0), stroke + shift});
    }
    return reach;
}

Reach widerReach(const Reach &first, const Reach &second)
{
    return Reach{std::max(first.above, second.above), std::max(first.below, second.below)};
}

Extent lineExtent(const KQFontRenderGlyphChain &chain)
{
    const bool outline = drawsOutline(chain);
    const bool shadow = drawsShadow(chain);
    const auto shift = static_cast<int32_t>(drawnShadowShift(chain.style.shadowOffset));

    // Starts inside out, so that the first glyph sets all four sides.
    Extent extent = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (uint32_t i = 0; i < chain.glyphCount; i++) {
        growByGlyph(extent, chain.positions[i], chain.fillGlyphs[i], 0);
        if (outline)
            growByGlyph(extent, chain.positions[i], chain.strokeGlyphs[i], 0);
        if (shadow)
            growByGlyph(extent, chain.positions[i], chain.strokeGlyphs[i], shift);
    }
    // Still inside out means that no glyph was there. Zeros let callers subtract the sides without
    // overflow.
    if (extent.right < extent.left)
        extent = Extent{0, 0, 0, 0};
    return extent;
}

void growExtent(Extent &extent, const KQFontRenderBox &box)
{
    extent.left = std::min(extent.left, box.x);
    extent.top = std::min(extent.top, box.y);
    extent.right = std::max(extent.right, box.x + static_cast<int32_t>(box.width));
    extent.bottom = std::max(extent.bottom, box.y + static_cast<int32_t>(box.height));
}

// Also true for an extent with a position but no area, as glyphs with zero-sized bitmaps leave it.
bool isEmpty(const Extent &extent) { return extent.right <= extent.left || extent.bottom <= extent.top; }

} // namespace kqrender
