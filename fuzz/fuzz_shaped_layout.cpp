// SPDX-License-Identifier: MIT
/*
 * Fuzzes shaped lines (a build with KQ_WITH_SHAPING): the input gives the
 * font (Latin, Arabic, Devanagari, Hebrew and icon fonts), size, direction,
 * language, a feature list, kerning, outline, a maximum width and the cut,
 * and the rest is the UTF-8 text.  Each chain is drawn into a surface
 * between guard bytes, then released; nothing may stay allocated.
 */
#include "fuzz_support.h"
#include "shaping.h"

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
};
constexpr uint32_t kFontCount = sizeof kFontFiles / sizeof kFontFiles[0];
std::vector<uint8_t> gFonts[kFontCount];

const char *const kLanguages[] = {nullptr, "en", "ar", "hi", "he", "tr", "x-invalid-tag", ""};

/* Reads fields off the front of the input; past its end every field is 0. */
struct Reader {
    const uint8_t *pData;
    size_t size;
    uint8_t byte()
    {
        if (size == 0)
            return 0;
        size--;
        return *pData++;
    }
};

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
    Reader in{pData, size};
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

    kqfr::ShapedRequest request{};
    request.direction = static_cast<kqfr::ShapeDirection>((flags >> 5) % 3);
    request.cutAtMaxWidth = (flags & 128) != 0;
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

    auto *pChain = static_cast<KQFontRenderGlyphChain *>(KQMalloc(sizeof(KQFontRenderGlyphChain)));
    kqfr::ShapedOutcome outcome{};
    uint32_t consumed = 0;
    const KQStatus status =
        kqfuzz::checkStatus(kqfr::assembleShapedChain(pHandle, &pHandle->fonts[0], length != 0 ? text.data() : kEmpty,
                                                      length, &style, &request, pChain, &outcome, &consumed));
    if (status == KQStatusOk || status == KQStatusNotFound) {
        if (consumed > length || outcome.fitBytes > consumed || pChain->glyphCount >= MAX_GLYPHS_PER_LINE)
            std::abort();
        if (request.maxWidth > 0 && outcome.fitWidth > request.maxWidth)
            std::abort();
        kqfuzz::GuardedSurface target(64, 32, 64, flags & 4 ? 1 : 0);
        const KQFontRenderPoint start = {2, 4};
        kqfuzz::checkStatus(KQFontRenderDrawGlyphChain(pHandle, &target.surface, &start, pChain, nullptr));
        target.checkGuards();
        kqfuzz::checkStatus(KQFontRenderDestroyGlyphChain(pHandle, pChain));
    } else {
        KQFree(pChain);
    }

    KQFontRenderClose(pHandle);
    kqfuzz::checkNoLeak(blocksBefore);
    return 0;
}
