// SPDX-License-Identifier: MIT
/*
 * Fuzzes strings and styles against valid fonts: the input gives the
 * encoding, size, outline, shadow, kerning, start point and two small surfaces
 * (width, height, pitch and format, width larger than pitch included), and
 * with flag bit 5 a font of another format (outline and bitmap fonts, drawn
 * at their strike size unless the size byte's top bit is set), with flag
 * bit 6 a draw target (pixel format and blend, unknown ones included, width,
 * height, row padding and alignment) and colours given at draw time; the
 * rest is the string.  Each surface and target is drawn into between guard
 * bytes, a target's row padding included, which are checked after every
 * call.
 */
#include "fuzz_support.h"

namespace {

/* A font to lay strings out in.  Bitmap fonts draw only at their strike size. */
struct Font {
    const char *pFile; /* under the format fixtures; null for the bundled DejaVu Sans */
    const char *pFamily;
    uint32_t strikeSize; /* 0 for an outline font */
    std::vector<uint8_t> bytes;
};

Font gFonts[] = {
    {nullptr, "DejaVu Sans", 0, {}},          {"sans-cff.otf", "DejaVu Sans", 0, {}},
    {"sans-type1.pfb", "DejaVu Sans", 0, {}}, {"sans.woff", "DejaVu Sans", 0, {}},
    {"sans.woff2", "DejaVu Sans", 0, {}},     {"sans-variable.ttf", "DejaVu Sans", 0, {}},
    {"blocks.pcf", "Kq Blocks", 13, {}},      {"blocks.pcf.gz", "Kq Blocks", 13, {}},
    {"blocks.bdf", "Kq Blocks", 13, {}},      {"blocks-2bit.bdf", "Kq Blocks", 13, {}},
    {"blocks-4bit.bdf", "Kq Blocks", 13, {}}, {"blocks-8bit.bdf", "Kq Blocks", 13, {}},
    {"blocks.fnt", "Kq Blocks", 13, {}},
};
constexpr uint32_t kFontCount = sizeof gFonts / sizeof gFonts[0];

constexpr uint32_t kEncodings[] = {KQFontRenderEncodingUtf8, KQFontRenderEncodingSingleByte, 14, 0};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    KQHostSetLogEnabled(0);
    for (Font &font : gFonts)
        font.bytes = font.pFile != nullptr ? kqfuzz::readFormatFont(font.pFile) : kqfuzz::readFont("DejaVuSans.ttf");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t size)
{
    kqfuzz::Reader in{pData, size};
    const uint32_t blocksBefore = KQHostLiveBlocks();

    KQFontRenderStyle style;
    std::memset(&style, 0, sizeof style);
    const uint8_t flags = in.byte();
    const Font &font = gFonts[(flags & 32) ? in.byte() % kFontCount : 0];
    style.encoding = kEncodings[flags & 3];
    style.fontName = font.pFamily;
    const uint8_t sizeByte = in.byte();
    style.size = font.strikeSize != 0 && (sizeByte & 0x80) == 0 ? font.strikeSize : 1 + sizeByte % 64;
    style.fillColor = 0xFF000000u | in.byte();
    style.outlineEnable = flags & 4;
    style.outlineWidth = in.byte() % 8;
    style.outlineColor = static_cast<uint32_t>(in.byte()) << 24 | 0xFFFFFF;
    style.shadowEnable = flags & 8;
    const uint8_t shadow = in.byte();
    style.shadowOffset = shadow == 0xFF ? 0xFFFFFFFFu : shadow % 16u; /* past 10 draws as 10 */
    style.shadowColor = static_cast<uint32_t>(in.byte()) << 24;
    style.kerning = flags & 16;
    const KQFontRenderPoint start = {in.signed16(), in.signed16()};

    struct SurfaceShape {
        uint32_t width, height, pitch, format;
    } shapes[2];
    for (uint32_t i = 0; i < 2; i++) {
        shapes[i].width = in.byte() % 80;
        shapes[i].height = in.byte() % 48;
        shapes[i].pitch = in.byte() % 80;
        shapes[i].format = i; /* one surface of each format */
    }
    const bool drawsToTarget = (flags & 64) != 0;
    kqfuzz::TargetShape targetShape = {};
    KQFontRenderDrawColors colors = {sizeof colors, 0, 0, 0};
    bool colorsGiven = false;
    if (drawsToTarget) {
        targetShape = kqfuzz::readTargetShape(&in);
        colorsGiven = (in.byte() & 1) != 0;
        colors.fillColor = kqfuzz::readColor(&in);
        colors.outlineColor = kqfuzz::readColor(&in);
        colors.shadowColor = kqfuzz::readColor(&in);
    }

    KQFontRenderProfile profile;
    KQFontRenderInitProfile(&profile);
    KQFontRenderHandle *pHandle = nullptr;
    int32_t slotId = -1;
    if (KQFontRenderOpen(&profile, &pHandle) != KQStatusOk ||
        KQFontRenderOpenFontSlot(pHandle, font.bytes.data(), static_cast<uint32_t>(font.bytes.size()), &slotId) !=
            KQStatusOk)
        std::abort();

    /* The string sits at the end of its own allocation so that any read past
     * its length is caught. */
    std::vector<char> text(in.pData, in.pData + in.size);
    const uint32_t length = static_cast<uint32_t>(text.size());
    char *pText = length != 0 ? text.data() : nullptr;
    static const char kEmpty[1] = {0};

    int32_t width = 0, height = 0;
    uint32_t consumed = 0;
    KQFontRenderGlyphChain *pChain = nullptr;
    const KQStatus status = kqfuzz::checkStatus(KQFontRenderCreateGlyphChain(
        pHandle, pText != nullptr ? pText : kEmpty, length, &style, &width, &height, &pChain, &consumed));
    if ((status == KQStatusOk || status == KQStatusNotFound) && consumed > length)
        std::abort();

    if (status == KQStatusOk || status == KQStatusNotFound) {
        for (const SurfaceShape &shape : shapes) {
            kqfuzz::GuardedSurface target(shape.width, shape.height, shape.pitch, shape.format);
            KQFontRenderBox box;
            kqfuzz::checkStatus(KQFontRenderDrawGlyphChain(pHandle, &target.surface, &start, pChain, &box));
            target.checkGuards();
            const KQFontRenderBox fill = {start.x, start.y, static_cast<uint32_t>(width) % 100,
                                          static_cast<uint32_t>(height) % 100};
            kqfuzz::checkStatus(KQFontRenderDrawBox(pHandle, &target.surface, &fill, style.shadowColor));
            target.checkGuards();
        }
        if (drawsToTarget) {
            kqfuzz::GuardedTarget target(targetShape);
            kqfuzz::checkStatus(
                KQFontRenderDrawGlyphChainTo(pHandle, &target.target, pChain, &start, colorsGiven ? &colors : nullptr));
            target.checkGuards();
            const KQFontRenderBox fill = {start.x, start.y, static_cast<uint32_t>(width) % 100,
                                          static_cast<uint32_t>(height) % 100};
            kqfuzz::checkStatus(KQFontRenderDrawBoxTo(pHandle, &target.target, &fill, colors.fillColor));
            target.checkGuards();
        }
        kqfuzz::checkStatus(KQFontRenderDestroyGlyphChain(pHandle, pChain));
    }
    kqfuzz::checkStatus(
        KQFontRenderComputeCharsSize(pHandle, pText != nullptr ? pText : kEmpty, length, &style, &width, &height));

    KQFontRenderClose(pHandle);
    kqfuzz::checkNoLeak(blocksBefore);
    return 0;
}
