// SPDX-License-Identifier: MIT
/* Profile and handle lifecycle, and what the library was built with. */
#include "internal.h"
#include "shaping.h"

KQStatus KQFontRenderInitProfile(KQFontRenderProfile *pProfile)
{
    KQ_REQUIRE(pProfile);

    pProfile->version = PROFILE_VERSION;
    pProfile->reserved = 4;
    return KQStatusOk;
}

KQStatus KQFontRenderOpen(const KQFontRenderProfile *pProfile, KQFontRenderHandle **ppHandle)
{
    KQ_REQUIRE(pProfile);
    KQ_REQUIRE(ppHandle);

    if (pProfile->version != PROFILE_VERSION) {
        KQ_LOG("Invalid Profile version 0x%lx\n", (unsigned long)pProfile->version);
        return KQStatusError;
    }

    auto *pHandle = static_cast<KQFontRenderHandle *>(KQMalloc(sizeof(KQFontRenderHandle)));
    if (pHandle == nullptr) {
        KQ_LOG("Not enough memory\n");
        return KQStatusOutOfMemory;
    }
    KQMemset(pHandle, 0, sizeof(KQFontRenderHandle));
    KQMemcpy(&pHandle->profile, pProfile, sizeof(KQFontRenderProfile));

    if (FT_Init_FreeType(&pHandle->library) != 0) {
        KQ_LOG("Cannot initialise FreeType\n");
        goto Fail;
    }

    *ppHandle = pHandle;
    return KQStatusOk;

Fail:
    KQFree(pHandle);
    return KQStatusError;
}

KQStatus KQFontRenderClose(KQFontRenderHandle *pHandle)
{
    KQ_REQUIRE(pHandle);

    if (pHandle->slotCount != 0) {
        KQ_LOG("There are still %ld slots in use, release them\n", (long)pHandle->slotCount);
        for (int32_t slotId = 0; slotId < MAX_FONT_SLOTS; slotId++) {
            // A free slot is all zero, so its buffer is null. Closing a slot releases its fonts
            // before freeing the file copy their faces read.
            if (pHandle->slots[slotId].buffer != nullptr)
                (void)KQFontRenderCloseFontSlot(pHandle, slotId);
        }
    }

    // Must precede FT_Done_FreeType, which destroys remaining faces with their size objects;
    // dropping a cached size still reads its face.
    kqfr::emptyCache(&pHandle->cache);
    FT_Done_FreeType(pHandle->library);
    KQFree(pHandle);
    return KQStatusOk;
}

/* The shaping and line breaking modules, or their stand-ins, each say
 * whether they do their job, and check the generated header where they are
 * compiled. */
uint32_t KQFontRenderGetBuildFeatures(void) { return kqfr::shapingFeature() | kqfr::lineBreakingFeature(); }
