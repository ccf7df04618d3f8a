// SPDX-License-Identifier: MIT
/*
 * Face closing: what the handle keeps of a face beside the registry (the
 * glyph cache's entries, the shaping module's font), let go when the
 * registry closes the face.  The registry calls this one hook and knows
 * neither the cache nor shaping.
 */
#include "internal.h"
#include "shaping.h"

namespace kqfr {

void closingFace(KQFontRenderHandle *pHandle, const KQFontRenderFontInfo *pFont)
{
    releaseShapingFont(&pHandle->shapingFonts[pFont - pHandle->fonts]);
    if (pFont->face != nullptr)
        dropFaceEntries(&pHandle->cache, pFont->face);
}

} // namespace kqfr
