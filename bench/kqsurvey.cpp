// SPDX-License-Identifier: MIT
/*
 * kqsurvey: what Debian's fonts draw, for the bounds the library sets.
 *
 *   kqsurvey boxes SIZES FILE...   for every face of every file and every
 *                                  size (comma-separated pixels), the
 *                                  widest and the tallest glyph control box
 *                                  (FreeType's, in whole pixels, loaded as
 *                                  layout loads glyphs), one line each:
 *                                  file, face, size, widest px, its glyph,
 *                                  tallest px, its glyph
 *   kqsurvey ink SAMPLES           every sample line (SIZES, a tab, a font
 *                                  file, a tab, the text) shaped at each
 *                                  size: the rows its drawn ink reaches
 *                                  above and below the baseline against
 *                                  KQFontRenderGetFontMetrics' inkTop and
 *                                  inkBottom, and against the face's
 *                                  bounding box alone (scaled, rounded
 *                                  outward, a row added each side), one
 *                                  line each
 *   kqsurvey chars SIZES FILE...   every character of face 0 of every file
 *                                  laid out alone (unshaped) at each size:
 *                                  the rows the highest and the lowest ink
 *                                  reach, and the characters, against
 *                                  inkTop and inkBottom and the box alone
 *
 * bench/survey.sh runs them over Debian's fonts and prints the tables of
 * bench/README.md.  The boxes are FreeType's own, not the library's; the
 * ink is the library's shaped chains (a library built with shaping).
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H

#include "kqfontrender.h"
#include "kqplatform_host.h"

namespace {

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "kqsurvey: %s\n", what.c_str());
    std::exit(2);
}

std::vector<uint32_t> sizesOf(const std::string &list)
{
    std::vector<uint32_t> sizes;
    std::istringstream in(list);
    std::string item;
    while (std::getline(in, item, ','))
        sizes.push_back(static_cast<uint32_t>(std::strtoul(item.c_str(), nullptr, 10)));
    if (sizes.empty())
        fail("no sizes in '" + list + "'");
    return sizes;
}

/* The widest and tallest glyph of one face at one size. */
struct Extremes {
    long widest = 0;
    long widestGlyph = -1;
    long tallest = 0;
    long tallestGlyph = -1;
};

Extremes extremesOf(FT_Face face)
{
    Extremes found;
    for (FT_Long index = 0; index < face->num_glyphs; index++) {
        FT_Glyph glyph = nullptr;
        if (FT_Load_Glyph(face, static_cast<FT_UInt>(index), FT_LOAD_NO_BITMAP) != 0 ||
            FT_Get_Glyph(face->glyph, &glyph) != 0)
            continue;
        FT_BBox box;
        FT_Glyph_Get_CBox(glyph, FT_GLYPH_BBOX_PIXELS, &box);
        FT_Done_Glyph(glyph);
        if (box.xMax - box.xMin > found.widest) {
            found.widest = box.xMax - box.xMin;
            found.widestGlyph = index;
        }
        if (box.yMax - box.yMin > found.tallest) {
            found.tallest = box.yMax - box.yMin;
            found.tallestGlyph = index;
        }
    }
    return found;
}

/* A glyph's name where the face has names, else its index. */
std::string glyphName(FT_Face face, long index)
{
    char name[64] = "";
    if (index < 0)
        return "-";
    if (FT_HAS_GLYPH_NAMES(face) && FT_Get_Glyph_Name(face, static_cast<FT_UInt>(index), name, sizeof name) == 0 &&
        name[0] != '\0')
        return name;
    return "#" + std::to_string(index);
}

/* Scalable faces at each size; bitmap faces at each of their strikes (the
 * size printed is the strike's). */
int surveyBoxes(const std::vector<uint32_t> &sizes, int fileCount, char **ppFiles)
{
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0)
        fail("FreeType does not start");
    for (int f = 0; f < fileCount; f++) {
        FT_Long faceCount = 1;
        for (FT_Long faceIndex = 0; faceIndex < faceCount; faceIndex++) {
            FT_Face face = nullptr;
            if (FT_New_Face(library, ppFiles[f], faceIndex, &face) != 0)
                break;
            faceCount = face->num_faces;
            std::vector<uint32_t> faceSizes = sizes;
            if (!FT_IS_SCALABLE(face)) {
                faceSizes.clear();
                for (FT_Int i = 0; i < face->num_fixed_sizes; i++)
                    faceSizes.push_back(static_cast<uint32_t>((face->available_sizes[i].y_ppem + 32) >> 6));
            }
            for (uint32_t size : faceSizes) {
                if (FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(size) * 64, 0, 72) != 0)
                    continue;
                const Extremes found = extremesOf(face);
                std::printf("%s\t%ld\t%u\t%ld\t%s\t%ld\t%s\n", ppFiles[f], static_cast<long>(faceIndex), size,
                            found.widest, glyphName(face, found.widestGlyph).c_str(), found.tallest,
                            glyphName(face, found.tallestGlyph).c_str());
            }
            FT_Done_Face(face);
        }
    }
    FT_Done_FreeType(library);
    return 0;
}

std::vector<uint8_t> readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail("cannot read " + path + " (bench/survey.sh names the packages)");
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/* Rows of a 26.6 value rounded away from the baseline, as the face's box is
 * rounded for the bound. */
long rowsAbove(FT_Pos height) { return static_cast<long>((height + 63) >> 6); }

/* The rows above and below the baseline that the inked pixels of a chain's
 * fill images reach (a row of only zero coverage is no ink). */
void inkRowsOf(const KQFontRenderGlyphChain *pChain, long *pAbove, long *pBelow)
{
    *pAbove = 0;
    *pBelow = 0;
    for (uint32_t i = 0; i < pChain->glyphCount; i++) {
        const auto image = reinterpret_cast<FT_BitmapGlyph>(pChain->fillGlyphs[i]);
        const FT_Bitmap &bitmap = image->bitmap;
        /* The glyph's origin in rows below the baseline. */
        const long origin = pChain->positions[i].y + pChain->baselineShift;
        for (unsigned row = 0; row < bitmap.rows; row++) {
            const uint8_t *pRow = bitmap.buffer + static_cast<size_t>(row) * static_cast<size_t>(bitmap.pitch);
            bool inked = false;
            for (unsigned x = 0; x < bitmap.width && !inked; x++)
                inked = pRow[x] != 0;
            if (!inked)
                continue;
            const long below = origin - image->top + static_cast<long>(row); /* the baseline's row is 0 */
            if (-below > *pAbove)
                *pAbove = -below;
            if (below + 1 > *pBelow)
                *pBelow = below + 1;
        }
    }
}

/* The library with its log off. */
KQFontRenderHandle *openLibrary()
{
    KQFontRenderProfile profile;
    KQFontRenderInitProfile(&profile);
    KQFontRenderHandle *pHandle = nullptr;
    if (KQFontRenderOpen(&profile, &pHandle) != KQStatusOk)
        fail("the library does not open");
    KQHostSetLogEnabled(0);
    return pHandle;
}

/* Face 0 of a font file as a font entry of its own: the entry's index. */
uint32_t openFont(KQFontRenderHandle *pHandle, const std::vector<uint8_t> &bytes, const std::string &file,
                  int32_t *pSlot, KQFontRenderFontInfo *pInfo)
{
    if (KQFontRenderOpenFontSlotEx(pHandle, bytes.data(), static_cast<uint32_t>(bytes.size()), 0,
                                   KQFontRenderSlotInPlace, pSlot) != KQStatusOk)
        fail("the library cannot open " + file);
    uint32_t fontIndex = 0;
    while (fontIndex < MAX_FONTS && KQFontRenderGetFontInfo(pHandle, fontIndex, pInfo) == KQStatusOk &&
           pInfo->slotId != *pSlot)
        fontIndex++;
    return fontIndex;
}

/* The bound of the face's bounding box alone at the size the face is set
 * to: scaled, rounded outward, a row added on each side. */
void boxRowsOf(FT_Face face, long *pTop, long *pBottom)
{
    const FT_Fixed scale = face->size->metrics.y_scale;
    *pTop = rowsAbove(FT_MulFix(face->bbox.yMax, scale)) + 1;
    *pBottom = rowsAbove(FT_MulFix(-face->bbox.yMin, scale)) + 1;
}

/* Lays text out as one line of the font entry, shaped or not; the chain is
 * the caller's, null when nothing could be laid out. */
KQFontRenderGlyphChain *layOut(KQFontRenderHandle *pHandle, uint32_t fontIndex, const char *pFamily, uint32_t size,
                               const std::string &text, bool shaped, KQStatus *pStatus)
{
    KQFontRenderStyle style;
    std::memset(&style, 0, sizeof style);
    style.encoding = KQFontRenderEncodingUtf8;
    style.fontName = pFamily;
    style.size = size;
    style.fillColor = 0xFFFFFFFF;
    style.kerning = 1;
    KQFontRenderLineRequest request;
    std::memset(&request, 0, sizeof request);
    request.structSize = sizeof request;
    request.fontIndex = fontIndex;
    request.pChars = text.data();
    request.length = static_cast<uint32_t>(text.size());
    request.pStyle = &style;
    request.shaping = shaped ? KQFontRenderShapeText : KQFontRenderShapeNone;
    KQFontRenderLineResult result;
    std::memset(&result, 0, sizeof result);
    result.structSize = sizeof result;
    KQFontRenderGlyphChain *pChain = nullptr;
    *pStatus = KQFontRenderLayOutLine(pHandle, &request, &result, &pChain);
    return *pStatus == KQStatusOk || *pStatus == KQStatusNotFound ? pChain : nullptr;
}

KQFontRenderFontMetrics metricsOf(KQFontRenderHandle *pHandle, uint32_t fontIndex, uint32_t size)
{
    KQFontRenderFontMetrics metrics;
    std::memset(&metrics, 0, sizeof metrics);
    metrics.structSize = sizeof metrics;
    if (KQFontRenderGetFontMetrics(pHandle, fontIndex, size, &metrics) != KQStatusOk)
        metrics.structSize = 0;
    return metrics;
}

std::string utf8Of(FT_ULong code)
{
    std::string text;
    if (code < 0x80) {
        text += static_cast<char>(code);
    } else if (code < 0x800) {
        text += static_cast<char>(0xC0 | (code >> 6));
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        text += static_cast<char>(0xE0 | (code >> 12));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (code >> 18));
        text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    }
    return text;
}

int surveyCharacters(const std::vector<uint32_t> &sizes, int fileCount, char **ppFiles)
{
    KQFontRenderHandle *pHandle = openLibrary();
    for (int f = 0; f < fileCount; f++) {
        const std::vector<uint8_t> bytes = readFile(ppFiles[f]);
        int32_t slot = -1;
        KQFontRenderFontInfo info;
        const uint32_t fontIndex = openFont(pHandle, bytes, ppFiles[f], &slot, &info);
        const FT_Face face = info.face;
        for (uint32_t size : sizes) {
            const KQFontRenderFontMetrics metrics = metricsOf(pHandle, fontIndex, size);
            if (metrics.structSize == 0 || !FT_IS_SCALABLE(face))
                continue;
            long boxTop = 0;
            long boxBottom = 0;
            boxRowsOf(face, &boxTop, &boxBottom);
            long mostAbove = 0;
            long mostBelow = 0;
            FT_ULong highest = 0;
            FT_ULong lowest = 0;
            FT_UInt glyphIndex = 0;
            for (FT_ULong code = FT_Get_First_Char(face, &glyphIndex); glyphIndex != 0;
                 code = FT_Get_Next_Char(face, code, &glyphIndex)) {
                if (code < 0x20)
                    continue;
                KQStatus status = KQStatusOk;
                KQFontRenderGlyphChain *pChain =
                    layOut(pHandle, fontIndex, info.familyName, size, utf8Of(code), false, &status);
                if (pChain == nullptr)
                    continue;
                long above = 0;
                long below = 0;
                inkRowsOf(pChain, &above, &below);
                KQFontRenderDestroyGlyphChain(pHandle, pChain);
                if (above > mostAbove) {
                    mostAbove = above;
                    highest = code;
                }
                if (below > mostBelow) {
                    mostBelow = below;
                    lowest = code;
                }
            }
            std::printf("%s\t%u\t%ld\tU+%04lX\t%ld\tU+%04lX\t%ld\t%ld\t%ld\t%ld\n", ppFiles[f], size, mostAbove,
                        highest, mostBelow, lowest, static_cast<long>(metrics.inkTop),
                        static_cast<long>(metrics.inkBottom), boxTop, boxBottom);
        }
        KQFontRenderCloseFontSlot(pHandle, slot);
    }
    KQFontRenderClose(pHandle);
    return 0;
}

int surveyInk(const char *pSamples)
{
    std::ifstream in(pSamples);
    if (!in)
        fail(std::string("cannot read ") + pSamples);
    KQFontRenderHandle *pHandle = openLibrary();
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t tab = line.find('\t');
        const size_t secondTab = line.find('\t', tab + 1);
        if (tab == std::string::npos || secondTab == std::string::npos)
            fail("a sample line is not SIZES<TAB>FONT<TAB>TEXT: " + line);
        const std::vector<uint32_t> sizes = sizesOf(line.substr(0, tab));
        const std::string font = line.substr(tab + 1, secondTab - tab - 1);
        const std::string text = line.substr(secondTab + 1);
        const std::vector<uint8_t> bytes = readFile(font);
        int32_t slot = -1;
        KQFontRenderFontInfo info;
        const uint32_t fontIndex = openFont(pHandle, bytes, font, &slot, &info);
        for (uint32_t size : sizes) {
            const KQFontRenderFontMetrics metrics = metricsOf(pHandle, fontIndex, size);
            if (metrics.structSize == 0)
                fail("no metrics of " + font);
            long boxTop = 0;
            long boxBottom = 0;
            boxRowsOf(info.face, &boxTop, &boxBottom);
            KQStatus status = KQStatusOk;
            KQFontRenderGlyphChain *pChain = layOut(pHandle, fontIndex, info.familyName, size, text, true, &status);
            if (pChain == nullptr)
                fail("the library cannot shape a sample of " + font + " (built with shaping?)");
            long above = 0;
            long below = 0;
            inkRowsOf(pChain, &above, &below);
            std::printf("%s\t%u\t%s\t%s\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\n", font.c_str(), size, text.c_str(),
                        status == KQStatusOk ? "whole" : "short", above, below, static_cast<long>(metrics.inkTop),
                        static_cast<long>(metrics.inkBottom), boxTop, boxBottom);
            KQFontRenderDestroyGlyphChain(pHandle, pChain);
        }
        KQFontRenderCloseFontSlot(pHandle, slot);
    }
    KQFontRenderClose(pHandle);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "boxes") == 0)
        return surveyBoxes(sizesOf(argv[2]), argc - 3, argv + 3);
    if (argc >= 4 && std::strcmp(argv[1], "chars") == 0)
        return surveyCharacters(sizesOf(argv[2]), argc - 3, argv + 3);
    if (argc == 3 && std::strcmp(argv[1], "ink") == 0)
        return surveyInk(argv[2]);
    std::fprintf(stderr, "usage: kqsurvey boxes SIZES FILE... | kqsurvey chars SIZES FILE... | kqsurvey ink SAMPLES\n");
    return 2;
}
