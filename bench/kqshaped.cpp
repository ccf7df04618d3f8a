// SPDX-License-Identifier: MIT
/*
 * kqshaped: shaped lines against unshaped ones and against SDL2_ttf's
 * HarfBuzz path, for a library built with shaping.
 *
 *   kqshaped widths                          the lines' widths, one table row each
 *   kqshaped count CONTENDER CASE [REPEATS]  one case's line, REPEATS times
 *                                            (default 20) in the counted region
 *
 * CONTENDER is unshaped (the library's core layout), shaped (the library,
 * KQFontRenderShapeText) or sdl2_ttf (TTF_RenderUTF8_Blended with the
 * direction and script set, its glyph cache warm, blitted with alpha onto
 * the same 32-bit surface).  Each line is laid out, drawn and released.  The
 * line runs once uncounted first, so that font loading and first-use costs
 * stay out; bench/shaped.sh runs it under callgrind.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <SDL.h>
#include <SDL_ttf.h>

#include "count_region.h"
#include "kqfontrender.h"
#include "kqplatform_host.h"

namespace {

// One benchmark line and what each contender needs to lay it out. direction and pLanguage go only
// to the library; pScript goes only to SDL2_ttf, where it also decides the direction.
struct Case {
    const char *pName;
    const char *pFont;
    uint32_t size;
    const char *pText;
    uint32_t direction;  /* KQFontRenderDirection... */
    const char *pScript; /* ISO 15924, for SDL2_ttf */
    const char *pLanguage;
};

// Text outside ASCII is spelled as UTF-8 bytes. A hex escape swallows every hex digit after it, so
// each one here is followed by another escape, a space or the closing quote; keep that when adding
// a case.
const Case kCases[] = {
    {"latin-gpos", "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf", 24, "AVATAR To Wa", KQFontRenderDirectionAuto,
     "Latn", "en"},
    {"latin-cff", "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf", 24, "AVATAR To Wa",
     KQFontRenderDirectionAuto, "Latn", "en"},
    {"arabic", "/usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf", 24,
     "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85",
     KQFontRenderDirectionAuto, "Arab", "ar"},
    {"devanagari", "/usr/share/fonts/truetype/lohit-devanagari/Lohit-Devanagari.ttf", 24,
     "\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7\xE0\xA4\xA4\xE0\xA5\x8D\xE0\xA4\xB0\xE0\xA4\xBF\xE0\xA4\xAF "
     "\xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\xA8\xE0\xA5\x8D\xE0\xA4\xA6\xE0\xA5\x80",
     KQFontRenderDirectionAuto, "Deva", "hi"},
    {"hebrew-digits", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 24,
     "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D 123 \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D", KQFontRenderDirectionAuto, "Hebr", "he"},
    {"icon-ligature", "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf", 32, "home",
     KQFontRenderDirectionAuto, "Latn", "en"},
};

// Both contenders draw on a surface of this size, 640 * 64 * 4 = 163840 bytes at 32 bits a pixel.
constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 64;

// Exits with the same status 2 as usage(). std::exit does not unwind the stack, so the destructors
// of local Library and SdlTtf objects do not run.
[[noreturn]] void fail(const char *pWhat)
{
    std::fprintf(stderr, "kqshaped: %s\n", pWhat);
    std::exit(2);
}

// Returns the raw bytes of the file. SdlTtf reads its font from this memory as long as the font is
// open, so the vector has to outlive it; main declares the vector first for that reason.
std::vector<uint8_t> readFile(const char *pPath)
{
    std::ifstream in(pPath, std::ios::binary);
    if (!in)
        fail("cannot read a font file (install the fonts the shaping tests use)");
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/* The library with one font, and a surface to draw on. */
struct Library {
    KQFontRenderHandle *pHandle = nullptr;
    // Starts zeroed and is not cleared between lines, so repeated runs blend over what the earlier
    // ones drew.
    std::vector<uint8_t> pixels = std::vector<uint8_t>(kWidth * kHeight * 4);
    // The buffer stays null until the constructor points it at pixels, which must not be resized
    // afterwards.
    KQFontRenderSurface surface = {kWidth, kHeight, kWidth, nullptr, 32, KQFontRenderFormatArgb8888};

    explicit Library(const std::vector<uint8_t> &font)
    {
        KQFontRenderProfile profile;
        int32_t slot = -1;
        // The order matters: the profile is filled before the handle is opened with it, and the
        // font goes into that handle. The || stops at the first step that fails.
        if (KQFontRenderInitProfile(&profile) != KQStatusOk || KQFontRenderOpen(&profile, &pHandle) != KQStatusOk ||
            KQFontRenderOpenFontSlot(pHandle, font.data(), uint32_t(font.size()), &slot) != KQStatusOk)
            fail("the library cannot open the font");
        surface.buffer = pixels.data();
    }
    ~Library() { (void)KQFontRenderClose(pHandle); }

    /* Lays the line out (and draws and releases it unless measuring);
     * returns its width. */
    int32_t line(const Case &c, bool shaped, bool draw)
    {
        KQFontRenderStyle style;
        // Fields that are not set below stay zero, here and in the two structures that follow.
        std::memset(&style, 0, sizeof style);
        style.encoding = KQFontRenderEncodingUtf8;
        style.fontName = "unused";
        style.size = c.size;
        // Opaque black, the same colour as the SDL_Color in SdlTtf::line, so both contenders blend
        // the same ink.
        style.fillColor = 0xFF000000;
        style.kerning = 1;
        KQFontRenderLineRequest request;
        std::memset(&request, 0, sizeof request);
        // Has to come after the memset, which would clear it; the same holds for the result below.
        request.structSize = sizeof request;
        request.fontIndex = 0;
        request.pChars = c.pText;
        // The length is in bytes, not characters: "hebrew-digits" has eight letters of two bytes
        // and five ASCII characters, so 13 characters give 21.
        request.length = uint32_t(std::strlen(c.pText));
        request.pStyle = &style;
        // The one setting that differs between the shaped and the unshaped contender.
        request.shaping = shaped ? KQFontRenderShapeText : KQFontRenderShapeNone;
        request.direction = c.direction;
        request.pLanguage = c.pLanguage;
        KQFontRenderLineResult result;
        std::memset(&result, 0, sizeof result);
        result.structSize = sizeof result;
        KQFontRenderGlyphChain *pChain = nullptr;
        // A null chain pointer asks for the measurements alone, so that measuring leaves no chain
        // to destroy.
        const KQStatus status = KQFontRenderLayOutLine(pHandle, &request, &result, draw ? &pChain : nullptr);
        // KQStatusNotFound is let through as well: the width and the chain are then used just as
        // after KQStatusOk.
        if (status != KQStatusOk && status != KQStatusNotFound)
            fail("the library cannot lay the line out");
        if (draw) {
            // The same place as in SdlTtf::line, so that both draw at the same offset on equal
            // surfaces.
            const KQFontRenderPoint start = {4, 8};
            (void)KQFontRenderDrawGlyphChain(pHandle, &surface, &start, pChain, nullptr);
            (void)KQFontRenderDestroyGlyphChain(pHandle, pChain);
        }
        return result.width;
    }
};

/* SDL2_ttf with the case's font, direction and script. */
struct SdlTtf {
    TTF_Font *pFont = nullptr;
    SDL_Surface *pTarget = nullptr;
    std::vector<uint8_t> pixels = std::vector<uint8_t>(kWidth * kHeight * 4);

    // font is not copied and must outlive this object.
    SdlTtf(const std::vector<uint8_t> &font, const Case &c)
    {
        if (TTF_Init() != 0)
            fail("cannot start SDL2_ttf");
        // The 1 hands the stream over to SDL2_ttf, which closes it together with the font. The
        // stream only wraps the bytes of font.
        pFont = TTF_OpenFontRW(SDL_RWFromConstMem(font.data(), int(font.size())), 1, int(c.size));
        if (pFont == nullptr)
            fail("SDL2_ttf cannot open the font");
        // SDL2_ttf takes one direction for the whole line, digits included, while the library gets
        // c.direction. A case in another right-to-left script has to be added to this test, or it
        // would be set left to right.
        const bool rightToLeft = std::strcmp(c.pScript, "Arab") == 0 || std::strcmp(c.pScript, "Hebr") == 0;
        if (TTF_SetFontDirection(pFont, rightToLeft ? TTF_DIRECTION_RTL : TTF_DIRECTION_LTR) != 0 ||
            TTF_SetFontScriptName(pFont, c.pScript) != 0)
            fail("SDL2_ttf is built without HarfBuzz");
        // SDL draws straight into pixels. Its pitch is in bytes, 640 * 4 = 2560.
        pTarget = SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), int(kWidth), int(kHeight), 32, int(kWidth * 4),
                                                     SDL_PIXELFORMAT_ARGB8888);
        if (pTarget == nullptr)
            fail("SDL cannot wrap the surface");
    }
    // The font has to be closed before TTF_Quit. pixels is a member and so goes only after this
    // body has freed the surface that points into it.
    ~SdlTtf()
    {
        SDL_FreeSurface(pTarget);
        TTF_CloseFont(pFont);
        TTF_Quit();
    }

    int32_t width(const Case &c)
    {
        int w = 0, h = 0;
        if (TTF_SizeUTF8(pFont, c.pText, &w, &h) != 0)
            fail("SDL2_ttf cannot measure the line");
        return w;
    }

    void line(const Case &c)
    {
        // Makes a new surface with an alpha channel for each call, so its allocation and release
        // are part of the counted work.
        SDL_Surface *pText = TTF_RenderUTF8_Blended(pFont, c.pText, SDL_Color{0, 0, 0, 255});
        if (pText == nullptr)
            fail("SDL2_ttf cannot render the line");
        SDL_Rect place = {4, 8, 0, 0};
        // Without blending, the blit would copy the transparent pixels around the glyphs over the
        // target. SDL also writes the clipped rectangle back into place, which is why place is set
        // afresh for each line.
        if (SDL_SetSurfaceBlendMode(pText, SDL_BLENDMODE_BLEND) != 0 ||
            SDL_BlitSurface(pText, nullptr, pTarget, &place) != 0)
            fail("SDL cannot blit the line");
        SDL_FreeSurface(pText);
    }
};

int usage()
{
    std::fprintf(stderr, "usage: kqshaped widths | kqshaped count unshaped|shaped|sdl2_ttf CASE [REPEATS]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    KQHostSetLogEnabled(0);
    if (argc == 2 && std::string(argv[1]) == "widths") {
        std::printf("| line | font | unshaped | shaped | SDL2_ttf (HarfBuzz) |\n|---|---|---:|---:|---:|\n");
        for (const Case &c : kCases) {
            const std::vector<uint8_t> font = readFile(c.pFont);
            Library library(font);
            // Both widths come from the same open font, without drawing.
            const int32_t unshaped = library.line(c, false, false);
            const int32_t shaped = library.line(c, true, false);
            SdlTtf sdl(font, c);
            // Keeps the file name alone for the table, such as DejaVuSans.ttf. The paths in kCases
            // all contain a slash, so the result is not null.
            const char *pSlash = std::strrchr(c.pFont, '/');
            std::printf("| %s | %s %lu px | %ld | %ld | %ld |\n", c.pName, pSlash + 1, (unsigned long)c.size,
                        (long)unshaped, (long)shaped, (long)sdl.width(c));
        }
        return 0;
    }
    if (argc != 4 && argc != 5)
        return usage();
    const std::string contender = argv[2];
    const Case *pCase = nullptr;
    for (const Case &c : kCases)
        if (std::string(argv[3]) == c.pName)
            pCase = &c;
    // atoi returns 0 for text that is not a number, which the test for repeats <= 0 below turns
    // into the usage message.
    const int repeats = argc == 5 ? std::atoi(argv[4]) : 20;
    if (std::string(argv[1]) != "count" || pCase == nullptr || repeats <= 0)
        return usage();
    const std::vector<uint8_t> font = readFile(pCase->pFont);
    if (contender == "sdl2_ttf") {
        SdlTtf sdl(font, *pCase);
        sdl.line(*pCase);
        kqbench::beginCountedRegion();
        for (int i = 0; i < repeats; i++)
            sdl.line(*pCase);
        kqbench::endCountedRegion();
    } else if (contender == "shaped" || contender == "unshaped") {
        // Opened before the counted region and closed after it, so that only the lines themselves
        // are counted.
        Library library(font);
        const bool shaped = contender == "shaped";
        library.line(*pCase, shaped, true);
        kqbench::beginCountedRegion();
        for (int i = 0; i < repeats; i++)
            library.line(*pCase, shaped, true);
        kqbench::endCountedRegion();
    } else {
        return usage();
    }
    // The number of counted lines, without the warm-up line: 20 by default. Dividing the
    // instruction count by it gives the cost of one line.
    std::printf("lines %d\n", repeats);
    return 0;
}
