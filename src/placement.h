// SPDX-License-Identifier: MIT
/*
 * The placement loop that lays out every line, and its steps.  A glyph
 * source feeds the loop (text_layout.cpp's characters, shaping.cpp's shaped
 * glyphs): the loop owns what every line does the same way, the 26.6 pen,
 * the progress reports, the glyph limit, the missing glyph, the images and
 * positions, the ink box, the fit measured as the line goes (where a
 * prefix of the line is the line its bytes give alone: the character
 * source's) and the clean-up on failure.  A template over the source, so
 * that the loop is written once and each source's steps are inlined into
 * it; the functions here are inline, so that the files of both sources
 * compile them in and neither calls the other.
 *
 * A source provides, as free functions over a pointer to it: hasMore,
 * progressDone and progressTotal (the share reported before each step),
 * nextGlyph (a SourceGlyph and its Step), advanceOf (the pen's advance past
 * a glyph placed), notePlaced, moveOn, and positionOf (the bytes read: where
 * the line stops after the last step).
 */
#ifndef KQFONTRENDER_PLACEMENT_H
#define KQFONTRENDER_PLACEMENT_H

#include "internal.h"

namespace kqfr {

constexpr int32_t INK_BOX_START = 32000;
constexpr uint32_t PERCENT_DONE = 100;

/* The line's ink box in whole pixels, y upward. */
struct InkBox {
    int32_t xMin;
    int32_t yMin;
    int32_t xMax;
    int32_t yMax;
};

constexpr InkBox EMPTY_INK_BOX = {INK_BOX_START, INK_BOX_START, -INK_BOX_START, -INK_BOX_START};

/* Coordinates are 32-bit and wrap around at 2^32: a line kerned or advanced
 * past 2^31 pixels comes back at -2^31.  The sums are taken unsigned, where
 * wrapping is defined, and read back as the signed coordinate. */
inline int32_t wrapAdd(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

inline int32_t wrapSubtract(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

/* The pen and the glyphs' offsets are 26.6 values.  The pen is summed in 64
 * bits, unsigned where wrapping is defined, so that its whole pixels, the
 * arithmetic shift that rounds down, wrap at 2^32 pixels as every coordinate
 * does. */
inline int64_t movedPen(int64_t pen, FT_Pos delta)
{
    return static_cast<int64_t>(static_cast<uint64_t>(pen) + static_cast<uint64_t>(delta));
}

inline int32_t pixelsOf(int64_t position)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(position >> 6)));
}

/* The longest prefix found so far that is at most maxWidth wide, with the
 * state the line had at its end, to cut the line back to.  A source whose
 * prefixes are not the lines their bytes give alone (the shaped one) leaves
 * maxWidth 0 and finds its fit after the loop. */
struct LineFit {
    int32_t maxWidth; /* > 0: prefixes are measured as the line goes */
    uint32_t bytes;
    int32_t width;
    uint32_t glyphCount;
    int64_t pen;
    InkBox inkBox;
};

/* Working state of one pass of the placement loop; nothing of it outlives
 * the layout call. */
struct Line {
    const SizedFace *pSized;
    const StrokeLook *pStroke;      /* the stroke images' look; null without them */
    KQFontRenderStyle *pStyle;      /* the caller's record, read throughout */
    KQFontRenderGlyphChain *pChain; /* null when the line is only measured */
    bool reportsProgress;           /* false for the prefixes a fit measures */
    int64_t pen;                    /* 26.6, from the line's start */
    uint32_t glyphCount;
    InkBox inkBox;
    uint32_t end;    /* the bytes laid out, where the loop stopped */
    bool endedShort; /* a glyph missing or that could not be made ended the line */
    LineFit fit;
};

/* A fit found: the prefix's bytes and its width. */
struct FitFound {
    uint32_t bytes;
    int32_t width;
};

/* What the next step along a source gives the loop. */
enum class Step { Glyph, Skip, NoGlyph, WrongEncoding };

/* One glyph a source gives the loop.  The 26.6 values are relative to the
 * pen: kerning moves it before the glyph, the offsets place the glyph from
 * it, advance moves it past the glyph. */
struct SourceGlyph {
    FT_UInt glyphIndex;
    uint32_t code;   /* the character (of its cluster's start), for messages */
    uint32_t offset; /* the byte where its character or cluster starts */
    FT_Pos kerning;
    FT_Pos xOffset;
    FT_Pos yOffset; /* upward */
    FT_Pos advance; /* the character source takes the glyph's own instead */
};

inline void initLine(Line *pLine, const SizedFace *pSized, const StrokeLook *pStroke, KQFontRenderStyle *pStyle,
                     KQFontRenderGlyphChain *pChain)
{
    KQMemset(pLine, 0, sizeof *pLine);
    pLine->pSized = pSized;
    pLine->pStroke = pStroke;
    pLine->pStyle = pStyle;
    pLine->pChain = pChain;
    pLine->reportsProgress = true;
    pLine->inkBox = EMPTY_INK_BOX;
    pLine->fit.inkBox = EMPTY_INK_BOX;
}

/* readPosition * 100 / length, truncated: the share of the string read, in
 * per cent, for a length that is not 0 and a read position up to it.
 *
 * The product needs up to 39 bits: readPosition * 100 overflows 32 bits for
 * strings over 42 MB.  A 64-bit division would link a library routine into
 * the shared object on a 32-bit processor; as the quotient is below 128, seven
 * steps of binary long division find it. */
inline uint32_t progressPercent(uint32_t readPosition, uint32_t length)
{
    uint64_t remainder = uint64_t{readPosition} * PERCENT_DONE;
    uint64_t step = uint64_t{length} << 6;
    uint32_t percent = 0;

    for (uint32_t bit = 1u << 6; bit != 0; bit >>= 1, step >>= 1) {
        if (remainder >= step) {
            remainder -= step;
            percent |= bit;
        }
    }
    return percent;
}

/* Reports the share done so far; true when the callback asks layout to stop. */
inline bool progressAborted(const KQFontRenderStyle *pStyle, uint32_t done, uint32_t total)
{
    if (pStyle->progressCallback == nullptr)
        return false;

    uint8_t abort = 0;
    pStyle->progressCallback(pStyle->callbackContext, progressPercent(done, total), &abort);
    return abort != 0;
}

/* Adds the glyph's box, moved by glyphX right and glyphY up, to the line's. */
inline void mergeGlyphBox(InkBox *pInkBox, const FT_BBox &box, int32_t glyphX, int32_t glyphY)
{
    const int32_t xMin = wrapAdd(static_cast<int32_t>(box.xMin), glyphX);
    const int32_t xMax = wrapAdd(static_cast<int32_t>(box.xMax), glyphX);
    const int32_t yMin = wrapAdd(static_cast<int32_t>(box.yMin), glyphY);
    const int32_t yMax = wrapAdd(static_cast<int32_t>(box.yMax), glyphY);
    if (xMin < pInkBox->xMin)
        pInkBox->xMin = xMin;
    if (yMin < pInkBox->yMin)
        pInkBox->yMin = yMin;
    if (xMax > pInkBox->xMax)
        pInkBox->xMax = xMax;
    if (yMax > pInkBox->yMax)
        pInkBox->yMax = yMax;
}

/* The ink box of the glyphs placed, or an empty box at 0 before the first. */
inline InkBox settledInkBox(const InkBox *pInkBox)
{
    if (pInkBox->xMax < pInkBox->xMin)
        return InkBox{0, 0, 0, 0};
    return *pInkBox;
}

/* A line's width: from the ink box's left edge to the pen. */
inline int32_t widthOf(int64_t pen, const InkBox *pInkBox)
{
    return wrapSubtract(pixelsOf(pen), settledInkBox(pInkBox).xMin);
}

inline int32_t lineWidth(const Line *pLine) { return widthOf(pLine->pen, &pLine->inkBox); }

/* Releases the images of entries first to end - 1 and empties those entries. */
inline void releaseGlyphImages(KQFontRenderGlyphChain *pChain, uint32_t first, uint32_t end)
{
    for (uint32_t i = first; i < end; i++) {
        if (pChain->fillGlyphs[i] != nullptr)
            FT_Done_Glyph(pChain->fillGlyphs[i]);
        pChain->fillGlyphs[i] = nullptr;
        if (pChain->strokeGlyphs[i] != nullptr)
            FT_Done_Glyph(pChain->strokeGlyphs[i]);
        pChain->strokeGlyphs[i] = nullptr;
    }
}

/* Empties the chain and the line's glyphs, for a failure or another pass. */
inline void emptyLine(Line *pLine)
{
    if (pLine->pChain != nullptr)
        releaseGlyphImages(pLine->pChain, 0, pLine->glyphCount);
    pLine->glyphCount = 0;
}

/* Empties the line for another pass over a shorter run: glyphs, positions,
 * pen and ink box. */
inline void restartLine(Line *pLine)
{
    emptyLine(pLine);
    if (pLine->pChain != nullptr)
        KQMemset(pLine->pChain->positions, 0, sizeof pLine->pChain->positions);
    pLine->pen = 0;
    pLine->inkBox = EMPTY_INK_BOX;
}

/* Measures the line as read so far, a prefix that ends at byte `position`
 * on a character boundary, and keeps it when it fits: the last prefix kept
 * is the longest. */
inline void trackFit(Line *pLine, uint32_t position)
{
    LineFit *pFit = &pLine->fit;
    if (pFit->maxWidth <= 0)
        return;

    const int32_t width = lineWidth(pLine);
    if (width > pFit->maxWidth)
        return;
    pFit->bytes = position;
    pFit->width = width;
    pFit->glyphCount = pLine->glyphCount;
    pFit->pen = pLine->pen;
    pFit->inkBox = pLine->inkBox;
}

/* Takes the line back to the longest prefix that fits, releasing the images
 * of the glyphs after it. */
inline void cutAtFit(Line *pLine)
{
    const LineFit *pFit = &pLine->fit;
    if (pLine->pChain != nullptr)
        releaseGlyphImages(pLine->pChain, pFit->glyphCount, pLine->glyphCount);
    pLine->glyphCount = pFit->glyphCount;
    pLine->pen = pFit->pen;
    pLine->inkBox = pFit->inkBox;
}

/* Takes the glyph's images (a chain's) or metrics (a line only measured)
 * into *pImages and places it with its origin at glyphPen plus its offsets.
 * On failure (logged) the glyph is not placed. */
inline KQStatus placeGlyph(Line *pLine, const SourceGlyph *pGlyph, int64_t glyphPen, GlyphImages *pImages)
{
    KQFontRenderGlyphChain *pChain = pLine->pChain;
    const bool stroked = pChain != nullptr && pChain->strokeEnabled;
    const GlyphAsk ask = {pGlyph->glyphIndex, pGlyph->code, stroked ? pLine->pStroke : nullptr, pChain != nullptr};
    if (takeGlyph(pLine->pSized, &ask, pImages) != KQStatusOk)
        return KQStatusError;

    const int32_t x = pixelsOf(movedPen(glyphPen, pGlyph->xOffset));
    const int32_t y = pixelsOf(pGlyph->yOffset);
    if (pChain != nullptr) {
        const uint32_t entry = pLine->glyphCount;
        pChain->fillGlyphs[entry] = pImages->fill;
        pChain->strokeGlyphs[entry] = pImages->stroke;
        /* The glyph is still worth drawing without its stroke image; the
         * chain then draws no outline or shadow at all. */
        if (pImages->strokeFailed)
            pChain->strokeEnabled = 0;
        pChain->positions[entry].x = x;
        pChain->positions[entry].y = wrapSubtract(0, y);
    }
    mergeGlyphBox(&pLine->inkBox, pImages->metrics.box, x, y);
    return KQStatusOk;
}

/* ---------------------------------------------------------------------------
 * The placement loop
 * ------------------------------------------------------------------------- */

/* Lays out the source's glyphs: a glyph missing from the font or that
 * cannot be made ends the line short before it (retrying it would fail the
 * same way); an abort, a wrong encoding or the glyph limit empties the chain
 * and fails.  pLine->end receives where the line stopped. */
template <typename Source>
inline KQStatus placeGlyphs(Line *pLine, Source *pSource)
{
    while (hasMore(pSource)) {
        if (pLine->reportsProgress && progressAborted(pLine->pStyle, progressDone(pSource), progressTotal(pSource))) {
            KQ_LOG("Aborting...\n");
            goto Fail;
        }

        SourceGlyph glyph;
        const Step step = nextGlyph(pLine, pSource, &glyph);
        if (step == Step::WrongEncoding)
            goto Fail;
        if (step == Step::Skip) {
            moveOn(pSource);
            trackFit(pLine, positionOf(pSource));
            continue;
        }
        if (step == Step::NoGlyph)
            KQ_LOG("Glyph for char 0x%lx cannot be found in this font\n", (unsigned long)glyph.code);

        const int64_t glyphPen = movedPen(pLine->pen, glyph.kerning);
        GlyphImages images;
        if (step == Step::NoGlyph || placeGlyph(pLine, &glyph, glyphPen, &images) != KQStatusOk) {
            pLine->endedShort = true;
            pLine->end = glyph.offset;
            return KQStatusOk;
        }
        pLine->pen = movedPen(glyphPen, advanceOf(pSource, &glyph, &images.metrics));
        notePlaced(pSource, &glyph, &images.metrics);

        pLine->glyphCount++;
        if (pLine->glyphCount >= MAX_GLYPHS_PER_LINE) {
            KQ_LOG("MAX_GLYPHS_PER_LINE (%lu) limit reached, exit\n", (unsigned long)MAX_GLYPHS_PER_LINE);
            goto Fail;
        }
        moveOn(pSource);
        trackFit(pLine, positionOf(pSource));
    }
    pLine->end = positionOf(pSource);
    return KQStatusOk;

Fail:
    /* The caller discards the chain on failure: it must hold no image. */
    emptyLine(pLine);
    return KQStatusError;
}

} // namespace kqfr

#endif /* KQFONTRENDER_PLACEMENT_H */
