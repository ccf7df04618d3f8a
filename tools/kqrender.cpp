// SPDX-License-Identifier: MIT
/*
 * kqrender: renders one line of text through the library's public API into a
 * PNG file.
 *
 *   kqrender [options] TEXT
 *
 * The surface is sized to the line's ink (fill and stroke images), plus the
 * shadow and a small margin.  Errors print one message on stderr and exit with
 * status 2, leaving no output file behind.
 */
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <png.h>

#include <ft2build.h>
#include FT_GLYPH_H

#include "kqfontrender.h"
#include "kqplatform_host.h"

namespace {

constexpr int kUsageError = 2;
constexpr int32_t kMargin = 4;
constexpr uint32_t kMaxShadowShift = 10;

struct Options {
    std::string fontPath = KQ_DEFAULT_FONT;
    std::string family;           /* empty: the family of the file's first face */
    uint32_t size = 32;
    uint32_t fillColor = 0xFF000000;
    uint32_t outlineWidth = 0;
    uint32_t outlineColor = 0xFFFFFFFF;
    uint32_t shadowOffset = 0;
    uint32_t shadowColor = 0x80000000;
    bool kerning = true;
    uint32_t encoding = KQFontRenderEncodingUtf8;
    uint32_t format = KQFontRenderFormatArgb8888;
    uint32_t background = 0x00000000;
    std::string outputPath = "kqrender.png";
    bool verbose = false;
    std::string text;
};

const char kUsage[] =
    "usage: kqrender [options] TEXT\n"
    "Renders TEXT as one line into a PNG file.\n"
    "\n"
    "  -f, --font FILE           font file (default: the bundled DejaVu Sans)\n"
    "      --family NAME         font family (default: the file's first face)\n"
    "  -s, --size PIXELS         character size (default 32)\n"
    "      --fill COLOR          fill colour (default #FF000000)\n"
    "      --outline-width PX    outline width, 0 for none (default 0)\n"
    "      --outline-color COLOR outline colour (default #FFFFFFFF)\n"
    "      --shadow-offset PX    shadow offset, 0 for none (default 0; drawn as at most 10)\n"
    "      --shadow-color COLOR  shadow colour (default #80000000)\n"
    "      --kerning on|off      apply the font's kerning (default on)\n"
    "      --encoding utf8|single-byte\n"
    "                            how TEXT's bytes are read (default utf8)\n"
    "      --format argb8888|argb2222\n"
    "                            surface pixel format (default argb8888)\n"
    "      --background COLOR    surface colour before drawing (default #00000000)\n"
    "  -o, --output FILE         PNG file to write (default kqrender.png)\n"
    "  -v, --verbose             show the library's debug log on stderr\n"
    "  -h, --help                show this help\n"
    "\n"
    "COLOR is #RRGGBB, #AARRGGBB or 0xAARRGGBB.\n";

[[noreturn]] void fail(const char *pFormat, ...)
{
    va_list args;
    std::fputs("kqrender: ", stderr);
    va_start(args, pFormat);
    std::vfprintf(stderr, pFormat, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::exit(kUsageError);
}

uint32_t parseNumber(const char *pOption, const char *pText, uint32_t maximum)
{
    char *pEnd = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(pText, &pEnd, 10);
    if (*pText < '0' || *pText > '9' || *pEnd != '\0' || errno != 0 || value > maximum)
        fail("%s: '%s' is not a number from 0 to %lu", pOption, pText, (unsigned long)maximum);
    return static_cast<uint32_t>(value);
}

uint32_t parseColor(const char *pOption, const char *pText)
{
    const char *pDigits = pText;
    if (pDigits[0] == '#')
        pDigits += 1;
    else if (pDigits[0] == '0' && (pDigits[1] == 'x' || pDigits[1] == 'X'))
        pDigits += 2;
    else
        fail("%s: '%s' is not a colour (#RRGGBB, #AARRGGBB or 0xAARRGGBB)", pOption, pText);

    const size_t length = std::strlen(pDigits);
    const bool hashForm = pText[0] == '#';
    if (std::strspn(pDigits, "0123456789abcdefABCDEF") != length ||
        !(length == 8 || (hashForm && length == 6)))
        fail("%s: '%s' is not a colour (#RRGGBB, #AARRGGBB or 0xAARRGGBB)", pOption, pText);

    uint32_t color = static_cast<uint32_t>(std::strtoul(pDigits, nullptr, 16));
    if (length == 6)
        color |= 0xFF000000u;
    return color;
}

Options parseOptions(int argc, char **argv)
{
    Options options;
    bool haveText = false;
    for (int i = 1; i < argc; i++) {
        const char *pArg = argv[i];
        auto value = [&]() -> const char * {
            if (i + 1 >= argc)
                fail("%s needs a value", pArg);
            return argv[++i];
        };
        auto is = [&](const char *pShort, const char *pLong) {
            return (pShort != nullptr && std::strcmp(pArg, pShort) == 0) || std::strcmp(pArg, pLong) == 0;
        };

        if (is("-h", "--help")) {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (is("-f", "--font")) {
            options.fontPath = value();
        } else if (is(nullptr, "--family")) {
            options.family = value();
        } else if (is("-s", "--size")) {
            options.size = parseNumber(pArg, value(), 1000);
            if (options.size == 0)
                fail("%s: the size must be at least 1", pArg);
        } else if (is(nullptr, "--fill")) {
            options.fillColor = parseColor(pArg, value());
        } else if (is(nullptr, "--outline-width")) {
            options.outlineWidth = parseNumber(pArg, value(), 100);
        } else if (is(nullptr, "--outline-color")) {
            options.outlineColor = parseColor(pArg, value());
        } else if (is(nullptr, "--shadow-offset")) {
            options.shadowOffset = parseNumber(pArg, value(), 1000);
        } else if (is(nullptr, "--shadow-color")) {
            options.shadowColor = parseColor(pArg, value());
        } else if (is(nullptr, "--kerning")) {
            const std::string mode = value();
            if (mode != "on" && mode != "off")
                fail("--kerning: '%s' is neither on nor off", mode.c_str());
            options.kerning = mode == "on";
        } else if (is(nullptr, "--encoding")) {
            const std::string name = value();
            if (name == "utf8")
                options.encoding = KQFontRenderEncodingUtf8;
            else if (name == "single-byte")
                options.encoding = KQFontRenderEncodingSingleByte;
            else
                fail("--encoding: unknown encoding '%s' (utf8 or single-byte)", name.c_str());
        } else if (is(nullptr, "--format")) {
            const std::string name = value();
            if (name == "argb8888")
                options.format = KQFontRenderFormatArgb8888;
            else if (name == "argb2222")
                options.format = KQFontRenderFormatArgb2222;
            else
                fail("--format: unknown pixel format '%s' (argb8888 or argb2222)", name.c_str());
        } else if (is(nullptr, "--background")) {
            options.background = parseColor(pArg, value());
        } else if (is("-o", "--output")) {
            options.outputPath = value();
        } else if (is("-v", "--verbose")) {
            options.verbose = true;
        } else if (pArg[0] == '-' && pArg[1] != '\0' && std::strcmp(pArg, "--") != 0) {
            fail("unknown option '%s' (see --help)", pArg);
        } else {
            if (std::strcmp(pArg, "--") == 0 && i + 1 < argc)
                pArg = argv[++i];
            if (haveText)
                fail("more than one TEXT given (quote the line)");
            options.text = pArg;
            haveText = true;
        }
    }
    if (!haveText)
        fail("no TEXT given (see --help)");
    return options;
}

std::vector<uint8_t> readFontFile(const std::string &path)
{
    FILE *pFile = std::fopen(path.c_str(), "rb");
    if (pFile == nullptr)
        fail("cannot read font file '%s': %s", path.c_str(), std::strerror(errno));
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pFile)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    const bool readError = std::ferror(pFile) != 0;
    std::fclose(pFile);
    if (readError)
        fail("cannot read font file '%s'", path.c_str());
    if (bytes.empty() || bytes.size() > UINT32_MAX)
        fail("'%s' is not a font file", path.c_str());
    return bytes;
}

/* The pixels the chain's images cover relative to its origin, the shadow shift included. */
struct Extent {
    int32_t left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
};

void growExtent(Extent &extent, const KQFontRenderGlyphPosition &position, FT_Glyph glyph, int32_t shift)
{
    if (glyph == nullptr)
        return;
    const auto *pBitmapGlyph = reinterpret_cast<const FT_BitmapGlyphRec *>(glyph);
    const int32_t x = position.x + pBitmapGlyph->left + shift;
    const int32_t y = position.y - pBitmapGlyph->top + shift;
    extent.left = std::min(extent.left, x);
    extent.top = std::min(extent.top, y);
    extent.right = std::max(extent.right, x + static_cast<int32_t>(pBitmapGlyph->bitmap.width));
    extent.bottom = std::max(extent.bottom, y + static_cast<int32_t>(pBitmapGlyph->bitmap.rows));
}

Extent chainExtent(const KQFontRenderGlyphChain &chain)
{
    const KQFontRenderStyle &style = chain.style;
    const bool shadow = style.shadowEnable && style.shadowOffset != 0 && (style.shadowColor >> 24) != 0 &&
                        chain.strokeEnabled;
    const int32_t shift = static_cast<int32_t>(std::min(style.shadowOffset, kMaxShadowShift));

    Extent extent;
    for (uint32_t i = 0; i < chain.glyphCount; i++) {
        growExtent(extent, chain.positions[i], chain.fillGlyphs[i], 0);
        if (chain.strokeEnabled || chain.strokeGlyphs[i] != nullptr) {
            growExtent(extent, chain.positions[i], chain.strokeGlyphs[i], 0);
            if (shadow)
                growExtent(extent, chain.positions[i], chain.strokeGlyphs[i], shift);
        }
    }
    if (extent.right < extent.left)
        extent = Extent{0, 0, 0, 0};
    return extent;
}

/* One surface pixel as 8-bit RGBA. */
void pixelToRgba(const KQFontRenderSurface &surface, uint32_t x, uint32_t y, png_byte *pRgba)
{
    if (surface.format == KQFontRenderFormatArgb8888) {
        const uint8_t *pPixel = surface.buffer + (static_cast<size_t>(y) * surface.pitch + x) * 4;
        pRgba[0] = pPixel[2];
        pRgba[1] = pPixel[1];
        pRgba[2] = pPixel[0];
        pRgba[3] = pPixel[3];
    } else {
        const uint8_t pixel = surface.buffer[static_cast<size_t>(y) * surface.pitch + x];
        /* Each two-bit field expands to eight bits: 0, 0x55, 0xAA, 0xFF. */
        pRgba[0] = static_cast<png_byte>(((pixel >> 4) & 3) * 0x55);
        pRgba[1] = static_cast<png_byte>(((pixel >> 2) & 3) * 0x55);
        pRgba[2] = static_cast<png_byte>((pixel & 3) * 0x55);
        pRgba[3] = static_cast<png_byte>((pixel >> 6) * 0x55);
    }
}

/* Writes the PNG to a temporary file beside the output and renames it into
 * place, so a failure never leaves a partial picture. */
void writePng(const std::string &path, const KQFontRenderSurface &surface)
{
    const std::string temporary = path + ".part";
    FILE *pFile = std::fopen(temporary.c_str(), "wb");
    if (pFile == nullptr)
        fail("cannot write '%s': %s", path.c_str(), std::strerror(errno));

    png_structp pPng = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop pInfo = pPng != nullptr ? png_create_info_struct(pPng) : nullptr;
    std::vector<png_byte> row(static_cast<size_t>(surface.width) * 4);
    if (pInfo == nullptr || setjmp(png_jmpbuf(pPng))) {
        png_destroy_write_struct(&pPng, &pInfo);
        std::fclose(pFile);
        std::remove(temporary.c_str());
        fail("cannot write '%s'", path.c_str());
    }
    png_init_io(pPng, pFile);
    png_set_IHDR(pPng, pInfo, surface.width, surface.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(pPng, pInfo);
    for (uint32_t y = 0; y < surface.height; y++) {
        for (uint32_t x = 0; x < surface.width; x++)
            pixelToRgba(surface, x, y, &row[static_cast<size_t>(x) * 4]);
        png_write_row(pPng, row.data());
    }
    png_write_end(pPng, pInfo);
    png_destroy_write_struct(&pPng, &pInfo);

    if (std::fclose(pFile) != 0 || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        fail("cannot write '%s': %s", path.c_str(), std::strerror(errno));
    }
}

/* The family to draw in: the one asked for, which must be among the file's
 * faces, or else the family of its first face. */
std::string chooseFamily(KQFontRenderHandle *pHandle, int32_t slotId, const Options &options)
{
    uint32_t fontCount = 0;
    KQFontRenderGetSlotIDFontCount(pHandle, slotId, &fontCount);
    std::vector<KQFontRenderFontInfo> fonts(fontCount);
    if (fontCount != 0)
        KQFontRenderGetSlotIDFontInfo(pHandle, slotId, fonts.data());

    for (const KQFontRenderFontInfo &font : fonts) {
        if (font.familyName == nullptr)
            continue;
        if (options.family.empty() || options.family == font.familyName)
            return font.familyName;
    }
    if (options.family.empty())
        fail("'%s' has no face with a family name", options.fontPath.c_str());
    fail("unknown font family '%s' in '%s'", options.family.c_str(), options.fontPath.c_str());
}

const char *statusName(KQStatus status)
{
    switch (status) {
    case KQStatusOk: return "ok";
    case KQStatusError: return "error";
    case KQStatusNotFound: return "not found";
    case KQStatusInvalidParameter: return "invalid parameter";
    case KQStatusOutOfMemory: return "out of memory";
    default: return "unknown status";
    }
}

} // namespace

int main(int argc, char **argv)
{
    const Options options = parseOptions(argc, argv);
    KQHostSetLogEnabled(options.verbose ? 1 : 0);

    std::vector<uint8_t> fontBytes = readFontFile(options.fontPath);

    KQFontRenderProfile profile;
    KQFontRenderHandle *pHandle = nullptr;
    KQFontRenderInitProfile(&profile);
    if (KQFontRenderOpen(&profile, &pHandle) != KQStatusOk)
        fail("cannot start the renderer");

    int32_t slotId = -1;
    if (KQFontRenderOpenFontSlot(pHandle, fontBytes.data(), static_cast<uint32_t>(fontBytes.size()), &slotId) !=
        KQStatusOk)
        fail("'%s' is not a font file", options.fontPath.c_str());

    const std::string family = chooseFamily(pHandle, slotId, options);

    KQFontRenderStyle style;
    std::memset(&style, 0, sizeof style);
    style.encoding = options.encoding;
    style.fontName = family.c_str();
    style.size = options.size;
    style.fillColor = options.fillColor;
    style.outlineEnable = options.outlineWidth != 0;
    style.outlineWidth = options.outlineWidth;
    style.outlineColor = options.outlineColor;
    style.shadowEnable = options.shadowOffset != 0;
    style.shadowOffset = options.shadowOffset;
    style.shadowColor = options.shadowColor;
    style.kerning = options.kerning;

    int32_t width = 0, height = 0;
    uint32_t consumed = 0;
    KQFontRenderGlyphChain *pChain = nullptr;
    const KQStatus status = KQFontRenderCreateGlyphChain(pHandle, options.text.data(),
                                                         static_cast<uint32_t>(options.text.size()), &style,
                                                         &width, &height, &pChain, &consumed);
    if (status != KQStatusOk && status != KQStatusNotFound)
        fail("cannot lay out the text (%s)", statusName(status));
    if (status == KQStatusNotFound)
        std::fprintf(stderr, "kqrender: warning: the font has no glyph for the character at byte %lu; "
                             "the line ends there\n", (unsigned long)consumed);

    const Extent extent = chainExtent(*pChain);
    KQFontRenderSurface surface;
    std::memset(&surface, 0, sizeof surface);
    surface.width = static_cast<uint32_t>(extent.right - extent.left + 2 * kMargin);
    surface.height = static_cast<uint32_t>(extent.bottom - extent.top + 2 * kMargin);
    surface.pitch = surface.width;
    surface.format = options.format;
    surface.bitsPerPixel = options.format == KQFontRenderFormatArgb8888 ? 32 : 8;
    std::vector<uint8_t> pixels(static_cast<size_t>(surface.pitch) * surface.height * (surface.bitsPerPixel / 8));
    surface.buffer = pixels.data();

    const KQFontRenderBox everything = {0, 0, surface.width, surface.height};
    const KQFontRenderPoint start = {kMargin - extent.left, kMargin - extent.top};
    if (KQFontRenderDrawBox(pHandle, &surface, &everything, options.background) != KQStatusOk ||
        KQFontRenderDrawGlyphChain(pHandle, &surface, &start, pChain, nullptr) != KQStatusOk)
        fail("cannot draw the text");

    KQFontRenderDestroyGlyphChain(pHandle, pChain);
    KQFontRenderClose(pHandle);

    writePng(options.outputPath, surface);
    std::printf("%s: %ux%u\n", options.outputPath.c_str(), (unsigned)surface.width, (unsigned)surface.height);
    return 0;
}
