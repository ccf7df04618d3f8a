/* Rendering: surfaces, pixel writing, boxes and glyph chain drawing. */
#include "internal.h"

#include FT_GLYPH_H

namespace kqfr {

namespace {

constexpr uint32_t MAX_SHADOW_SHIFT = 10;

uint8_t alphaOf(uint32_t color) { return (uint8_t)(color >> 24); }

/* The larger two-bit alpha field wins, so that overlapping glyphs never lower
 * the alpha they have built up.  The fields are compared in place, in bits 7..6. */
void storeArgb2222(uint8_t *pPixel, uint32_t pixel, uint8_t combineAlpha)
{
    uint8_t alphaField = (uint8_t)((pixel >> 24) & 0xC0u);
    const uint8_t storedField = (uint8_t)(*pPixel & 0xC0u);
    if (combineAlpha && storedField > alphaField)
        alphaField = storedField;
    *pPixel = (uint8_t)(alphaField | ((pixel >> 18) & 0x30u) | ((pixel >> 12) & 0x0Cu) | ((pixel >> 6) & 0x03u));
}

/* Byte by byte: a 32-bit surface need not be aligned to four bytes. */
void storeArgb8888(uint8_t *pPixel, uint32_t pixel, uint8_t combineAlpha)
{
    uint8_t alpha = (uint8_t)(pixel >> 24);
    if (combineAlpha)
        alpha |= pPixel[3];
    pPixel[0] = (uint8_t)pixel;
    pPixel[1] = (uint8_t)(pixel >> 8);
    pPixel[2] = (uint8_t)(pixel >> 16);
    pPixel[3] = alpha;
}

/* One of the three passes over a chain's glyphs. */
struct DrawPass {
    const char *pName; /* names the pass in the message for a null image */
    FT_Glyph const *pImages;
    uint32_t shift;
    uint32_t color;
    uint8_t alpha;
    uint8_t useConstantAlpha;
    uint8_t combineAlpha;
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
        const uint32_t x = (uint32_t)pStartPoint->x + (uint32_t)pGlyphChain->positions[i].x +
                           (uint32_t)pImage->left + pPass->shift;
        const uint32_t y = (uint32_t)pStartPoint->y + (uint32_t)pGlyphChain->positions[i].y -
                           (uint32_t)pImage->top + pPass->shift;
        blitCoverage(&pImage->bitmap, x, y, pSurface, pPass->color, pPass->alpha, pPass->useConstantAlpha,
                     pPass->combineAlpha);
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

KQStatus writePixel(const KQFontRenderSurface *pSurface, uint32_t x, uint32_t y, uint32_t color,
                    uint8_t alpha, uint8_t combineAlpha)
{
    uint8_t *pPixel = nullptr;
    if (getPixelAddress(pSurface, x, y, &pPixel) != KQStatusOk) {
        KQ_LOG("Couldn't find pixel\n");
        KQ_LOG("Wanted: [%ld, %ld], Color 0x%lx, Pixel 0x%lx, Alpha 0x%lx\n", (long)(int32_t)x,
               (long)(int32_t)y, (unsigned long)color, 0ul, (unsigned long)alpha);
        return KQStatusError;
    }

    const uint32_t pixel = (color & 0x00FFFFFFu) | ((uint32_t)alpha << 24);
    if (pSurface->format != KQFontRenderFormatArgb8888)
        storeArgb2222(pPixel, pixel, combineAlpha);
    else
        storeArgb8888(pPixel, pixel, combineAlpha);
    return KQStatusOk;
}

void blitCoverage(const FT_Bitmap *pBitmap, uint32_t x, uint32_t y, const KQFontRenderSurface *pSurface,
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
            (void)writePixel(pSurface, targetX, targetY, color, useConstantAlpha ? alpha : coverage,
                             combineAlpha);
        }
    }
}

} // namespace kqfr

using namespace kqfr;

KQStatus KQFontRenderDrawBox(KQFontRenderHandle *pHandle, const KQFontRenderSurface *pSurface,
                             const KQFontRenderBox *pBox, uint32_t color)
{
    KQ_REQUIRE(pHandle);
    KQ_REQUIRE(pSurface);
    KQ_REQUIRE(pBox);

    const uint8_t alpha = alphaOf(color);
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

KQStatus KQFontRenderDrawGlyphChain(KQFontRenderHandle *pHandle, const KQFontRenderSurface *pSurface,
                                    const KQFontRenderPoint *pStartPoint,
                                    const KQFontRenderGlyphChain *pGlyphChain, KQFontRenderBox *pBox)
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
                                 pStyle->shadowColor, alphaOf(pStyle->shadowColor), 1, 1};
        drawPass(pSurface, pStartPoint, pGlyphChain, &shadow);
    }

    if (pStyle->outlineEnable && pStyle->outlineWidth != 0 && pGlyphChain->strokeEnabled) {
        const DrawPass outline = {"Outline", pGlyphChain->strokeGlyphs, 0,
                                  pStyle->outlineColor, alphaOf(pStyle->outlineColor), 1, 0};
        drawPass(pSurface, pStartPoint, pGlyphChain, &outline);
    }

    /* Fill pixels take their coverage as alpha; the fill colour's own alpha is not used. */
    const DrawPass fill = {"Fill", pGlyphChain->fillGlyphs, 0, pStyle->fillColor, 0, 0, 1};
    drawPass(pSurface, pStartPoint, pGlyphChain, &fill);

    if (pBox != nullptr) {
        pBox->x = pStartPoint->x;
        pBox->y = pStartPoint->y;
        pBox->width = (uint32_t)pGlyphChain->width;
        pBox->height = (uint32_t)pGlyphChain->height;
    }
    return KQStatusOk;
}
