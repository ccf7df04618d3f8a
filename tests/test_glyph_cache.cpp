// SPDX-License-Identifier: MIT
/*
 * The glyph cache against the library without it.  Two handles, one without
 * a cache and one with, lay out, measure and draw the same lines; every
 * status, measurement, progress report, kerning write-back, chain field,
 * glyph image, face size and pixel must be equal, for fonts of several
 * formats, sizes, looks, both pixel formats and budgets from one that keeps
 * almost nothing to one that keeps everything.  Then the budget itself,
 * closing, and failures of FreeType and of the allocator.
 */
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal.h"
#include "test_support.h"
#if KQ_WITH_SHAPING
#include "shaping_cases.h"
#endif

using Bytes = std::vector<uint8_t>;
using kqtest::FtCall;

namespace {

struct FontCase {
    const char *label;
    const char *file;
    bool bundled; /* under fonts/dejavu, else under tests/data */
    const char *family;
    bool bitmap;
    std::vector<std::string> lines; /* repeats, new glyphs, a character the font lacks */
};

const std::vector<FontCase> &fontCases()
{
    static const std::vector<FontCase> cases = {
        {"DejaVu Sans",
         "DejaVuSans.ttf",
         true,
         "DejaVu Sans",
         false,
         {"Hello", "Hello, World", "World, Hello", "AVATAR Tower",
          "caf\xC3\xA9 \xC3\xB6"
          "ffnen",
          "He\xFFllo", "Zebra \xF0\x9F\x80\x80 Yak", "Hello, World"}},
        {"CFF",
         "formats/sans-cff.otf",
         false,
         "DejaVu Sans",
         false,
         {"Hello", "AVaHello", "aVAlloHe", "AVaX", "Hello"}},
        {"variable",
         "formats/sans-variable.ttf",
         false,
         "DejaVu Sans",
         false,
         {"Hello", "AVaHello", "aVAlloHe", "AVaX", "Hello"}},
        {"PCF", "formats/blocks.pcf", false, "Kq Blocks", true, {"AVag Va", "Va", "gag AV", "AVX", "AVag Va"}},
    };
    return cases;
}

Bytes fontBytes(const FontCase &font)
{
    return font.bundled ? kqtest::loadFont(font.file) : kqtest::loadFixture(font.file);
}

/* A look: outline width, shadow offset (0: none) and kerning. */
struct Look {
    uint32_t outlineWidth;
    bool outline;
    uint32_t shadowOffset;
    uint8_t kerning;
};

const Look kLooks[] = {
    {0, false, 0, 1}, /* fill */
    {2, true, 3, 1},  /* outline and shadow */
    {0, false, 2, 0}, /* a shadow of stroke images of radius 0 */
    {1, true, 0, 1},  /* outline only */
};

/* Everything one line gives, to compare as a whole. */
struct LineResult {
    KQStatus status = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t consumed = 0;
    uint8_t kerning = 0;
    std::vector<long> progress;
    std::vector<long> chain; /* fields, positions and images */
    std::vector<long> faceSize;
    KQStatus measured = 0;
    int32_t measuredWidth = 0;
    int32_t measuredHeight = 0;
    Bytes argb8888;
    Bytes argb2222;
    std::vector<long> additions; /* LayOutLine cut and measured, GetFontMetrics */
    bool outOfMemory = false;    /* a call failed for want of memory (not compared) */

    bool operator==(const LineResult &o) const
    {
        return status == o.status && width == o.width && height == o.height && consumed == o.consumed &&
               kerning == o.kerning && progress == o.progress && chain == o.chain && faceSize == o.faceSize &&
               measured == o.measured && measuredWidth == o.measuredWidth && measuredHeight == o.measuredHeight &&
               argb8888 == o.argb8888 && argb2222 == o.argb2222 && additions == o.additions;
    }
};

std::string differenceOf(const LineResult &a, const LineResult &b)
{
    if (a.status != b.status)
        return kqtest::format("status %d against %d", int(a.status), int(b.status));
    if (a.width != b.width || a.height != b.height || a.consumed != b.consumed)
        return "width, height or consumed count";
    if (a.kerning != b.kerning)
        return "kerning write-back";
    if (a.progress != b.progress)
        return "progress reports";
    if (a.chain != b.chain)
        return "chain fields or images";
    if (a.faceSize != b.faceSize)
        return "the face's size";
    if (a.measured != b.measured || a.measuredWidth != b.measuredWidth || a.measuredHeight != b.measuredHeight)
        return "measurement";
    if (a.additions != b.additions)
        return "KQFontRenderLayOutLine or KQFontRenderGetFontMetrics";
    return "pixels";
}

void recordProgress(uintptr_t context, uint32_t percent, uint8_t *pAbort)
{
    reinterpret_cast<LineResult *>(context)->progress.push_back(long(percent) * 2 + (pAbort != nullptr ? 1 : 0));
}

void appendImage(std::vector<long> &out, const FT_GlyphRec_ *pGlyph)
{
    if (pGlyph == nullptr) {
        out.push_back(-1);
        return;
    }
    const auto *pBitmapGlyph = reinterpret_cast<const FT_BitmapGlyphRec *>(pGlyph);
    const FT_Bitmap &bitmap = pBitmapGlyph->bitmap;
    out.insert(out.end(), {long(pGlyph->format), long(pGlyph->advance.x), long(pGlyph->advance.y),
                           long(pBitmapGlyph->left), long(pBitmapGlyph->top), long(bitmap.rows), long(bitmap.width),
                           long(bitmap.pitch), long(bitmap.num_grays), long(bitmap.pixel_mode)});
    const size_t bytes = size_t(bitmap.rows) * size_t(bitmap.pitch < 0 ? -bitmap.pitch : bitmap.pitch);
    for (size_t i = 0; i < bytes; i++)
        out.push_back(bitmap.buffer[i]);
}

void appendChain(std::vector<long> &out, const KQFontRenderGlyphChain &chain)
{
    KQFontRenderStyle style = chain.style;
    style.callbackContext = 0;
    out.insert(out.end(), {long(chain.originX), long(chain.originY), long(chain.width), long(chain.height),
                           long(chain.glyphCount), long(chain.strokeEnabled), long(chain.baselineShift),
                           long(style.kerning), long(style.size), long(style.outlineWidth)});
    for (uint32_t i = 0; i < chain.glyphCount; i++) {
        out.insert(out.end(), {long(chain.positions[i].x), long(chain.positions[i].y)});
        appendImage(out, chain.fillGlyphs[i]);
        appendImage(out, chain.strokeGlyphs[i]);
    }
}

void appendFaceSize(std::vector<long> &out, FT_Face face)
{
    const FT_Size_Metrics &m = face->size->metrics;
    out.insert(out.end(), {long(m.x_ppem), long(m.y_ppem), long(m.x_scale), long(m.y_scale), long(m.ascender),
                           long(m.descender), long(m.height), long(m.max_advance)});
}

constexpr uint32_t kSurfaceWidth = 180;
constexpr uint32_t kSurfaceHeight = 56;

Bytes drawn(KQFontRenderHandle *pHandle, const KQFontRenderGlyphChain *pChain, uint32_t format)
{
    const uint32_t bytesPerPixel = format == KQFontRenderFormatArgb8888 ? 4 : 1;
    Bytes pixels(size_t(kSurfaceWidth) * kSurfaceHeight * bytesPerPixel);
    const KQFontRenderSurface surface{kSurfaceWidth, kSurfaceHeight,    kSurfaceWidth,
                                      pixels.data(), bytesPerPixel * 8, format};
    const KQFontRenderBox whole{0, 0, kSurfaceWidth, kSurfaceHeight};
    EXPECT_EQ(KQFontRenderDrawBox(pHandle, &surface, &whole, 0x40306090), KQStatusOk);
    const KQFontRenderPoint start{3, 40};
    KQFontRenderBox box{};
    EXPECT_EQ(KQFontRenderDrawGlyphChain(pHandle, &surface, &start, pChain, &box), KQStatusOk);
    return pixels;
}

KQFontRenderStyle styleOf(const char *family, uint32_t size, const Look &look, LineResult *pResult)
{
    KQFontRenderStyle style{};
    style.encoding = KQFontRenderEncodingUtf8;
    style.fontName = family;
    style.size = size;
    style.fillColor = 0xFFF0D040;
    style.outlineEnable = look.outline ? 1 : 0;
    style.outlineWidth = look.outlineWidth;
    style.outlineColor = 0xFF2030A0;
    style.shadowEnable = look.shadowOffset != 0 ? 1 : 0;
    style.shadowOffset = look.shadowOffset;
    style.shadowColor = 0xA0000000;
    style.kerning = look.kerning;
    style.progressCallback = &recordProgress;
    style.callbackContext = reinterpret_cast<uintptr_t>(pResult);
    return style;
}

/* A metrics query at another size between lines, then the line fitted to 60
 * pixels and cut there into a chain, and measured without one. */
void appendAdditions(LineResult *pResult, KQFontRenderHandle *pHandle, KQFontRenderStyle *pStyle, const Look &look,
                     uint32_t size, const std::string &text)
{
    std::vector<long> &out = pResult->additions;
    KQFontRenderFontMetrics metrics{};
    metrics.structSize = sizeof metrics;
    out.push_back(KQFontRenderGetFontMetrics(pHandle, 0, size + 1, &metrics));
    out.insert(out.end(),
               {long(metrics.ascent), long(metrics.descent), long(metrics.lineHeight), long(metrics.maxAdvance)});
    for (bool cut : {true, false}) {
        pStyle->kerning = look.kerning;
        KQFontRenderLineRequest request{};
        request.structSize = sizeof request;
        request.fontIndex = KQFontRenderFontByName;
        request.pChars = text.data();
        request.length = uint32_t(text.size());
        request.pStyle = pStyle;
        request.maxWidth = 60;
        request.flags = cut ? KQFontRenderLineCutAtMaxWidth : 0;
        KQFontRenderLineResult line = kqtest::emptyLineResult();
        KQFontRenderGlyphChain *pChain = nullptr;
        const KQStatus status = KQFontRenderLayOutLine(pHandle, &request, &line, cut ? &pChain : nullptr);
        pResult->outOfMemory = pResult->outOfMemory || status == KQStatusOutOfMemory;
        out.push_back(status);
        out.insert(out.end(), {long(line.width), long(line.height), long(line.charsConsumed), long(line.fitBytes),
                               long(line.fitWidth), long(line.glyphCount), long(pStyle->kerning)});
        if (pChain != nullptr) {
            appendChain(out, *pChain);
            EXPECT_EQ(KQFontRenderDestroyGlyphChain(pHandle, pChain), KQStatusOk);
        }
    }
}

/* Lays text out, draws it in both formats, destroys it, measures it, and
 * does the same with the additions. */
LineResult layOut(KQFontRenderHandle *pHandle, const char *family, uint32_t size, const Look &look,
                  const std::string &text, bool measure = true)
{
    LineResult result;
    KQFontRenderStyle style = styleOf(family, size, look, &result);
    KQFontRenderGlyphChain *pChain = nullptr;
    result.status = KQFontRenderCreateGlyphChain(pHandle, text.data(), uint32_t(text.size()), &style, &result.width,
                                                 &result.height, &pChain, &result.consumed);
    result.kerning = style.kerning;
    if (pChain != nullptr) {
        appendChain(result.chain, *pChain);
        result.argb8888 = drawn(pHandle, pChain, KQFontRenderFormatArgb8888);
        result.argb2222 = drawn(pHandle, pChain, KQFontRenderFormatArgb2222);
        EXPECT_EQ(KQFontRenderDestroyGlyphChain(pHandle, pChain), KQStatusOk);
    }
    for (const KQFontRenderFontInfo &font : pHandle->fonts)
        if (font.inUse)
            appendFaceSize(result.faceSize, font.face);
    if (!measure)
        return result;
    style.kerning = look.kerning;
    result.measured = KQFontRenderComputeCharsSize(pHandle, text.data(), uint32_t(text.size()), &style,
                                                   &result.measuredWidth, &result.measuredHeight);
    appendAdditions(&result, pHandle, &style, look, size, text);
    result.outOfMemory =
        result.outOfMemory || result.status == KQStatusOutOfMemory || result.measured == KQStatusOutOfMemory;
    return result;
}

/* The sizes a font case is laid out at. */
std::vector<uint32_t> sizesOf(const FontCase &font, KQFontRenderHandle *pHandle)
{
    if (!font.bitmap)
        return {11, 16, 32};
    const FT_Face face = pHandle->fonts[0].face;
    EXPECT_GT(face->num_fixed_sizes, 0);
    return {uint32_t(face->available_sizes[0].y_ppem >> 6)};
}

/* A handle without and one with a cache, the same font open in both. */
class CachePair {
public:
    CachePair(const Bytes &font, uint32_t budget) : pPlain_(kqtest::openHandle()), pCached_(kqtest::openHandle())
    {
        kqtest::openSlot(pPlain_, font);
        slot_ = kqtest::openSlot(pCached_, font);
        EXPECT_EQ(KQFontRenderSetGlyphCache(pCached_, budget), KQStatusOk);
    }
    ~CachePair()
    {
        EXPECT_EQ(KQFontRenderClose(pPlain_), KQStatusOk);
        EXPECT_EQ(KQFontRenderClose(pCached_), KQStatusOk);
    }
    CachePair(const CachePair &) = delete;
    CachePair &operator=(const CachePair &) = delete;

    KQFontRenderHandle *plain() const { return pPlain_; }
    KQFontRenderHandle *cached() const { return pCached_; }
    int32_t slot() const { return slot_; }

private:
    KQFontRenderHandle *pPlain_;
    KQFontRenderHandle *pCached_;
    int32_t slot_ = -1;
};

using GlyphCacheTest = kqtest::ResourceTest;

/* Every font, size, look and line twice over, in both handles, with budgets
 * from too small for the cache's table to far more than all of it. */
TEST_F(GlyphCacheTest, EveryBudgetGivesTheResultsOfNoCache)
{
    const uint32_t budgets[] = {60, 700, 6000, 40 * 1024, 64 * 1024, 4u << 20};
    for (const FontCase &font : fontCases()) {
        const Bytes bytes = fontBytes(font);
        for (uint32_t budget : budgets) {
            CachePair pair(bytes, budget);
            uint32_t mostHeld = 0;
            unsigned secondPassLines = 0, secondPassHits = 0;
            for (int pass = 0; pass < 2; pass++) {
                for (uint32_t size : sizesOf(font, pair.plain())) {
                    for (const Look &look : kLooks) {
                        for (const std::string &text : font.lines) {
                            const LineResult expected = layOut(pair.plain(), font.family, size, look, text);
                            const unsigned loadsBefore = kqtest::ftCalls(FtCall::LoadGlyph);
                            const LineResult actual = layOut(pair.cached(), font.family, size, look, text);
                            if (pass == 1) {
                                secondPassHits += kqtest::ftCalls(FtCall::LoadGlyph) == loadsBefore ? 1 : 0;
                                secondPassLines++;
                            }
                            ASSERT_TRUE(actual == expected)
                                << font.label << ", budget " << budget << ", size " << size << ", outline "
                                << look.outlineWidth << ", shadow " << look.shadowOffset << ", \"" << text
                                << "\", pass " << pass << ": " << differenceOf(actual, expected);
                            ASSERT_LE(pair.cached()->cache.used, budget) << font.label << ", budget " << budget;
                            mostHeld = std::max(mostHeld, pair.cached()->cache.used);
                        }
                    }
                }
            }
            /* A large budget keeps everything: the second pass loads nothing. */
            if (budget >= (4u << 20)) {
                EXPECT_EQ(secondPassHits, secondPassLines) << font.label;
            }
            if (budget <= 60) {
                EXPECT_EQ(mostHeld, 0u) << font.label << ": a budget below the table keeps the cache off";
            } else {
                EXPECT_GT(mostHeld, 0u) << font.label << ", budget " << budget;
            }
        }
    }
}

TEST_F(GlyphCacheTest, ANullHandleIsRefused)
{
    EXPECT_EQ(KQFontRenderSetGlyphCache(nullptr, 1000), KQStatusInvalidParameter);
    ASSERT_EQ(log_.messages().size(), 1u);
    EXPECT_EQ(log_.messages()[0], "got NULL pointer for pHandle\n");
}

/* Lowering the budget drops down to it; 0 empties the cache, which then
 * holds no FreeType object; a table that cannot be allocated leaves the
 * cache as it was. */
TEST_F(GlyphCacheTest, ChangingTheBudgetDropsDownToIt)
{
    const Bytes font = kqtest::loadFont("DejaVuSans.ttf");
    CachePair pair(font, 1u << 20);
    const Look outlined = kLooks[1];
    for (uint32_t size : {12u, 16u, 24u, 32u})
        (void)layOut(pair.cached(), "DejaVu Sans", size, outlined, "The quick brown fox jumps over the lazy dog");
    KQGlyphCache &cache = pair.cached()->cache;
    const uint32_t full = cache.used;
    EXPECT_GT(full, 40000u) << "four sizes of 30 glyphs, filled and stroked";
    EXPECT_EQ(kqtest::liveSizes(), 8) << "a size object per size, and per size the metrics were asked for";

    EXPECT_EQ(KQFontRenderSetGlyphCache(pair.cached(), 20000), KQStatusOk);
    EXPECT_LE(cache.used, 20000u);
    EXPECT_GT(cache.used, 10000u);
    EXPECT_LT(kqtest::liveSizes(), 8) << "the least recently used sizes went first";
    const LineResult expected = layOut(pair.plain(), "DejaVu Sans", 32, outlined, "lazy dog, quick fox");
    EXPECT_TRUE(layOut(pair.cached(), "DejaVu Sans", 32, outlined, "lazy dog, quick fox") == expected);

    KQHostFailAllocation(1);
    EXPECT_EQ(KQFontRenderSetGlyphCache(pair.cached(), 1u << 20), KQStatusOutOfMemory);
    KQHostFailAllocation(0);
    EXPECT_EQ(log_.messages().back(), "Not enough memory\n");
    EXPECT_LE(cache.used, 20000u);
    EXPECT_EQ(cache.budget, 20000u) << "the cache was left as it was";

    EXPECT_EQ(KQFontRenderSetGlyphCache(pair.cached(), 0), KQStatusOk);
    EXPECT_EQ(cache.used, 0u);
    EXPECT_EQ(kqtest::liveSizes(), 0);
    EXPECT_EQ(kqtest::liveGlyphs(), before_.glyphs);
    /* The face keeps the size of its last line, as without the cache. */
    const FT_Face face = pair.cached()->fonts[0].face;
    EXPECT_EQ(face->size->metrics.y_ppem, 32);
    EXPECT_TRUE(layOut(pair.cached(), "DejaVu Sans", 32, outlined, "lazy dog, quick fox") == expected);
}

/* Chains never point into the cache: they draw the same after the cache is
 * emptied and after their slot is closed, which drops that slot's entries. */
TEST_F(GlyphCacheTest, ChainsOutliveTheCacheAndClosingASlotDropsItsEntries)
{
    const Bytes sans = kqtest::loadFont("DejaVuSans.ttf");
    const Bytes mono = kqtest::loadFont("DejaVuSansMono.ttf");
    CachePair pair(sans, 1u << 20);
    const int32_t monoSlot = kqtest::openSlot(pair.cached(), mono);
    const Look outlined = kLooks[1];

    (void)layOut(pair.cached(), "DejaVu Sans", 16, outlined, "Hello");
    const uint32_t sansOnly = pair.cached()->cache.used;
    (void)layOut(pair.cached(), "DejaVu Sans Mono", 16, outlined, "Hello");
    EXPECT_EQ(kqtest::liveSizes(), 3) << "16 px in both fonts, 17 px in the first for its metrics";

    KQFontRenderStyle style = styleOf("DejaVu Sans Mono", 16, outlined, nullptr);
    style.progressCallback = nullptr;
    int32_t width = 0, height = 0;
    KQFontRenderGlyphChain *pChain = nullptr;
    ASSERT_EQ(KQFontRenderCreateGlyphChain(pair.cached(), "Hello", 5, &style, &width, &height, &pChain, nullptr),
              KQStatusOk);
    const Bytes before = drawn(pair.cached(), pChain, KQFontRenderFormatArgb8888);

    EXPECT_EQ(KQFontRenderCloseFontSlot(pair.cached(), monoSlot), KQStatusOk);
    EXPECT_EQ(pair.cached()->cache.used, sansOnly) << "the closed slot's entries are gone, the others stay";
    EXPECT_EQ(kqtest::liveSizes(), 2);
    EXPECT_EQ(KQFontRenderSetGlyphCache(pair.cached(), 0), KQStatusOk);
    EXPECT_TRUE(drawn(pair.cached(), pChain, KQFontRenderFormatArgb8888) == before);
    EXPECT_EQ(KQFontRenderDestroyGlyphChain(pair.cached(), pChain), KQStatusOk);
}

/* A line of glyphs the cache holds loads none of them: a failure that their
 * loading would meet does not occur. */
TEST_F(GlyphCacheTest, ACachedGlyphIsNotLoadedAgain)
{
    const Bytes font = kqtest::loadFont("DejaVuSans.ttf");
    CachePair pair(font, 1u << 20);
    const Look outlined = kLooks[1];
    (void)layOut(pair.cached(), "DejaVu Sans", 16, outlined, "Hello");
    const LineResult expected = layOut(pair.plain(), "DejaVu Sans", 16, outlined, "oleH");

    const unsigned loads = kqtest::ftCalls(FtCall::LoadGlyph);
    const unsigned sizes = kqtest::ftCalls(FtCall::SetCharSize);
    kqtest::failFtCall(FtCall::LoadGlyph, 1);
    const LineResult actual = layOut(pair.cached(), "DejaVu Sans", 16, outlined, "oleH");
    kqtest::resetFtFaults();
    EXPECT_TRUE(actual == expected) << differenceOf(actual, expected);
    EXPECT_EQ(kqtest::ftCalls(FtCall::LoadGlyph), loads);
    EXPECT_EQ(kqtest::ftCalls(FtCall::SetCharSize), sizes) << "the size object was kept";
}

/* A progress callback may change the style during a line (the size read
 * once, the face staying at it): the line's glyphs are kept under the size
 * they were made at, so that a later line at the new size takes none of
 * them.  DejaVu Sans "loVoela" at 24 px, the callback setting 32 px from the
 * middle on, then "aa" at 32 px: 39 by 18 pixels, with a cache as without. */
TEST_F(GlyphCacheTest, ACallbackChangingTheSizeKeepsTheLinesGlyphsAtItsOwnSize)
{
    const Bytes font = kqtest::loadFont("DejaVuSans.ttf");
    CachePair pair(font, 1u << 20);
    std::vector<long> chains[2];
    for (int cached = 0; cached < 2; cached++) {
        KQFontRenderHandle *pHandle = cached ? pair.cached() : pair.plain();
        KQFontRenderStyle style = styleOf("DejaVu Sans", 24, kLooks[1], nullptr);
        style.callbackContext = reinterpret_cast<uintptr_t>(&style);
        style.progressCallback = [](uintptr_t context, uint32_t percent, uint8_t *) {
            if (percent >= 50)
                reinterpret_cast<KQFontRenderStyle *>(context)->size = 32;
        };
        for (const char *text : {"loVoela", "aa"}) {
            int32_t width = 0, height = 0;
            KQFontRenderGlyphChain *pChain = nullptr;
            ASSERT_EQ(KQFontRenderCreateGlyphChain(pHandle, text, uint32_t(strlen(text)), &style, &width, &height,
                                                   &pChain, nullptr),
                      KQStatusOk);
            EXPECT_EQ(style.size, 32u) << text;
            appendChain(chains[cached], *pChain);
            if (std::string(text) == "aa") {
                EXPECT_EQ(width, 39) << "cached " << cached;
                EXPECT_EQ(height, 18) << "cached " << cached;
            }
            EXPECT_EQ(KQFontRenderDestroyGlyphChain(pHandle, pChain), KQStatusOk);
        }
    }
    EXPECT_TRUE(chains[1] == chains[0]) << "the lines with the cache differ from those without";
}

/* A stroke that FreeType cannot make (out of memory) is handled as a stroke
 * image that cannot be converted: logged, stroking ends for the line, the
 * stroke images made before stay, and the glyph is placed with its fill.
 * Nothing made under the failure is kept: the next line strokes as it
 * should, with the cache as without.  A bitmap glyph, which FreeType never
 * strokes, stays its own stroke image. */
TEST_F(GlyphCacheTest, AStrokeThatFailsEndsTheLinesStrokingAndIsNotKept)
{
    struct Case {
        const FontCase *pFont;
        const char *text;
        unsigned failingStroke;
        uint8_t strokeEnabled;
        uint32_t strokeImages; /* held by the chain */
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {&fontCases()[0], "A", 1, 0, 0, {"Cannot stroke glyph\n"}},
        {&fontCases()[0], "AVA", 2, 0, 1, {"Cannot stroke glyph\n"}},
        {&fontCases()[1], "AVa", 3, 0, 2, {"Cannot stroke glyph\n"}},
        {&fontCases()[3], "AVa", 1, 1, 3, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.pFont->label) + " " + c.text);
        const Bytes bytes = fontBytes(*c.pFont);
        std::vector<long> faulted[2];
        std::vector<long> after[2];
        for (int cached = 0; cached < 2; cached++) {
            KQFontRenderHandle *pHandle = kqtest::openHandle();
            kqtest::openSlot(pHandle, bytes);
            EXPECT_EQ(KQFontRenderSetGlyphCache(pHandle, cached ? 1u << 20 : 0), KQStatusOk);
            const uint32_t size = sizesOf(*c.pFont, pHandle)[0];
            for (int line = 0; line < 2; line++) {
                KQFontRenderStyle style = styleOf(c.pFont->family, size, kLooks[1], nullptr);
                style.progressCallback = nullptr;
                log_.clear();
                if (line == 0)
                    kqtest::failFtCall(FtCall::GlyphStroke, c.failingStroke);
                int32_t width = 0, height = 0;
                KQFontRenderGlyphChain *pChain = nullptr;
                EXPECT_EQ(KQFontRenderCreateGlyphChain(pHandle, c.text, uint32_t(strlen(c.text)), &style, &width,
                                                       &height, &pChain, nullptr),
                          KQStatusOk);
                kqtest::resetFtFaults();
                ASSERT_NE(pChain, nullptr);
                EXPECT_EQ(pChain->glyphCount, strlen(c.text));
                uint32_t strokeImages = 0;
                for (uint32_t i = 0; i < pChain->glyphCount; i++) {
                    EXPECT_NE(pChain->fillGlyphs[i], nullptr);
                    strokeImages += pChain->strokeGlyphs[i] != nullptr ? 1 : 0;
                }
                if (line == 0) {
                    EXPECT_EQ(log_.messages(), c.messages) << "cached " << cached;
                    EXPECT_EQ(pChain->strokeEnabled, c.strokeEnabled) << "cached " << cached;
                    EXPECT_EQ(strokeImages, c.strokeImages) << "cached " << cached;
                } else {
                    EXPECT_TRUE(log_.messages().empty());
                    EXPECT_EQ(pChain->strokeEnabled, 1);
                    EXPECT_EQ(strokeImages, pChain->glyphCount);
                }
                appendChain(line == 0 ? faulted[cached] : after[cached], *pChain);
                EXPECT_EQ(KQFontRenderDestroyGlyphChain(pHandle, pChain), KQStatusOk);
            }
            EXPECT_EQ(KQFontRenderClose(pHandle), KQStatusOk);
        }
        EXPECT_TRUE(faulted[1] == faulted[0]) << "the faulted line with the cache differs";
        EXPECT_TRUE(after[1] == after[0]) << "the next line with the cache differs";
    }
}

/* Kerning pairs and glyph indices of characters are kept with the size:
 * a line laid out again asks FreeType for neither, a line without kerning
 * asks for no pair, and a pair FreeType fails to answer (leaving a partial
 * answer the line uses, as without the cache) is not kept.  A budget too
 * small for the tables asks FreeType every time; lowering the budget drops
 * them with their sizes. */
TEST_F(GlyphCacheTest, KerningPairsAndCharactersAreAskedOnce)
{
    const Bytes font = kqtest::loadFont("DejaVuSans.ttf");
    const Look kerned = kLooks[1];
    const Look unkerned = kLooks[2];
    const std::string text = "AVAVA To To WAVE AV";
    for (uint32_t budget : {20u * 1024, 1u << 20}) {
        CachePair pair(font, budget);
        const bool tables = budget >= (1u << 20);
        for (const Look &look : {kerned, unkerned}) {
            const LineResult expected = layOut(pair.plain(), "DejaVu Sans", 16, look, text);
            for (int pass = 0; pass < 2; pass++) {
                const unsigned kerning = kqtest::ftCalls(FtCall::GetKerning);
                const unsigned characters = kqtest::ftCalls(FtCall::GetCharIndex);
                const LineResult actual = layOut(pair.cached(), "DejaVu Sans", 16, look, text);
                EXPECT_TRUE(actual == expected)
                    << "budget " << budget << ", pass " << pass << ": " << differenceOf(actual, expected);
                const unsigned kerningAsked = kqtest::ftCalls(FtCall::GetKerning) - kerning;
                const unsigned charactersAsked = kqtest::ftCalls(FtCall::GetCharIndex) - characters;
                if (look.kerning == 0) {
                    EXPECT_EQ(kerningAsked, 0u);
                } else if (pass == 1 && tables) {
                    EXPECT_EQ(kerningAsked, 0u) << "every pair was kept";
                } else if (!tables) {
                    EXPECT_GE(kerningAsked, 18u * 2) << "without tables every pair is asked in every layout";
                }
                if (pass == 1 && tables) {
                    EXPECT_EQ(charactersAsked, 0u) << "every character was kept";
                } else if (!tables) {
                    EXPECT_GE(charactersAsked, 19u * 2);
                }
            }
        }

        /* The second pair of a line of new pairs fails with a partial
         * answer: both handles use it alike, and the cache asks again next
         * time. */
        kqtest::failFtCall(FtCall::GetKerning, 2);
        const LineResult faultedPlain = layOut(pair.plain(), "DejaVu Sans", 16, kerned, "Wy Pe", false);
        kqtest::failFtCall(FtCall::GetKerning, 2);
        const LineResult faultedCached = layOut(pair.cached(), "DejaVu Sans", 16, kerned, "Wy Pe", false);
        kqtest::resetFtFaults();
        EXPECT_TRUE(faultedCached == faultedPlain) << differenceOf(faultedCached, faultedPlain);
        const LineResult clean = layOut(pair.plain(), "DejaVu Sans", 16, kerned, "Wy Pe", false);
        EXPECT_FALSE(clean == faultedPlain) << "the injected kerning moved a glyph";
        const unsigned kerning = kqtest::ftCalls(FtCall::GetKerning);
        const LineResult again = layOut(pair.cached(), "DejaVu Sans", 16, kerned, "Wy Pe", false);
        EXPECT_TRUE(again == clean) << differenceOf(again, clean);
        if (tables) {
            EXPECT_EQ(kqtest::ftCalls(FtCall::GetKerning) - kerning, 1u) << "only the failed pair is asked again";
        }
    }

    /* The tables go with their size objects. */
    CachePair pair(font, 1u << 20);
    for (uint32_t size : {12u, 16u, 24u, 32u})
        (void)layOut(pair.cached(), "DejaVu Sans", size, kerned, text);
    EXPECT_EQ(KQFontRenderSetGlyphCache(pair.cached(), 48 * 1024), KQStatusOk);
    EXPECT_LE(pair.cached()->cache.used, 48u * 1024);
    for (uint32_t size : {12u, 32u}) {
        const LineResult expected = layOut(pair.plain(), "DejaVu Sans", size, kerned, text);
        const LineResult actual = layOut(pair.cached(), "DejaVu Sans", size, kerned, text);
        EXPECT_TRUE(actual == expected) << "size " << size << ": " << differenceOf(actual, expected);
        EXPECT_LE(pair.cached()->cache.used, 48u * 1024);
    }
    EXPECT_EQ(KQFontRenderSetGlyphCache(pair.cached(), 0), KQStatusOk);
    EXPECT_EQ(pair.cached()->cache.used, 0u);
}

/* One line of distinct glyphs on an empty cache, with the nth call of one
 * FreeType function failing (none for FtCall::Count), laid out and drawn in
 * a new handle with the budget; not measured, as measuring would take the
 * glyphs from the cache.  A warm cache has laid the line out once before. */
LineResult lineWithFault(const FontCase &font, const Bytes &bytes, uint32_t budget, FtCall call, unsigned nth,
                         const std::string &text, bool warm = false)
{
    KQFontRenderHandle *pHandle = kqtest::openHandle();
    kqtest::openSlot(pHandle, bytes);
    EXPECT_EQ(KQFontRenderSetGlyphCache(pHandle, budget), KQStatusOk);
    const uint32_t size = sizesOf(font, pHandle)[0];
    if (warm)
        (void)layOut(pHandle, font.family, size, kLooks[1], text, false);
    if (call != FtCall::Count)
        kqtest::failFtCall(call, nth);
    LineResult result = layOut(pHandle, font.family, size, kLooks[1], text, false);
    kqtest::resetFtFaults();
    EXPECT_LE(pHandle->cache.used, budget);
    EXPECT_EQ(KQFontRenderClose(pHandle), KQStatusOk);
    return result;
}

/* A FreeType failure on a glyph that is not cached fails as without the
 * cache; a failure of what only the cache calls (making or activating a size object, the
 * copies of its images and their pixels) changes no result. */
TEST_F(GlyphCacheTest, FreeTypeFailuresOnUncachedGlyphsFailAsWithoutTheCache)
{
    struct Case {
        const FontCase *pFont;
        const char *text;
    };
    const Case cases[] = {{&fontCases()[0], "AVaHelo"}, {&fontCases()[3], "AVag"}};
    const FtCall shared[] = {FtCall::SetCharSize,   FtCall::StrokerNew, FtCall::LoadGlyph,
                             FtCall::GetGlyph,      FtCall::GlyphCopy,  FtCall::GlyphToBitmap,
                             FtCall::BitmapConvert, FtCall::GetKerning, FtCall::GlyphStroke};
    for (const Case &c : cases) {
        const Bytes bytes = fontBytes(*c.pFont);
        for (FtCall call : shared) {
            const unsigned callsBefore = kqtest::ftCalls(call);
            (void)lineWithFault(*c.pFont, bytes, 0, FtCall::Count, 0, c.text);
            const unsigned calls = kqtest::ftCalls(call) - callsBefore;
            for (unsigned nth = 1; nth <= calls + 1; nth++) {
                const LineResult expected = lineWithFault(*c.pFont, bytes, 0, call, nth, c.text);
                const LineResult actual = lineWithFault(*c.pFont, bytes, 1u << 20, call, nth, c.text);
                EXPECT_TRUE(actual == expected) << c.pFont->label << ", call " << int(call) << " #" << nth << ": "
                                                << differenceOf(actual, expected);
            }
        }

        const LineResult clean = lineWithFault(*c.pFont, bytes, 0, FtCall::Count, 0, c.text);
        /* The first FreeType allocation of a line from a warm cache is its
         * stroker's, which fails the line as without the cache; the others
         * are the copies of the cached images. */
        const LineResult noStroker = lineWithFault(*c.pFont, bytes, 0, FtCall::StrokerNew, 1, c.text);
        const FtCall cacheCalls[] = {FtCall::NewSize, FtCall::ActivateSize, FtCall::ActivateSize, FtCall::NewGlyph,
                                     FtCall::FreeTypeAlloc};
        for (size_t i = 0; i < std::size(cacheCalls); i++) {
            const FtCall call = cacheCalls[i];
            /* Activating a size object: the new one on an empty cache, the kept one on a warm one. */
            const bool warm = call == FtCall::NewGlyph || call == FtCall::FreeTypeAlloc || i == 2;
            const unsigned callsBefore = kqtest::ftCalls(call);
            (void)lineWithFault(*c.pFont, bytes, 1u << 20, FtCall::Count, 0, c.text, warm);
            const unsigned calls = kqtest::ftCalls(call) - callsBefore;
            EXPECT_GT(calls, 0u) << c.pFont->label << ", call " << int(call);
            for (unsigned nth = 1; nth <= calls; nth++) {
                const LineResult actual = lineWithFault(*c.pFont, bytes, 1u << 20, call, nth, c.text, warm);
                const LineResult &expected = call == FtCall::FreeTypeAlloc && nth == 1 ? noStroker : clean;
                EXPECT_TRUE(actual == expected) << c.pFont->label << ", call " << int(call) << " #" << nth << ": "
                                                << differenceOf(actual, expected);
            }
        }
    }
}

/* The index of the font entry of a slot. */
uint32_t entryOf(const KQFontRenderHandle *pHandle, int32_t slot)
{
    for (uint32_t i = 0; i < std::size(pHandle->fonts); i++)
        if (pHandle->fonts[i].inUse && pHandle->fonts[i].slotId == slot)
            return i;
    ADD_FAILURE() << "slot " << slot << " has no entry";
    return 0;
}

/* The lines that layOut(handle, entry, i) lays out for i below
 * expected.size(), in a new handle with the font and a cache of budget, once
 * without failures and then once with each allocation of that run failing
 * in turn: a line gives expected[i] or fails for want of memory, and the
 * budget holds.  Returns the allocations of the run without failures;
 * *pFailedLines counts the lines that failed. */
template <typename LayOut>
uint32_t sweepAllocations(const Bytes &font, uint32_t budget, const std::vector<LineResult> &expected,
                          const LayOut &layOut, unsigned *pFailedLines)
{
    auto run = [&](uint32_t failAt, unsigned *pOutOfMemory) {
        KQFontRenderHandle *pHandle = kqtest::openHandle();
        const uint32_t entry = entryOf(pHandle, kqtest::openSlot(pHandle, font));
        KQHostFailAllocation(failAt);
        const KQStatus set = KQFontRenderSetGlyphCache(pHandle, budget);
        EXPECT_TRUE(set == KQStatusOk || set == KQStatusOutOfMemory);
        for (size_t i = 0; i < expected.size(); i++) {
            const LineResult actual = layOut(pHandle, entry, i);
            EXPECT_LE(pHandle->cache.used, budget);
            if (actual.outOfMemory) {
                ++*pOutOfMemory;
                continue;
            }
            EXPECT_TRUE(actual == expected[i]) << "budget " << budget << ", allocation " << failAt << ", line " << i
                                               << ": " << differenceOf(actual, expected[i]);
        }
        KQHostFailAllocation(0);
        EXPECT_EQ(KQFontRenderClose(pHandle), KQStatusOk);
    };
    unsigned outOfMemory = 0;
    const uint32_t callsBefore = KQHostAllocationCalls();
    run(0, &outOfMemory);
    EXPECT_EQ(outOfMemory, 0u);
    const uint32_t allocations = KQHostAllocationCalls() - callsBefore;
    *pFailedLines = 0;
    for (uint32_t k = 1; k <= allocations; k++)
        run(k, pFailedLines);
    return allocations;
}

/* Lines with repeats in a handle with a small cache (so that it drops
 * entries), every allocation failing in turn: a line either gives what it
 * gives without the cache, or fails for want of memory for its chain with
 * nothing handed out; the budget holds and closing leaves nothing. */
TEST_F(GlyphCacheTest, AllocationFailuresChangeNoResult)
{
    const Bytes font = kqtest::loadFont("DejaVuSans.ttf");
    const std::vector<std::string> texts = {"Hello", "Hello, World", "World", "low"};
    std::vector<LineResult> expected;
    {
        CachePair pair(font, 0);
        for (const std::string &text : texts)
            expected.push_back(layOut(pair.plain(), "DejaVu Sans", 16, kLooks[1], text));
    }
    auto line = [&](KQFontRenderHandle *pHandle, uint32_t, size_t i) {
        return layOut(pHandle, "DejaVu Sans", 16, kLooks[1], texts[i]);
    };

    /* Too small for the kerning and character tables, and large enough. */
    for (const uint32_t budget : {24u * 1024, 48u * 1024}) {
        unsigned failedLines = 0;
        const uint32_t allocations = sweepAllocations(font, budget, expected, line, &failedLines);
        EXPECT_GT(allocations, 8u + 2u) << "chains, the table and cache records";
        EXPECT_GT(failedLines, 0u) << "a chain's allocation failing fails its line";
        EXPECT_LT(failedLines, allocations) << "the cache's allocations failing fail nothing";
    }
}

#if KQ_WITH_SHAPING
/* What a line of the shaped table asks: a chain or a measurement only, a fit
 * to maxWidth and a cut there; and the same text unshaped, whose layout uses
 * the cache's kerning and character tables at the same face and size. */
struct ShapedAsk {
    bool chain;
    bool shaped;
    int32_t maxWidth;
    bool cut;
};
const ShapedAsk kShapedAsks[] = {
    {true, true, 0, false}, {false, true, 0, false}, {false, true, 40, false},
    {true, true, 40, true}, {true, false, 0, false},
};
const ShapedAsk kWholeLineAsks[] = {kShapedAsks[0], kShapedAsks[1], kShapedAsks[4]};

/* A line of the table laid out through KQFontRenderLayOutLine as each of
 * asks says, every chain drawn in both formats and destroyed. */
template <size_t N>
LineResult layOutShaped(KQFontRenderHandle *pHandle, uint32_t entry, const kqtest::ShapingCase &c, uint32_t size,
                        const Look &look, const ShapedAsk (&asks)[N])
{
    LineResult result;
    for (const ShapedAsk &ask : asks) {
        KQFontRenderStyle style = styleOf("unused", size, look, &result);
        style.kerning = c.kerning ? look.kerning : 0;
        KQFontRenderLineRequest request{};
        request.structSize = sizeof request;
        request.fontIndex = entry;
        request.pChars = c.text.data();
        request.length = uint32_t(c.text.size());
        request.pStyle = &style;
        request.maxWidth = ask.maxWidth;
        request.flags = ask.cut ? KQFontRenderLineCutAtMaxWidth : 0;
        request.shaping = ask.shaped ? KQFontRenderShapeText : KQFontRenderShapeNone;
        request.direction = uint32_t(kqtest::directionOf(c.direction));
        request.pLanguage = c.language.c_str();
        request.pFeatures = c.features.empty() ? nullptr : c.features.c_str();
        KQFontRenderLineResult line = kqtest::emptyLineResult();
        KQFontRenderGlyphChain *pChain = nullptr;
        const KQStatus status = KQFontRenderLayOutLine(pHandle, &request, &line, ask.chain ? &pChain : nullptr);
        result.outOfMemory = result.outOfMemory || status == KQStatusOutOfMemory;
        result.additions.insert(result.additions.end(),
                                {long(status), long(line.width), long(line.height), long(line.charsConsumed),
                                 long(line.fitBytes), long(line.fitWidth), long(line.glyphCount), long(style.kerning)});
        if (pChain != nullptr) {
            appendChain(result.chain, *pChain);
            const Bytes argb8888 = drawn(pHandle, pChain, KQFontRenderFormatArgb8888);
            const Bytes argb2222 = drawn(pHandle, pChain, KQFontRenderFormatArgb2222);
            result.argb8888.insert(result.argb8888.end(), argb8888.begin(), argb8888.end());
            result.argb2222.insert(result.argb2222.end(), argb2222.begin(), argb2222.end());
            EXPECT_EQ(KQFontRenderDestroyGlyphChain(pHandle, pChain), KQStatusOk);
        }
    }
    appendFaceSize(result.faceSize, pHandle->fonts[entry].face);
    return result;
}

/* The table's font files, each once, and their bytes. */
std::vector<Bytes> shapedFonts(const std::vector<kqtest::ShapingCase> &cases, std::vector<std::string> *pPaths)
{
    std::vector<Bytes> fonts;
    for (const kqtest::ShapingCase &c : cases) {
        if (std::find(pPaths->begin(), pPaths->end(), c.font) != pPaths->end())
            continue;
        pPaths->push_back(c.font);
        fonts.push_back(kqtest::readFile(c.font));
        EXPECT_FALSE(fonts.back().empty()) << c.font << " is missing: the shaping tests need its Debian package";
    }
    return fonts;
}

/* Every line of the shaped table, at its size and a small one, filled and
 * outlined, twice over, in a handle without and one with a cache holding
 * all the table's fonts, with budgets from one that keeps nothing to one
 * that keeps everything; a line laid out again from a large cache loads no
 * glyph, the prefixes its fits measure included. */
TEST_F(GlyphCacheTest, ShapedLinesGiveTheResultsOfNoCache)
{
    const std::vector<kqtest::ShapingCase> cases = kqtest::loadShapingCases();
    ASSERT_GE(cases.size(), 10u);
    std::vector<std::string> paths;
    const std::vector<Bytes> fonts = shapedFonts(cases, &paths);
    for (const Bytes &font : fonts)
        ASSERT_FALSE(font.empty());
    const Look looks[] = {kLooks[0], kLooks[1]};
    for (uint32_t budget : {60u, 700u, 6000u, 40u * 1024, 4u << 20}) {
        KQFontRenderHandle *pPlain = kqtest::openHandle();
        KQFontRenderHandle *pCached = kqtest::openHandle();
        std::vector<uint32_t> entries;
        for (const Bytes &font : fonts) {
            kqtest::openSlot(pPlain, font);
            entries.push_back(entryOf(pCached, kqtest::openSlot(pCached, font)));
        }
        EXPECT_EQ(KQFontRenderSetGlyphCache(pCached, budget), KQStatusOk);
        for (int pass = 0; pass < 2; pass++) {
            for (const kqtest::ShapingCase &c : cases) {
                const auto font = size_t(std::find(paths.begin(), paths.end(), c.font) - paths.begin());
                for (uint32_t size : {c.size, 13u}) {
                    for (const Look &look : looks) {
                        const LineResult expected = layOutShaped(pPlain, entries[font], c, size, look, kShapedAsks);
                        const LineResult actual = layOutShaped(pCached, entries[font], c, size, look, kShapedAsks);
                        ASSERT_TRUE(actual == expected)
                            << c.name << ", budget " << budget << ", size " << size << ", outline " << look.outlineWidth
                            << ", pass " << pass << ": " << differenceOf(actual, expected);
                        ASSERT_LE(pCached->cache.used, budget) << c.name << ", budget " << budget;
                        if (pass == 1 && budget >= (4u << 20)) {
                            /* A joined script's prefix shaped alone for a fit takes
                             * forms the line lacks (a final letter), which are only
                             * measured and not kept. */
                            const unsigned loads = kqtest::ftCalls(FtCall::LoadGlyph);
                            if (c.language == "ar" || c.language == "ur")
                                (void)layOutShaped(pCached, entries[font], c, size, look, kWholeLineAsks);
                            else
                                (void)layOutShaped(pCached, entries[font], c, size, look, kShapedAsks);
                            EXPECT_EQ(kqtest::ftCalls(FtCall::LoadGlyph), loads)
                                << c.name << ", size " << size << ": a line laid out again loaded glyphs";
                        }
                    }
                }
            }
        }
        EXPECT_EQ(KQFontRenderClose(pPlain), KQStatusOk);
        EXPECT_EQ(KQFontRenderClose(pCached), KQStatusOk);
    }
}

/* One shaped line, whole and with a chain, in a new handle with the budget
 * and the nth call of `call` failing (none for FtCall::Count); on a warm
 * cache the line was laid out once before. */
LineResult shapedLineWithFault(const Bytes &font, const kqtest::ShapingCase &c, uint32_t budget, FtCall call,
                               unsigned nth, bool warm)
{
    const ShapedAsk whole[] = {kShapedAsks[0]};
    KQFontRenderHandle *pHandle = kqtest::openHandle();
    const uint32_t entry = entryOf(pHandle, kqtest::openSlot(pHandle, font));
    EXPECT_EQ(KQFontRenderSetGlyphCache(pHandle, budget), KQStatusOk);
    if (warm)
        (void)layOutShaped(pHandle, entry, c, c.size, kLooks[1], whole);
    if (call != FtCall::Count)
        kqtest::failFtCall(call, nth);
    LineResult result = layOutShaped(pHandle, entry, c, c.size, kLooks[1], whole);
    kqtest::resetFtFaults();
    EXPECT_LE(pHandle->cache.used, budget);
    EXPECT_EQ(KQFontRenderClose(pHandle), KQStatusOk);
    return result;
}

/* The table's lines of distinct glyphs (a glyph seen twice in a line is
 * loaded once with the cache), outlined: a FreeType failure on the way
 * fails or shortens the line as without the cache; a failure of what only
 * the cache calls, on a cold or a warm cache, changes nothing. */
TEST_F(GlyphCacheTest, ShapedLinesFailUnderFreeTypeFaultsAsWithoutTheCache)
{
    std::vector<kqtest::ShapingCase> cases = kqtest::loadShapingCases();
    cases.erase(std::remove_if(cases.begin(), cases.end(),
                               [](const kqtest::ShapingCase &c) {
                                   for (size_t i = 0; i < c.glyphs.size(); i++)
                                       for (size_t j = 0; j < i; j++)
                                           if (c.glyphs[i].glyphIndex == c.glyphs[j].glyphIndex)
                                               return true;
                                   return false;
                               }),
                cases.end());
    ASSERT_GE(cases.size(), 4u);
    const FtCall shared[] = {FtCall::SetCharSize, FtCall::StrokerNew,    FtCall::LoadGlyph,  FtCall::GetGlyph,
                             FtCall::GlyphCopy,   FtCall::GlyphToBitmap, FtCall::GlyphStroke};
    const FtCall cacheOnly[] = {FtCall::NewSize, FtCall::ActivateSize, FtCall::NewGlyph};
    for (const kqtest::ShapingCase &c : cases) {
        const Bytes font = kqtest::readFile(c.font);
        ASSERT_FALSE(font.empty()) << c.font;
        for (FtCall call : shared) {
            const unsigned callsBefore = kqtest::ftCalls(call);
            (void)shapedLineWithFault(font, c, 0, FtCall::Count, 0, false);
            const unsigned calls = kqtest::ftCalls(call) - callsBefore;
            EXPECT_GT(calls, 0u) << c.name << ", call " << int(call);
            for (unsigned nth = 1; nth <= calls + 1; nth++) {
                const LineResult expected = shapedLineWithFault(font, c, 0, call, nth, false);
                const LineResult actual = shapedLineWithFault(font, c, 1u << 20, call, nth, false);
                EXPECT_TRUE(actual == expected)
                    << c.name << ", call " << int(call) << " #" << nth << ": " << differenceOf(actual, expected);
            }
        }
        const LineResult clean = shapedLineWithFault(font, c, 0, FtCall::Count, 0, false);
        for (FtCall call : cacheOnly) {
            for (bool warm : {false, true}) {
                const unsigned callsBefore = kqtest::ftCalls(call);
                (void)shapedLineWithFault(font, c, 1u << 20, FtCall::Count, 0, warm);
                const unsigned calls = kqtest::ftCalls(call) - callsBefore;
                for (unsigned nth = 1; nth <= calls; nth++) {
                    const LineResult actual = shapedLineWithFault(font, c, 1u << 20, call, nth, warm);
                    EXPECT_TRUE(actual == clean) << c.name << ", call " << int(call) << " #" << nth << ", warm " << warm
                                                 << ": " << differenceOf(actual, clean);
                }
            }
        }
    }
}

/* Shaped lines, fitted and cut, in a handle with a small cache, every
 * allocation of the library failing in turn: a line gives what it gives
 * without the cache or fails for want of memory; the budget holds. */
TEST_F(GlyphCacheTest, ShapedLinesUnderAllocationFailuresChangeNoResult)
{
    std::vector<kqtest::ShapingCase> cases;
    for (const kqtest::ShapingCase &c : kqtest::loadShapingCases())
        if (c.name == "arabic-dejavu" || c.name == "hebrew-digits" || c.name == "combining-marks")
            cases.push_back(c);
    ASSERT_EQ(cases.size(), 3u);
    const Bytes font = kqtest::loadFont("DejaVuSans.ttf");
    std::vector<LineResult> expected;
    {
        KQFontRenderHandle *pHandle = kqtest::openHandle();
        const uint32_t entry = entryOf(pHandle, kqtest::openSlot(pHandle, font));
        for (const kqtest::ShapingCase &c : cases)
            expected.push_back(layOutShaped(pHandle, entry, c, 16, kLooks[1], kShapedAsks));
        EXPECT_EQ(KQFontRenderClose(pHandle), KQStatusOk);
    }
    auto line = [&](KQFontRenderHandle *pHandle, uint32_t entry, size_t i) {
        return layOutShaped(pHandle, entry, cases[i], 16, kLooks[1], kShapedAsks);
    };
    unsigned failedLines = 0;
    const uint32_t allocations = sweepAllocations(font, 24 * 1024, expected, line, &failedLines);
    EXPECT_GT(failedLines, 0u) << "a chain's or a shaped line's allocation failing fails its line";
    EXPECT_LT(failedLines, allocations * cases.size()) << "the cache's allocations failing fail nothing";
}
#endif

/* ---------------------------------------------------------------------------
 * Glyphs far larger than their size
 * ------------------------------------------------------------------------- */

/* A font whose V is far larger than the size it is laid out at, and the line
 * before the V. */
struct HugeGlyphCase {
    const char *file; /* under tests/data */
    uint32_t size;
    const char *text;
    const char *before; /* the text before the V, laid out alone for reference */
};

/* How a line is asked for. */
enum class LineCall { Create, LayOutLine, Measure, Shaped };

const char *nameOf(LineCall call)
{
    switch (call) {
    case LineCall::Create: return "KQFontRenderCreateGlyphChain";
    case LineCall::LayOutLine: return "KQFontRenderLayOutLine";
    case LineCall::Measure: return "KQFontRenderLayOutLine without a chain";
    case LineCall::Shaped: return "KQFontRenderLayOutLine shaped";
    }
    return "";
}

struct HugeLine {
    KQStatus status;
    uint32_t consumed;
    uint32_t glyphCount;
    int32_t width;
    int32_t height;
    KQFontRenderGlyphChain *pChain; /* null when only measured */
};

HugeLine layOutHuge(KQFontRenderHandle *pHandle, LineCall call, const std::string &text, KQFontRenderStyle *pStyle)
{
    HugeLine line{};
    if (call == LineCall::Create) {
        line.status = KQFontRenderCreateGlyphChain(pHandle, text.data(), static_cast<uint32_t>(text.size()), pStyle,
                                                   &line.width, &line.height, &line.pChain, &line.consumed);
        if (line.pChain != nullptr)
            line.glyphCount = line.pChain->glyphCount;
        return line;
    }
    KQFontRenderLineRequest request{};
    request.structSize = sizeof request;
    request.fontIndex = 0;
    request.pChars = text.data();
    request.length = static_cast<uint32_t>(text.size());
    request.pStyle = pStyle;
    request.shaping = call == LineCall::Shaped ? KQFontRenderShapeText : KQFontRenderShapeNone;
    KQFontRenderLineResult result = kqtest::emptyLineResult();
    line.status =
        KQFontRenderLayOutLine(pHandle, &request, &result, call == LineCall::Measure ? nullptr : &line.pChain);
    line.consumed = result.charsConsumed;
    line.glyphCount = result.glyphCount;
    line.width = result.width;
    line.height = result.height;
    return line;
}

/* A glyph whose control box is more than MAX_GLYPH_EMS em wide or tall at
 * the line's size ends the line before it, as a glyph that cannot be made
 * does, with its own message, before FreeType is asked for an image or a
 * copy of it: no block of the image's size is allocated, with the cache on
 * or off, for a chain, a measured line and a shaped line alike.  The fonts:
 * a TrueType V of 32767 units at 16 units per em, the CFF fixture with its
 * FontMatrix skewed (V at 18 px: 26,856 x 24,609 px, which FreeType would
 * render), and a bitmap strike of 2 px with a 64-pixel V. */
TEST_F(GlyphCacheTest, GlyphsFarLargerThanTheirSizeEndTheLineBeforeAnythingIsMadeOfThem)
{
    const HugeGlyphCase cases[] = {
        {"huge-glyph.ttf", 2, "AVA", "A"},
        {"huge-glyph.ttf", 15, "AVA", "A"},
        {"sans-cff-skewed-matrix.otf", 18, "VA", ""},
        {"huge-bitmap-glyph.bdf", 2, "AVA", "A"},
    };
    std::vector<LineCall> calls = {LineCall::Create, LineCall::LayOutLine, LineCall::Measure};
#if KQ_WITH_SHAPING
    calls.push_back(LineCall::Shaped);
#endif
    for (const HugeGlyphCase &c : cases) {
        for (uint32_t budget : {0u, 1u << 20}) {
            SCOPED_TRACE(testing::Message() << c.file << " at " << c.size << " px, cache budget " << budget);
            kqtest::LogCapture log;
            KQFontRenderHandle *pHandle = kqtest::openHandle();
            kqtest::openSlot(pHandle, kqtest::loadFixture(c.file));
            const FT_Face face = pHandle->fonts[0].face;
            KQFontRenderStyle style{};
            style.encoding = KQFontRenderEncodingUtf8;
            style.fontName = pHandle->fonts[0].familyName;
            style.size = c.size;
            style.fillColor = 0xFFFFFFFF;

            /* FreeType's own box of the V, the line without it, then the cache. */
            ASSERT_EQ(FT_Set_Char_Size(face, 0, c.size * 64, 0, 72), 0);
            const FT_UInt vIndex = FT_Get_Char_Index(face, 'V');
            ASSERT_EQ(FT_Load_Glyph(face, vIndex, FT_LOAD_NO_BITMAP), 0);
            FT_Glyph v = nullptr;
            ASSERT_EQ(FT_Get_Glyph(face->glyph, &v), 0);
            FT_BBox box;
            FT_Glyph_Get_CBox(v, FT_GLYPH_BBOX_PIXELS, &box);
            FT_Done_Glyph(v);
            const long vWidth = box.xMax - box.xMin;
            const long vHeight = box.yMax - box.yMin;
            ASSERT_GT(std::max(vWidth, vHeight), long(kqfr::MAX_GLYPH_EMS * c.size));
            const HugeLine before = layOutHuge(pHandle, LineCall::Create, c.before, &style);
            ASSERT_EQ(before.status, KQStatusOk);
            ASSERT_EQ(KQFontRenderSetGlyphCache(pHandle, budget), KQStatusOk);
            const std::string tooLarge = kqtest::format(
                "Glyph index %u for char 0x56 too large: %ld x %ld px at %u px\n", vIndex, vWidth, vHeight, c.size);

            /* Twice each: with the cache on, the second line takes what it
             * can from the cache, and the V is refused again. */
            for (int pass = 0; pass < 2; pass++) {
                for (LineCall call : calls) {
                    SCOPED_TRACE(testing::Message() << nameOf(call) << ", pass " << pass);
                    log.clear();
                    kqtest::resetLargestFreeTypeBlock();
                    const long glyphs = kqtest::liveGlyphs();
                    const HugeLine line = layOutHuge(pHandle, call, c.text, &style);

                    EXPECT_EQ(line.status, KQStatusNotFound);
                    EXPECT_EQ(log.messages(), std::vector<std::string>{tooLarge});
                    EXPECT_EQ(line.consumed, strlen(c.before));
                    EXPECT_EQ(line.glyphCount, before.pChain->glyphCount);
                    EXPECT_EQ(line.width, before.width);
                    EXPECT_EQ(line.height, before.height);
                    EXPECT_LT(kqtest::largestFreeTypeBlock(), vWidth * vHeight) << "an image of the V was made";
                    if (call != LineCall::Measure) {
                        ASSERT_NE(line.pChain, nullptr);
                        EXPECT_EQ(line.pChain->fillGlyphs[line.glyphCount], nullptr);
                        EXPECT_EQ(kqtest::liveGlyphs() - glyphs, long(line.glyphCount));
                        EXPECT_EQ(KQFontRenderDestroyGlyphChain(pHandle, line.pChain), KQStatusOk);
                    }
                    EXPECT_EQ(kqtest::liveGlyphs(), glyphs);
                }
            }
            EXPECT_EQ(KQFontRenderDestroyGlyphChain(pHandle, before.pChain), KQStatusOk);
            EXPECT_EQ(KQFontRenderClose(pHandle), KQStatusOk);
        }
    }
}

} // namespace
