// SPDX-License-Identifier: MIT
/* Rendering: surfaces, pixel writing, boxes and glyph chain drawing. */
#include "internal.h"

#include FT_GLYPH_H

#include <wchar.h>

/* The few functions that run once per pixel are inlined in every build
 * type: a call per pixel costs more than the pixel, and -Os inlines none of
 * them on its own. */
#define KQ_INLINE_ALWAYS inline __attribute__((always_inline))

namespace kqfr {

namespace {

constexpr uint32_t MAX_SHADOW_SHIFT = 10;

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "a 32-bit pixel is stored as one word whose lowest byte is blue");

uint8_t alphaOf(uint32_t color) { return (uint8_t)(color >> 24); }

/* A 32-bit pixel is read and written as one word.  At an address that is a
 * multiple of four that is one load or store.  The caller's buffer need not
 * be aligned, though, and elsewhere the word goes through a type of
 * alignment 1, which the compiler splits where the processor needs it (into
 * a left and right pair on MIPS32).  Both types may alias the buffer's
 * bytes, whatever the caller stores there. */
typedef uint32_t AlignedWord __attribute__((may_alias));
typedef uint32_t UnalignedWord __attribute__((may_alias, aligned(1)));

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

/* The pixel writer of each format: the one place where a pixel of that
 * format is composed from the red, green and blue of color and the given
 * alpha, combined with the stored alpha when asked.  pPixel is an address
 * that getPixelAddress gave, or one reached from such an address by whole
 * pixels and rows (see steppable). */

/* The larger two-bit alpha field wins, so that overlapping glyphs never lower
 * the alpha they have built up.  The fields are compared in place, in bits
 * 7..6. */
KQ_INLINE_ALWAYS void storeArgb2222(uint8_t *pPixel, uint32_t color, uint8_t alpha, bool combineAlpha)
{
    uint32_t alphaField = alpha & 0xC0u;
    if (combineAlpha) {
        const uint32_t storedField = *pPixel & 0xC0u;
        alphaField = storedField > alphaField ? storedField : alphaField;
    }
    *pPixel = (uint8_t)(alphaField | ((color >> 18) & 0x30u) | ((color >> 12) & 0x0Cu) | ((color >> 6) & 0x03u));
}

template <bool ALIGNED>
KQ_INLINE_ALWAYS void storeArgb8888(uint8_t *pPixel, uint32_t color, uint8_t alpha, bool combineAlpha)
{
    uint32_t pixel = (color & 0x00FFFFFFu) | ((uint32_t)alpha << 24);
    if (combineAlpha)
        pixel |= loadWord<ALIGNED>(pPixel) & 0xFF000000u;
    storeWord<ALIGNED>(pPixel, pixel);
}

/* A row of count pixels of one colour and alpha, as storing each would
 * write it.  Every pixel of the row is the same byte, or the same word. */
void fillArgb2222(uint8_t *pFirstPixel, uint32_t count, uint32_t color, uint8_t alpha)
{
    uint8_t pixel = 0;
    storeArgb2222(&pixel, color, alpha, false);
    __builtin_memset(pFirstPixel, pixel, count);
}

void fillArgb8888(uint8_t *pFirstPixel, uint32_t count, uint32_t color, uint8_t alpha)
{
    uint32_t pixel = 0;
    storeArgb8888<true>(reinterpret_cast<uint8_t *>(&pixel), color, alpha, false);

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

/* What the loops over many pixels need to know of a format.  The blits take
 * it as a template argument, so that the writer is inlined into their loops;
 * box fills call its row fill once per row.  The 32-bit format has a record
 * for each kind of address: its pixels are all aligned to four bytes, or none
 * is, as the buffer is (its row fill tells them apart itself). */
struct PixelFormat {
    uint32_t bytesPerPixel;
    void (*store)(uint8_t *pPixel, uint32_t color, uint8_t alpha, bool combineAlpha);
    void (*fill)(uint8_t *pFirstPixel, uint32_t count, uint32_t color, uint8_t alpha);
};
constexpr PixelFormat ARGB2222 = {1, storeArgb2222, fillArgb2222};
constexpr PixelFormat ARGB8888 = {4, storeArgb8888<false>, fillArgb8888};
constexpr PixelFormat ARGB8888_ALIGNED = {4, storeArgb8888<true>, fillArgb8888};

/* Whether pixels may be reached by stepping from the address that
 * getPixelAddress gives for another one: a whole pixel to the right, a whole
 * row of pitch pixels down.  That holds when the surface's pixel size is its
 * format's, so pixels do not overlap, and no pixel lies so far down the
 * buffer that the address arithmetic wraps.  Other surfaces are written pixel
 * by pixel through writePixel. */
bool steppable(const KQFontRenderSurface *pSurface, uint32_t bytesPerPixel)
{
    if (pSurface->bitsPerPixel != bytesPerPixel * 8)
        return false;
    return uint64_t{pSurface->pitch} * pSurface->height <= SIZE_MAX / (size_t{bytesPerPixel} * 8);
}

/* How many positions origin, origin + 1, ... (wrapping around at 2^32), at
 * most length of them, lie in [0, bound) before the first one that does not. */
uint32_t leadingInside(uint32_t origin, uint32_t length, uint32_t bound)
{
    if (origin >= bound)
        return 0;
    return length < bound - origin ? length : bound - origin;
}

/* Positions first to first + count - 1 of a run. */
struct Part {
    uint32_t first;
    uint32_t count;
};

/* The part of a run of length positions starting at origin that lies in
 * [0, bound).  Coordinates wrap around at 2^32, so a run starting left of 0
 * comes back in at 0.  A run that lies inside both where it starts and after
 * it wraps (one longer than 2^32 - bound) is not a single part: false. */
bool partInside(uint32_t origin, uint32_t length, uint32_t bound, Part *pPart)
{
    const uint32_t first = 0u - origin; /* 2^32 - origin: the positions before the wrap, unless origin is 0 */
    if (origin == 0 || length <= first) {
        *pPart = Part{0, leadingInside(origin, length, bound)};
        return true;
    }
    if (origin < bound)
        return false;
    const uint32_t rest = length - first;
    *pPart = Part{first, rest < bound ? rest : bound};
    return true;
}

/* The part of one coverage bitmap that lands inside a surface. */
struct ClippedBitmap {
    const uint8_t *pFirstCoverage; /* coverage byte of the part's top-left pixel */
    uint32_t coverageStride;       /* bytes from one bitmap row to the next */
    uint8_t *pFirstPixel;          /* the surface pixel it lands on */
    size_t pixelStride;            /* bytes from one surface row to the next */
    uint32_t columns;
    uint32_t rows;
};

/* The part is not empty.  The loops test at their ends, as -Os would not
 * arrange them itself. */
template <const PixelFormat &FORMAT, bool CONSTANT_ALPHA, bool COMBINE_ALPHA>
void blitClipped(const ClippedBitmap *pPart, uint32_t color, uint8_t alpha)
{
    /* A copy, which the pixel stores cannot alias: its fields stay in registers. */
    const ClippedBitmap part = *pPart;
    const uint8_t *pCoverageRow = part.pFirstCoverage;
    uint8_t *pPixelRow = part.pFirstPixel;
    uint32_t rowsLeft = part.rows;

    do {
        const uint8_t *pCoverage = pCoverageRow;
        const uint8_t *const pRowEnd = pCoverageRow + part.columns;
        uint8_t *pPixel = pPixelRow;
        do {
            const uint8_t coverage = *pCoverage++;
            if (coverage != 0)
                FORMAT.store(pPixel, color, CONSTANT_ALPHA ? alpha : coverage, COMBINE_ALPHA);
            pPixel += FORMAT.bytesPerPixel;
        } while (pCoverage != pRowEnd);
        pCoverageRow += part.coverageStride;
        pPixelRow += part.pixelStride;
    } while (--rowsLeft != 0);
}

using BlitClipped = void (*)(const ClippedBitmap *, uint32_t, uint8_t);

/* The stepping blits of a format, by constant alpha, then alpha combining.
 * The passes of drawing use three of the four; the fourth, coverage alpha
 * without combining, goes pixel by pixel, which writes the same bytes. */
using SteppingBlits = BlitClipped[2][2];
template <const PixelFormat &FORMAT>
constexpr SteppingBlits STEPPING_BLITS = {{nullptr, blitClipped<FORMAT, false, true>},
                                          {blitClipped<FORMAT, true, false>, blitClipped<FORMAT, true, true>}};

/* How the bitmaps of one pass, or one bitmap, reach a surface: the pass's
 * colour and alpha, and the stepping blit for them and the surface, chosen
 * once (null where the bitmaps are written pixel by pixel). */
struct Blit {
    BlitClipped stepping;
    uint32_t bytesPerPixel;
    uint32_t color;
    uint8_t alpha;
    uint8_t useConstantAlpha;
    uint8_t combineAlpha;
};

/* Where the blit steps from pixel to pixel, every 32-bit pixel lies a
 * multiple of four bytes past the buffer's start. */
Blit makeBlit(const KQFontRenderSurface *pSurface, uint32_t color, uint8_t alpha, uint8_t useConstantAlpha,
              uint8_t combineAlpha)
{
    const bool wide = pSurface->format == KQFontRenderFormatArgb8888;
    Blit blit = {nullptr, wide ? 4u : 1u, color, alpha, useConstantAlpha, combineAlpha};
    if (steppable(pSurface, blit.bytesPerPixel)) {
        const SteppingBlits &blits = !wide                           ? STEPPING_BLITS<ARGB2222>
                                     : wordAligned(pSurface->buffer) ? STEPPING_BLITS<ARGB8888_ALIGNED>
                                                                     : STEPPING_BLITS<ARGB8888>;
        blit.stepping = blits[useConstantAlpha != 0][combineAlpha != 0];
    }
    return blit;
}

/* Clips the bitmap to the surface's width and height once; an empty part
 * when none of it lies inside.  False when the part inside is not one
 * rectangle of pixels that getPixelAddress finds: columns at or past a pitch
 * smaller than the width (each refused with its messages), or a bitmap so
 * wide or tall that it wraps back into the surface.  The part ends inside
 * the width, so its column sums do not wrap. */
bool clipBitmap(const FT_Bitmap *pBitmap, uint32_t x, uint32_t y, const KQFontRenderSurface *pSurface,
                uint32_t bytesPerPixel, ClippedBitmap *pPart)
{
    Part columns;
    Part rows;
    if (!partInside(x, pBitmap->width, pSurface->width, &columns) ||
        !partInside(y, pBitmap->rows, pSurface->height, &rows))
        return false;

    *pPart = ClippedBitmap{};
    if (columns.count == 0 || rows.count == 0)
        return true;
    if (x + columns.first + columns.count > pSurface->pitch)
        return false;

    pPart->pFirstCoverage = pBitmap->buffer + (size_t)rows.first * pBitmap->width + columns.first;
    pPart->coverageStride = pBitmap->width;
    (void)getPixelAddress(pSurface, x + columns.first, y + rows.first, &pPart->pFirstPixel);
    pPart->pixelStride = (size_t)pSurface->pitch * bytesPerPixel;
    pPart->columns = columns.count;
    pPart->rows = rows.count;
    return true;
}

/* Every pixel of the bitmap in turn, each tested against the surface's width
 * and height and handed to writePixel: the blit for surfaces and bitmaps
 * that stepping cannot serve. */
void blitPixelByPixel(const FT_Bitmap *pBitmap, uint32_t x, uint32_t y, const KQFontRenderSurface *pSurface,
                      const Blit *pBlit)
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
            const uint8_t alpha = pBlit->useConstantAlpha ? pBlit->alpha : coverage;
            (void)writePixel(pSurface, targetX, targetY, pBlit->color, alpha, pBlit->combineAlpha);
        }
    }
}

/* Clipping each bitmap once and stepping along its rows writes the pixels
 * that testing each pixel would; where it would not, each pixel is tested. */
void blitBitmap(const FT_Bitmap *pBitmap, uint32_t x, uint32_t y, const KQFontRenderSurface *pSurface,
                const Blit *pBlit)
{
    ClippedBitmap part;
    if (pBlit->stepping == nullptr || !clipBitmap(pBitmap, x, y, pSurface, pBlit->bytesPerPixel, &part)) {
        blitPixelByPixel(pBitmap, x, y, pSurface, pBlit);
        return;
    }
    if (part.columns != 0)
        pBlit->stepping(&part, pBlit->color, pBlit->alpha);
}

/* Fills a rectangle that lies wholly inside a steppable surface, row by row. */
void fillInside(const KQFontRenderSurface *pSurface, const PixelFormat *pFormat, uint32_t x, uint32_t y,
                uint32_t columns, uint32_t rows, uint32_t color, uint8_t alpha)
{
    if (columns == 0 || rows == 0)
        return;
    uint8_t *pFirstPixel = nullptr;
    (void)getPixelAddress(pSurface, x, y, &pFirstPixel);
    const size_t pixelStride = (size_t)pSurface->pitch * pFormat->bytesPerPixel;

    for (uint32_t row = 0; row < rows; row++)
        pFormat->fill(pFirstPixel + row * pixelStride, columns, color, alpha);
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

/* Fills the box as if column by column, each column from top to bottom, up
 * to the first pixel outside the surface.  Only the pixels written before
 * that one show the order, and as every column has the same rows inside,
 * they are the whole columns left of its column and the top of its own:
 * those are filled row by row, and then the failing pixel goes to
 * writePixel, which refuses it with its messages and status. */
KQStatus fillBox(const KQFontRenderSurface *pSurface, const PixelFormat *pFormat, const KQFontRenderBox *pBox,
                 uint32_t color, uint8_t alpha)
{
    if (!steppable(pSurface, pFormat->bytesPerPixel))
        return fillBoxPixelByPixel(pSurface, pBox, color, alpha);

    const auto x = (uint32_t)pBox->x;
    const auto y = (uint32_t)pBox->y;
    const uint32_t columnsInside = leadingInside(x, pBox->width, pSurface->pitch);
    const uint32_t rowsInside = leadingInside(y, pBox->height, pSurface->height);

    const uint32_t wholeColumns = rowsInside == pBox->height ? columnsInside : 0;
    fillInside(pSurface, pFormat, x, y, wholeColumns, pBox->height, color, alpha);
    if (wholeColumns == pBox->width)
        return KQStatusOk;

    const uint32_t failingX = x + wholeColumns;
    const uint32_t rowsAbove = wholeColumns < columnsInside ? rowsInside : 0;
    fillInside(pSurface, pFormat, failingX, y, 1, rowsAbove, color, alpha);
    return writePixel(pSurface, failingX, y + rowsAbove, color, alpha, 0);
}

/* One of the three passes over a chain's glyphs. */
struct DrawPass {
    const char *pName; /* names the pass in the message for a null image */
    FT_Glyph const *pImages;
    uint32_t shift;
    Blit blit;
};

void drawPass(const KQFontRenderSurface *pSurface, const KQFontRenderPoint *pStartPoint,
              const KQFontRenderGlyphChain *pGlyphChain, const DrawPass *pPass)
{
    for (uint32_t i = 0; i < pGlyphChain->glyphCount; i++) {
        if (pPass->pImages[i] == nullptr) {
            KQ_LOG("%sBitmap [%lu/%lu] is NULL!\n", pPass->pName, (unsigned long)i,
                   (unsigned long)pGlyphChain->glyphCount);
            continue;
        }
        const auto *pImage = reinterpret_cast<const FT_BitmapGlyphRec *>(pPass->pImages[i]);

        /* Unsigned sums wrap where the signed ones would overflow. */
        const uint32_t x =
            (uint32_t)pStartPoint->x + (uint32_t)pGlyphChain->positions[i].x + (uint32_t)pImage->left + pPass->shift;
        const uint32_t y =
            (uint32_t)pStartPoint->y + (uint32_t)pGlyphChain->positions[i].y - (uint32_t)pImage->top + pPass->shift;
        blitBitmap(&pImage->bitmap, x, y, pSurface, &pPass->blit);
    }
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
        KQ_LOG("Couldn't find pixel\n");
        KQ_LOG("Wanted: [%ld, %ld], Color 0x%lx, Pixel 0x%lx, Alpha 0x%lx\n", (long)(int32_t)x, (long)(int32_t)y,
               (unsigned long)color, 0ul, (unsigned long)alpha);
        return KQStatusError;
    }

    if (pSurface->format != KQFontRenderFormatArgb8888)
        storeArgb2222(pPixel, color, alpha, combineAlpha != 0);
    else
        storeArgb8888<false>(pPixel, color, alpha, combineAlpha != 0);
    return KQStatusOk;
}

void blitCoverage(const FT_Bitmap *pBitmap, uint32_t x, uint32_t y, const KQFontRenderSurface *pSurface, uint32_t color,
                  uint8_t alpha, uint8_t useConstantAlpha, uint8_t combineAlpha)
{
    const Blit blit = makeBlit(pSurface, color, alpha, useConstantAlpha, combineAlpha);
    blitBitmap(pBitmap, x, y, pSurface, &blit);
}

} // namespace kqfr

using namespace kqfr;

KQStatus KQFontRenderDrawBox(KQFontRenderHandle *pHandle, const KQFontRenderSurface *pSurface,
                             const KQFontRenderBox *pBox, uint32_t color)
{
    KQ_REQUIRE(pHandle);
    KQ_REQUIRE(pSurface);
    KQ_REQUIRE(pBox);

    /* An empty box writes nothing, however long its other side. */
    if (pBox->width == 0 || pBox->height == 0)
        return KQStatusOk;

    const PixelFormat *pFormat = pSurface->format != KQFontRenderFormatArgb8888 ? &ARGB2222 : &ARGB8888;
    return fillBox(pSurface, pFormat, pBox, color, alphaOf(color));
}

KQStatus KQFontRenderDrawGlyphChain(KQFontRenderHandle *pHandle, const KQFontRenderSurface *pSurface,
                                    const KQFontRenderPoint *pStartPoint, const KQFontRenderGlyphChain *pGlyphChain,
                                    KQFontRenderBox *pBox)
{
    KQ_REQUIRE(pHandle);
    KQ_REQUIRE(pSurface);
    KQ_REQUIRE(pStartPoint);
    KQ_REQUIRE(pGlyphChain);

    const KQFontRenderStyle *pStyle = &pGlyphChain->style;

    /* Shadow and outline share the stroke images: the shadow has the outline's shape. */
    if (pStyle->shadowEnable && pStyle->shadowOffset != 0 && alphaOf(pStyle->shadowColor) != 0 &&
        pGlyphChain->strokeEnabled) {
        const uint32_t shift = pStyle->shadowOffset < MAX_SHADOW_SHIFT ? pStyle->shadowOffset : MAX_SHADOW_SHIFT;
        const DrawPass shadow = {"Shadow", pGlyphChain->strokeGlyphs, shift,
                                 makeBlit(pSurface, pStyle->shadowColor, alphaOf(pStyle->shadowColor), 1, 1)};
        drawPass(pSurface, pStartPoint, pGlyphChain, &shadow);
    }

    if (pStyle->outlineEnable && pStyle->outlineWidth != 0 && pGlyphChain->strokeEnabled) {
        const DrawPass outline = {"Outline", pGlyphChain->strokeGlyphs, 0,
                                  makeBlit(pSurface, pStyle->outlineColor, alphaOf(pStyle->outlineColor), 1, 0)};
        drawPass(pSurface, pStartPoint, pGlyphChain, &outline);
    }

    /* Fill pixels take their coverage as alpha; the fill colour's own alpha is not used. */
    const DrawPass fill = {"Fill", pGlyphChain->fillGlyphs, 0, makeBlit(pSurface, pStyle->fillColor, 0, 0, 1)};
    drawPass(pSurface, pStartPoint, pGlyphChain, &fill);

    if (pBox != nullptr) {
        pBox->x = pStartPoint->x;
        pBox->y = pStartPoint->y;
        pBox->width = (uint32_t)pGlyphChain->width;
        pBox->height = (uint32_t)pGlyphChain->height;
    }
    return KQStatusOk;
}
