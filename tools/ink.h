// SPDX-License-Identifier: MIT
/* Where a laid-out line's drawing lands: the passes KQFontRenderDrawGlyphChain
 * draws for a chain, as the library's header states them, and the pixels and
 * rows they cover.  kqrender sizes pictures, places canvases and spaces
 * sheets from these rules alone. */
#ifndef KQRENDER_INK_H
#define KQRENDER_INK_H

#include <cstdint>

#include "kqfontrender.h"

namespace kqrender {

/* The draw call shifts a shadow by at most this many pixels. */
constexpr uint32_t kMaxShadowShift = 10;

/* The shift the draw call gives a shadow of offset. */
constexpr uint32_t drawnShadowShift(uint32_t offset) { return offset < kMaxShadowShift ? offset : kMaxShadowShift; }

/* The outline pass: the stroke images, when the style enables an outline of
 * some width and the chain has stroke images. */
bool drawsOutline(const KQFontRenderGlyphChain &chain);
/* The shadow pass: the stroke images shifted right and down, when the style
 * enables a shadow of some offset in a colour with alpha and the chain has
 * stroke images. */
bool drawsShadow(const KQFontRenderGlyphChain &chain);

/* Rows that a chain's drawing reaches above and below its fill.  A stroke
 * image reaches the outline width past the fill on every side where the
 * face's glyphs are outlines (a bitmap face's stroke image is the glyph
 * itself); the shadow moves it down by its shift. */
struct Reach {
    int32_t above = 0;
    int32_t below = 0;
};
Reach drawingReach(const KQFontRenderGlyphChain &chain, bool outlineGlyphs);
/* The larger reach either way. */
Reach widerReach(const Reach &first, const Reach &second);

/* The pixels a chain's passes cover relative to its origin (right and bottom
 * exclusive); all 0 for a line without ink. */
struct Extent {
    int32_t left, top, right, bottom;
};
Extent lineExtent(const KQFontRenderGlyphChain &chain);
void growExtent(Extent &extent, const KQFontRenderBox &box);
bool isEmpty(const Extent &extent);

} // namespace kqrender

#endif
