// SPDX-License-Identifier: MIT
/*
 * Operations that only their own file calls, declared for the tests that
 * call them directly.  The defining files include this header too, so that
 * a declaration never drifts from its definition.  Nothing here crosses
 * between the library's files: what does is in internal.h.
 */
#ifndef KQFONTRENDER_TESTING_H
#define KQFONTRENDER_TESTING_H

#include "internal.h"
#include "placement.h"

namespace kqfr {

/* Font registry (font_registry.cpp): table entries of the handle. */
KQStatus addSlot(KQFontRenderHandle *pHandle, const KQFontRenderSlot *pSlot, int32_t *pSlotID);
KQStatus clearSlot(KQFontRenderHandle *pHandle, KQFontRenderSlot *pSlot);
KQStatus addFont(KQFontRenderHandle *pHandle, const KQFontRenderFontInfo *pFont, int32_t *pFontIndex);
KQStatus releaseFont(KQFontRenderHandle *pHandle, KQFontRenderFontInfo *pFont);

/* Glyph images (glyph_images.cpp): makes the bitmap of a bitmap glyph an
 * 8-bit coverage bitmap with rows `width` bytes apart and levels 0 to 255,
 * converting in place what is not; a nonzero FreeType error (the glyph
 * unchanged) for a bitmap without coverage (colour, sub-pixel, none), one
 * whose rows are shorter than their pixels, or a conversion that fails. */
FT_Error storeAsCoverage(FT_Glyph glyph);

/* Text layout (text_layout.cpp).  The placement loop's progressPercent is
 * in placement.h, included above. */

/* The core's layout: pChars laid out into pGlyphChain (supplied and not
 * tested by the caller) with the style's family and no fit. */
KQStatus assembleGlyphChain(KQFontRenderHandle *pHandle, const char *pChars, uint32_t length, KQFontRenderStyle *pStyle,
                            KQFontRenderGlyphChain *pGlyphChain, uint32_t *pCharsConsumed);

} // namespace kqfr

#endif /* KQFONTRENDER_TESTING_H */
