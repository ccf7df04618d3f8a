// SPDX-License-Identifier: MIT
/*
 * Shaping of one line: FriBidi's embedding levels and visual order of the
 * runs, HarfBuzz's glyphs and positions for each run.  Internal; the layout
 * module places what it returns.  A library built with shaping compiles
 * shaping.cpp; one built without it compiles shaping_stub.cpp instead, which
 * refuses every shaped line (CMake chooses).
 */
#ifndef KQFONTRENDER_SHAPING_H
#define KQFONTRENDER_SHAPING_H

#include "internal.h"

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
    uint8_t unsafeToBreak; /* a line cut before this cluster must be shaped again: HarfBuzz
                              says so, or a run starts there */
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
    /* Prefixes of the line of at least this many bytes resolve their levels
     * and scripts alone as they do in the line (every character is at the
     * paragraph's level, and the prefix holds the line's first strong
     * character and its first of a real script); past the line's length
     * when no prefix does. */
    uint32_t resolvedAloneFrom;
};

struct Line;
struct FitFound;

/* Lays out a shaped line through the placement loop into pLine (a line
 * begun, its face at the line's size): the first pInput->length bytes,
 * shaped; a glyph the font lacks, or that cannot be made, ends the line at
 * its cluster (the line before it shaped and laid out again).  With a
 * maxWidth, *pFit receives the fit the header describes (else the whole
 * line's bytes and width), and with cutAtMaxWidth the line is the fit's
 * prefix laid out as a line of its own; pLine's end and short mark stay the
 * whole line's.  Returns KQStatusOk, a failure of the loop (the chain
 * emptied) or one of shapeLine. */
KQStatus layOutShaped(Line *pLine, const ShapingInput *pInput, int32_t maxWidth, bool cutAtMaxWidth, FitFound *pFit);

/* Whether a shaped line of that direction can be laid out: KQStatusOk;
 * KQStatusInvalidParameter ("Unknown direction N") for a direction not
 * listed above; KQStatusError ("Built without shaping: the line cannot be
 * shaped") in a library built without shaping. */
KQStatus acceptShapedLine(uint32_t direction);

/* KQFontRenderFeatureShaping, or 0 in a library built without shaping. */
uint32_t shapingFeature();

/* Shapes pInput's text into *pLine (overwritten).  Undecodable UTF-8
 * sequences are left out, as layout skips them.  Returns KQStatusOk;
 * KQStatusInvalidParameter for a feature list HarfBuzz cannot read;
 * KQStatusOutOfMemory when the library's, HarfBuzz's or FriBidi's memory
 * runs out; KQStatusError when FriBidi fails otherwise.  On failure nothing
 * stays allocated and *pLine is empty. */
KQStatus shapeLine(const ShapingInput *pInput, ShapedLine *pLine);

/* Releases the glyphs of a shaped line and empties it. */
void releaseShapedLine(ShapedLine *pLine);

/* Releases a HarfBuzz font that shapeLine kept (none is null), before its
 * face is closed. */
void releaseShapingFont(hb_font_t **ppFont);

} // namespace kqfr

#endif /* KQFONTRENDER_SHAPING_H */
