// SPDX-License-Identifier: MIT
/*
 * kqfit: the instructions of fitting a line to a width, counted in a region
 * (callgrind with --collect-atstart=no on the desktop, the kqinsn markers
 * under qemu on the target):
 *
 *   kqfit one-layout|prefixes [CHARACTERS]
 *
 * The line is CHARACTERS (default 40) characters of UI text in DejaVu Sans
 * at 16 pixels, the width half the line's.  one-layout asks
 * KQFontRenderLayOutLine for the fit, measuring only; prefixes measures
 * longer and longer prefixes with KQFontRenderComputeCharsSize until one no
 * longer fits, the way a host finds the fit with the core functions alone.
 * Both print the fit they found, which must agree.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "corpus.h"
#include "count_region.h"
#include "kqfontrender.h"

using namespace kqbench;

namespace {

constexpr const char *kText = "The quick brown fox jumps over the lazy dog while five boxing wizards jump quickly";

uint32_t fitByOneLayout(KQFontRenderHandle *pHandle, const std::string &line, int32_t maxWidth)
{
    KQFontRenderStyle style = lineStyle(Look::Fill, 16);
    const KQFontRenderLineRequest request = {sizeof request,
                                             KQFontRenderFontByName,
                                             line.data(),
                                             uint32_t(line.size()),
                                             &style,
                                             maxWidth,
                                             0,
                                             KQFontRenderShapeNone,
                                             KQFontRenderDirectionAuto,
                                             nullptr,
                                             nullptr};
    KQFontRenderLineResult result;
    std::memset(&result, 0, sizeof result);
    result.structSize = sizeof result;
    if (KQFontRenderLayOutLine(pHandle, &request, &result, nullptr) != KQStatusOk)
        fail("cannot lay out the line");
    return result.fitBytes;
}

uint32_t fitByPrefixes(KQFontRenderHandle *pHandle, const std::string &line, int32_t maxWidth)
{
    uint32_t fit = 0;
    for (uint32_t bytes = 1; bytes <= line.size(); bytes++) {
        KQFontRenderStyle style = lineStyle(Look::Fill, 16);
        int32_t width = 0;
        int32_t height = 0;
        if (KQFontRenderComputeCharsSize(pHandle, line.data(), bytes, &style, &width, &height) != KQStatusOk)
            fail("cannot measure a prefix");
        if (width > maxWidth)
            break;
        fit = bytes;
    }
    return fit;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string way = argc > 1 ? argv[1] : "";
    const size_t characters = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 40;
    if ((way != "one-layout" && way != "prefixes") || characters == 0 || characters > std::strlen(kText)) {
        std::fprintf(stderr, "usage: kqfit one-layout|prefixes [CHARACTERS up to %zu]\n", std::strlen(kText));
        return 2;
    }
    const std::string line(kText, characters);

    KQFontRenderProfile profile;
    KQFontRenderHandle *pHandle = nullptr;
    int32_t slotId = -1;
    const std::vector<uint8_t> &font = fontBytes();
    if (KQFontRenderInitProfile(&profile) != KQStatusOk || KQFontRenderOpen(&profile, &pHandle) != KQStatusOk ||
        KQFontRenderOpenFontSlot(pHandle, font.data(), uint32_t(font.size()), &slotId) != KQStatusOk)
        fail("cannot open the font");
    KQFontRenderStyle style = lineStyle(Look::Fill, 16);
    int32_t width = 0;
    int32_t height = 0;
    if (KQFontRenderComputeCharsSize(pHandle, line.data(), uint32_t(line.size()), &style, &width, &height) !=
        KQStatusOk)
        fail("cannot measure the line");
    const int32_t maxWidth = width / 2;

    /* Once uncounted, so that the face's size and glyph tables are set up. */
    const auto fit = way == "one-layout" ? fitByOneLayout : fitByPrefixes;
    fit(pHandle, line, maxWidth);
    beginCountedRegion();
    const uint32_t fitBytes = fit(pHandle, line, maxWidth);
    endCountedRegion();

    std::printf("%s: %zu characters, width %d, max width %d, fit %u bytes\n", way.c_str(), characters, int(width),
                int(maxWidth), unsigned(fitBytes));
    KQFontRenderCloseFontSlot(pHandle, slotId);
    KQFontRenderClose(pHandle);
    return 0;
}
