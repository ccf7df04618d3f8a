// SPDX-License-Identifier: MIT
/* Rendering: surfaces and draw targets, pixel writing, boxes and glyph chain
 * drawing. */
#include "internal.h"

#include FT_GLYPH_H

#include <wchar.h>

/* The few functions that run once per pixel are inlined in every build
 * type: a call per pixel costs more than the pixel, and -Os inlines none of
 * them on its own.  Only those: each loop over pixels is compiled once per
 * pixel writer, and nothing around it is. */
#define KQ_INLINE_ALWAYS inline __attribute__((always_inline))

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

bool wordAligned(const uint8_t *pAddress) { return ((uintptr_t)pAddress & 3u) == 0; }

/* How a pixel of each size is read and written, as an unsigned word whose
 * low bytes are the pixel's.  (The types are not template arguments: those
 * would lose their attributes.) */
struct BytePixel {
    static constexpr uint32_t BYTES = 1;
    static KQ_INLINE_ALWAYS uint32_t load(const uint8_t *pPixel) { return *pPixel; }
    static KQ_INLINE_ALWAYS void store(uint8_t *pPixel, uint32_t value) { *pPixel = (uint8_t)value; }
};

template <bool ALIGNED>
struct HalfPixel {
    static constexpr uint32_t BYTES = 2;
    static KQ_INLINE_ALWAYS uint32_t load(const uint8_t *pPixel)
    {
        if (ALIGNED)
            return *reinterpret_cast<const AlignedHalf *>(pPixel);
        return *reinterpret_cast<const UnalignedHalf *>(pPixel);
    }
    static KQ_INLINE_ALWAYS void store(uint8_t *pPixel, uint32_t value)
    {
        if (ALIGNED)
            *reinterpret_cast<AlignedHalf *>(pPixel) = (uint16_t)value;
        else
            *reinterpret_cast<UnalignedHalf *>(pPixel) = (uint16_t)value;
    }
};

template <bool ALIGNED>
struct WordPixel {
    static constexpr uint32_t BYTES = 4;
    static KQ_INLINE_ALWAYS uint32_t load(const uint8_t *pPixel)
    {
        if (ALIGNED)
            return *reinterpret_cast<const AlignedWord *>(pPixel);
        return *reinterpret_cast<const UnalignedWord *>(pPixel);
    }
    static KQ_INLINE_ALWAYS void store(uint8_t *pPixel, uint32_t value)
    {
        if (ALIGNED)
            *reinterpret_cast<AlignedWord *>(pPixel) = value;
        else
            *reinterpret_cast<UnalignedWord *>(pPixel) = value;
    }
};

/* ---------------------------------------------------------------------------
 * Inks: what a pass draws with
 * ------------------------------------------------------------------------- */

/* The passes in drawing order, each with its alpha rule for Store: shadow
 * pixels take their colour's alpha combined with the stored one, outline
 * pixels their colour's alpha in its place (so do boxes), fill pixels their
 * coverage, combined.  Over passes all blend alike. */
enum Pass : unsigned { SHADOW = 0, OUTLINE = 1, FILL = 2, PASS_COUNT = 3 };

/* A rectangle of a canvas with the coverage a pass gives it (see Cell). */
struct Cell;
struct Ink;
using CellDraw = void (*)(const Cell *pCell, const Ink *pInk);
using PixelWrite = void (*)(uint8_t *pPixel, uint32_t coverage, const Ink &ink);

/* Store: by the general rule (a mask's shadow and fill, and those of 32-bit
 * pixels at any address) a covered pixel becomes (stored & keep) | color |
 * coverage * factor: the coverage as alpha, factor 0 for a constant alpha
 * in color.  color holds the bits of the format's red, green and blue too,
 * and alphaField the one-byte format's constant alpha field. */
struct StoreInk {
    uint32_t color;
    uint32_t keep;
    uint32_t factor;
    uint32_t alphaField;
};

/* Over: the colour premultiplied, as the channel pairs that the blend
 * multiplies (red and blue, alpha and green), blended over the stored
 * pixel through the coverage; keep is the stored bits that are no colour. */
struct OverInk {
    uint32_t redBlue;
    uint32_t alphaGreen;
    uint32_t keep;
};

/* A pass's colour in the form its pixel writer uses, made once per pass. */
struct Ink {
    union {
        StoreInk store;
        OverInk over;
    };
    uint32_t same; /* what every covered pixel (Store, constant) or fully covered one (Over, opaque) becomes */
    bool constant; /* Store: every covered pixel becomes same, whatever it held */
    bool opaque;   /* Over: the colour's alpha is 255, so a fully covered pixel becomes same */
    /* For drawByPixel: each covered pixel written by pWrite, pixels
     * bytesPerPixel apart; a pixel is hidden where the later pass's coverage
     * is at least hiddenFrom. */
    uint8_t bytesPerPixel;
    uint8_t hiddenFrom;
    CellDraw pDraw;
    PixelWrite pWrite;
};

/* How a Store pass composes a covered pixel.  Combined: the 32-bit format
 * and the mask, whose alpha bytes combine by OR. */
struct Combined {
    static constexpr bool READS = true;
    static KQ_INLINE_ALWAYS uint32_t apply(uint32_t stored, uint32_t coverage, const Ink &ink)
    {
        return (stored & ink.store.keep) | ink.store.color | coverage * ink.store.factor;
    }
};

/* The 32-bit format's shadow and fill, whose every pixel keeps its alpha
 * and ORs the pass's on it: the stored word ORed with the pass's alpha, its
 * red, green and blue then replaced as a bit-field, which MIPS32 does in one
 * instruction (the general rule takes two).  The compilers of both machines
 * lay a little-endian word's bit-fields out from its lowest bit. */
KQ_INLINE_ALWAYS uint32_t withRgbOf(uint32_t word, uint32_t color)
{
    struct Fields {
        uint32_t rgb : 24;
        uint32_t alpha : 8;
    } fields;
    static_assert(sizeof fields == sizeof word, "the fields are the word's");
    __builtin_memcpy(&fields, &word, sizeof word);
    fields.rgb = color;
    __builtin_memcpy(&word, &fields, sizeof word);
    return word;
}

struct ShadowArgb8888 {
    static constexpr bool READS = true;
    static KQ_INLINE_ALWAYS uint32_t apply(uint32_t stored, uint32_t, const Ink &ink)
    {
        return withRgbOf(stored | ink.store.color, ink.store.color);
    }
};

struct FillArgb8888 {
    static constexpr bool READS = true;
    static KQ_INLINE_ALWAYS uint32_t apply(uint32_t stored, uint32_t coverage, const Ink &ink)
    {
        return withRgbOf(stored | coverage << 24, ink.store.color);
    }
};

/* The one-byte format's shadow and fill: the larger two-bit alpha field
 * wins, so that overlapping glyphs never lower the alpha they have built
 * up.  The fields are compared in place, in bits 7..6. */
KQ_INLINE_ALWAYS uint32_t largerField(uint32_t stored, uint32_t field)
{
    const uint32_t kept = stored & 0xC0u;
    return kept > field ? kept : field;
}

struct ShadowArgb2222 {
    static constexpr bool READS = true;
    static KQ_INLINE_ALWAYS uint32_t apply(uint32_t stored, uint32_t, const Ink &ink)
    {
        return largerField(stored, ink.store.alphaField) | ink.store.color;
    }
};

struct FillArgb2222 {
    static constexpr bool READS = true;
    static KQ_INLINE_ALWAYS uint32_t apply(uint32_t stored, uint32_t coverage, const Ink &ink)
    {
        return largerField(stored, coverage & 0xC0u) | ink.store.color;
    }
};

/* Every covered pixel the same. */
struct Same {
    static constexpr bool READS = false;
    static KQ_INLINE_ALWAYS uint32_t apply(uint32_t, uint32_t, const Ink &ink) { return ink.same; }
};

/* Source-over of a solid colour through a coverage mask, with the rounding
 * of pixman's 8-bit arithmetic: x * a / 255 as (t + (t >> 8)) >> 8 with
 * t = x * a + 128, two channels at a time in the bytes 0 and 2 of a word
 * (pairs: no other bits set). */
KQ_INLINE_ALWAYS uint32_t multiplyPairs(uint32_t pairs, uint32_t factor)
{
    uint32_t t = pairs * factor + 0x00800080u;
    t = (t + ((t >> 8) & 0x00FF00FFu)) >> 8;
    return t & 0x00FF00FFu;
}

/* Each byte of a 0xAARRGGBB word times factor / 255. */
KQ_INLINE_ALWAYS uint32_t multiplyChannels(uint32_t channels, uint32_t factor)
{
    return multiplyPairs(channels & 0x00FF00FFu, factor) | multiplyPairs((channels >> 8) & 0x00FF00FFu, factor) << 8;
}

/* 0xAARRGGBB with red, green and blue multiplied by alpha. */
uint32_t premultiply(uint32_t color)
{
    return (color & 0xFF000000u) | (multiplyChannels(color, alphaOf(color)) & 0x00FFFFFFu);
}

/* A 16-bit pixel is read as pixman reads it, 8 bits a channel by repeating
 * its top bits, and written back as its top bits.  Red and blue are kept as
 * a channel pair. */
KQ_INLINE_ALWAYS uint32_t redBlueOfRgb565(uint32_t pixel)
{
    const uint32_t top = (pixel & 0xF800u) << 8 | (pixel & 0x001Fu) << 3;
    return top | ((top >> 5) & 0x00070007u);
}

KQ_INLINE_ALWAYS uint32_t greenOfRgb565(uint32_t pixel)
{
    const uint32_t green = (pixel >> 5) & 0x3Fu;
    return green << 2 | green >> 4;
}

KQ_INLINE_ALWAYS uint32_t rgb565Of(uint32_t redBlue, uint32_t green)
{
    return ((redBlue >> 8) & 0xF800u) | ((green << 3) & 0x07E0u) | ((redBlue >> 3) & 0x001Fu);
}

/* How an Over pass writes a pixel: fully covered by an opaque colour, or
 * blended.  The colour's share through the coverage is added to the pixel
 * times 255 minus the share's alpha.  pixman adds the two with saturation;
 * no channel can overflow here, as each channel of the share is at most its
 * alpha a and the pixel's share at most 255 - a, so a plain add of the
 * pairs gives the same bytes. */
struct OverRgb565 {
    template <class PIXEL>
    static KQ_INLINE_ALWAYS uint32_t full(const uint8_t *, const Ink &ink)
    {
        return ink.same;
    }
    static KQ_INLINE_ALWAYS uint32_t blend(uint32_t stored, uint32_t coverage, const Ink &ink)
    {
        const uint32_t alphaGreen = multiplyPairs(ink.over.alphaGreen, coverage);
        const uint32_t inverse = 255u - (alphaGreen >> 16);
        const uint32_t redBlue =
            multiplyPairs(redBlueOfRgb565(stored), inverse) + multiplyPairs(ink.over.redBlue, coverage);
        const uint32_t green = multiplyPairs(greenOfRgb565(stored), inverse) + (alphaGreen & 0xFFu);
        return rgb565Of(redBlue, green);
    }
};

template <bool KEEPS>
struct Over8888 {
    template <class PIXEL>
    static KQ_INLINE_ALWAYS uint32_t full(const uint8_t *pPixel, const Ink &ink)
    {
        return KEEPS ? (PIXEL::load(pPixel) & ink.over.keep) | ink.same : ink.same;
    }
    static KQ_INLINE_ALWAYS uint32_t blend(uint32_t stored, uint32_t coverage, const Ink &ink)
    {
        const uint32_t alphaGreen = multiplyPairs(ink.over.alphaGreen, coverage);
        const uint32_t inverse = 255u - (alphaGreen >> 16);
        const uint32_t redBlue =
            multiplyPairs(stored & 0x00FF00FFu, inverse) + multiplyPairs(ink.over.redBlue, coverage);
        const uint32_t blended = redBlue | (multiplyPairs((stored >> 8) & 0x00FF00FFu, inverse) + alphaGreen) << 8;
        return KEEPS ? (blended & ~ink.over.keep) | (stored & ink.over.keep) : blended;
    }
};

/* Alpha alone: the colour's alpha times the coverage over the stored one. */
struct OverA8 {
    template <class PIXEL>
    static KQ_INLINE_ALWAYS uint32_t full(const uint8_t *, const Ink &ink)
    {
        return ink.same;
    }
    static KQ_INLINE_ALWAYS uint32_t blend(uint32_t stored, uint32_t coverage, const Ink &ink)
    {
        const uint32_t source = multiplyPairs(ink.over.alphaGreen >> 16, coverage);
        return multiplyPairs(stored, 255u - source) + source;
    }
};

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
 * coverage coverageStride bytes apart (0 for a fixed row).  Where a later
 * pass of the same glyph is known to write over a pixel whatever this pass
 * leaves there, it need not be drawn: over the first hiddenColumns columns
 * of every row (none: 0), the coverage of that pass lies hiddenOffset bytes
 * past this one's.  The Store loops that go four pixels a step skip runs of
 * four such pixels, the Over loops and drawByPixel each one. */
struct Cell {
    uint8_t *pPixel; /* its top-left pixel */
    size_t pixelStride;
    const uint8_t *pCoverage;
    uint32_t coverageStride;
    uint32_t columns;
    uint32_t rows;
    uint32_t hiddenColumns;
    size_t hiddenOffset;
};

/* Four coverage bytes, the first in the lowest byte. */
KQ_INLINE_ALWAYS uint32_t loadFour(const uint8_t *pCoverage)
{
    return *reinterpret_cast<const UnalignedWord *>(pCoverage);
}

KQ_INLINE_ALWAYS bool noneZero(uint32_t four) { return ((four - 0x01010101u) & ~four & 0x80808080u) == 0; }

/* The pixels of a step of the Store loops: four, unrolled, where the build
 * optimises for speed (a Store pixel costs less than a loop around it), one
 * where it optimises for size (1 or 4).  A step of one pixel is not tested
 * against the outline: the test costs what the pixel costs. */
#if defined(__OPTIMIZE_SIZE__)
constexpr uint32_t STORE_STEP = 1;
#else
constexpr uint32_t STORE_STEP = 4;
#endif

/* Whether the outline covers every pixel of a step of four, its coverage
 * there at pHidden. */
KQ_INLINE_ALWAYS bool stepHidden(const uint8_t *pHidden) { return noneZero(loadFour(pHidden)); }

/* A Store pass over a cell: each covered pixel composed by OP, a step of
 * pixels at a time, steps hidden by the glyph's outline skipped.  The loops
 * test at their ends, as -Os would not arrange them itself. */
template <class PIXEL, class OP>
void drawStoreCell(const Cell *pCell, const Ink *pInk)
{
    /* Copies, which the pixel stores cannot alias: they stay in registers. */
    const Cell cell = *pCell;
    const Ink ink = *pInk;
    const uint8_t *pCoverageRow = cell.pCoverage;
    uint8_t *pPixelRow = cell.pPixel;
    const uint32_t hiddenSteps = cell.hiddenColumns / STORE_STEP;
    uint32_t rowsLeft = cell.rows;
    auto apply = [&ink](uint8_t * pPixel, uint32_t coverage) __attribute__((always_inline))
    {
        if (coverage != 0)
            PIXEL::store(pPixel, OP::apply(OP::READS ? PIXEL::load(pPixel) : 0, coverage, ink));
    };
    if constexpr (STORE_STEP == 1) {
        do {
            const uint8_t *pCoverage = pCoverageRow;
            const uint8_t *const pRowEnd = pCoverageRow + cell.columns;
            uint8_t *pPixel = pPixelRow;
            do {
                apply(pPixel, *pCoverage++);
                pPixel += PIXEL::BYTES;
            } while (pCoverage != pRowEnd);
            pCoverageRow += cell.coverageStride;
            pPixelRow += cell.pixelStride;
        } while (--rowsLeft != 0);
        return;
    }
    do {
        const uint8_t *pCoverage = pCoverageRow;
        uint8_t *pPixel = pPixelRow;
        uint32_t steps = cell.columns / STORE_STEP;
        if (steps != 0) {
            uint32_t hiddenLeft = hiddenSteps;
            do {
                if (hiddenLeft == 0 || (hiddenLeft--, !stepHidden(pCoverage + cell.hiddenOffset))) {
                    apply(pPixel, pCoverage[0]);
                    apply(pPixel + PIXEL::BYTES, pCoverage[1]);
                    apply(pPixel + 2 * PIXEL::BYTES, pCoverage[2]);
                    apply(pPixel + 3 * PIXEL::BYTES, pCoverage[3]);
                }
                pCoverage += STORE_STEP;
                pPixel += STORE_STEP * PIXEL::BYTES;
            } while (--steps != 0);
        }
        uint32_t rest = cell.columns % STORE_STEP;
        if (rest != 0) {
            do {
                apply(pPixel, *pCoverage++);
                pPixel += PIXEL::BYTES;
            } while (--rest != 0);
        }
        pCoverageRow += cell.coverageStride;
        pPixelRow += cell.pixelStride;
    } while (--rowsLeft != 0);
}

/* An Over pass over a cell, pixel by pixel: an uncovered pixel is left, a
 * fully covered one of an opaque colour stored, a pixel that the glyph's
 * outline covers fully with an opaque colour left for it, any other
 * blended. */
template <class PIXEL, class BLEND>
void drawOverCell(const Cell *pCell, const Ink *pInk)
{
    const Cell cell = *pCell;
    const Ink ink = *pInk;
    const uint8_t *pCoverageRow = cell.pCoverage;
    uint8_t *pPixelRow = cell.pPixel;
    uint32_t rowsLeft = cell.rows;
    do {
        const uint8_t *pCoverage = pCoverageRow;
        const uint8_t *const pRowEnd = pCoverageRow + cell.columns;
        const uint8_t *const pHiddenEnd = pCoverageRow + cell.hiddenColumns;
        uint8_t *pPixel = pPixelRow;
        do {
            const uint32_t coverage = *pCoverage;
            if (coverage != 0) {
                if (coverage == 0xFF && ink.opaque)
                    PIXEL::store(pPixel, BLEND::template full<PIXEL>(pPixel, ink));
                else if (pCoverage >= pHiddenEnd || pCoverage[cell.hiddenOffset] != 0xFF)
                    PIXEL::store(pPixel, BLEND::blend(PIXEL::load(pPixel), coverage, ink));
            }
            pCoverage++;
            pPixel += PIXEL::BYTES;
        } while (pCoverage != pRowEnd);
        pCoverageRow += cell.coverageStride;
        pPixelRow += cell.pixelStride;
    } while (--rowsLeft != 0);
}

/* Any pass over a cell, pixel by pixel through the ink's pixel writer: the
 * loop of the writers that have none of their own. */
void drawByPixel(const Cell *pCell, const Ink *pInk)
{
    const Cell cell = *pCell;
    const PixelWrite write = pInk->pWrite;
    const uint32_t bytesPerPixel = pInk->bytesPerPixel;
    const uint32_t hiddenFrom = pInk->hiddenFrom;
    const uint8_t *pCoverageRow = cell.pCoverage;
    uint8_t *pPixelRow = cell.pPixel;
    uint32_t rowsLeft = cell.rows;
    do {
        const uint8_t *pCoverage = pCoverageRow;
        const uint8_t *const pRowEnd = pCoverageRow + cell.columns;
        const uint8_t *const pHiddenEnd = pCoverageRow + cell.hiddenColumns;
        uint8_t *pPixel = pPixelRow;
        do {
            const uint32_t coverage = *pCoverage;
            if (coverage != 0 && (pCoverage >= pHiddenEnd || pCoverage[cell.hiddenOffset] < hiddenFrom))
                write(pPixel, coverage, *pInk);
            pCoverage++;
            pPixel += bytesPerPixel;
        } while (pCoverage != pRowEnd);
        pCoverageRow += cell.coverageStride;
        pPixelRow += cell.pixelStride;
    } while (--rowsLeft != 0);
}

/* The pixel writers of drawByPixel. */
template <class PIXEL, class OP>
void storePixel(uint8_t *pPixel, uint32_t coverage, const Ink &ink)
{
    PIXEL::store(pPixel, OP::apply(OP::READS ? PIXEL::load(pPixel) : 0, coverage, ink));
}

template <class PIXEL, class BLEND>
void blendPixel(uint8_t *pPixel, uint32_t coverage, const Ink &ink)
{
    if (coverage == 0xFF && ink.opaque)
        PIXEL::store(pPixel, BLEND::template full<PIXEL>(pPixel, ink));
    else
        PIXEL::store(pPixel, BLEND::blend(PIXEL::load(pPixel), coverage, ink));
}

/* ---------------------------------------------------------------------------
 * Rows of one pixel
 * ------------------------------------------------------------------------- */

/* count pixels of bytesPerPixel (1, 2 or 4) bytes from pFirst, each pixel
 * (its low bytes).  The row is written as the bytes of a repeated word:
 * byte by byte up to the first word boundary, then as whole words. */
void fillRow(uint8_t *pFirst, uint32_t count, uint32_t pixel, uint32_t bytesPerPixel)
{
    size_t bytes = (size_t)count * bytesPerPixel;
    uint32_t pattern = bytesPerPixel == 1 ? pixel * 0x01010101u : bytesPerPixel == 2 ? pixel * 0x00010001u : pixel;
    uint8_t *pByte = pFirst;
    while (bytes != 0 && !wordAligned(pByte)) {
        *pByte++ = (uint8_t)pattern;
        pattern = pattern >> 8 | pattern << 24;
        bytes--;
    }
    size_t words = bytes / 4;
#if defined(__x86_64__) || defined(__i386__)
    /* The C library's word fill is x86's fastest store of a repeated word:
     * for long rows its string instructions write whole cache lines without
     * reading them first.  MIPS32's is a plain loop, slower than the one
     * below. */
    static_assert(sizeof(wchar_t) == sizeof pattern, "wmemset stores one word per wide character");
    (void)wmemset(reinterpret_cast<wchar_t *>(pByte), (wchar_t)pattern, words);
    pByte += words * 4;
#else
    /* The loops test at their ends, as -Os would not arrange them itself. */
    size_t runsOfEight = words / 8;
    if (runsOfEight != 0) {
        do {
            auto *pWords = reinterpret_cast<AlignedWord *>(pByte);
            pWords[0] = pWords[1] = pWords[2] = pWords[3] = pattern;
            pWords[4] = pWords[5] = pWords[6] = pWords[7] = pattern;
            pByte += 32;
        } while (--runsOfEight != 0);
    }
    for (words %= 8; words != 0; words--, pByte += 4)
        *reinterpret_cast<AlignedWord *>(pByte) = pattern;
#endif
    for (bytes %= 4; bytes != 0; bytes--) {
        *pByte++ = (uint8_t)pattern;
        pattern >>= 8;
    }
}

/* ---------------------------------------------------------------------------
 * Pixel writers
 * ------------------------------------------------------------------------- */

/* A pixel format with a blend, as drawing uses it: the pixel size, the
 * inks of its passes, and its loops over cells, chosen by the ink: one for
 * passes whose every covered pixel is the same (Store only), one for the
 * others.  The pixel writers that drawing spends most of its time in have
 * loops of their own; the others go through drawByPixel with a pixel
 * writer for each loop. */
struct Writer {
    uint32_t format; /* KQFontRenderPixel... */
    uint32_t bytesPerPixel;
    bool over;
    CellDraw drawSame;
    CellDraw draw;
    CellDraw drawFill; /* for the fill pass where it has a loop of its own, else null */
    PixelWrite writeSame;
    PixelWrite write;
};

/* A writer with loops of its own, and one whose pixels go through
 * drawByPixel. */
constexpr Writer withLoops(uint32_t format, uint32_t bytesPerPixel, bool over, CellDraw drawSame, CellDraw draw,
                           CellDraw drawFill)
{
    return {format, bytesPerPixel, over, drawSame, draw, drawFill, nullptr, nullptr};
}

constexpr Writer byPixel(uint32_t format, uint32_t bytesPerPixel, bool over, PixelWrite writeSame, PixelWrite write)
{
    return {format, bytesPerPixel, over, drawByPixel, drawByPixel, nullptr, writeSame, write};
}

/* Multi-byte pixels are aligned to their size where every pixel of the
 * buffer is; the core's 32-bit format and 16-bit framebuffers have a writer
 * for each case, the other 32-bit formats one for any address. */
constexpr uint32_t ARGB8888 = KQFontRenderPixelArgb8888;
constexpr uint32_t ARGB2222 = KQFontRenderPixelArgb2222;
constexpr uint32_t RGB565 = KQFontRenderPixelRgb565;
constexpr uint32_t A8 = KQFontRenderPixelA8;
constexpr Writer STORE_ARGB8888 =
    byPixel(ARGB8888, 4, false, storePixel<WordPixel<false>, Same>, storePixel<WordPixel<false>, Combined>);
constexpr Writer STORE_ARGB8888_ALIGNED =
    withLoops(ARGB8888, 4, false, drawStoreCell<WordPixel<true>, Same>, drawStoreCell<WordPixel<true>, ShadowArgb8888>,
              drawStoreCell<WordPixel<true>, FillArgb8888>);
constexpr Writer STORE_ARGB2222 =
    withLoops(ARGB2222, 1, false, drawStoreCell<BytePixel, Same>, drawStoreCell<BytePixel, ShadowArgb2222>,
              drawStoreCell<BytePixel, FillArgb2222>);
constexpr Writer STORE_A8 =
    withLoops(A8, 1, false, drawStoreCell<BytePixel, Same>, drawStoreCell<BytePixel, Combined>, nullptr);
constexpr Writer OVER_RGB565 = byPixel(RGB565, 2, true, nullptr, blendPixel<HalfPixel<false>, OverRgb565>);
constexpr Writer OVER_RGB565_ALIGNED =
    withLoops(RGB565, 2, true, nullptr, drawOverCell<HalfPixel<true>, OverRgb565>, nullptr);
constexpr Writer OVER_XRGB8888 =
    withLoops(KQFontRenderPixelXrgb8888, 4, true, nullptr, drawOverCell<WordPixel<false>, Over8888<true>>, nullptr);
constexpr Writer OVER_PREMULTIPLIED8888 = withLoops(KQFontRenderPixelArgb8888Premultiplied, 4, true, nullptr,
                                                    drawOverCell<WordPixel<false>, Over8888<false>>, nullptr);
constexpr Writer OVER_A8 = withLoops(A8, 1, true, nullptr, drawOverCell<BytePixel, OverA8>, nullptr);

/* The red, green and blue of a colour in the one-byte format. */
uint32_t rgbOfArgb2222(uint32_t color)
{
    return ((color >> 18) & 0x30u) | ((color >> 12) & 0x0Cu) | ((color >> 6) & 0x03u);
}

/* The ink of a pass in color; false where the pass changes no pixel (Over
 * with a colour of alpha 0, whose premultiplied share is 0).  Store pixels
 * are hidden by any coverage of the outline, Over pixels by full coverage
 * of an opaque outline (see outlineHidesShadow). */
__attribute__((noinline)) bool inkOf(const Writer &writer, uint32_t color, unsigned pass, Ink *pInk)
{
    const uint32_t alpha = alphaOf(color);
    pInk->constant = false;
    pInk->opaque = false;
    if (!writer.over) {
        /* The 32-bit format's alpha is its byte 3, a mask's its byte, the
         * one-byte format's its bits 7..6, which are not ORed but compared. */
        const bool fill = pass == FILL;
        const bool combined = pass != OUTLINE;
        const bool twoBits = writer.format == KQFontRenderPixelArgb2222;
        const uint32_t shift = writer.format == KQFontRenderPixelArgb8888 ? 24 : 0;
        const uint32_t rgb = twoBits ? rgbOfArgb2222(color) : shift != 0 ? color & 0x00FFFFFFu : 0;
        const uint32_t alphaMask = (twoBits ? 0xC0u : 0xFFu) << shift;
        const uint32_t alphaBits = fill ? 0 : (alpha << shift) & alphaMask;
        pInk->store =
            StoreInk{twoBits ? rgb : rgb | alphaBits, combined ? alphaMask : 0u, fill ? 1u << shift : 0u, alphaBits};
        pInk->same = rgb | alphaBits;
        pInk->constant = !fill && (!combined || alphaBits == alphaMask);
    } else {
        /* The premultiplied 32-bit format blends all four bytes; XRGB8888's
         * byte 3 is carried through unchanged, as it plays no part in the
         * colour; a mask blends alpha alone. */
        const bool mask = writer.format == KQFontRenderPixelA8;
        const uint32_t premultiplied = premultiply(mask ? color & 0xFF000000u : color);
        const uint32_t keep = writer.format == KQFontRenderPixelXrgb8888 ? 0xFF000000u : 0u;
        pInk->over = OverInk{premultiplied & 0x00FF00FFu, (premultiplied >> 8) & 0x00FF00FFu, keep};
        pInk->same = writer.format == KQFontRenderPixelRgb565 ? rgb565Of(color & 0x00FF00FFu, (color >> 8) & 0xFFu)
                     : mask                                   ? 0xFFu
                                                              : color & ~keep;
        pInk->opaque = alpha == 0xFF;
    }
    pInk->pDraw = pInk->constant                               ? writer.drawSame
                  : pass == FILL && writer.drawFill != nullptr ? writer.drawFill
                                                               : writer.draw;
    pInk->pWrite = pInk->constant ? writer.writeSame : writer.write;
    pInk->bytesPerPixel = (uint8_t)writer.bytesPerPixel;
    pInk->hiddenFrom = writer.over ? 0xFF : 1;
    return !writer.over || alpha != 0;
}

/* The cell of a canvas rectangle, columns x0 to x0 + columns - 1 of rows
 * y0 on, with its coverage, none of it hidden. */
Cell cellAt(const Canvas &canvas, uint32_t x0, uint32_t y0, uint32_t columns, uint32_t rows, uint32_t bytesPerPixel,
            const uint8_t *pCoverage, uint32_t coverageStride)
{
    return Cell{canvas.pFirst + (size_t)y0 * canvas.stride + (size_t)x0 * bytesPerPixel,
                canvas.stride,
                pCoverage,
                coverageStride,
                columns,
                rows,
                0,
                0};
}

/* ---------------------------------------------------------------------------
 * Chains
 * ------------------------------------------------------------------------- */

/* One draw of a chain: where its passes' images land. */
struct ChainDraw {
    const KQFontRenderGlyphChain *pChain;
    uint32_t startX;
    uint32_t startY;
    FT_Glyph const *pImages[PASS_COUNT]; /* null for a pass not drawn */
    uint32_t shift;                      /* of the shadow */
};

/* The colours of the passes. */
struct PassColors {
    uint32_t color[PASS_COUNT];
};

/* Which passes a chain draws, under the core's conditions, with colors. */
ChainDraw chainDraw(const KQFontRenderGlyphChain *pChain, const KQFontRenderPoint *pStart, const PassColors &colors)
{
    const KQFontRenderStyle *pStyle = &pChain->style;
    ChainDraw draw = {pChain, (uint32_t)pStart->x, (uint32_t)pStart->y, {}, 0};

    /* Shadow and outline share the stroke images: the shadow has the outline's shape. */
    if (pStyle->shadowEnable && pStyle->shadowOffset != 0 && alphaOf(colors.color[SHADOW]) != 0 &&
        pChain->strokeEnabled) {
        draw.pImages[SHADOW] = pChain->strokeGlyphs;
        draw.shift = pStyle->shadowOffset < MAX_SHADOW_SHIFT ? pStyle->shadowOffset : MAX_SHADOW_SHIFT;
    }
    if (pStyle->outlineEnable && pStyle->outlineWidth != 0 && pChain->strokeEnabled)
        draw.pImages[OUTLINE] = pChain->strokeGlyphs;
    draw.pImages[FILL] = pChain->fillGlyphs;
    return draw;
}

const char *const PASS_NAMES[PASS_COUNT] = {"Shadow", "Outline", "Fill"};

__attribute__((noinline)) void logNullImage(unsigned pass, uint32_t glyph, uint32_t glyphCount)
{
    KQ_LOG("%sBitmap [%lu/%lu] is NULL!\n", PASS_NAMES[pass], (unsigned long)glyph, (unsigned long)glyphCount);
}

/* Where the top-left pixel of glyph i's image of a pass lands; the unsigned
 * sums wrap where the signed ones would overflow. */
void imageOrigin(const ChainDraw &draw, unsigned pass, uint32_t i, const FT_BitmapGlyphRec *pImage, uint32_t *pX,
                 uint32_t *pY)
{
    const KQFontRenderGlyphPosition &position = draw.pChain->positions[i];
    const uint32_t shift = pass == SHADOW ? draw.shift : 0;
    *pX = draw.startX + (uint32_t)position.x + (uint32_t)pImage->left + shift;
    *pY = draw.startY + (uint32_t)position.y - (uint32_t)pImage->top + shift;
}

const FT_BitmapGlyphRec *imageOf(const ChainDraw &draw, unsigned pass, uint32_t i)
{
    if (draw.pImages[pass] == nullptr)
        return nullptr;
    return reinterpret_cast<const FT_BitmapGlyphRec *>(draw.pImages[pass][i]);
}

/* How many of the positions first to first + count - 1 of an image's
 * length lie before its last shift ones. */
uint32_t beforeLast(uint32_t first, uint32_t count, uint32_t length, uint32_t shift)
{
    if (length <= shift || first >= length - shift)
        return 0;
    return count < length - shift - first ? count : length - shift - first;
}

/* One pass being drawn onto a canvas: its ink, the shift of its images'
 * pixels that the outline may hide (0: none, see drawShadowCell), and the
 * cell of the image being drawn. */
struct PassDraw {
    const Canvas *pCanvas;
    uint32_t bytesPerPixel;
    uint32_t hiddenShift;
    Ink ink;
    Cell cell;
};

/* The pass's cell: the part of an image from its pixel (columns.first,
 * rows.first) on, columns.count x rows.count of it, landing at (x0, y0). */
void setCell(PassDraw *pPass, const FT_Bitmap *pBitmap, uint32_t x0, uint32_t y0, Part columns, Part rows)
{
    const Canvas &canvas = *pPass->pCanvas;
    pPass->cell = Cell{canvas.pFirst + (size_t)y0 * canvas.stride + (size_t)x0 * pPass->bytesPerPixel,
                       canvas.stride,
                       pBitmap->buffer + (size_t)rows.first * pBitmap->width + columns.first,
                       pBitmap->width,
                       columns.count,
                       rows.count,
                       0,
                       0};
}

/* Draws the pass's cell, the part of a shadow image from its pixel
 * (firstColumn, firstRow) on.  A shadow image lies hiddenShift pixels right
 * of and below the glyph's outline image, the same bitmap: its pixel (r, k)
 * is the outline's (r + shift, k + shift), so where both lie in the bitmap
 * the outline's coverage is known.  Those rows are a cell of their own. */
__attribute__((noinline)) void drawShadowCell(PassDraw *pPass, const FT_Bitmap *pBitmap, uint32_t firstColumn,
                                              uint32_t firstRow)
{
    Cell &cell = pPass->cell;
    const uint32_t shift = pPass->hiddenShift;
    const uint32_t rows = cell.rows;
    const uint32_t hiddenRows = beforeLast(firstRow, rows, pBitmap->rows, shift);
    cell.hiddenColumns = beforeLast(firstColumn, cell.columns, pBitmap->width, shift);
    cell.hiddenOffset = (size_t)shift * pBitmap->width + shift;
    if (hiddenRows != 0 && cell.hiddenColumns != 0) {
        cell.rows = hiddenRows;
        pPass->ink.pDraw(&cell, &pPass->ink);
        if (hiddenRows == rows)
            return;
        cell.pPixel += hiddenRows * cell.pixelStride;
        cell.pCoverage += (size_t)hiddenRows * pBitmap->width;
        cell.rows = rows - hiddenRows;
    }
    cell.hiddenColumns = 0;
    pPass->ink.pDraw(&cell, &pPass->ink);
}

/* The parts of an image that does not lie wholly inside the canvas and
 * lands on it.  Kept apart, so that drawing the others needs none of its
 * stack. */
__attribute__((noinline)) void drawClipped(PassDraw *pPass, const FT_Bitmap *pBitmap, uint32_t x, uint32_t y)
{
    Part columns[2];
    Part rows[2];
    const uint32_t columnParts = partsInside(x, pBitmap->width, pPass->pCanvas->width, columns);
    const uint32_t rowParts = partsInside(y, pBitmap->rows, pPass->pCanvas->height, rows);
    for (uint32_t r = 0; r < rowParts; r++) {
        for (uint32_t c = 0; c < columnParts; c++) {
            setCell(pPass, pBitmap, x + columns[c].first, y + rows[r].first, columns[c], rows[r]);
            if (pPass->hiddenShift != 0)
                drawShadowCell(pPass, pBitmap, columns[c].first, rows[r].first);
            else
                pPass->ink.pDraw(&pPass->cell, &pPass->ink);
        }
    }
}

/* One image in one pass: most images lie wholly inside, one cell. */
KQ_INLINE_ALWAYS void drawImage(PassDraw *pPass, const FT_Bitmap *pBitmap, uint32_t x, uint32_t y)
{
    const Canvas &canvas = *pPass->pCanvas;
    if (pBitmap->width == 0 || pBitmap->rows == 0)
        return;
    if (x >= canvas.width || pBitmap->width > canvas.width - x || y >= canvas.height ||
        pBitmap->rows > canvas.height - y) {
        drawClipped(pPass, pBitmap, x, y);
        return;
    }
    setCell(pPass, pBitmap, x, y, Part{0, pBitmap->width}, Part{0, pBitmap->rows});
    if (pPass->hiddenShift != 0)
        drawShadowCell(pPass, pBitmap, 0, 0);
    else
        pPass->ink.pDraw(&pPass->cell, &pPass->ink);
}

/* Whether a pixel that the outline pass draws ends the same whatever the
 * shadow pass left there: Store outlines replace the pixel wherever they
 * cover it; Over outlines where they cover it fully with an opaque colour.
 * Then no shadow pixel under the same glyph's outline is drawn. */
bool outlineHidesShadow(const Writer &writer, const ChainDraw &draw, const PassColors &colors)
{
    if (draw.pImages[SHADOW] == nullptr || draw.pImages[OUTLINE] == nullptr)
        return false;
    return !writer.over || alphaOf(colors.color[OUTLINE]) == 0xFF;
}

/* A chain onto a canvas with a writer: the passes one after the other,
 * each over all glyphs, with the messages of the null images in the order
 * the passes meet them (drawing onto a canvas logs nothing else), also
 * where nothing is drawn. */
void drawChain(const Writer &writer, const Canvas &canvas, const ChainDraw &draw, const PassColors &colors)
{
    const bool empty = canvas.width == 0 || canvas.height == 0;
    PassDraw pass;
    pass.pCanvas = &canvas;
    pass.bytesPerPixel = writer.bytesPerPixel;
    /* Only shadow images have pixels that the outline may hide: the first pass. */
    pass.hiddenShift = outlineHidesShadow(writer, draw, colors) ? draw.shift : 0;
    for (unsigned index = 0; index < PASS_COUNT; index++, pass.hiddenShift = 0) {
        if (draw.pImages[index] == nullptr)
            continue;
        const bool drawn = inkOf(writer, colors.color[index], index, &pass.ink) && !empty;
        for (uint32_t i = 0; i < draw.pChain->glyphCount; i++) {
            const FT_BitmapGlyphRec *pImage = imageOf(draw, index, i);
            if (pImage == nullptr) {
                logNullImage(index, i, draw.pChain->glyphCount);
                continue;
            }
            if (!drawn)
                continue;
            uint32_t x = 0;
            uint32_t y = 0;
            imageOrigin(draw, index, i, pImage, &x, &y);
            drawImage(&pass, &pImage->bitmap, x, y);
        }
    }
}

/* A rectangle wholly inside the canvas in the colour of a box: rows of one
 * pixel where every pixel becomes the same, else cells of full coverage. */
void fillRectangle(const Writer &writer, const Canvas &canvas, uint32_t x, uint32_t y, uint32_t columns, uint32_t rows,
                   uint32_t color)
{
    Ink ink;
    if (columns == 0 || rows == 0 || !inkOf(writer, color, OUTLINE, &ink))
        return;
    if (ink.constant || (ink.opaque && ink.over.keep == 0)) {
        uint8_t *pRow = canvas.pFirst + (size_t)y * canvas.stride + (size_t)x * writer.bytesPerPixel;
        for (uint32_t row = 0; row < rows; row++, pRow += canvas.stride)
            fillRow(pRow, columns, ink.same, writer.bytesPerPixel);
        return;
    }
    for (uint32_t done = 0; done < columns; done += FIXED_ROW_COLUMNS) {
        const Cell cell =
            cellAt(canvas, x + done, y, columns - done < FIXED_ROW_COLUMNS ? columns - done : FIXED_ROW_COLUMNS, rows,
                   writer.bytesPerPixel, FULL_COVERAGE.coverage, 0);
        ink.pDraw(&cell, &ink);
    }
}

/* ---------------------------------------------------------------------------
 * The core's surfaces
 * ------------------------------------------------------------------------- */

uint32_t bytesPerPixelOf(const KQFontRenderSurface *pSurface)
{
    return pSurface->format != KQFontRenderFormatArgb8888 ? 1 : 4;
}

/* The bits a pixel of the surface's format takes.  Fewer bits per pixel
 * would have each pixel written over the next ones, and the last ones past
 * the buffer: such a surface is refused. */
KQStatus checkPixelSize(const KQFontRenderSurface *pSurface)
{
    const uint32_t bits = bytesPerPixelOf(pSurface) * 8;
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
    const uint32_t bytesPerPixel = bytesPerPixelOf(pSurface);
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
    *pCanvas = Canvas{pSurface->buffer, (size_t)pSurface->pitch * bytesPerPixelOf(pSurface), pSurface->width,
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
__attribute__((noinline)) void drawChainPixelByPixel(const KQFontRenderSurface *pSurface, const ChainDraw &draw,
                                                     const PassColors &colors)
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

/* A box on a canvas of width x height pixels, filled row by row where the
 * column order cannot show, and the first pixel outside refused as
 * writePixel refuses it: with its messages and KQStatusError. */
KQStatus fillBoxOnCanvas(const Writer &writer, const Canvas &canvas, const KQFontRenderBox *pBox, uint32_t color)
{
    const auto x = (uint32_t)pBox->x;
    const auto y = (uint32_t)pBox->y;
    const BoxFill fill = boxFill(pBox, canvas.width, canvas.height);
    fillRectangle(writer, canvas, x, y, fill.wholeColumns, pBox->height, color);
    if (!fill.fails)
        return KQStatusOk;
    fillRectangle(writer, canvas, x + fill.wholeColumns, y, 1, fill.rowsAbove, color);
    logPixelOutside(x + fill.wholeColumns, y + fill.rowsAbove, color, alphaOf(color));
    return KQStatusError;
}

/* The box of a surface: a box is bounded by the pitch, not the width; a
 * surface whose pixels may overlap is filled pixel by pixel, in order. */
KQStatus fillBox(const KQFontRenderSurface *pSurface, const KQFontRenderBox *pBox, uint32_t color)
{
    if (!steppable(pSurface))
        return fillBoxPixelByPixel(pSurface, pBox, color, alphaOf(color));
    const Canvas canvas = {pSurface->buffer, (size_t)pSurface->pitch * bytesPerPixelOf(pSurface), pSurface->pitch,
                           pSurface->height};
    return fillBoxOnCanvas(coreWriter(pSurface), canvas, pBox, color);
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

    /* The pass's alpha in place of the colour's, as a constant alpha
     * combined (the shadow's rule) or replacing the stored one (the
     * outline's). */
    const uint32_t passColor = (color & 0x00FFFFFFu) | (uint32_t)alpha << 24;
    const unsigned rule = combineAlpha != 0 ? SHADOW : OUTLINE;
    Ink ink;
    if (pSurface->format != KQFontRenderFormatArgb8888) {
        (void)inkOf(STORE_ARGB2222, passColor, rule, &ink);
        BytePixel::store(pPixel, ink.constant ? ink.same : ShadowArgb2222::apply(BytePixel::load(pPixel), 0, ink));
    } else {
        (void)inkOf(STORE_ARGB8888, passColor, rule, &ink);
        WordPixel<false>::store(pPixel, ink.constant ? ink.same
                                                     : ShadowArgb8888::apply(WordPixel<false>::load(pPixel), 0, ink));
    }
    return KQStatusOk;
}

void blitCoverage(const FT_Bitmap *pBitmap, uint32_t x, uint32_t y, const KQFontRenderSurface *pSurface, uint32_t color,
                  uint8_t alpha, uint8_t useConstantAlpha, uint8_t combineAlpha)
{
    /* The passes' three rules go through a canvas, clipped as drawing clips
     * an image; coverage alpha without combining, which no pass uses, writes
     * the same bytes pixel by pixel. */
    Canvas canvas;
    const bool passRule = useConstantAlpha || combineAlpha;
    if (!passRule || !canvasOfSurface(pSurface, &canvas)) {
        blitPixelByPixel(pBitmap, x, y, pSurface, color, alpha, useConstantAlpha, combineAlpha);
        return;
    }
    const unsigned rule = !useConstantAlpha ? FILL : combineAlpha ? SHADOW : OUTLINE;
    const Writer &writer = coreWriter(pSurface);
    PassDraw pass;
    pass.pCanvas = &canvas;
    pass.bytesPerPixel = writer.bytesPerPixel;
    pass.hiddenShift = 0;
    (void)inkOf(writer, (color & 0x00FFFFFFu) | (uint32_t)alpha << 24, rule, &pass.ink);
    drawClipped(&pass, pBitmap, x, y);
}

} // namespace kqfr

using namespace kqfr;

KQStatus KQFontRenderDrawBox(KQFontRenderHandle *pHandle, const KQFontRenderSurface *pSurface,
                             const KQFontRenderBox *pBox, uint32_t color)
{
    KQ_REQUIRE(pHandle);
    KQ_REQUIRE(pSurface);
    KQ_REQUIRE(pBox);
    const KQStatus status = checkPixelSize(pSurface);
    if (status != KQStatusOk)
        return status;

    /* An empty box writes nothing, however long its other side. */
    if (pBox->width == 0 || pBox->height == 0)
        return KQStatusOk;
    return fillBox(pSurface, pBox, color);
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
    return fillBoxOnCanvas(*pWriter, canvas, pBox, color);
}
