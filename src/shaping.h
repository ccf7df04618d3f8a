// SPDX-License-Identifier: MIT
/*
 * Shaping of one line (built with KQ_WITH_SHAPING only): FriBidi's embedding
 * levels and visual order of the runs, HarfBuzz's glyphs and positions for
 * each run.  Internal; the layout module places what it returns.
 */
#ifndef KQFONTRENDER_SHAPING_H
#define KQFONTRENDER_SHAPING_H

#include "internal.h"

typedef struct hb_font_t hb_font_t;

namespace kqfr {

/* Paragraph directions a line may ask for. */
enum class ShapeDirection : uint32_t { Auto = 0, LeftToRight = 1, RightToLeft = 2 };

/* One glyph of a shaped line.  Advances and offsets are in 26.6 pixels,
 * x to the right and y upward, as HarfBuzz gives them. */
struct ShapedGlyph {
    uint32_t glyphIndex; /* 0: the font has no glyph for the cluster */
    uint32_t cluster;    /* byte offset in the text of the glyph's cluster */
    int32_t xAdvance;
    int32_t yAdvance;
    int32_t xOffset;
    int32_t yOffset;
    uint8_t unsafeToBreak; /* a line cut before this cluster must be shaped again */
};

/* What a line is shaped with.  The face has the line's size set. */
struct ShapingInput {
    FT_Face face;
    const uint8_t *pChars; /* UTF-8 */
    uint32_t length;
    ShapeDirection direction;
    const char *pLanguage; /* BCP 47, or null for none */
    const char *pFeatures; /* HarfBuzz's feature list, "kern,liga,-calt", or null */
    bool kerning;          /* false turns the font's kern feature off */
    hb_font_t **ppFont;    /* the face's HarfBuzz font, kept between lines (made
                              when null); null: one made and released per call */
};

/* The glyphs of a shaped line in visual order, left to right.  pGlyphs is
 * the library's (KQMalloc), released with releaseShapedLine. */
struct ShapedLine {
    ShapedGlyph *pGlyphs;
    uint32_t glyphCount;
    uint8_t rightToLeft; /* the paragraph direction FriBidi resolved */
};

/* Shapes pInput's text into *pLine (overwritten).  Undecodable UTF-8
 * sequences are left out, as layout skips them.  Returns KQStatusOk;
 * KQStatusInvalidParameter for a feature list HarfBuzz cannot read;
 * KQStatusOutOfMemory when the library's, HarfBuzz's or FriBidi's memory
 * runs out; KQStatusError when FriBidi fails otherwise.  On failure nothing
 * stays allocated and *pLine is empty. */
KQStatus shapeLine(const ShapingInput *pInput, ShapedLine *pLine);

void releaseShapedLine(ShapedLine *pLine);

/* Releases a HarfBuzz font that shapeLine kept, before its face is closed. */
void releaseShapingFont(hb_font_t **ppFont);

} // namespace kqfr

#endif /* KQFONTRENDER_SHAPING_H */
