// SPDX-License-Identifier: MIT
/* Profile and handle lifecycle, and what the library was built with. */
#include "internal.h"

namespace {

/* The build options this library was compiled with, as feature bits. */
#if KQ_WITH_SHAPING
constexpr uint32_t SHAPING_FEATURE = KQFontRenderFeatureShaping;
#else
constexpr uint32_t SHAPING_FEATURE = 0;
#endif
#if KQ_WITH_LINE_BREAKING
constexpr uint32_t LINE_BREAKING_FEATURE = KQFontRenderFeatureLineBreaking;
#else
constexpr uint32_t LINE_BREAKING_FEATURE = 0;
#endif
constexpr uint32_t BUILD_FEATURES = SHAPING_FEATURE | LINE_BREAKING_FEATURE;

/* The generated header that the build installs must say what the library
 * was compiled with: both come from one configure. */
static_assert(KQFONTRENDER_BUILD_FEATURES == BUILD_FEATURES,
              "kqfontrender_config.h and the library's build options disagree");

} // namespace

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
        KQFree(pHandle);
        return KQStatusError;
    }

    *ppHandle = pHandle;
    return KQStatusOk;
}

KQStatus KQFontRenderClose(KQFontRenderHandle *pHandle)
{
    KQ_REQUIRE(pHandle);

    if (pHandle->slotCount != 0) {
        KQ_LOG("There are still %ld slots in use, release them\n", (long)pHandle->slotCount);
        for (int32_t slotId = 0; slotId < MAX_FONT_SLOTS; slotId++) {
            if (pHandle->slots[slotId].buffer != nullptr)
                (void)KQFontRenderCloseFontSlot(pHandle, slotId);
        }
    }

    kqfr::emptyCache(&pHandle->cache);
    FT_Done_FreeType(pHandle->library);
    KQFree(pHandle);
    return KQStatusOk;
}

uint32_t KQFontRenderGetBuildFeatures(void) { return BUILD_FEATURES; }
