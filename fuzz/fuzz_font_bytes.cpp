// SPDX-License-Identifier: MIT
/*
 * Fuzzes font files: the input is opened as a font slot, every query runs over
 * the tables, a short string is laid out and drawn in every family found, and
 * the slot and handle are closed.  The first input byte chooses whether a
 * valid font is loaded first, so that tables with entries in use are exercised.
 * A bitmap font is laid out at its first strike's size too, the only size of
 * those it draws at that a fuzzed file can name.  The second input bit opens
 * the file in place instead, with one face or every face as the next bits
 * say; every entry's metrics are read and a fitted line is measured and cut
 * with its index.
 */
#include "fuzz_support.h"

#include <ft2build.h>
#include FT_FREETYPE_H

namespace {

std::vector<uint8_t> gValidFont;

void exerciseFamily(KQFontRenderHandle *pHandle, const char *pFamily, uint32_t size)
{
    static const char kText[] = "Ag\xC3\xA9 W";
    KQFontRenderStyle style;
    std::memset(&style, 0, sizeof style);
    style.encoding = KQFontRenderEncodingUtf8;
    style.fontName = pFamily;
    style.size = size;
    style.fillColor = 0xFF102030;
    style.outlineEnable = 1;
    style.outlineWidth = 1;
    style.outlineColor = 0xFFFFFFFF;
    style.shadowEnable = 1;
    style.shadowOffset = 2;
    style.shadowColor = 0x80000000;
    style.kerning = 1;

    int32_t width = 0, height = 0;
    KQFontRenderGlyphChain *pChain = nullptr;
    const KQStatus status = kqfuzz::checkStatus(
        KQFontRenderCreateGlyphChain(pHandle, kText, sizeof kText - 1, &style, &width, &height, &pChain, nullptr));
    kqfuzz::checkStatus(KQFontRenderComputeCharsSize(pHandle, kText, sizeof kText - 1, &style, &width, &height));
    if (status != KQStatusOk && status != KQStatusNotFound)
        return;

    for (uint32_t format : {0u, 1u}) {
        kqfuzz::GuardedSurface target(40, 24, 40, format);
        const KQFontRenderPoint start = {2, 18};
        KQFontRenderBox box;
        kqfuzz::checkStatus(KQFontRenderDrawGlyphChain(pHandle, &target.surface, &start, pChain, &box));
        target.checkGuards();
    }
    kqfuzz::checkStatus(KQFontRenderDestroyGlyphChain(pHandle, pChain));
}

/* The additions on font entry index at size. */
void exerciseEntry(KQFontRenderHandle *pHandle, uint32_t index, uint32_t size)
{
    static const char kText[] = "AVa W\xC3\xA9g";
    KQFontRenderFontMetrics metrics;
    std::memset(&metrics, 0, sizeof metrics);
    metrics.structSize = sizeof metrics;
    kqfuzz::checkStatus(KQFontRenderGetFontMetrics(pHandle, index, size, &metrics));

    KQFontRenderStyle style;
    std::memset(&style, 0, sizeof style);
    style.encoding = KQFontRenderEncodingUtf8;
    style.size = size;
    style.outlineEnable = 1;
    style.outlineWidth = 1;
    style.kerning = 1;
    for (uint32_t flags : {0u, uint32_t{KQFontRenderLineCutAtMaxWidth}}) {
        const KQFontRenderLineRequest request = {sizeof request,
                                                 index,
                                                 kText,
                                                 sizeof kText - 1,
                                                 &style,
                                                 20,
                                                 flags,
                                                 KQFontRenderShapeNone,
                                                 KQFontRenderDirectionAuto,
                                                 nullptr,
                                                 nullptr};
        KQFontRenderLineResult result;
        std::memset(&result, 0, sizeof result);
        result.structSize = sizeof result;
        KQFontRenderGlyphChain *pChain = nullptr;
        const KQStatus status =
            kqfuzz::checkStatus(KQFontRenderLayOutLine(pHandle, &request, &result, flags != 0 ? &pChain : nullptr));
        if ((status == KQStatusOk || status == KQStatusNotFound) && result.fitBytes > request.length)
            std::abort();
        if (pChain != nullptr)
            kqfuzz::checkStatus(KQFontRenderDestroyGlyphChain(pHandle, pChain));
    }
}

void exerciseQueries(KQFontRenderHandle *pHandle)
{
    KQFontRenderFontInfo fonts[MAX_FONTS];
    for (int32_t slotId = -1; slotId <= MAX_FONT_SLOTS; slotId++) {
        uint32_t count = 0;
        if (kqfuzz::checkStatus(KQFontRenderGetSlotIDFontCount(pHandle, slotId, &count)) != KQStatusOk)
            continue;
        if (count > MAX_FONTS)
            std::abort();
        kqfuzz::checkStatus(KQFontRenderGetSlotIDFontInfo(pHandle, slotId, fonts));
    }
    for (uint32_t index = 0; index <= MAX_FONTS; index++) {
        KQFontRenderFontInfo font;
        if (kqfuzz::checkStatus(KQFontRenderGetFontInfo(pHandle, index, &font)) != KQStatusOk ||
            font.familyName == nullptr)
            continue;
        exerciseFamily(pHandle, font.familyName, 14);
        exerciseEntry(pHandle, index, 14);
        if ((font.face->face_flags & FT_FACE_FLAG_SCALABLE) == 0 && font.face->num_fixed_sizes > 0) {
            const auto strike = static_cast<uint32_t>(font.face->available_sizes[0].y_ppem >> 6);
            exerciseFamily(pHandle, font.familyName, strike);
            exerciseEntry(pHandle, index, strike);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    KQHostSetLogEnabled(0);
    gValidFont = kqfuzz::readFont("DejaVuSansMono.ttf");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t size)
{
    if (size == 0 || size > (1u << 20))
        return 0;
    const uint32_t blocksBefore = KQHostLiveBlocks();

    KQFontRenderProfile profile;
    KQFontRenderInitProfile(&profile);
    KQFontRenderHandle *pHandle = nullptr;
    if (KQFontRenderOpen(&profile, &pHandle) != KQStatusOk)
        std::abort();

    if (pData[0] & 1) {
        int32_t validSlot = -1;
        if (KQFontRenderOpenFontSlot(pHandle, gValidFont.data(), static_cast<uint32_t>(gValidFont.size()),
                                     &validSlot) != KQStatusOk)
            std::abort();
    }

    /* The library must not depend on the caller's buffer after the call,
     * unless it was opened in place. */
    std::vector<uint8_t> fontBytes(pData + 1, pData + size);
    const bool inPlace = (pData[0] & 2) != 0;
    const int32_t faceIndex = static_cast<int32_t>((pData[0] >> 2) & 3) - 1;
    int32_t slotId = -1;
    const KQStatus opened = kqfuzz::checkStatus(
        inPlace
            ? KQFontRenderOpenFontSlotEx(pHandle, fontBytes.data(), static_cast<uint32_t>(fontBytes.size()), faceIndex,
                                         KQFontRenderSlotInPlace, &slotId)
            : KQFontRenderOpenFontSlot(pHandle, fontBytes.data(), static_cast<uint32_t>(fontBytes.size()), &slotId));
    if (!inPlace) {
        std::fill(fontBytes.begin(), fontBytes.end(), 0xEE);
        fontBytes.clear();
        fontBytes.shrink_to_fit();
    }

    exerciseQueries(pHandle);
    if (opened == KQStatusOk && KQFontRenderCloseFontSlot(pHandle, slotId) != KQStatusOk)
        std::abort();

    KQFontRenderClose(pHandle);
    kqfuzz::checkNoLeak(blocksBefore);
    return 0;
}
