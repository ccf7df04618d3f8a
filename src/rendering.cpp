// SPDX-License-Identifier: MIT
/* Rendering: surfaces and draw targets, pixel writing, boxes and glyph chain
 * drawing. */
#include "internal.h"

#include FT_GLYPH_H

#include <wchar.h>

/* The few functions that run once per pixel are inlined in every build
 * type: a call per pixel costs more than the pixel, and -Os inlines none of
 * them on its own. */
#define KQ_INLINE_ALWAYS inline __attribute__((always_inline))
#define KQ_LAMBDA_INLINE __attribute__((always_inline))

namespace kqfr {

namespace {

constexpr uint32_t MAX_SHADOW_SHIFT = 10;

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "a 32-bit pixel is stored as one word whose lowest byte is blue");

uint8_t alphaOf(uint32_t color) { return (uint8_t)(color >> 24); }

/* Pixels are read and written as whole words of their size.  At an address
 * that is a multiple of the size that is one load or store.  The caller's
 * buffer need not be aligned, though, and elsewhere the word goes through a
 * type of alignment 1, which the compiler splits where the processor needs
 * it (into a left and right pair on MIPS32).  All these types may alias the
 * buffer's bytes, whatever the caller stores there. */
typedef uint32_t AlignedWord __attribute__((may_alias));
typedef uint32_t UnalignedWord __attribute__((may_alias, aligned(1)));
typedef uint16_t AlignedHalf __attribute__((may_alias));
typedef uint16_t UnalignedHalf __attribute__((may_alias, aligned(1)));

/* Four pixel words at once, for filling rows: one 16-byte store where the
 * processor has them, four word stores where it does not. */
typedef uint32_t FourWords __attribute__((vector_size(16), may_alias, aligned(4)));

bool wordAligned(const uint8_t *pAddress) { return ((uintptr_t)pAddress & 3u) == 0; }

/* The word at pWord, which is a multiple of four when ALIGNED.  (The types
 * are not template arguments: those would lose their attributes.) */
template <bool ALIGNED>
KQ_INLINE_ALWAYS uint32_t loadWord(const uint8_t *pWord)
{
    if (ALIGNED)
        return *reinterpret_cast<const AlignedWord *>(pWord);
    return *reinterpret_cast<const UnalignedWord *>(pWord);
}

template <bool ALIGNED>
KQ_INLINE_ALWAYS void storeWord(uint8_t *pWord, uint32_t value)
{
    if (ALIGNED)
        *reinterpret_cast<AlignedWord *>(pWord) = value;
    else
        *reinterpret_cast<UnalignedWord *>(pWord) = value;
}

template <bool ALIGNED>
KQ_INLINE_ALWAYS uint16_t loadHalf(const uint8_t *pHalf)
{
    if (ALIGNED)
        return *reinterpret_cast<const AlignedHalf *>(pHalf);
    return *reinterpret_cast<const UnalignedHalf *>(pHalf);
}

template <bool ALIGNED>
KQ_INLINE_ALWAYS void storeHalf(uint8_t *pHalf, uint16_t value)
{
    if (ALIGNED)
        *reinterpret_cast<AlignedHalf *>(pHalf) = value;
    else
        *reinterpret_cast<UnalignedHalf *>(pHalf) = value;
}

/* ---------------------------------------------------------------------------
 * Pixel writers
 *
 * One writer per pixel format and blend: the one place where a pixel of that
 * format is composed.  A writer holds the pixel as stored (Pixel), prepares
 * a pass's colour once (prepare), and applies one covered pixel of a pass
 * (apply).  How a Store pass takes its alpha is the pass's rule; Over passes
 * all blend the same way.
 * ------------------------------------------------------------------------- */

/* What one pass draws with: its colour in the form its writer uses, its
 * constant alpha, and for Store the bits of the stored pixel that a constant
 * alpha is combined with (none where it replaces the stored alpha). */
struct Ink {
    uint32_t color;
    uint8_t alpha;
    uint32_t keep;
};

/* The passes in drawing order.  Shadow and outline pixels take their
 * colour's alpha, combined with the stored one (shadow) or replacing it
 * (outline); fill pixels take their coverage, combined. */
enum Pass : unsigned { SHADOW = 0, OUTLINE = 1, FILL = 2, PASS_COUNT = 3 };
constexpr bool COVERAGE_ALPHA = true;
constexpr bool CONSTANT_ALPHA = false;

/* The one-byte format: the larger two-bit alpha field wins, so that
 * overlapping glyphs never lower the alpha they have built up.  The fields
 * are compared in place, in bits 7..6. */
struct StoreArgb2222 {
    using Pixel = uint8_t;
    static constexpr uint32_t BYTES = 1;
    static constexpr bool STORES = true;
    static Pixel load(const uint8_t *pPixel) { return *pPixel; }
    static void store(uint8_t *pPixel, Pixel value) { *pPixel = value; }
    static Ink prepare(uint32_t color, bool combineAlpha)
    {
        return {((color >> 18) & 0x30u) | ((color >> 12) & 0x0Cu) | ((color >> 6) & 0x03u), alphaOf(color),
                combineAlpha ? 0xC0u : 0u};
    }
    template <bool COVERAGE>
    static KQ_INLINE_ALWAYS Pixel apply(Pixel stored, uint8_t coverage, const Ink &ink)
    {
        const uint32_t alphaField = (COVERAGE ? coverage : ink.alpha) & 0xC0u;
        const uint32_t storedField = stored & (COVERAGE ? 0xC0u : ink.keep);
        return (Pixel)((storedField > alphaField ? storedField : alphaField) | ink.color);
    }
};

/* The 32-bit format: red, green and blue replaced, the alpha byte ORed on
 * the stored one where combined. */
template <bool ALIGNED>
struct StoreArgb8888 {
    using Pixel = uint32_t;
    static constexpr uint32_t BYTES = 4;
    static constexpr bool STORES = true;
    static Pixel load(const uint8_t *pPixel) { return loadWord<ALIGNED>(pPixel); }
    static void store(uint8_t *pPixel, Pixel value) { storeWord<ALIGNED>(pPixel, value); }
    static Ink prepare(uint32_t color, bool combineAlpha)
    {
        return {color & 0x00FFFFFFu, alphaOf(color), combineAlpha ? 0xFF000000u : 0u};
    }
    template <bool COVERAGE>
    static KQ_INLINE_ALWAYS Pixel apply(Pixel stored, uint8_t coverage, const Ink &ink)
    {
        return ink.color | (uint32_t)(COVERAGE ? coverage : ink.alpha) << 24 |
               (stored & (COVERAGE ? 0xFF000000u : ink.keep));
    }
};

/* A coverage mask: the alpha byte that the 32-bit format stores. */
struct StoreA8 {
    using Pixel = uint8_t;
    static constexpr uint32_t BYTES = 1;
    static constexpr bool STORES = true;
    static Pixel load(const uint8_t *pPixel) { return *pPixel; }
    static void store(uint8_t *pPixel, Pixel value) { *pPixel = value; }
    static Ink prepare(uint32_t color, bool combineAlpha) { return {0, alphaOf(color), combineAlpha ? 0xFFu : 0u}; }
    template <bool COVERAGE>
    static KQ_INLINE_ALWAYS Pixel apply(Pixel stored, uint8_t coverage, const Ink &ink)
    {
        return (Pixel)((COVERAGE ? coverage : ink.alpha) | (stored & (COVERAGE ? 0xFFu : ink.keep)));
    }
};

/* Source-over of a solid colour through a coverage mask, with the rounding
 * of pixman's 8-bit arithmetic: x * a / 255 as (t + (t >> 8)) >> 8 with
 * t = x * a + 128, two channels at a time in the bytes 0 and 2 of a word. */
KQ_INLINE_ALWAYS uint32_t multiplyChannelPairs(uint32_t pairs, uint32_t factor)
{
    uint32_t t = (pairs & 0x00FF00FFu) * factor + 0x00800080u;
    t = (t + ((t >> 8) & 0x00FF00FFu)) >> 8;
    return t & 0x00FF00FFu;
}

/* Each byte of a 0xAARRGGBB word times factor / 255. */
KQ_INLINE_ALWAYS uint32_t multiplyChannels(uint32_t channels, uint32_t factor)
{
    return multiplyChannelPairs(channels, factor) | multiplyChannelPairs(channels >> 8, factor) << 8;
}

/* A premultiplied colour's share coverage / 255 over a pixel.  pixman adds
 * the two with saturation; no channel can overflow here, as each channel of
 * the share is at most its alpha a and below * (255 - a) / 255 at most
 * 255 - a, so a plain add of the words gives the same bytes.  Full coverage
 * is the colour itself. */
KQ_INLINE_ALWAYS uint32_t blendOver(uint32_t premultiplied, uint8_t coverage, uint32_t below)
{
    const uint32_t source = coverage == 0xFF ? premultiplied : multiplyChannels(premultiplied, coverage);
    return multiplyChannels(below, 255u - (source >> 24)) + source;
}

/* 0xAARRGGBB with red, green and blue multiplied by alpha. */
uint32_t premultiply(uint32_t color)
{
    return (color & 0xFF000000u) | (multiplyChannels(color, alphaOf(color)) & 0x00FFFFFFu);
}

/* The Over writers keep a pass's colour premultiplied. */
template <bool ALIGNED>
struct OverPremultiplied8888 {
    using Pixel = uint32_t;
    static constexpr uint32_t BYTES = 4;
    static constexpr bool STORES = false;
    static Pixel load(const uint8_t *pPixel) { return loadWord<ALIGNED>(pPixel); }
    static void store(uint8_t *pPixel, Pixel value) { storeWord<ALIGNED>(pPixel, value); }
    static Ink prepare(uint32_t color, bool) { return {premultiply(color), alphaOf(color), 0}; }
    template <bool COVERAGE>
    static KQ_INLINE_ALWAYS Pixel apply(Pixel stored, uint8_t coverage, const Ink &ink)
    {
        return blendOver(ink.color, coverage, stored);
    }
};

/* Byte 3 is carried through unchanged; it plays no part in the colour. */
template <bool ALIGNED>
struct OverXrgb8888 {
    using Pixel = uint32_t;
    static constexpr uint32_t BYTES = 4;
    static constexpr bool STORES = false;
    static Pixel load(const uint8_t *pPixel) { return loadWord<ALIGNED>(pPixel); }
    static void store(uint8_t *pPixel, Pixel value) { storeWord<ALIGNED>(pPixel, value); }
    static Ink prepare(uint32_t color, bool) { return {premultiply(color), alphaOf(color), 0}; }
    template <bool COVERAGE>
    static KQ_INLINE_ALWAYS Pixel apply(Pixel stored, uint8_t coverage, const Ink &ink)
    {
        return (blendOver(ink.color, coverage, stored) & 0x00FFFFFFu) | (stored & 0xFF000000u);
    }
};

/* A 16-bit pixel is widened to 8 bits a channel by repeating its top bits,
 * blended, and cut back to its top bits, as pixman reads and writes it. */
KQ_INLINE_ALWAYS uint32_t widenRgb565(uint32_t pixel)
{
    const uint32_t red = ((pixel << 8) & 0xF80000u) | ((pixel << 3) & 0x070000u);
    const uint32_t green = ((pixel << 5) & 0x00FC00u) | ((pixel >> 1) & 0x000300u);
    const uint32_t blue = ((pixel << 3) & 0x0000F8u) | ((pixel >> 2) & 0x000007u);
    return red | green | blue;
}

KQ_INLINE_ALWAYS uint16_t narrowToRgb565(uint32_t rgb)
{
    return (uint16_t)(((rgb >> 8) & 0xF800u) | ((rgb >> 5) & 0x07E0u) | ((rgb >> 3) & 0x001Fu));
}

template <bool ALIGNED>
struct OverRgb565 {
    using Pixel = uint16_t;
    static constexpr uint32_t BYTES = 2;
    static constexpr bool STORES = false;
    static Pixel load(const uint8_t *pPixel) { return loadHalf<ALIGNED>(pPixel); }
    static void store(uint8_t *pPixel, Pixel value) { storeHalf<ALIGNED>(pPixel, value); }
    static Ink prepare(uint32_t color, bool) { return {premultiply(color), alphaOf(color), 0}; }
    template <bool COVERAGE>
    static KQ_INLINE_ALWAYS Pixel apply(Pixel stored, uint8_t coverage, const Ink &ink)
    {
        return narrowToRgb565(blendOver(ink.color, coverage, widenRgb565(stored)));
    }
};

/* Alpha alone: the colour's alpha times the coverage over the stored one. */
struct OverA8 {
    using Pixel = uint8_t;
    static constexpr uint32_t BYTES = 1;
    static constexpr bool STORES = false;
    static Pixel load(const uint8_t *pPixel) { return *pPixel; }
    static void store(uint8_t *pPixel, Pixel value) { *pPixel = value; }
    static Ink prepare(uint32_t color, bool) { return {0, alphaOf(color), 0}; }
    template <bool COVERAGE>
    static KQ_INLINE_ALWAYS Pixel apply(Pixel stored, uint8_t coverage, const Ink &ink)
    {
        const uint32_t source = multiplyChannelPairs(ink.alpha, coverage);
        return (Pixel)(multiplyChannelPairs(stored, 255u - source) + source);
    }
};

/* What a fully covered pixel becomes whatever it held, where that is so: a
 * pixel of a Store pass with a constant alpha that replaces the stored one
 * or is 255, of the fill at coverage 255 (alpha 255 combined is 255), of an
 * Over pass whose colour is opaque.  Over Xrgb8888 keeps byte 3, so no pixel of
 * it is the same whatever it held. */
template <class W, bool COVERAGE>
bool fullCoveragePixel(const Ink &ink, typename W::Pixel *pPixel)
{
    const typename W::Pixel first = W::template apply<COVERAGE>(0, 0xFF, ink);
    *pPixel = first;
    return W::template apply<COVERAGE>((typename W::Pixel) ~0u, 0xFF, ink) == first;
}

/* ---------------------------------------------------------------------------
 * Canvases and cells
 * ------------------------------------------------------------------------- */

/* The pixels drawing may write: width x height of them, rows stride bytes
 * apart, pixel (0, 0) at pFirst. */
struct Canvas {
    uint8_t *pFirst;
    size_t stride;
    uint32_t width;
    uint32_t height;
};

/* Positions first to first + count - 1 of a run. */
struct Part {
    uint32_t first;
    uint32_t count;
};

/* How many positions origin, origin + 1, ... (wrapping around at 2^32), at
 * most length of them, lie in [0, bound) before the first one that does not. */
uint32_t leadingInside(uint32_t origin, uint32_t length, uint32_t bound)
{
    if (origin >= bound)
        return 0;
    return length < bound - origin ? length : bound - origin;
}

/* The parts of a run of length positions starting at origin that lie in
 * [0, bound): coordinates wrap around at 2^32, so a run starting left of 0
 * comes back in at 0, and one longer than 2^32 - bound that starts inside
 * comes back in a second time.  Returns how many parts there are (0 to 2);
 * the parts are not empty. */
uint32_t partsInside(uint32_t origin, uint32_t length, uint32_t bound, Part parts[2])
{
    uint32_t count = 0;
    const uint32_t beforeWrap = 0u - origin; /* 2^32 - origin, unless origin is 0 */
    const uint32_t leading = leadingInside(origin, length, bound);
    if (leading != 0)
        parts[count++] = Part{0, leading};
    if (origin != 0 && length > beforeWrap) {
        const uint32_t rest = length - beforeWrap;
        parts[count++] = Part{beforeWrap, rest < bound ? rest : bound};
    }
    if (bound == 0)
        count = 0;
    return count;
}

/* A coverage row of full coverage that every row of a box's cells reads:
 * those cells are at most FIXED_ROW_COLUMNS wide. */
constexpr uint32_t FIXED_ROW_COLUMNS = 256;
struct alignas(4) FixedRow {
    uint8_t coverage[FIXED_ROW_COLUMNS];
};
constexpr FixedRow fixedRow(uint8_t coverage)
{
    FixedRow row = {};
    for (uint8_t &c : row.coverage)
        c = coverage;
    return row;
}
constexpr FixedRow FULL_COVERAGE = fixedRow(0xFF);

/* A rectangle of the canvas with the coverage a pass gives it: rows of
 * coverage coverageStride bytes apart (0 for a fixed row). */
struct Cell {
    uint8_t *pPixel; /* its top-left pixel */
    size_t pixelStride;
    const uint8_t *pCoverage;
    uint32_t coverageStride;
    uint32_t columns;
    uint32_t rows;
};

/* Four coverage bytes, the first in the lowest byte. */
KQ_INLINE_ALWAYS uint32_t loadFour(const uint8_t *pCoverage)
{
    return *reinterpret_cast<const UnalignedWord *>(pCoverage);
}

KQ_INLINE_ALWAYS bool noneZero(uint32_t four) { return ((four - 0x01010101u) & ~four & 0x80808080u) == 0; }

/* Applies a run of four coverage bytes, one pixel after the other: unrolled
 * for the Store writers, whose pixels cost less than a loop around them, in a
 * loop for the Over writers, whose blend is long. */
template <class W, class APPLY>
KQ_INLINE_ALWAYS void forFour(uint8_t *pPixel, const uint8_t *pCoverage, APPLY apply)
{
    if constexpr (W::STORES) {
        apply(pPixel, pCoverage[0]);
        apply(pPixel + W::BYTES, pCoverage[1]);
        apply(pPixel + 2 * W::BYTES, pCoverage[2]);
        apply(pPixel + 3 * W::BYTES, pCoverage[3]);
    } else {
        for (uint32_t k = 0; k < 4; k++)
            apply(pPixel + k * W::BYTES, pCoverage[k]);
    }
}

template <class W>
KQ_INLINE_ALWAYS void storeFour(uint8_t *pPixel, typename W::Pixel pixel)
{
    W::store(pPixel, pixel);
    W::store(pPixel + W::BYTES, pixel);
    W::store(pPixel + 2 * W::BYTES, pixel);
    W::store(pPixel + 3 * W::BYTES, pixel);
}

constexpr uint32_t FOUR_STEP_COLUMNS = 16;

/* One pass over a cell, four pixels a step: none covered is skipped, all
 * fully covered (or for a Store pass of a constant alpha, all covered at
 * all) is one pixel stored four times where that pixel does not depend on
 * what was stored, and other runs go pixel by pixel.  The loops test at
 * their ends, as -Os would not arrange them itself. */
template <class W, bool COVERAGE>
void drawCell(const Cell *pCell, const Ink &inkOfPass)
{
    /* Copies, which the pixel stores cannot alias: they stay in registers. */
    const Cell cell = *pCell;
    const Ink ink = inkOfPass;
    typename W::Pixel full = 0;
    const bool fullIsConstant = fullCoveragePixel<W, COVERAGE>(ink, &full);
    /* A Store pixel of a constant alpha is the same at any coverage. */
    const bool anyIsConstant = W::STORES && !COVERAGE && fullIsConstant;
    /* Where every covered pixel is the same, none is read. */
    auto apply = [&](uint8_t *pPixel, uint8_t coverage) KQ_LAMBDA_INLINE {
        if constexpr (W::STORES) {
            if (coverage != 0)
                W::store(pPixel, anyIsConstant ? full : W::template apply<COVERAGE>(W::load(pPixel), coverage, ink));
        } else {
            /* An opaque colour at full coverage is the colour: no blend. */
            if (coverage == 0)
                return;
            if (coverage == 0xFF && fullIsConstant)
                W::store(pPixel, full);
            else
                W::store(pPixel, W::template apply<COVERAGE>(W::load(pPixel), coverage, ink));
        }
    };
    const uint8_t *pCoverageRow = cell.pCoverage;
    uint8_t *pPixelRow = cell.pPixel;
    uint32_t rowsLeft = cell.rows;
    /* Rows of a small glyph hold few runs of four that are alike: stepping
     * pixel by pixel costs less there. */
    if (cell.columns < FOUR_STEP_COLUMNS) {
        do {
            const uint8_t *pCoverage = pCoverageRow;
            const uint8_t *const pRowEnd = pCoverageRow + cell.columns;
            uint8_t *pPixel = pPixelRow;
            do {
                apply(pPixel, *pCoverage++);
                pPixel += W::BYTES;
            } while (pCoverage != pRowEnd);
            pCoverageRow += cell.coverageStride;
            pPixelRow += cell.pixelStride;
        } while (--rowsLeft != 0);
        return;
    }
    do {
        const uint8_t *pCoverage = pCoverageRow;
        uint8_t *pPixel = pPixelRow;
        uint32_t fours = cell.columns / 4;
        if (fours != 0) {
            do {
                const uint32_t four = loadFour(pCoverage);
                const bool allFull = four == 0xFFFFFFFFu && fullIsConstant;
                if (allFull || (anyIsConstant && noneZero(four)))
                    storeFour<W>(pPixel, full);
                else if (four != 0)
                    forFour<W>(pPixel, pCoverage, apply);
                pCoverage += 4;
                pPixel += 4 * W::BYTES;
            } while (--fours != 0);
        }
        uint32_t rest = cell.columns % 4;
        if (rest != 0) {
            do {
                apply(pPixel, *pCoverage++);
                pPixel += W::BYTES;
            } while (--rest != 0);
        }
        pCoverageRow += cell.coverageStride;
        pPixelRow += cell.pixelStride;
    } while (--rowsLeft != 0);
}

/* A writer's loops, reached through one table, so that everything around
 * them is compiled once: the pass loops by pass (Over passes all blend alike
 * and share one) and the pass colours' form. */
struct Writer {
    uint32_t bytesPerPixel;
    Ink (*prepare)(uint32_t color, unsigned pass);
    void (*drawCell[PASS_COUNT])(const Cell *pCell, const Ink &ink);
};

/* A pass's ink for W; boxes draw with the outline's: a constant alpha that
 * replaces the stored one. */
template <class W>
Ink passInk(uint32_t color, unsigned pass)
{
    return W::prepare(color, pass != OUTLINE);
}

template <class W>
constexpr Writer writerOf()
{
    constexpr bool CONSTANT = W::STORES ? CONSTANT_ALPHA : COVERAGE_ALPHA;
    return {W::BYTES, passInk<W>, {drawCell<W, CONSTANT>, drawCell<W, CONSTANT>, drawCell<W, COVERAGE_ALPHA>}};
}

/* Multi-byte pixels are aligned to their size where every pixel of the
 * buffer is; the core's 32-bit format and 16-bit framebuffers have a writer
 * for each case, the other 32-bit formats one for any address. */
constexpr Writer STORE_ARGB8888 = writerOf<StoreArgb8888<false>>();
constexpr Writer STORE_ARGB8888_ALIGNED = writerOf<StoreArgb8888<true>>();
constexpr Writer STORE_ARGB2222 = writerOf<StoreArgb2222>();
constexpr Writer STORE_A8 = writerOf<StoreA8>();
constexpr Writer OVER_RGB565 = writerOf<OverRgb565<false>>();
constexpr Writer OVER_RGB565_ALIGNED = writerOf<OverRgb565<true>>();
constexpr Writer OVER_XRGB8888 = writerOf<OverXrgb8888<false>>();
constexpr Writer OVER_PREMULTIPLIED8888 = writerOf<OverPremultiplied8888<false>>();
constexpr Writer OVER_A8 = writerOf<OverA8>();

/* The cell of a canvas rectangle, columns x0 to x0 + columns - 1 of rows
 * y0 on, with its coverage. */
Cell cellAt(const Canvas &canvas, uint32_t x0, uint32_t y0, uint32_t columns, uint32_t rows, uint32_t bytesPerPixel,
            const uint8_t *pCoverage, uint32_t coverageStride)
{
    return Cell{canvas.pFirst + (size_t)y0 * canvas.stride + (size_t)x0 * bytesPerPixel,
                canvas.stride,
                pCoverage,
                coverageStride,
                columns,
                rows};
}

/* ---------------------------------------------------------------------------
 * Chains
 * ------------------------------------------------------------------------- */

/* One draw of a chain: where its passes' images land, and in which inks. */
struct ChainDraw {
    const KQFontRenderGlyphChain *pChain;
    uint32_t startX;
    uint32_t startY;
    FT_Glyph const *pImages[PASS_COUNT]; /* null for a pass not drawn */
    uint32_t shift[PASS_COUNT];
};

/* The colours of the passes. */
struct PassColors {
    uint32_t color[PASS_COUNT];
};

/* Which passes a chain draws, under the core's conditions, with colors. */
ChainDraw chainDraw(const KQFontRenderGlyphChain *pChain, const KQFontRenderPoint *pStart, const PassColors &colors)
{
    const KQFontRenderStyle *pStyle = &pChain->style;
    ChainDraw draw = {pChain, (uint32_t)pStart->x, (uint32_t)pStart->y, {}, {}};

    /* Shadow and outline share the stroke images: the shadow has the outline's shape. */
    if (pStyle->shadowEnable && pStyle->shadowOffset != 0 && alphaOf(colors.color[SHADOW]) != 0 &&
        pChain->strokeEnabled) {
        draw.pImages[SHADOW] = pChain->strokeGlyphs;
        draw.shift[SHADOW] = pStyle->shadowOffset < MAX_SHADOW_SHIFT ? pStyle->shadowOffset : MAX_SHADOW_SHIFT;
    }
    if (pStyle->outlineEnable && pStyle->outlineWidth != 0 && pChain->strokeEnabled)
        draw.pImages[OUTLINE] = pChain->strokeGlyphs;
    draw.pImages[FILL] = pChain->fillGlyphs;
    return draw;
}

const char *const PASS_NAMES[PASS_COUNT] = {"Shadow", "Outline", "Fill"};

void logNullImage(unsigned pass, uint32_t glyph, uint32_t glyphCount)
{
    KQ_LOG("%sBitmap [%lu/%lu] is NULL!\n", PASS_NAMES[pass], (unsigned long)glyph, (unsigned long)glyphCount);
}

/* Where the top-left pixel of glyph i's image of a pass lands; the unsigned
 * sums wrap where the signed ones would overflow. */
void imageOrigin(const ChainDraw &draw, unsigned pass, uint32_t i, const FT_BitmapGlyphRec *pImage, uint32_t *pX,
                 uint32_t *pY)
{
    const KQFontRenderGlyphPosition &position = draw.pChain->positions[i];
    *pX = draw.startX + (uint32_t)position.x + (uint32_t)pImage->left + draw.shift[pass];
    *pY = draw.startY + (uint32_t)position.y - (uint32_t)pImage->top + draw.shift[pass];
}

const FT_BitmapGlyphRec *imageOf(const ChainDraw &draw, unsigned pass, uint32_t i)
{
    if (draw.pImages[pass] == nullptr)
        return nullptr;
    return reinterpret_cast<const FT_BitmapGlyphRec *>(draw.pImages[pass][i]);
}

/* Every part of one image that lands on the canvas, in one pass. */
void drawImage(const Writer &writer, const Canvas &canvas, unsigned pass, const FT_Bitmap *pBitmap, uint32_t x,
               uint32_t y, const Ink &ink)
{
    /* Most images lie wholly inside. */
    if (x < canvas.width && pBitmap->width <= canvas.width - x && y < canvas.height &&
        pBitmap->rows <= canvas.height - y) {
        if (pBitmap->width == 0 || pBitmap->rows == 0)
            return;
        const Cell cell =
            cellAt(canvas, x, y, pBitmap->width, pBitmap->rows, writer.bytesPerPixel, pBitmap->buffer, pBitmap->width);
        writer.drawCell[pass](&cell, ink);
        return;
    }
    Part columns[2];
    Part rows[2];
    const uint32_t columnParts = partsInside(x, pBitmap->width, canvas.width, columns);
    const uint32_t rowParts = partsInside(y, pBitmap->rows, canvas.height, rows);
    for (uint32_t r = 0; r < rowParts; r++) {
        for (uint32_t c = 0; c < columnParts; c++) {
            const Cell cell = cellAt(
                canvas, x + columns[c].first, y + rows[r].first, columns[c].count, rows[r].count, writer.bytesPerPixel,
                pBitmap->buffer + (size_t)rows[r].first * pBitmap->width + columns[c].first, pBitmap->width);
            writer.drawCell[pass](&cell, ink);
        }
    }
}

/* The passes one after the other, each over all glyphs. */
void drawPassByPass(const Writer &writer, const Canvas &canvas, const ChainDraw &draw, const Ink inks[PASS_COUNT])
{
    for (unsigned pass = 0; pass < PASS_COUNT; pass++) {
        for (uint32_t i = 0; draw.pImages[pass] != nullptr && i < draw.pChain->glyphCount; i++) {
            const FT_BitmapGlyphRec *pImage = imageOf(draw, pass, i);
            if (pImage == nullptr)
                continue;
            uint32_t x = 0;
            uint32_t y = 0;
            imageOrigin(draw, pass, i, pImage, &x, &y);
            drawImage(writer, canvas, pass, &pImage->bitmap, x, y, inks[pass]);
        }
    }
}

/* A chain onto a canvas with a writer: the null images logged in the
 * order the passes meet them (drawing onto a canvas logs nothing else), then
 * the passes. */
void drawChain(const Writer &writer, const Canvas &canvas, const ChainDraw &draw, const PassColors &colors)
{
    for (unsigned pass = 0; pass < PASS_COUNT; pass++) {
        if (draw.pImages[pass] == nullptr)
            continue;
        for (uint32_t i = 0; i < draw.pChain->glyphCount; i++)
            if (draw.pImages[pass][i] == nullptr)
                logNullImage(pass, i, draw.pChain->glyphCount);
    }
    if (canvas.width == 0 || canvas.height == 0)
        return;

    Ink inks[PASS_COUNT];
    for (unsigned pass = 0; pass < PASS_COUNT; pass++)
        inks[pass] = writer.prepare(colors.color[pass], pass);
    drawPassByPass(writer, canvas, draw, inks);
}

/* A rectangle wholly inside the canvas in the colour of a box. */
void fillRectangle(const Writer &writer, const Canvas &canvas, uint32_t x, uint32_t y, uint32_t columns, uint32_t rows,
                   uint32_t color)
{
    const Ink ink = writer.prepare(color, OUTLINE);
    for (uint32_t done = 0; rows != 0 && done < columns; done += FIXED_ROW_COLUMNS) {
        const Cell cell =
            cellAt(canvas, x + done, y, columns - done < FIXED_ROW_COLUMNS ? columns - done : FIXED_ROW_COLUMNS, rows,
                   writer.bytesPerPixel, FULL_COVERAGE.coverage, 0);
        writer.drawCell[OUTLINE](&cell, ink);
    }
}

/* ---------------------------------------------------------------------------
 * The core's surfaces
 * ------------------------------------------------------------------------- */

/* A row of count pixels of one colour and alpha, as storing each would
 * write it.  Every pixel of the row is the same byte, or the same word. */
void fillArgb2222(uint8_t *pFirstPixel, uint32_t count, uint32_t color, uint8_t alpha)
{
    const uint8_t pixel = StoreArgb2222::apply<CONSTANT_ALPHA>(
        0, 0, StoreArgb2222::prepare((color & 0x00FFFFFFu) | (uint32_t)alpha << 24, false));
    __builtin_memset(pFirstPixel, pixel, count);
}

void fillArgb8888(uint8_t *pFirstPixel, uint32_t count, uint32_t color, uint8_t alpha)
{
    const uint32_t pixel = StoreArgb8888<true>::apply<CONSTANT_ALPHA>(
        0, 0, StoreArgb8888<true>::prepare((color & 0x00FFFFFFu) | (uint32_t)alpha << 24, false));

    if (!wordAligned(pFirstPixel)) {
        for (uint32_t i = 0; i < count; i++)
            storeWord<false>(pFirstPixel + (size_t)i * 4, pixel);
        return;
    }
#if defined(__x86_64__) || defined(__i386__)
    /* The C library's word fill is x86's fastest store of a repeated word:
     * for long rows its string instructions write whole cache lines without
     * reading them first.  MIPS32's is a plain loop, slower than the runs
     * below. */
    static_assert(sizeof(wchar_t) == sizeof pixel, "wmemset stores one pixel word per wide character");
    (void)wmemset(reinterpret_cast<wchar_t *>(pFirstPixel), (wchar_t)pixel, count);
#else
    /* The loops test at their ends, as -Os would not arrange them itself. */
    const FourWords four = {pixel, pixel, pixel, pixel};
    uint8_t *pPixel = pFirstPixel;
    uint32_t runsOfEight = count / 8;
    if (runsOfEight != 0) {
        do {
            reinterpret_cast<FourWords *>(pPixel)[0] = four;
            reinterpret_cast<FourWords *>(pPixel)[1] = four;
            pPixel += 2 * sizeof four;
        } while (--runsOfEight != 0);
    }
    uint32_t rest = count % 8;
    if (rest != 0) {
        do {
            storeWord<true>(pPixel, pixel);
            pPixel += sizeof pixel;
        } while (--rest != 0);
    }
#endif
}

/* What box fills need to know of a core format. */
struct PixelFormat {
    uint32_t bytesPerPixel;
    void (*fill)(uint8_t *pFirstPixel, uint32_t count, uint32_t color, uint8_t alpha);
};
constexpr PixelFormat ARGB2222 = {1, fillArgb2222};
constexpr PixelFormat ARGB8888 = {4, fillArgb8888};

const PixelFormat &formatOf(const KQFontRenderSurface *pSurface)
{
    return pSurface->format != KQFontRenderFormatArgb8888 ? ARGB2222 : ARGB8888;
}

/* The bits a pixel of the surface's format takes.  Fewer bits per pixel
 * would have each pixel written over the next ones, and the last ones past
 * the buffer: such a surface is refused. */
KQStatus checkPixelSize(const KQFontRenderSurface *pSurface)
{
    const uint32_t bits = formatOf(pSurface).bytesPerPixel * 8;
    if (pSurface->bitsPerPixel < bits) {
        KQ_LOG("bitsPerPixel %lu too small for format %lu\n", (unsigned long)pSurface->bitsPerPixel,
               (unsigned long)pSurface->format);
        return KQStatusInvalidParameter;
    }
    return KQStatusOk;
}

/* Whether pixels may be reached by stepping from the address that
 * getPixelAddress gives for another one: a whole pixel to the right, a whole
 * row of pitch pixels down.  That holds when the surface's pixel size is its
 * format's, so pixels do not overlap, and no pixel lies so far down the
 * buffer that the address arithmetic wraps.  Other surfaces are written pixel
 * by pixel through writePixel. */
bool steppable(const KQFontRenderSurface *pSurface)
{
    const uint32_t bytesPerPixel = formatOf(pSurface).bytesPerPixel;
    if (pSurface->bitsPerPixel != bytesPerPixel * 8)
        return false;
    return uint64_t{pSurface->pitch} * pSurface->height <= SIZE_MAX / (size_t{bytesPerPixel} * 8);
}

/* The canvas of a surface whose glyph clip lies within its pitch, so that
 * every pixel drawing may write is one that getPixelAddress finds; false
 * for other surfaces, which are written pixel by pixel through writePixel. */
bool canvasOfSurface(const KQFontRenderSurface *pSurface, Canvas *pCanvas)
{
    if (!steppable(pSurface) || pSurface->width > pSurface->pitch)
        return false;
    *pCanvas = Canvas{pSurface->buffer, (size_t)pSurface->pitch * formatOf(pSurface).bytesPerPixel, pSurface->width,
                      pSurface->height};
    return true;
}

/* The writer of a core surface: the 32-bit format's pixels are all aligned
 * to four bytes, or none is, as the buffer is. */
const Writer &coreWriter(const KQFontRenderSurface *pSurface)
{
    if (pSurface->format != KQFontRenderFormatArgb8888)
        return STORE_ARGB2222;
    return wordAligned(pSurface->buffer) ? STORE_ARGB8888_ALIGNED : STORE_ARGB8888;
}

/* Every pixel of the bitmap in turn, each tested against the surface's width
 * and height and handed to writePixel: the blit for surfaces that no canvas
 * serves. */
void blitPixelByPixel(const FT_Bitmap *pBitmap, uint32_t x, uint32_t y, const KQFontRenderSurface *pSurface,
                      uint32_t color, uint8_t alpha, uint8_t useConstantAlpha, uint8_t combineAlpha)
{
    for (uint32_t row = 0; row < pBitmap->rows; row++) {
        const uint32_t targetY = y + row;
        const uint8_t *pCoverageRow = pBitmap->buffer + (size_t)row * pBitmap->width;

        for (uint32_t column = 0; column < pBitmap->width; column++) {
            const uint32_t targetX = x + column;
            /* Negative coordinates wrapped to large unsigned ones fail here too. */
            if (targetX >= pSurface->width || targetY >= pSurface->height)
                continue;

            const uint8_t coverage = pCoverageRow[column];
            if (coverage == 0)
                continue;

            /* A refused pixel has been logged by writePixel; the rest of the glyph is still drawn. */
            (void)writePixel(pSurface, targetX, targetY, color, useConstantAlpha ? alpha : coverage, combineAlpha);
        }
    }
}

/* A chain on a surface that no canvas serves: pass after pass, glyph after
 * glyph, pixel after pixel through writePixel, which refuses the pixels past
 * the pitch with their messages between the null images'. */
void drawChainPixelByPixel(const KQFontRenderSurface *pSurface, const ChainDraw &draw, const PassColors &colors)
{
    for (unsigned pass = 0; pass < PASS_COUNT; pass++) {
        for (uint32_t i = 0; draw.pImages[pass] != nullptr && i < draw.pChain->glyphCount; i++) {
            const FT_BitmapGlyphRec *pImage = imageOf(draw, pass, i);
            if (pImage == nullptr) {
                logNullImage(pass, i, draw.pChain->glyphCount);
                continue;
            }
            uint32_t x = 0;
            uint32_t y = 0;
            imageOrigin(draw, pass, i, pImage, &x, &y);
            const uint32_t color = colors.color[pass];
            blitPixelByPixel(&pImage->bitmap, x, y, pSurface, color, alphaOf(color), pass != FILL, pass != OUTLINE);
        }
    }
}

/* How a box is filled as if column by column, each column from top to
 * bottom, up to the first pixel outside bounds of width columns and height
 * rows.  Only the pixels written before that one show the order, and as
 * every column has the same rows inside, they are the whole columns left of
 * its column and the top of its own. */
struct BoxFill {
    uint32_t wholeColumns; /* from the box's left, all its rows */
    uint32_t rowsAbove;    /* of the next column, from the top */
    bool fails;            /* the pixel below those is outside */
};

BoxFill boxFill(const KQFontRenderBox *pBox, uint32_t width, uint32_t height)
{
    const uint32_t columnsInside = leadingInside((uint32_t)pBox->x, pBox->width, width);
    const uint32_t rowsInside = leadingInside((uint32_t)pBox->y, pBox->height, height);
    BoxFill fill = {rowsInside == pBox->height ? columnsInside : 0, 0, false};
    fill.fails = fill.wholeColumns != pBox->width;
    if (fill.fails)
        fill.rowsAbove = fill.wholeColumns < columnsInside ? rowsInside : 0;
    return fill;
}

/* Logs a pixel outside a surface or target as writePixel does. */
void logPixelOutside(uint32_t x, uint32_t y, uint32_t color, uint8_t alpha)
{
    KQ_LOG("Couldn't find pixel\n");
    KQ_LOG("Wanted: [%ld, %ld], Color 0x%lx, Pixel 0x%lx, Alpha 0x%lx\n", (long)(int32_t)x, (long)(int32_t)y,
           (unsigned long)color, 0ul, (unsigned long)alpha);
}

/* Fills a rectangle that lies wholly inside a steppable surface, row by row. */
void fillInside(const KQFontRenderSurface *pSurface, uint32_t x, uint32_t y, uint32_t columns, uint32_t rows,
                uint32_t color, uint8_t alpha)
{
    if (columns == 0 || rows == 0)
        return;
    const PixelFormat &format = formatOf(pSurface);
    uint8_t *pFirstPixel = nullptr;
    (void)getPixelAddress(pSurface, x, y, &pFirstPixel);
    const size_t pixelStride = (size_t)pSurface->pitch * format.bytesPerPixel;

    for (uint32_t row = 0; row < rows; row++)
        format.fill(pFirstPixel + row * pixelStride, columns, color, alpha);
}

/* Every pixel of the box in fill order through writePixel, for surfaces
 * whose pixels may overlap, where that order decides the bytes. */
KQStatus fillBoxPixelByPixel(const KQFontRenderSurface *pSurface, const KQFontRenderBox *pBox, uint32_t color,
                             uint8_t alpha)
{
    for (uint32_t column = 0; column < pBox->width; column++) {
        const uint32_t x = (uint32_t)pBox->x + column;

        for (uint32_t row = 0; row < pBox->height; row++) {
            const KQStatus status = writePixel(pSurface, x, (uint32_t)pBox->y + row, color, alpha, 0);
            if (status != KQStatusOk)
                return status;
        }
    }
    return KQStatusOk;
}

/* The box of a steppable surface, filled row by row where the column order
 * cannot show; the failing pixel goes to writePixel, which refuses it with
 * its messages and status. */
KQStatus fillBox(const KQFontRenderSurface *pSurface, const KQFontRenderBox *pBox, uint32_t color, uint8_t alpha)
{
    if (!steppable(pSurface))
        return fillBoxPixelByPixel(pSurface, pBox, color, alpha);

    const auto x = (uint32_t)pBox->x;
    const auto y = (uint32_t)pBox->y;
    const BoxFill fill = boxFill(pBox, pSurface->pitch, pSurface->height);
    fillInside(pSurface, x, y, fill.wholeColumns, pBox->height, color, alpha);
    if (!fill.fails)
        return KQStatusOk;

    const uint32_t failingX = x + fill.wholeColumns;
    fillInside(pSurface, failingX, y, 1, fill.rowsAbove, color, alpha);
    return writePixel(pSurface, failingX, y + fill.rowsAbove, color, alpha, 0);
}

/* ---------------------------------------------------------------------------
 * Draw targets
 * ------------------------------------------------------------------------- */

constexpr uint32_t DRAW_TARGET_FIRST_SIZE = offsetof(KQFontRenderDrawTarget, blend) + sizeof(uint32_t);
constexpr uint32_t DRAW_COLORS_FIRST_SIZE = offsetof(KQFontRenderDrawColors, shadowColor) + sizeof(uint32_t);

/* A pixel format of a draw target: its name, its pixel size, and its
 * writers by blend and by whether every pixel is aligned to its size (null:
 * the blend is not allowed). */
struct TargetFormat {
    const char *pName;
    uint32_t bytesPerPixel;
    const Writer *pStore[2]; /* unaligned, aligned */
    const Writer *pOver[2];
};

constexpr TargetFormat TARGET_FORMATS[] = {
    {"argb8888", 4, {&STORE_ARGB8888, &STORE_ARGB8888_ALIGNED}, {nullptr, nullptr}},
    {"argb2222", 1, {&STORE_ARGB2222, &STORE_ARGB2222}, {nullptr, nullptr}},
    {"rgb565", 2, {nullptr, nullptr}, {&OVER_RGB565, &OVER_RGB565_ALIGNED}},
    {"xrgb8888", 4, {nullptr, nullptr}, {&OVER_XRGB8888, &OVER_XRGB8888}},
    {"argb8888-premultiplied", 4, {nullptr, nullptr}, {&OVER_PREMULTIPLIED8888, &OVER_PREMULTIPLIED8888}},
    {"a8", 1, {&STORE_A8, &STORE_A8}, {&OVER_A8, &OVER_A8}},
};
constexpr uint32_t TARGET_FORMAT_COUNT = sizeof TARGET_FORMATS / sizeof TARGET_FORMATS[0];
const char *const BLEND_NAMES[] = {"store", "over"};

static_assert(KQFontRenderPixelArgb8888 == 0 && KQFontRenderPixelArgb2222 == 1 && KQFontRenderPixelRgb565 == 2 &&
                  KQFontRenderPixelXrgb8888 == 3 && KQFontRenderPixelArgb8888Premultiplied == 4 &&
                  KQFontRenderPixelA8 == 5,
              "TARGET_FORMATS is indexed by pixel format");
static_assert(KQFontRenderBlendStore == 0 && KQFontRenderBlendOver == 1, "BLEND_NAMES is indexed by blend");

/* The canvas and writers of a draw target, or the refusal of one (logged). */
KQStatus openTarget(const KQFontRenderDrawTarget *pTarget, Canvas *pCanvas, const Writer **ppWriter)
{
    KQ_REQUIRE_SIZE(pTarget, DRAW_TARGET_FIRST_SIZE);
    if (pTarget->pixelFormat >= TARGET_FORMAT_COUNT) {
        KQ_LOG("Unknown pixel format %lu\n", (unsigned long)pTarget->pixelFormat);
        return KQStatusInvalidParameter;
    }
    if (pTarget->blend > KQFontRenderBlendOver) {
        KQ_LOG("Unknown blend %lu\n", (unsigned long)pTarget->blend);
        return KQStatusInvalidParameter;
    }
    const TargetFormat &format = TARGET_FORMATS[pTarget->pixelFormat];
    if (uint64_t{pTarget->width} * format.bytesPerPixel > pTarget->strideBytes) {
        KQ_LOG("strideBytes %lu too small for width %lu of pixel format %s\n", (unsigned long)pTarget->strideBytes,
               (unsigned long)pTarget->width, format.pName);
        return KQStatusInvalidParameter;
    }
    const bool aligned = (((uintptr_t)pTarget->pBuffer | pTarget->strideBytes) & (format.bytesPerPixel - 1)) == 0;
    const Writer *pWriter = (pTarget->blend == KQFontRenderBlendStore ? format.pStore : format.pOver)[aligned ? 1 : 0];
    if (pWriter == nullptr) {
        KQ_LOG("Pixel format %s cannot be drawn with blend %s\n", format.pName, BLEND_NAMES[pTarget->blend]);
        return KQStatusInvalidParameter;
    }
    *pCanvas = Canvas{pTarget->pBuffer, pTarget->strideBytes, pTarget->width, pTarget->height};
    *ppWriter = pWriter;
    return KQStatusOk;
}

} // namespace

KQStatus getPixelAddress(const KQFontRenderSurface *pSurface, uint32_t x, uint32_t y, uint8_t **pAddress)
{
    if (x >= pSurface->pitch)
        return KQStatusNotFound;
    if (y >= pSurface->height)
        return KQStatusNotFound;

    /* size_t: on a 64-bit host a surface may exceed 4 GiB, and 32-bit
     * arithmetic would send a pixel far down it to another pixel's bytes.  On
     * the 32-bit target this is the same unsigned 32-bit arithmetic. */
    const size_t pixelIndex = (size_t)y * pSurface->pitch + x;
    *pAddress = pSurface->buffer + pixelIndex * pSurface->bitsPerPixel / 8;
    return KQStatusOk;
}

KQStatus writePixel(const KQFontRenderSurface *pSurface, uint32_t x, uint32_t y, uint32_t color, uint8_t alpha,
                    uint8_t combineAlpha)
{
    uint8_t *pPixel = nullptr;
    if (getPixelAddress(pSurface, x, y, &pPixel) != KQStatusOk) {
        logPixelOutside(x, y, color, alpha);
        return KQStatusError;
    }

    /* The pass's alpha in place of the colour's. */
    const uint32_t passColor = (color & 0x00FFFFFFu) | (uint32_t)alpha << 24;
    if (pSurface->format != KQFontRenderFormatArgb8888) {
        using Writer = StoreArgb2222;
        Writer::store(pPixel, Writer::apply<CONSTANT_ALPHA>(Writer::load(pPixel), 0,
                                                            Writer::prepare(passColor, combineAlpha != 0)));
    } else {
        using Writer = StoreArgb8888<false>;
        Writer::store(pPixel, Writer::apply<CONSTANT_ALPHA>(Writer::load(pPixel), 0,
                                                            Writer::prepare(passColor, combineAlpha != 0)));
    }
    return KQStatusOk;
}

void blitCoverage(const FT_Bitmap *pBitmap, uint32_t x, uint32_t y, const KQFontRenderSurface *pSurface, uint32_t color,
                  uint8_t alpha, uint8_t useConstantAlpha, uint8_t combineAlpha)
{
    /* The passes' three rules go through a canvas; coverage alpha without
     * combining, which no pass uses, writes the same bytes pixel by pixel. */
    Canvas canvas;
    const bool passRule = useConstantAlpha || combineAlpha;
    if (!passRule || !canvasOfSurface(pSurface, &canvas)) {
        blitPixelByPixel(pBitmap, x, y, pSurface, color, alpha, useConstantAlpha, combineAlpha);
        return;
    }
    const unsigned pass = !useConstantAlpha ? FILL : combineAlpha ? SHADOW : OUTLINE;
    const Writer &writer = coreWriter(pSurface);
    drawImage(writer, canvas, pass, pBitmap, x, y, writer.prepare((color & 0x00FFFFFFu) | (uint32_t)alpha << 24, pass));
}

} // namespace kqfr

using namespace kqfr;

KQStatus KQFontRenderDrawBox(KQFontRenderHandle *pHandle, const KQFontRenderSurface *pSurface,
                             const KQFontRenderBox *pBox, uint32_t color)
{
    KQ_REQUIRE(pHandle);
    KQ_REQUIRE(pSurface);
    KQ_REQUIRE(pBox);
    KQStatus status = checkPixelSize(pSurface);
    if (status != KQStatusOk)
        return status;

    /* An empty box writes nothing, however long its other side. */
    if (pBox->width == 0 || pBox->height == 0)
        return KQStatusOk;
    status = fillBox(pSurface, pBox, color, alphaOf(color));
    return status;
}

KQStatus KQFontRenderDrawGlyphChain(KQFontRenderHandle *pHandle, const KQFontRenderSurface *pSurface,
                                    const KQFontRenderPoint *pStartPoint, const KQFontRenderGlyphChain *pGlyphChain,
                                    KQFontRenderBox *pBox)
{
    KQ_REQUIRE(pHandle);
    KQ_REQUIRE(pSurface);
    KQ_REQUIRE(pStartPoint);
    KQ_REQUIRE(pGlyphChain);
    const KQStatus status = checkPixelSize(pSurface);
    if (status != KQStatusOk)
        return status;

    /* Fill pixels take their coverage as alpha; the fill colour's own alpha is not used. */
    const KQFontRenderStyle *pStyle = &pGlyphChain->style;
    const PassColors colors = {{pStyle->shadowColor, pStyle->outlineColor, pStyle->fillColor}};
    const ChainDraw draw = chainDraw(pGlyphChain, pStartPoint, colors);
    Canvas canvas;
    if (canvasOfSurface(pSurface, &canvas))
        drawChain(coreWriter(pSurface), canvas, draw, colors);
    else
        drawChainPixelByPixel(pSurface, draw, colors);

    if (pBox != nullptr) {
        pBox->x = pStartPoint->x;
        pBox->y = pStartPoint->y;
        pBox->width = (uint32_t)pGlyphChain->width;
        pBox->height = (uint32_t)pGlyphChain->height;
    }
    return KQStatusOk;
}

KQStatus KQFontRenderDrawGlyphChainTo(KQFontRenderHandle *pHandle, const KQFontRenderDrawTarget *pTarget,
                                      const KQFontRenderGlyphChain *pChain, const KQFontRenderPoint *pStart,
                                      const KQFontRenderDrawColors *pColors)
{
    KQ_REQUIRE(pHandle);
    KQ_REQUIRE(pTarget);
    KQ_REQUIRE(pTarget->pBuffer);
    KQ_REQUIRE(pChain);
    KQ_REQUIRE(pStart);
    Canvas canvas;
    const Writer *pWriter = nullptr;
    const KQStatus status = openTarget(pTarget, &canvas, &pWriter);
    if (status != KQStatusOk)
        return status;
    if (pColors != nullptr)
        KQ_REQUIRE_SIZE(pColors, DRAW_COLORS_FIRST_SIZE);

    const KQFontRenderStyle *pStyle = &pChain->style;
    const PassColors colors = pColors != nullptr
                                  ? PassColors{{pColors->shadowColor, pColors->outlineColor, pColors->fillColor}}
                                  : PassColors{{pStyle->shadowColor, pStyle->outlineColor, pStyle->fillColor}};
    drawChain(*pWriter, canvas, chainDraw(pChain, pStart, colors), colors);
    return KQStatusOk;
}

KQStatus KQFontRenderDrawBoxTo(KQFontRenderHandle *pHandle, const KQFontRenderDrawTarget *pTarget,
                               const KQFontRenderBox *pBox, uint32_t color)
{
    KQ_REQUIRE(pHandle);
    KQ_REQUIRE(pTarget);
    KQ_REQUIRE(pTarget->pBuffer);
    KQ_REQUIRE(pBox);
    Canvas canvas;
    const Writer *pWriter = nullptr;
    const KQStatus status = openTarget(pTarget, &canvas, &pWriter);
    if (status != KQStatusOk)
        return status;
    if (pBox->width == 0 || pBox->height == 0)
        return KQStatusOk;

    const auto x = (uint32_t)pBox->x;
    const auto y = (uint32_t)pBox->y;
    const BoxFill fill = boxFill(pBox, canvas.width, canvas.height);
    fillRectangle(*pWriter, canvas, x, y, fill.wholeColumns, pBox->height, color);
    if (!fill.fails)
        return KQStatusOk;
    fillRectangle(*pWriter, canvas, x + fill.wholeColumns, y, 1, fill.rowsAbove, color);
    logPixelOutside(x + fill.wholeColumns, y + fill.rowsAbove, color, alphaOf(color));
    return KQStatusError;
}
