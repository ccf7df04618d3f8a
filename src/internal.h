// SPDX-License-Identifier: MIT
/*
 * Internal records and operations shared by the library's modules.  Nothing
 * here is exported: the shared object shows only the KQFontRender functions.
 */
#ifndef KQFONTRENDER_INTERNAL_H
#define KQFONTRENDER_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H

#include "kqfontrender.h"
#include "kqplatform.h"

/* Every message names the library, not the source file, and the line of the call. */
#define KQ_LOG(...) KQDBGLOG_implementation(1, "kqfontrender", __LINE__, __VA_ARGS__)

/* The argument check of every operation: a null required pointer is logged with
 * its parameter name and the operation returns at once, having changed nothing. */
#define KQ_REQUIRE(pointer)                                \
    do {                                                   \
        if ((pointer) == nullptr) {                        \
            KQ_LOG("got NULL pointer for %s\n", #pointer); \
            return KQStatusInvalidParameter;               \
        }                                                  \
    } while (0)

/* One loaded font file. */
struct KQFontRenderSlot {
    uint8_t inUse;
    uint32_t fontCount; /* faces registered when the slot was opened */
    uint8_t *buffer;    /* the library's copy of the file; owned by the slot */
    uint32_t size;
};

/* The library instance.  Allocated and zero-filled by KQFontRenderOpen, freed
 * by KQFontRenderClose; it owns the FreeType instance and both tables. */
struct KQFontRenderHandle {
    KQFontRenderProfile profile;
    FT_Library library;
    int32_t slotCount; /* slot entries in use */
    KQFontRenderSlot slots[MAX_FONT_SLOTS];
    int32_t fontCount; /* font entries in use */
    KQFontRenderFontInfo fonts[MAX_FONTS];
};

namespace kqfr {

/* Font registry: table entries of the handle. */
KQStatus addSlot(KQFontRenderHandle *pHandle, const KQFontRenderSlot *pSlot, int32_t *pSlotID);
KQStatus clearSlot(KQFontRenderHandle *pHandle, KQFontRenderSlot *pSlot);
KQStatus addFont(KQFontRenderHandle *pHandle, const KQFontRenderFontInfo *pFont, int32_t *pFontIndex);
KQStatus releaseFont(KQFontRenderHandle *pHandle, KQFontRenderFontInfo *pFont);

/* The first font entry in use whose family name is pName; *ppFont is null
 * and the result KQStatusNotFound when there is none. */
KQStatus findFontByName(KQFontRenderHandle *pHandle, const char *pName, KQFontRenderFontInfo **ppFont);

/* Text layout. */

/* readPosition * 100 / length, truncated: the share of the string read, in
 * per cent, for a length that is not 0 and a read position up to it. */
uint32_t progressPercent(uint32_t readPosition, uint32_t length);

/* Size of the UTF-8 sequence that firstByte announces, 1 to 4. */
uint32_t getUTF8Size(uint8_t firstByte);

/* Decodes one sequence of at most budget bytes into *pCode: the bytes used
 * (1 to 6), -1 for an undecodable sequence, 0 for a budget of 0. */
int32_t decodeUTF8(const uint8_t *pChars, uint32_t *pCode, uint32_t budget);

/* Makes the bitmap of a bitmap glyph an 8-bit coverage bitmap with rows
 * `width` bytes apart and levels 0 to 255, converting in place what is not;
 * a nonzero FreeType error (the glyph unchanged) for a bitmap without
 * coverage (colour, sub-pixel, none), one whose rows are shorter than their
 * pixels, or a conversion that fails. */
FT_Error storeAsCoverage(FT_Glyph glyph);

/* Lays pChars out into pGlyphChain (supplied and not tested by the caller). */
KQStatus assembleGlyphChain(KQFontRenderHandle *pHandle, const char *pChars, uint32_t length, KQFontRenderStyle *pStyle,
                            KQFontRenderGlyphChain *pGlyphChain, uint32_t *pCharsConsumed);

/* Rendering.  The surface has been tested for null by the exported caller. */

/* The first byte of pixel (x, y), or KQStatusNotFound when it lies outside. */
KQStatus getPixelAddress(const KQFontRenderSurface *pSurface, uint32_t x, uint32_t y, uint8_t **pAddress);

/* Stores one pixel: colour's red, green and blue with the given alpha. */
KQStatus writePixel(const KQFontRenderSurface *pSurface, uint32_t x, uint32_t y, uint32_t color, uint8_t alpha,
                    uint8_t combineAlpha);

/* Draws one coverage bitmap with its top-left pixel at (x, y). */
void blitCoverage(const FT_Bitmap *pBitmap, uint32_t x, uint32_t y, const KQFontRenderSurface *pSurface, uint32_t color,
                  uint8_t alpha, uint8_t useConstantAlpha, uint8_t combineAlpha);

} // namespace kqfr

#endif /* KQFONTRENDER_INTERNAL_H */
