// SPDX-License-Identifier: MIT
/*
 * The calls beside the core: a face by family, style and size, a face's
 * metrics, fonts opened in place or one face at a time, and a line fitted to
 * a width.  Each is checked against what the core functions draw and measure
 * with the same faces.  The system fonts come from the Debian packages that
 * the Makefile installs (fonts-dejavu-core, fonts-dejavu-extra, fonts-wine,
 * fonts-urw-base35, xfonts-terminus).
 */
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal.h"
#include "test_support.h"

using kqtest::FtCall;

namespace {

/* The additions' records as the 32-bit target lays them out: fields are only
 * ever appended, so these offsets stay. */
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(KQFontRenderFontMetrics, ascent) == 4, "metrics");
static_assert(offsetof(KQFontRenderFontMetrics, inkTop) == 16, "metrics");
static_assert(offsetof(KQFontRenderFontMetrics, maxAdvance) == 28, "metrics");
// The last field starts at 28 and takes 4 bytes, which gives 32 and leaves no padding at the end.
static_assert(sizeof(KQFontRenderFontMetrics) == 32, "metrics");
static_assert(offsetof(KQFontRenderLineRequest, fontIndex) == 4, "line request");
static_assert(offsetof(KQFontRenderLineRequest, pChars) == 8, "line request");
static_assert(offsetof(KQFontRenderLineRequest, length) == 12, "line request");
static_assert(offsetof(KQFontRenderLineRequest, pStyle) == 16, "line request");
static_assert(offsetof(KQFontRenderLineRequest, maxWidth) == 20, "line request");
// This field closes the shortest request that is accepted: 24 + 4 = 28 bytes here, the bound that
// RequestsThatAreRefused tests from below.
static_assert(offsetof(KQFontRenderLineRequest, flags) == 24, "line request");
static_assert(offsetof(KQFontRenderLineRequest, shaping) == 28, "line request");
static_assert(offsetof(KQFontRenderLineRequest, direction) == 32, "line request");
static_assert(offsetof(KQFontRenderLineRequest, pLanguage) == 36, "line request");
static_assert(offsetof(KQFontRenderLineRequest, pFeatures) == 40, "line request");
// Eleven members of 4 bytes each, since pointers take 4 bytes on this target.
static_assert(sizeof(KQFontRenderLineRequest) == 44, "line request");
static_assert(offsetof(KQFontRenderLineResult, charsConsumed) == 12, "line result");
static_assert(offsetof(KQFontRenderLineResult, glyphCount) == 24, "line result");
static_assert(sizeof(KQFontRenderLineResult) == 28, "line result");
static_assert(offsetof(KQFontRenderLineSpan, start) == 4, "line span");
static_assert(offsetof(KQFontRenderLineSpan, length) == 8, "line span");
static_assert(offsetof(KQFontRenderLineSpan, drawnLength) == 12, "line span");
static_assert(offsetof(KQFontRenderLineSpan, width) == 16, "line span");
static_assert(offsetof(KQFontRenderLineSpan, direction) == 20, "line span");
static_assert(sizeof(KQFontRenderLineSpan) == 24, "line span");
#endif

// Ends in a slash because file names are appended to it directly.
constexpr const char *kDejaVuDir = "/usr/share/fonts/truetype/dejavu/";
constexpr const char *kSansSerif = "/usr/share/wine/fonts/sserife.fon";
constexpr const char *kNimbusMono = "/usr/share/fonts/opentype/urw-base35/NimbusMonoPS-Regular.otf";
constexpr const char *kTerminus12 = "/usr/share/fonts/X11/misc/ter-u12n_iso-8859-1.pcf.gz";
constexpr const char *kTerminus16 = "/usr/share/fonts/X11/misc/ter-u16n_iso-8859-1.pcf.gz";

/* The bytes of a system font; the test is skipped with the reason when the
 * file is not there (its package is not installed). */
#define LOAD_SYSTEM_FONT(bytes, path)            \
    std::vector<uint8_t> bytes = readFile(path); \
    if (bytes.empty())                           \
    GTEST_SKIP() << (path) << " is not installed (see the Makefile's font packages)"

// An unreadable path gives an empty vector, which LOAD_SYSTEM_FONT turns into a skip and the
// metrics test into a failure.
std::vector<uint8_t> readFile(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

KQFontRenderStyle styleOf(const char *pFamily, uint32_t size, uint32_t encoding = KQFontRenderEncodingUtf8)
{
    KQFontRenderStyle style;
    // Zero leaves kerning and the outline off until a test sets them.
    std::memset(&style, 0, sizeof style);
    style.encoding = encoding;
    // Stores the pointer, not the characters, so the name must stay alive as long as the style is
    // in use.
    style.fontName = pFamily;
    style.size = size;
    style.fillColor = 0xFFFFFFFF;
    return style;
}

// The request borrows both the text and the style. They must outlive it, so callers keep the
// string in a named variable and do not pass a temporary.
KQFontRenderLineRequest requestOf(uint32_t fontIndex, const std::string &text, KQFontRenderStyle *pStyle,
                                  int32_t maxWidth = 0, uint32_t flags = 0)
{
    // Initialised by position, so the values must follow the order of the record's fields; the
    // last four ask for no shaping, automatic direction, no language and no features.
    return KQFontRenderLineRequest{sizeof(KQFontRenderLineRequest),
                                   fontIndex,
                                   text.data(),
                                   static_cast<uint32_t>(text.size()),
                                   pStyle,
                                   maxWidth,
                                   flags,
                                   KQFontRenderShapeNone,
                                   KQFontRenderDirectionAuto,
                                   nullptr,
                                   nullptr};
}

KQFontRenderFontMetrics emptyMetrics()
{
    KQFontRenderFontMetrics metrics;
    // The whole record is cleared, padding included, because MetricsStatuses compares it with
    // memcmp.
    std::memset(&metrics, 0, sizeof metrics);
    metrics.structSize = sizeof metrics;
    return metrics;
}

// A fixed width lets two drawings be compared byte by byte, and a pixel's row follows from its
// index divided by 320.
constexpr uint32_t kCanvasWidth = 320;
constexpr uint32_t kCanvasHeight = 96;

/* The pixels of a chain drawn at start on an ARGB8888 canvas. */
std::vector<uint8_t> drawn(KQFontRenderHandle *pHandle, const KQFontRenderGlyphChain *pChain,
                           KQFontRenderPoint start = {4, 40}, uint32_t height = kCanvasHeight)
{
    // The first factor is widened to size_t so that the product is computed in that type; the
    // default canvas takes 320 * 96 * 4 = 122880 bytes.
    std::vector<uint8_t> pixels(size_t{kCanvasWidth} * height * 4, 0);
    const KQFontRenderSurface surface = {kCanvasWidth,  height, kCanvasWidth,
                                         pixels.data(), 32,     KQFontRenderFormatArgb8888};
    EXPECT_EQ(KQFontRenderDrawGlyphChain(pHandle, &surface, &start, pChain, nullptr), KQStatusOk);
    return pixels;
}

size_t inkedPixels(const std::vector<uint8_t> &pixels)
{
    size_t count = 0;
    // In a little-endian ARGB8888 pixel the alpha is the fourth byte, so offsets 3, 7, 11 and so
    // on tell whether a pixel was drawn.
    for (size_t i = 3; i < pixels.size(); i += 4)
        count += pixels[i] != 0;
    return count;
}

/* The pixels the core draws for text with the face that a handle holding only
 * `bytes` (face faceIndex of them) finds by the style's family. */
std::vector<uint8_t> drawnAlone(const std::vector<uint8_t> &bytes, int32_t faceIndex, const std::string &text,
                                KQFontRenderStyle style)
{
    // A handle of its own keeps the fonts of the test's handle out of the search by family name.
    KQFontRenderHandle *pHandle = kqtest::openHandle();
    int32_t slotId = -1;
    EXPECT_EQ(
        KQFontRenderOpenFontSlotEx(pHandle, bytes.data(), static_cast<uint32_t>(bytes.size()), faceIndex, 0, &slotId),
        KQStatusOk);
    KQFontRenderFontInfo info;
    EXPECT_EQ(KQFontRenderGetFontInfo(pHandle, 0, &info), KQStatusOk);
    // The style came by value, so the caller's style keeps its name. The new name is read from the
    // font itself, which lets callers pass a null family.
    style.fontName = info.familyName;
    int32_t width = 0;
    int32_t height = 0;
    KQFontRenderGlyphChain *pChain = nullptr;
    EXPECT_EQ(KQFontRenderCreateGlyphChain(pHandle, text.data(), static_cast<uint32_t>(text.size()), &style, &width,
                                           &height, &pChain, nullptr),
              KQStatusOk);
    // Drawn before the cleanup, which then goes from the chain to the slot to the handle, the
    // reverse of how they were made.
    std::vector<uint8_t> pixels = drawn(pHandle, pChain);
    KQFontRenderDestroyGlyphChain(pHandle, pChain);
    KQFontRenderCloseFontSlot(pHandle, slotId);
    KQFontRenderClose(pHandle);
    return pixels;
}

KQFontRenderGlyphChain *untouchedChainPointer()
{
    // A recognisable value that is compared but not dereferenced: if it is still there after a
    // refused call, the output pointer was left alone.
    return reinterpret_cast<KQFontRenderGlyphChain *>(uintptr_t{0x1234});
}

class Additions : public kqtest::HandleTest {
protected:
    // The default of -1 registers the faces of the whole file, while 0 or more asks for one face.
    // The slot may be left open, since closing the handle in TearDown releases it.
    int32_t open(const std::vector<uint8_t> &bytes, int32_t faceIndex = -1, uint32_t flags = 0)
    {
        int32_t slotId = -1;
        EXPECT_EQ(KQFontRenderOpenFontSlotEx(pHandle_, bytes.data(), static_cast<uint32_t>(bytes.size()), faceIndex,
                                             flags, &slotId),
                  KQStatusOk);
        return slotId;
    }

    /* The pixels LayOutLine draws with entry fontIndex. */
    std::vector<uint8_t> drawnWith(uint32_t fontIndex, const std::string &text, KQFontRenderStyle style)
    {
        const KQFontRenderLineRequest request = requestOf(fontIndex, text, &style);
        KQFontRenderLineResult result = kqtest::emptyLineResult();
        KQFontRenderGlyphChain *pChain = nullptr;
        EXPECT_EQ(KQFontRenderLayOutLine(pHandle_, &request, &result, &pChain), KQStatusOk);
        // Drawing needs a chain. An empty vector makes the comparison in the test fail instead of
        // crashing here.
        if (pChain == nullptr)
            return {};
        std::vector<uint8_t> pixels = drawn(pHandle_, pChain);
        KQFontRenderDestroyGlyphChain(pHandle_, pChain);
        return pixels;
    }

    uint32_t find(const char *pFamily, uint32_t styleFlags, uint32_t pixelSize)
    {
        // A start value far beyond the 32 table entries, so a call that fails to write the index
        // cannot pass for a valid answer.
        uint32_t index = 0xBAD;
        EXPECT_EQ(KQFontRenderFindFont(pHandle_, pFamily, styleFlags, pixelSize, &index), KQStatusOk)
            << pFamily << " " << styleFlags << " " << pixelSize;
        return index;
    }

    std::string styleNameAt(uint32_t index)
    {
        KQFontRenderFontInfo info;
        EXPECT_EQ(KQFontRenderGetFontInfo(pHandle_, index, &info), KQStatusOk);
        // The name may be null, and a std::string must not be built from a null pointer.
        return info.styleName != nullptr ? info.styleName : "";
    }
};

/* ---------------------------------------------------------------------------
 * A face by family, style and size
 * ------------------------------------------------------------------------- */

TEST_F(Additions, OneHandleDrawsEveryStyleOfAFamily)
{
    struct Case {
        const char *pFile;
        uint32_t styleFlags;
        const char *pStyleName;
    };
    // The order of this list differs from the order in which the files are opened below, so the
    // position in the list does not tell the font index.
    const Case cases[] = {
        {"DejaVuSans.ttf", KQFontRenderStyleRegular, "Book"},
        {"DejaVuSans-Bold.ttf", KQFontRenderStyleBold, "Bold"},
        {"DejaVuSans-Oblique.ttf", KQFontRenderStyleItalic, "Oblique"},
        {"DejaVuSans-BoldOblique.ttf", KQFontRenderStyleBold | KQFontRenderStyleItalic, "Bold Oblique"},
    };
    // The bytes are kept for the whole test because each file is opened twice: here in the shared
    // handle, later alone for comparison.
    std::vector<std::vector<uint8_t>> files;
    for (const Case &c : cases) {
        files.push_back(readFile(std::string(kDejaVuDir) + c.pFile));
        if (files.back().empty())
            GTEST_SKIP() << c.pFile << " is not installed (fonts-dejavu-core, fonts-dejavu-extra)";
    }
    /* Bold first, so that table order alone would pick it for every style. */
    open(files[1]);
    open(files[0]);
    open(files[3]);
    open(files[2]);

    // Two-byte UTF-8 sequences stand among the ASCII letters: C3 A9 is é and C3 85 is Å.
    const std::string text = "Hxg \xC3\xA9\xC3\x85 AV";
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].pStyleName);
        // With the files opened as Bold, Book, Bold Oblique, Oblique, the four searches have to
        // give the indexes 1, 0, 3 and 2.
        const uint32_t index = find("DejaVu Sans", cases[i].styleFlags, 18);
        EXPECT_EQ(styleNameAt(index), cases[i].pStyleName);
        const std::vector<uint8_t> pixels = drawnWith(index, text, styleOf("DejaVu Sans", 18));
        // Two empty canvases would also be equal, so the comparison that follows means something
        // only if enough was drawn.
        EXPECT_GT(inkedPixels(pixels), 100u);
        EXPECT_EQ(pixels, drawnAlone(files[i], -1, text, styleOf(nullptr, 18)));
    }
    /* A style the family lacks falls back to the first entry in table order. */
    EXPECT_EQ(styleNameAt(find("DejaVu Sans", 0, 18)), "Bold");
}

TEST_F(Additions, ABitmapFamilyDrawsAtEachOfItsStrikes)
{
    LOAD_SYSTEM_FONT(bytes, kSansSerif);
    open(bytes);
    uint32_t faces = 0;
    // A slot id of -1 asks for the number of fonts over the whole handle instead of one slot.
    ASSERT_EQ(KQFontRenderGetSlotIDFontCount(pHandle_, -1, &faces), KQStatusOk);
    // Fatal, because the loop below takes the faces to be entries 0, 1 and 2.
    ASSERT_EQ(faces, 3u);

    const std::string text = "Hxg";
    const uint32_t sizes[] = {11, 13, 16};
    for (uint32_t faceIndex = 0; faceIndex < std::size(sizes); faceIndex++) {
        SCOPED_TRACE(sizes[faceIndex]);
        const uint32_t index = find("MS Sans Serif", KQFontRenderStyleRegular, sizes[faceIndex]);
        // Each strike of the file is a face of its own in file order: 11 px is entry 0, 13 px
        // entry 1 and 16 px entry 2.
        EXPECT_EQ(index, faceIndex);
        KQFontRenderStyle style = styleOf("MS Sans Serif", sizes[faceIndex], KQFontRenderEncodingSingleByte);
        const std::vector<uint8_t> pixels = drawnWith(index, text, style);
        EXPECT_GT(inkedPixels(pixels), 10u);
        EXPECT_EQ(pixels, drawnAlone(bytes, static_cast<int32_t>(faceIndex), text, style));
    }

    /* A size no strike has: not found, and the log lists the sizes there are. */
    log_.clear();
    uint32_t index = 0xBAD;
    // 12 lies between the strikes of 11 and 13 px, so this also shows that no nearest size is
    // chosen.
    EXPECT_EQ(KQFontRenderFindFont(pHandle_, "MS Sans Serif", KQFontRenderStyleRegular, 12, &index), KQStatusNotFound);
    EXPECT_EQ(index, 0xBADu);
    // One heading, then one line for each face in table order. The log was cleared before the
    // search, so it holds nothing else.
    const std::vector<std::string> expected = {"No face of family MS Sans Serif takes 12 px; it has:\n",
                                               "Regular: 11 px\n", "Regular: 13 px\n", "Regular: 16 px\n"};
    EXPECT_EQ(log_.messages(), expected);
}

TEST_F(Additions, TwoFilesOfABitmapFamilyEachTakeTheirSize)
{
    LOAD_SYSTEM_FONT(small, kTerminus12);
    LOAD_SYSTEM_FONT(large, kTerminus16);
    open(small);
    open(large);
    EXPECT_EQ(find("Terminus", KQFontRenderStyleRegular, 12), 0u);
    EXPECT_EQ(find("Terminus", KQFontRenderStyleRegular, 16), 1u);
    // Size 0 sets no condition on the size, so the first entry of the family is taken, here the 12
    // px file.
    EXPECT_EQ(find("Terminus", KQFontRenderStyleRegular, 0), 0u);
    EXPECT_GT(inkedPixels(drawnWith(1, "Hxg", styleOf("Terminus", 16))), 10u);
}

TEST_F(Additions, FindFontFailsWithoutTouchingTheIndex)
{
    open(kqtest::loadFont("DejaVuSans.ttf"));
    uint32_t index = 0xBAD;
    EXPECT_EQ(KQFontRenderFindFont(pHandle_, "No Such Family", 0, 0, &index), KQStatusNotFound);
    EXPECT_EQ(index, 0xBADu);
    // Compared without an earlier clear, so this also checks that opening the font logged nothing.
    EXPECT_EQ(log_.messages(), std::vector<std::string>{"No font of family No Such Family\n"});
    EXPECT_EQ(KQFontRenderFindFont(pHandle_, nullptr, 0, 0, &index), KQStatusInvalidParameter);
    EXPECT_EQ(KQFontRenderFindFont(pHandle_, "DejaVu Sans", 0, 0, nullptr), KQStatusInvalidParameter);
    EXPECT_EQ(KQFontRenderFindFont(nullptr, "DejaVu Sans", 0, 0, &index), KQStatusInvalidParameter);
    EXPECT_EQ(index, 0xBADu);
    /* A scalable face takes every size. */
    EXPECT_EQ(KQFontRenderFindFont(pHandle_, "DejaVu Sans", 0, 1000, &index), KQStatusOk);
    EXPECT_EQ(index, 0u);
}

/* ---------------------------------------------------------------------------
 * Metrics
 * ------------------------------------------------------------------------- */

/* Every character of the face at the size whose glyph's fill reaches highest
 * and lowest: a line of them shows whether a field inkTop + inkBottom tall clips. */
std::string extremeCharacters(FT_Face face, uint32_t encoding)
{
    // Both limits start far outside real glyph positions, so the first glyph with ink replaces
    // both and later ones have to exceed it.
    FT_Int top = -100000;
    FT_Int bottom = 100000;
    FT_ULong highest = 0;
    FT_ULong lowest = 0;
    FT_UInt glyphIndex = 0;
    // FreeType walks the character map in ascending order and sets the glyph index to 0 at its
    // end, which stops the loop.
    for (FT_ULong code = FT_Get_First_Char(face, &glyphIndex); glyphIndex != 0;
         code = FT_Get_Next_Char(face, code, &glyphIndex)) {
        // Codes come in ascending order, so no later one fits into a single byte either and the
        // walk can end.
        if (encoding == KQFontRenderEncodingSingleByte && code > 0xFF)
            break;
        // Control characters are passed over because they would not serve as drawable text.
        // Outlines are rendered even where a scalable face has embedded bitmaps; faces with
        // bitmaps alone ignore that flag.
        if (code < 0x20 || FT_Load_Glyph(face, glyphIndex, FT_LOAD_NO_BITMAP | FT_LOAD_RENDER) != 0)
            continue;
        const FT_GlyphSlot slot = face->glyph;
        // The pitch is negative when rows run upwards, so its absolute value gives the buffer
        // size. Glyphs with no buffer or with zero bytes throughout, such as a space, have no ink
        // to measure.
        const size_t bytes = size_t{slot->bitmap.rows} * static_cast<size_t>(std::abs(slot->bitmap.pitch));
        if (bytes == 0 ||
            std::all_of(slot->bitmap.buffer, slot->bitmap.buffer + bytes, [](uint8_t b) { return b == 0; }))
            continue;
        if (slot->bitmap_top > top) {
            top = slot->bitmap_top;
            highest = code;
        }
        // The lower edge is the top minus the number of rows: a glyph with its top at 6 and 10
        // rows ends at -4, four rows below the baseline.
        if (slot->bitmap_top - static_cast<FT_Int>(slot->bitmap.rows) < bottom) {
            bottom = slot->bitmap_top - static_cast<FT_Int>(slot->bitmap.rows);
            lowest = code;
        }
    }
    std::string text;
    for (FT_ULong code : {highest, lowest}) {
        if (encoding == KQFontRenderEncodingSingleByte) {
            text += static_cast<char>(code);
        } else if (code < 0x80) {
            text += static_cast<char>(code);
        } else if (code < 0x800) {
            // Two-byte UTF-8: for é, 0xE9, the upper bits give 0xC0 | 3 = 0xC3 and the lower six
            // give 0x80 | 0x29 = 0xA9.
            text += static_cast<char>(0xC0 | (code >> 6));
            text += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            // Three-byte UTF-8: for €, 0x20AC, the parts 2, 2 and 0x2C give the bytes E2 82 AC.
            text += static_cast<char>(0xE0 | (code >> 12));
            text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return text;
}

TEST_F(Additions, MetricsHoldEveryGlyphAndPlaceTheBaseline)
{
    struct Case {
        const char *pPath; /* a system font, or a bundled one under fonts/ or tests/data */
        uint32_t size;
        uint32_t encoding;
    };
    // A size of 0 stands for the first strike of the file, read from the face once it is open. The
    // single-byte cases are the bitmap fonts.
    const Case cases[] = {
        {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 20, KQFontRenderEncodingUtf8},
        {"/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf", 48, KQFontRenderEncodingUtf8},
        {kNimbusMono, 48, KQFontRenderEncodingUtf8},
        {kTerminus16, 16, KQFontRenderEncodingSingleByte},
        {kSansSerif, 0, KQFontRenderEncodingSingleByte},
        {KQ_TEST_DATA_DIR "/formats/sans-variable.ttf", 30, KQFontRenderEncodingUtf8},
        {KQ_TEST_DATA_DIR "/formats/blocks.pcf", 0, KQFontRenderEncodingSingleByte},
        {KQ_TEST_DATA_DIR "/ink-past-ascent.bdf", 0, KQFontRenderEncodingSingleByte},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pPath);
        const std::vector<uint8_t> bytes = readFile(c.pPath);
        if (bytes.empty()) {
            // A missing file is recorded as a failure and the loop goes on, so the remaining fonts
            // are still checked.
            ADD_FAILURE() << c.pPath << " is not installed (see the Makefile's font packages)";
            continue;
        }
        // Opens face 0 alone. As the slot is closed at the end of each round, the face takes table
        // entry 0 every time.
        const int32_t slotId = open(bytes, 0);
        KQFontRenderFontInfo info;
        ASSERT_EQ(KQFontRenderGetFontInfo(pHandle_, 0, &info), KQStatusOk);
        FT_Face face = info.face;
        // The strike height is in 26.6 fixed point, so the shift drops the fraction: 13 px is
        // stored as 832, and 832 >> 6 = 13.
        const uint32_t size = c.size != 0 ? c.size : static_cast<uint32_t>(face->available_sizes[0].y_ppem >> 6);

        KQFontRenderFontMetrics metrics = emptyMetrics();
        ASSERT_EQ(KQFontRenderGetFontMetrics(pHandle_, 0, size, &metrics), KQStatusOk);
        // Taken after the metrics call, which leaves the face set to the requested size; read
        // earlier, the values would belong to another size.
        const FT_Size_Metrics &ft = face->size->metrics;
        // Rounds up, so that a partly covered row counts whole: 1188 / 64 is 18.56, and (1188 +
        // 63) / 64 = 19.
        EXPECT_EQ(metrics.ascent, (ft.ascender + 63) / 64);
        // FreeType gives the descender as a negative number. It is negated first and then rounded
        // up: -302 becomes (302 + 63) / 64 = 5.
        EXPECT_EQ(metrics.descent, (-ft.descender + 63) / 64);
        // Rounds to the nearest pixel instead of up: 1490 / 64 is 23.28, and (1490 + 32) / 64 =
        // 23.
        EXPECT_EQ(metrics.lineHeight, (ft.height + 32) / 64);
        EXPECT_EQ(metrics.maxAdvance, (ft.max_advance + 32) / 64);
        if (std::string(c.pPath).find("ink-past-ascent") != std::string::npos) {
            /* Its Á rises 11 rows with an ascent of 8, its g reaches 4 rows down with a descent of 2. */
            EXPECT_EQ(metrics.ascent, 8);
            EXPECT_EQ(metrics.descent, 2);
            EXPECT_EQ(metrics.inkTop, 11);
            EXPECT_EQ(metrics.inkBottom, 4);
        }

        // Renders at the size that the metrics call left on the face, so the extremes found are
        // those of the size under test.
        const std::string text = extremeCharacters(face, c.encoding);
        KQFontRenderStyle style = styleOf(info.familyName, size, c.encoding);
        const KQFontRenderLineRequest request = requestOf(0, text, &style);
        KQFontRenderLineResult result = kqtest::emptyLineResult();
        KQFontRenderGlyphChain *pChain = nullptr;
        ASSERT_EQ(KQFontRenderLayOutLine(pHandle_, &request, &result, &pChain), KQStatusOk) << text;
        // The two values have opposite signs: the chain stores the shift that leads back from the
        // baseline, the metrics the distance from the start point to it.
        EXPECT_EQ(metrics.baselineFromStart, -pChain->baselineShift);

        /* A field inkTop + inkBottom tall with the baseline inkTop rows down,
         * in the middle of a canvas: nothing is drawn above or below it. */
        const int32_t fieldTop = 20;
        const int32_t baseline = fieldTop + metrics.inkTop;
        // Inverts the metric: to have the baseline at a given row, the start point lies
        // baselineFromStart above it. With an inkTop of 11 the baseline is 20 + 11 = 31.
        const KQFontRenderPoint start = {4, baseline - metrics.baselineFromStart};
        // Leaves 20 rows free on both sides of the field, so that ink outside it lands on the
        // canvas and is noticed. An inkTop of 11 and an inkBottom of 4 give 55 rows.
        const uint32_t canvasHeight = static_cast<uint32_t>(fieldTop + metrics.inkTop + metrics.inkBottom + 20);
        const std::vector<uint8_t> pixels = drawn(pHandle_, pChain, start, canvasHeight);
        // -1 marks that no ink has been seen yet; the rows are scanned from the top, so the first
        // hit fixes firstRow and the latest hit lastRow.
        int32_t firstRow = -1;
        int32_t lastRow = -1;
        for (uint32_t y = 0; y < canvasHeight; y++) {
            for (uint32_t x = 0; x < kCanvasWidth; x++) {
                if (pixels[(size_t{y} * kCanvasWidth + x) * 4 + 3] != 0) {
                    if (firstRow < 0)
                        firstRow = static_cast<int32_t>(y);
                    lastRow = static_cast<int32_t>(y);
                }
            }
        }
        EXPECT_GE(firstRow, 0) << "nothing drawn of " << text;
        EXPECT_GE(firstRow, fieldTop) << text;
        // The bound is exclusive: with 11 rows above the baseline and 4 below, the field covers
        // rows 20 to 34.
        EXPECT_LT(lastRow, fieldTop + metrics.inkTop + metrics.inkBottom) << text;

        /* The first glyph's origin, where drawing puts its baseline, is the field's baseline. */
        EXPECT_EQ(start.y + pChain->positions[0].y, baseline);
        // Chain and slot are released within the round, because the next case expects its face at
        // entry 0 again.
        KQFontRenderDestroyGlyphChain(pHandle_, pChain);
        KQFontRenderCloseFontSlot(pHandle_, slotId);
    }
}

TEST_F(Additions, MetricsStatuses)
{
    const int32_t slotId = open(kqtest::loadFixture("formats/blocks.pcf"));
    KQFontRenderFontMetrics metrics = emptyMetrics();
    // A copy from before the failing calls, to show that none of them wrote to the output.
    const KQFontRenderFontMetrics untouched = metrics;
    // Entry 1 exists in the table but holds no font, which is not found. An index at the table's
    // end, as in the next call, is an error.
    EXPECT_EQ(KQFontRenderGetFontMetrics(pHandle_, 1, 16, &metrics), KQStatusNotFound);
    EXPECT_EQ(KQFontRenderGetFontMetrics(pHandle_, MAX_FONTS, 16, &metrics), KQStatusError);
    // The bitmap font has no strike of 7 px, so the size cannot be set on the face.
    EXPECT_EQ(KQFontRenderGetFontMetrics(pHandle_, 0, 7, &metrics), KQStatusError);
    EXPECT_EQ(KQFontRenderGetFontMetrics(nullptr, 0, 16, &metrics), KQStatusInvalidParameter);
    EXPECT_EQ(KQFontRenderGetFontMetrics(pHandle_, 0, 16, nullptr), KQStatusInvalidParameter);
    // One byte short of the full record, the closest size that has to be refused.
    metrics.structSize = sizeof metrics - 1;
    EXPECT_EQ(KQFontRenderGetFontMetrics(pHandle_, 0, 16, &metrics), KQStatusInvalidParameter);
    metrics.structSize = sizeof metrics;
    // The test changed structSize itself, so it is restored before the whole record is compared.
    EXPECT_EQ(std::memcmp(&metrics, &untouched, sizeof metrics), 0);
    // Five messages for six refused calls: asking for the free entry logs nothing.
    const std::vector<std::string> expected = {
        "Index 32 out of range [0, 32]\n", "Cannot set char size to 7\n", "got NULL pointer for pHandle\n",
        "got NULL pointer for pMetrics\n",
        kqtest::format("structSize %u of pMetrics below %u\n", unsigned(sizeof metrics - 1), unsigned(sizeof metrics))};
    EXPECT_EQ(log_.messages(), expected);
    KQFontRenderCloseFontSlot(pHandle_, slotId);
}

/* The ink of a flat-bottomed glyph ends on the row above the baseline. */
TEST_F(Additions, FlatBottomedInkEndsAboveTheBaseline)
{
    open(kqtest::loadFont("DejaVuSans.ttf"));
    KQFontRenderFontMetrics metrics = emptyMetrics();
    ASSERT_EQ(KQFontRenderGetFontMetrics(pHandle_, 0, 20, &metrics), KQStatusOk);
    const int32_t baseline = 40;
    KQFontRenderStyle style = styleOf("DejaVu Sans", 20);
    const std::string text = "H";
    // This index value makes the library search by the style's family name instead of taking a
    // table entry.
    const KQFontRenderLineRequest request = requestOf(KQFontRenderFontByName, text, &style);
    KQFontRenderLineResult result = kqtest::emptyLineResult();
    KQFontRenderGlyphChain *pChain = nullptr;
    ASSERT_EQ(KQFontRenderLayOutLine(pHandle_, &request, &result, &pChain), KQStatusOk);
    const std::vector<uint8_t> pixels = drawn(pHandle_, pChain, {4, baseline - metrics.baselineFromStart});
    int32_t lastRow = -1;
    // Pixels are visited row by row, so the last hit is in the lowest inked row. Pixel 12500, for
    // example, lies in row 12500 / 320 = 39.
    for (uint32_t i = 0; i < pixels.size() / 4; i++) {
        if (pixels[i * 4 + 3] != 0)
            lastRow = static_cast<int32_t>(i / kCanvasWidth);
    }
    // With the baseline at 40 the foot of the H fills row 39: the baseline value names the first
    // row below the letter.
    EXPECT_EQ(lastRow, baseline - 1);
    KQFontRenderDestroyGlyphChain(pHandle_, pChain);
}

/* ---------------------------------------------------------------------------
 * Lines fitted to a width
 * ------------------------------------------------------------------------- */

/* Where each character of the string ends: the prefixes that end on a character boundary. */
std::vector<uint32_t> characterEnds(const std::string &text, uint32_t encoding)
{
    // Starts with 0, the empty prefix, which is the answer when not even the first character fits.
    std::vector<uint32_t> ends = {0};
    for (uint32_t i = 0; i < text.size(); i++) {
        const auto byte = static_cast<uint8_t>(text[i]);
        // UTF-8 continuation bytes have the form 10xxxxxx, so masking with 0xC0 leaves 0x80. In
        // the single-byte encoding each byte is a character.
        const bool continuation = encoding == KQFontRenderEncodingUtf8 && (byte & 0xC0) == 0x80;
        // A byte that begins a character ends the one before it. The bytes C3 A9 35 give the ends
        // 0, 2 and 3; the test on i avoids a second 0 at the start.
        if (!continuation && i > 0)
            ends.push_back(i);
    }
    ends.push_back(static_cast<uint32_t>(text.size()));
    return ends;
}

class Fit : public Additions {
protected:
    void SetUp() override
    {
        // Runs first because it opens the handle that the font is then loaded into, as entry 0.
        Additions::SetUp();
        open(kqtest::loadFont("DejaVuSans.ttf"));
    }

    /* The core's width of the first `bytes` bytes. */
    int32_t coreWidth(const std::string &text, uint32_t bytes, KQFontRenderStyle style)
    {
        int32_t width = 0;
        int32_t height = 0;
        EXPECT_EQ(KQFontRenderComputeCharsSize(pHandle_, text.data(), bytes, &style, &width, &height), KQStatusOk);
        return width;
    }
};

TEST_F(Fit, TheFitIsTheLongestPrefixTheCoreMeasuresWithinTheWidth)
{
    struct Case {
        std::string text;
        uint32_t encoding;
        uint8_t kerning;
    };
    // The UTF-8 text with escapes mixes characters of one, two, three and four bytes. Its literal
    // is split before the 5, which would otherwise be read as part of the hex escape.
    const Case cases[] = {
        {"AVAWAY To. LTA yT Vo", KQFontRenderEncodingUtf8, 1},
        {"AVAWAY To. LTA yT Vo", KQFontRenderEncodingUtf8, 0},
        {"\xC3\x85V\xC3\xA9 \xE2\x82\xAC"
         "5 W\xC3\xA5y \xF0\x9F\x98\x80",
         KQFontRenderEncodingUtf8, 1},
        {"Caf\xE9 \xC5V \xE6t", KQFontRenderEncodingSingleByte, 1},
        {"Caf\xE9 \xC5V \xE6t", KQFontRenderEncodingSingleByte, 0},
    };
    for (const Case &c : cases) {
        KQFontRenderStyle style = styleOf("DejaVu Sans", 20, c.encoding);
        style.kerning = c.kerning;
        const std::vector<uint32_t> ends = characterEnds(c.text, c.encoding);
        // widths[i] is the core's width of the prefix that ends at ends[i]; the last one is the
        // whole line.
        std::vector<int32_t> widths;
        for (uint32_t end : ends)
            widths.push_back(coreWidth(c.text, end, style));

        // Starts below the first letters and goes up to 2 px past the full width. With steps of 3
        // the last value is at least the full width, so the uncut line is covered too.
        for (int32_t maxWidth = 1; maxWidth <= widths.back() + 2; maxWidth += 3) {
            SCOPED_TRACE(c.text + " kerning " + std::to_string(c.kerning) + " max " + std::to_string(maxWidth));
            uint32_t expectedBytes = 0;
            int32_t expectedWidth = 0;
            // Runs to the end without a break, because kerning can make a longer prefix narrower.
            // With widths 0, 14, 26 and 25 and a limit of 25, the last prefix wins although the
            // one before it does not fit.
            for (size_t i = 0; i < ends.size(); i++) {
                if (widths[i] <= maxWidth) {
                    expectedBytes = ends[i];
                    expectedWidth = widths[i];
                }
            }
            // A copy for each call, since the request takes a pointer to a style that is not const
            // and a change must not reach the next call.
            KQFontRenderStyle measured = style;
            const KQFontRenderLineRequest request = requestOf(KQFontRenderFontByName, c.text, &measured, maxWidth);
            KQFontRenderLineResult result = kqtest::emptyLineResult();
            ASSERT_EQ(KQFontRenderLayOutLine(pHandle_, &request, &result, nullptr), KQStatusOk);
            EXPECT_EQ(result.fitBytes, expectedBytes);
            EXPECT_EQ(result.fitWidth, expectedWidth);
            // Without the cut flag a limit fills in the fit but leaves the line whole, so width
            // and charsConsumed still describe the full text.
            EXPECT_EQ(result.width, widths.back());
            EXPECT_EQ(result.charsConsumed, c.text.size());

            /* The cut chain draws what the core draws for the first fitBytes bytes. */
            KQFontRenderStyle cutStyle = style;
            const KQFontRenderLineRequest cut =
                requestOf(KQFontRenderFontByName, c.text, &cutStyle, maxWidth, KQFontRenderLineCutAtMaxWidth);
            KQFontRenderGlyphChain *pCut = nullptr;
            ASSERT_EQ(KQFontRenderLayOutLine(pHandle_, &cut, &result, &pCut), KQStatusOk);
            // With the cut flag the width is that of the shortened line, so it equals the fit.
            EXPECT_EQ(result.width, expectedWidth);
            KQFontRenderStyle coreStyle = style;
            int32_t width = 0;
            int32_t height = 0;
            KQFontRenderGlyphChain *pCore = nullptr;
            // The core gets just the bytes that fit, down to zero of them for narrow limits, and
            // has to give the same height, glyph count and pixels as the cut.
            ASSERT_EQ(KQFontRenderCreateGlyphChain(pHandle_, c.text.data(), expectedBytes, &coreStyle, &width, &height,
                                                   &pCore, nullptr),
                      KQStatusOk);
            EXPECT_EQ(result.height, height);
            EXPECT_EQ(result.glyphCount, pCore->glyphCount);
            EXPECT_EQ(drawn(pHandle_, pCut), drawn(pHandle_, pCore));
            KQFontRenderDestroyGlyphChain(pHandle_, pCut);
            KQFontRenderDestroyGlyphChain(pHandle_, pCore);
        }
    }
}

/* The first entry of the family gives the core's line, call for call. */
TEST_F(Fit, TheFamilysFirstEntryGivesTheCoresLine)
{
    // The lookup by name and table entry 0 have to behave alike, because DejaVu Sans is the one
    // font loaded.
    for (uint32_t fontIndex : {KQFontRenderFontByName, 0u}) {
        // Beside plain text, one string has the control character 01 and one the byte FF, which is
        // not valid UTF-8. The literals are split so that the letters after an escape are not read
        // as hex digits.
        for (const std::string &text : {std::string("Hello AV \xC3\xA9"),
                                        std::string("ab\x01"
                                                    "cd"),
                                        std::string("x\xFF"
                                                    "y")}) {
            SCOPED_TRACE(text);
            KQFontRenderStyle coreStyle = styleOf("DejaVu Sans", 24);
            coreStyle.kerning = 1;
            coreStyle.outlineEnable = 1;
            coreStyle.outlineWidth = 2;
            // Copied before the core call, so both calls start from the same style whatever the
            // first does to its own.
            KQFontRenderStyle lineStyle = coreStyle;

            log_.clear();
            int32_t width = 0;
            int32_t height = 0;
            uint32_t consumed = 0;
            KQFontRenderGlyphChain *pCore = nullptr;
            // Kept instead of being required to be OK, since the strings with odd bytes may end in
            // another status that the line call must repeat.
            const KQStatus coreStatus =
                KQFontRenderCreateGlyphChain(pHandle_, text.data(), static_cast<uint32_t>(text.size()), &coreStyle,
                                             &width, &height, &pCore, &consumed);
            // Copied out because the log is cleared before the second call, whose messages are
            // then compared in text and order.
            const std::vector<std::string> coreMessages = log_.messages();

            log_.clear();
            const KQFontRenderLineRequest request = requestOf(fontIndex, text, &lineStyle);
            KQFontRenderLineResult result = kqtest::emptyLineResult();
            KQFontRenderGlyphChain *pLine = nullptr;
            EXPECT_EQ(KQFontRenderLayOutLine(pHandle_, &request, &result, &pLine), coreStatus);
            EXPECT_EQ(log_.messages(), coreMessages);
            EXPECT_EQ(lineStyle.kerning, coreStyle.kerning);
            EXPECT_EQ(result.width, width);
            EXPECT_EQ(result.height, height);
            EXPECT_EQ(result.charsConsumed, consumed);
            EXPECT_EQ(result.glyphCount, pCore->glyphCount);
            EXPECT_EQ(std::memcmp(pLine->positions, pCore->positions, sizeof pCore->positions), 0);
            EXPECT_EQ(pLine->baselineShift, pCore->baselineShift);
            EXPECT_EQ(pLine->strokeEnabled, pCore->strokeEnabled);
            EXPECT_EQ(drawn(pHandle_, pLine), drawn(pHandle_, pCore));

            /* Measuring alone gives the same figures. */
            KQFontRenderLineResult measured = kqtest::emptyLineResult();
            EXPECT_EQ(KQFontRenderLayOutLine(pHandle_, &request, &measured, nullptr), coreStatus);
            // Both results started fully zeroed, padding included, so comparing their raw bytes is
            // valid.
            EXPECT_EQ(std::memcmp(&measured, &result, sizeof result), 0);
            KQFontRenderDestroyGlyphChain(pHandle_, pLine);
            KQFontRenderDestroyGlyphChain(pHandle_, pCore);
        }
    }
}

TEST_F(Fit, RequestsThatAreRefused)
{
    KQFontRenderStyle style = styleOf("DejaVu Sans", 20);
    const std::string text = "abc";
    KQFontRenderLineRequest request = requestOf(KQFontRenderFontByName, text, &style);
    KQFontRenderLineResult result = kqtest::emptyLineResult();
    // The expected state of the result after the refusals, compared as raw bytes further down.
    const KQFontRenderLineResult untouched = result;
    KQFontRenderGlyphChain *pChain = untouchedChainPointer();

    EXPECT_EQ(KQFontRenderLayOutLine(nullptr, &request, &result, &pChain), KQStatusInvalidParameter);
    EXPECT_EQ(KQFontRenderLayOutLine(pHandle_, nullptr, &result, &pChain), KQStatusInvalidParameter);
    EXPECT_EQ(KQFontRenderLayOutLine(pHandle_, &request, nullptr, &pChain), KQStatusInvalidParameter);
    /* The first version of the request ends with flags; later fields are optional. */
    const uint32_t firstRequestSize = offsetof(KQFontRenderLineRequest, flags) + sizeof(uint32_t);
    // One byte too short to hold flags, the last field of the smallest accepted request.
    request.structSize = firstRequestSize - 1;
    EXPECT_EQ(KQFontRenderLayOutLine(pHandle_, &request, &result, &pChain), KQStatusInvalidParameter);
    request.structSize = sizeof request;
    // Covers no more than the structSize field itself.
    result.structSize = 4;
    EXPECT_EQ(KQFontRenderLayOutLine(pHandle_, &request, &result, &pChain), KQStatusInvalidParameter);
    // Each bad value is put right before the next is set, so that a single fault explains each
    // refusal.
    result.structSize = sizeof result;
    request.pChars = nullptr;
    EXPECT_EQ(KQFontRenderLayOutLine(pHandle_, &request, &result, &pChain), KQStatusInvalidParameter);
    request.pChars = text.data();
    request.pStyle = nullptr;
    EXPECT_EQ(KQFontRenderLayOutLine(pHandle_, &request, &result, &pChain), KQStatusInvalidParameter);
    request.pStyle = &style;
    // The first index past the table, whose last entry is MAX_FONTS - 1.
    request.fontIndex = MAX_FONTS;
    EXPECT_EQ(KQFontRenderLayOutLine(pHandle_, &request, &result, &pChain), KQStatusError);
    EXPECT_EQ(pChain, untouchedChainPointer());
    EXPECT_EQ(std::memcmp(&result, &untouched, sizeof result), 0);
    // The first seven refusals log one line each. The bad index is reported at three levels as the
    // error passes up, which makes ten lines.
    const std::vector<std::string> expected = {
        "got NULL pointer for pHandle\n",
        "got NULL pointer for pRequest\n",
        "got NULL pointer for pResult\n",
        kqtest::format("structSize %u of pRequest below %u\n", unsigned(firstRequestSize - 1),
                       unsigned(firstRequestSize)),
        kqtest::format("structSize 4 of pResult below %u\n", unsigned(sizeof result)),
        "got NULL pointer for pRequest->pChars\n",
        "got NULL pointer for pRequest->pStyle\n",
        "Index 32 out of range [0, 32]\n",
        "Cannot get font\n",
        "Cannot assemble glyph chain for this string\n"};
    EXPECT_EQ(log_.messages(), expected);

    /* A free entry is a family that is not loaded: an empty line, not found. */
    request.fontIndex = 5;
    // Although the status is not OK, a chain with no glyphs is handed out, so it must be destroyed
    // as after a success.
    EXPECT_EQ(KQFontRenderLayOutLine(pHandle_, &request, &result, &pChain), KQStatusNotFound);
    EXPECT_EQ(pChain->glyphCount, 0u);
    EXPECT_EQ(result.width, 0);
    EXPECT_EQ(result.charsConsumed, 0u);
    KQFontRenderDestroyGlyphChain(pHandle_, pChain);

    /* The chain cannot be allocated. */
    request.fontIndex = KQFontRenderFontByName;
    // Makes the next platform allocation fail; the call after it sets the count back to 0, which
    // disarms it.
    KQHostFailAllocation(1);
    EXPECT_EQ(KQFontRenderLayOutLine(pHandle_, &request, &result, &pChain), KQStatusOutOfMemory);
    KQHostFailAllocation(0);
}

/* A font index lays out without the style's family name, which is not read. */
TEST_F(Fit, AnIndexNeedsNoFamilyName)
{
    const std::string text = "AVa";
    KQFontRenderStyle style = styleOf(nullptr, 20);
    const KQFontRenderLineRequest request = requestOf(0, text, &style);
    KQFontRenderLineResult result = kqtest::emptyLineResult();
    EXPECT_EQ(KQFontRenderLayOutLine(pHandle_, &request, &result, nullptr), KQStatusOk);
    EXPECT_EQ(result.glyphCount, 3u);
    EXPECT_GT(result.width, 0);
}

/* Every FreeType failure while measuring only, or while cutting a chain with
 * an outline, ends in a status of the library with nothing left behind. */
TEST_F(Fit, EveryFreeTypeFailureOfAFittedLineIsRolledBack)
{
    const std::string text = "Hello AV world";
    // These are the calls tried in turn; each gets a trial run that counts its uses and then one
    // run per use in which that use fails.
    const FtCall calls[] = {FtCall::SetCharSize, FtCall::StrokerNew, FtCall::LoadGlyph,
                            FtCall::GetGlyph,    FtCall::GlyphCopy,  FtCall::GlyphToBitmap};
    for (const bool measureOnly : {true, false}) {
        for (FtCall call : calls) {
            // Builds style, request and result anew on each run, so that the same calls happen in
            // the same order and the nth call is the same one as in the trial.
            auto layOut = [&]() {
                KQFontRenderStyle style = styleOf("DejaVu Sans", 20);
                style.outlineEnable = 1;
                style.outlineWidth = 1;
                const KQFontRenderLineRequest request =
                    requestOf(KQFontRenderFontByName, text, &style, 60, KQFontRenderLineCutAtMaxWidth);
                KQFontRenderLineResult result = kqtest::emptyLineResult();
                KQFontRenderGlyphChain *pChain = nullptr;
                // A null chain pointer asks for measuring alone, while the address of pChain asks
                // for a chain as well.
                const KQStatus status =
                    KQFontRenderLayOutLine(pHandle_, &request, &result, measureOnly ? nullptr : &pChain);
                // Depends on the pointer and not on the status, because a call that reports a
                // failure may still hand out a chain.
                if (pChain != nullptr) {
                    EXPECT_EQ(KQFontRenderDestroyGlyphChain(pHandle_, pChain), KQStatusOk);
                }
                return status;
            };
            const unsigned callsBefore = kqtest::ftCalls(call);
            ASSERT_EQ(layOut(), KQStatusOk);
            // The totals run from the start of the process, so the difference gives the calls of
            // this one layout. If it is 14, the loop below makes 14 runs.
            const unsigned made = kqtest::ftCalls(call) - callsBefore;
            if (measureOnly && call == FtCall::StrokerNew) {
                EXPECT_EQ(made, 0u) << "measuring makes no stroker";
                continue;
            }
            // Without this check a call that is not used would make the loop run zero times and
            // the test pass without testing anything.
            ASSERT_GT(made, 0u) << static_cast<int>(call);
            for (unsigned nth = 1; nth <= made; nth++) {
                SCOPED_TRACE(std::to_string(static_cast<int>(call)) + " #" + std::to_string(nth) +
                             (measureOnly ? " measuring" : " cutting"));
                const kqtest::Resources before = kqtest::liveResources();
                log_.clear();
                kqtest::failFtCall(call, nth);
                const KQStatus status = layOut();
                // Disarmed before the checks: had the layout stopped before reaching the nth call,
                // the failure would remain for the next round.
                kqtest::resetFtFaults();
                EXPECT_TRUE(status == KQStatusOk || status == KQStatusNotFound || status == KQStatusError) << status;
                // A failure that still ends in OK must at least be logged, so it does not go by in
                // silence.
                EXPECT_FALSE(log_.messages().empty());
                EXPECT_EQ(kqtest::liveResources(), before);
            }
        }
    }
}

/* ---------------------------------------------------------------------------
 * Fonts in place and one face of a collection
 * ------------------------------------------------------------------------- */

/* A file's bytes in pages that fault when written. */
class ReadOnlyMapping {
public:
    explicit ReadOnlyMapping(const std::vector<uint8_t> &bytes) : size_(bytes.size())
    {
        // The pages have to be writable at first so that the bytes can be copied in. The length
        // must not be zero, which mmap refuses.
        void *pPages = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(pPages, MAP_FAILED);
        std::memcpy(pPages, bytes.data(), size_);
        // From here on a write to the pages ends the process, so a library that altered font data
        // in place could not go unnoticed.
        EXPECT_EQ(mprotect(pPages, size_, PROT_READ), 0);
        pBytes_ = static_cast<const uint8_t *>(pPages);
    }
    ~ReadOnlyMapping() { munmap(const_cast<uint8_t *>(pBytes_), size_); }
    // A copy would unmap the same pages a second time in its destructor.
    ReadOnlyMapping(const ReadOnlyMapping &) = delete;
    ReadOnlyMapping &operator=(const ReadOnlyMapping &) = delete;

    const uint8_t *data() const { return pBytes_; }
    uint32_t size() const { return static_cast<uint32_t>(size_); }

private:
    size_t size_;
    const uint8_t *pBytes_ = nullptr;
};

TEST_F(Additions, InPlaceDrawsAsACopyAndRegistersOnlyTheAskedFace)
{
    const std::vector<uint8_t> trio = kqtest::loadFixture("sans-trio.ttc");
    const ReadOnlyMapping mapping(trio);
    const std::string text = "HelloAVa";

    for (int32_t faceIndex = 0; faceIndex < 3; faceIndex++) {
        SCOPED_TRACE(faceIndex);
        const uint32_t blocksBefore = KQHostLiveBlocks();
        int32_t slotId = -1;
        ASSERT_EQ(KQFontRenderOpenFontSlotEx(pHandle_, mapping.data(), mapping.size(), faceIndex,
                                             KQFontRenderSlotInPlace, &slotId),
                  KQStatusOk);
        // The block count is the same before and after the open, so no platform memory is held for
        // the file or for its face.
        EXPECT_EQ(KQHostLiveBlocks(), blocksBefore) << "in place, nothing of the file is copied";
        uint32_t count = 0;
        ASSERT_EQ(KQFontRenderGetSlotIDFontCount(pHandle_, slotId, &count), KQStatusOk);
        // One face is registered although the collection has three, and it takes table entry 0
        // whatever its index in the file.
        EXPECT_EQ(count, 1u);
        KQFontRenderFontInfo info;
        ASSERT_EQ(KQFontRenderGetFontInfo(pHandle_, 0, &info), KQStatusOk);
        // FreeType's own index shows which face of the collection was opened, since the table
        // index is 0 in each round.
        EXPECT_EQ(info.face->face_index, faceIndex);

        KQFontRenderStyle style = styleOf(info.familyName, 22);
        style.outlineEnable = 1;
        style.outlineWidth = 1;
        // The right side opens the same bytes with flags 0, as a copy in another handle, so equal
        // pixels show that opening in place changes nothing in the drawing.
        EXPECT_EQ(drawnWith(0, text, style), drawnAlone(trio, faceIndex, text, style));
        EXPECT_EQ(KQFontRenderCloseFontSlot(pHandle_, slotId), KQStatusOk);
    }
    EXPECT_EQ(std::memcmp(mapping.data(), trio.data(), trio.size()), 0);

    /* An in-place slot still open at close is closed without freeing the bytes. */
    int32_t slotId = -1;
    // The index -1 registers the three faces together; TearDown then closes the handle with this
    // slot still open and checks for leaks.
    ASSERT_EQ(
        KQFontRenderOpenFontSlotEx(pHandle_, mapping.data(), mapping.size(), -1, KQFontRenderSlotInPlace, &slotId),
        KQStatusOk);
    uint32_t count = 0;
    ASSERT_EQ(KQFontRenderGetSlotIDFontCount(pHandle_, slotId, &count), KQStatusOk);
    EXPECT_EQ(count, 3u);
}

TEST_F(Additions, AFaceTheFileLacksLeavesNothingBehind)
{
    const std::vector<uint8_t> trio = kqtest::loadFixture("sans-trio.ttc");
    for (uint32_t flags : {0u, uint32_t{KQFontRenderSlotInPlace}}) {
        // The faces are 0 to 2, so 3 is the first one missing. In 0x10000 the low 16 bits are 0
        // and FreeType reads the upper ones as a named instance, so it must not pass for face 0.
        for (int32_t faceIndex : {3, 0x10000}) {
            log_.clear();
            const kqtest::Resources before = kqtest::liveResources();
            // Differs from the usual -1, so that a failed open that writes -1 would be noticed.
            int32_t slotId = -7;
            EXPECT_EQ(KQFontRenderOpenFontSlotEx(pHandle_, trio.data(), static_cast<uint32_t>(trio.size()), faceIndex,
                                                 flags, &slotId),
                      KQStatusError);
            EXPECT_EQ(slotId, -7);
            EXPECT_EQ(log_.messages(),
                      std::vector<std::string>{kqtest::format("Couldn't load face %d of the font\n", faceIndex)});
            // With flags 0 this includes the copy of the file, which has to be released when the
            // face cannot be loaded.
            EXPECT_EQ(kqtest::liveResources(), before);
            uint32_t count = 99;
            ASSERT_EQ(KQFontRenderGetSlotIDFontCount(pHandle_, -1, &count), KQStatusOk);
            EXPECT_EQ(count, 0u);
        }
    }
}

/* Every allocation and FreeType failure of an in-place and a one-face open
 * is reported and rolled back. */
TEST_F(Additions, EveryFailureOfAnOpenIsRolledBack)
{
    const std::vector<uint8_t> trio = kqtest::loadFixture("sans-trio.ttc");
    const ReadOnlyMapping mapping(trio);
    struct Case {
        int32_t faceIndex;
        uint32_t flags;
    };
    // The three ways to open: the whole collection in place, one face in place, and one face from
    // a copy.
    for (const Case c : {Case{-1, KQFontRenderSlotInPlace}, Case{1, KQFontRenderSlotInPlace}, Case{2, 0}}) {
        SCOPED_TRACE(c.faceIndex);
        const unsigned facesBefore = kqtest::ftCalls(FtCall::NewMemoryFace);
        int32_t slotId = -1;
        ASSERT_EQ(KQFontRenderOpenFontSlotEx(pHandle_, mapping.data(), mapping.size(), c.faceIndex, c.flags, &slotId),
                  KQStatusOk);
        // The trial open shows how many faces are created, which sets how many failures are tried
        // below.
        const unsigned faceCalls = kqtest::ftCalls(FtCall::NewMemoryFace) - facesBefore;
        ASSERT_EQ(KQFontRenderCloseFontSlot(pHandle_, slotId), KQStatusOk);

        /* The first face is the one whose failure fails the open. */
        for (unsigned nth = 1; nth <= faceCalls; nth++) {
            const kqtest::Resources before = kqtest::liveResources();
            kqtest::failFtCall(FtCall::NewMemoryFace, nth);
            const KQStatus status =
                KQFontRenderOpenFontSlotEx(pHandle_, mapping.data(), mapping.size(), c.faceIndex, c.flags, &slotId);
            kqtest::resetFtFaults();
            if (nth == 1) {
                EXPECT_EQ(status, KQStatusError);
                EXPECT_EQ(kqtest::liveResources(), before);
            } else {
                // Once the first face has loaded, a later one that fails does not fail the open,
                // so the slot exists and has to be closed.
                EXPECT_EQ(status, KQStatusOk);
                ASSERT_EQ(KQFontRenderCloseFontSlot(pHandle_, slotId), KQStatusOk);
            }
        }
        /* With a copy, the copy is the one allocation; in place there is none. */
        const kqtest::Resources before = kqtest::liveResources();
        KQHostFailAllocation(1);
        const KQStatus status =
            KQFontRenderOpenFontSlotEx(pHandle_, mapping.data(), mapping.size(), c.faceIndex, c.flags, &slotId);
        // Needed above all in place: nothing was allocated there, so the failure is still armed
        // and would hit a later call.
        KQHostFailAllocation(0);
        if ((c.flags & KQFontRenderSlotInPlace) != 0) {
            // Success with the failure armed proves that opening in place asks the platform for no
            // memory.
            ASSERT_EQ(status, KQStatusOk);
            ASSERT_EQ(KQFontRenderCloseFontSlot(pHandle_, slotId), KQStatusOk);
        } else {
            EXPECT_EQ(status, KQStatusOutOfMemory);
        }
        // Holds for both outcomes: after the refused copy, and after the in-place slot has been
        // opened and closed again.
        EXPECT_EQ(kqtest::liveResources(), before);
    }
}

} // namespace
