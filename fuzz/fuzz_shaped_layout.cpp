// SPDX-License-Identifier: MIT
/*
 * Fuzzes shaped lines (a build with KQ_WITH_SHAPING): the input gives the
 * font (Latin, Arabic, Devanagari, Hebrew and icon fonts, a bitmap and a
 * Type 1 font), size, direction,
 * language, a feature list, kerning, outline, a maximum width and the cut,
 * and the rest is the UTF-8 text.  Each line is measured, then laid out
 * (both must agree); its chain is drawn into a surface between guard bytes
 * and released; nothing may stay allocated.
 */
#include "fuzz_support.h"

namespace {

const char *const kFontFiles[] = {
    KQ_FONT_DIR "/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf",
    "/usr/share/fonts/truetype/lohit-devanagari/Lohit-Devanagari.ttf",
    "/usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
    "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf",
    "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf",
    "/usr/share/fonts/truetype/freefont/FreeSerif.ttf",
    /* Fonts HarfBuzz reads without OpenType tables: a bitmap strike of 13 px
     * (other sizes fail to set) and a Type 1 font. */
    KQ_FORMAT_DIR "/blocks.pcf",
    KQ_FORMAT_DIR "/sans-type1.pfb",
};
constexpr uint32_t kFontCount = sizeof kFontFiles / sizeof kFontFiles[0];
std::vector<uint8_t> gFonts[kFontCount];

const char *const kLanguages[] = {nullptr, "en", "ar", "hi", "he", "tr", "x-invalid-tag", ""};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    KQHostSetLogEnabled(0);
    for (uint32_t i = 0; i < kFontCount; i++)
        gFonts[i] = kqfuzz::readFile(kFontFiles[i]);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t size)
{
    kqfuzz::Reader in{pData, size};
    const uint32_t blocksBefore = KQHostLiveBlocks();

    const uint8_t flags = in.byte();
    const std::vector<uint8_t> &font = gFonts[flags % kFontCount];
    KQFontRenderStyle style;
    std::memset(&style, 0, sizeof style);
    style.encoding = KQFontRenderEncodingUtf8;
    style.fontName = "unused";
    style.size = 1 + in.byte() % 64;
    style.fillColor = 0xFFFFFFFF;
    style.kerning = (flags & 8) ? 1 : 0;
    style.outlineEnable = (flags & 16) ? 1 : 0;
    style.outlineWidth = 1;
    style.outlineColor = 0xFF000000;

    KQFontRenderLineRequest request;
    std::memset(&request, 0, sizeof request);
    request.structSize = sizeof request;
    request.fontIndex = 0;
    request.shaping = KQFontRenderShapeText;
    request.direction = (flags >> 5) % 3;
    request.flags = (flags & 128) ? KQFontRenderLineCutAtMaxWidth : 0;
    request.maxWidth = static_cast<int8_t>(in.byte()) * 4;
    request.pLanguage = kLanguages[in.byte() % (sizeof kLanguages / sizeof kLanguages[0])];
    const size_t featureBytes = in.byte() % 24;
    std::string features;
    for (size_t i = 0; i < featureBytes && in.size != 0; i++) {
        const uint8_t c = in.byte();
        features.push_back(c == 0 ? ',' : static_cast<char>(c));
    }
    request.pFeatures = features.empty() ? nullptr : features.c_str();

    KQFontRenderProfile profile;
    KQFontRenderInitProfile(&profile);
    KQFontRenderHandle *pHandle = nullptr;
    int32_t slotId = -1;
    if (KQFontRenderOpen(&profile, &pHandle) != KQStatusOk ||
        KQFontRenderOpenFontSlot(pHandle, font.data(), static_cast<uint32_t>(font.size()), &slotId) != KQStatusOk)
        std::abort();

    /* The text sits at the end of its own allocation so that any read past
     * its length is caught. */
    std::vector<char> text(in.pData, in.pData + in.size);
    const auto length = static_cast<uint32_t>(text.size());
    static const char kEmpty[1] = {0};

    request.pChars = length != 0 ? text.data() : kEmpty;
    request.length = length;
    request.pStyle = &style;
    KQFontRenderLineResult result;
    std::memset(&result, 0, sizeof result);
    result.structSize = sizeof result;
    KQFontRenderGlyphChain *pChain = nullptr;
    /* Measured only, then laid out: both give the same result. */
    const KQStatus measured = kqfuzz::checkStatus(KQFontRenderLayOutLine(pHandle, &request, &result, nullptr));
    const KQFontRenderLineResult measuredResult = result;
    const KQStatus status = kqfuzz::checkStatus(KQFontRenderLayOutLine(pHandle, &request, &result, &pChain));
    if (measured != status)
        std::abort();
    if (status == KQStatusOk || status == KQStatusNotFound) {
        if (std::memcmp(&measuredResult, &result, sizeof result) != 0)
            std::abort();
        if (result.charsConsumed > length || result.fitBytes > result.charsConsumed ||
            pChain->glyphCount >= MAX_GLYPHS_PER_LINE || result.glyphCount != pChain->glyphCount)
            std::abort();
        if (request.maxWidth > 0 && result.fitWidth > request.maxWidth)
            std::abort();
        kqfuzz::GuardedSurface target(64, 32, 64, flags & 4 ? 1 : 0);
        const KQFontRenderPoint start = {2, 4};
        kqfuzz::checkStatus(KQFontRenderDrawGlyphChain(pHandle, &target.surface, &start, pChain, nullptr));
        target.checkGuards();
        kqfuzz::checkStatus(KQFontRenderDestroyGlyphChain(pHandle, pChain));
    }

    KQFontRenderClose(pHandle);
    kqfuzz::checkNoLeak(blocksBefore);
    return 0;
}
