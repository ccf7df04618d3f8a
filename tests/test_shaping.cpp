// SPDX-License-Identifier: MIT
/* The shaping module against hb-shape and fribidi: every glyph index,
 * cluster, advance and offset of a table of lines equals what the tools give
 * (tests/data/shaping/cases.txt, written by make_shaping_fixtures.py), in the
 * visual order fribidi gives; and its failure exits leave nothing behind. */
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal.h"
#if KQ_WITH_SHAPING
#include "shaping_cases.h"
#endif

#include FT_OUTLINE_H
#include "test_support.h"

/* tests/header_c.c: the feature bits as a C program compiled with the
 * headers sees them. */
extern "C" uint32_t headerFeaturesAsC(void);

namespace {

using namespace kqtest;
using kqtest::FtCall;

/* A shaped request for DejaVu Sans, entry 0 of a handle that loaded it alone. */
KQFontRenderLineRequest shapedRequest(const char *pText, KQFontRenderStyle *pStyle)
{
    // The request keeps pointers to the text and the style, so both must outlive it. The tests
    // pass in their own local style because layout can write to it, as the kerning check in the
    // first test shows.
    KQFontRenderLineRequest request;
    // Direction, language, features, maxWidth and flags stay 0 or null, so a test sets just the
    // fields it is about.
    memset(&request, 0, sizeof request);
    request.structSize = sizeof request;
    request.fontIndex = 0;
    request.pChars = pText;
    // The length leaves out the terminator: "abc" gives 3 and "" gives 0, which is how an empty
    // line is requested.
    request.length = static_cast<uint32_t>(strlen(pText));
    request.pStyle = pStyle;
    request.shaping = KQFontRenderShapeText;
    return request;
}

KQFontRenderStyle dejaVuStyle()
{
    // Zeroing first leaves the outline off and the progress callback null, so a layout with this
    // style is plain fill glyphs with no way to abort.
    KQFontRenderStyle style;
    memset(&style, 0, sizeof style);
    style.encoding = KQFontRenderEncodingUtf8;
    style.fontName = "DejaVu Sans";
    style.size = 20;
    style.fillColor = 0xFFFFFFFF;
    style.kerning = 1;
    return style;
}

class ShapedRequestTest : public HandleTest {
protected:
    // The base set-up runs first so that the slot is opened on a handle it has finished preparing.
    // This is the first font the fixture opens, which is why shapedRequest can name it by index 0.
    void SetUp() override
    {
        HandleTest::SetUp();
        openSlot(pHandle_, loadFont("DejaVuSans.ttf"));
    }
};

/* A caller compiled with the request's first version never asks for shaping,
 * whatever the bytes after its record hold; shaping None is the core's line. */
TEST_F(ShapedRequestTest, FirstVersionAndShapeNoneAreTheCoresLine)
{
    // Two equal styles, because layout writes the kerning byte back: one goes through the core
    // call and the other through the request, and the two bytes are compared afterwards.
    KQFontRenderStyle style = dejaVuStyle();
    KQFontRenderStyle coreStyle = dejaVuStyle();
    int32_t width = 0;
    int32_t height = 0;
    KQFontRenderGlyphChain *pCore = nullptr;
    ASSERT_EQ(KQFontRenderCreateGlyphChain(pHandle_, "AVo", 3, &coreStyle, &width, &height, &pCore, nullptr),
              KQStatusOk);
    // The first size ends right after the flags field, where the first version of the record
    // stopped; the second is the whole record.
    for (uint32_t size : {uint32_t(offsetof(KQFontRenderLineRequest, flags) + sizeof(uint32_t)),
                          uint32_t(sizeof(KQFontRenderLineRequest))}) {
        SCOPED_TRACE(size);
        KQFontRenderLineRequest request = shapedRequest("AVo", &style);
        request.structSize = size;
        // With the short size this garbage lies beyond structSize, so reading it would fail the
        // call as an unknown shaping. With the full size the field counts and has to be a listed
        // value.
        request.shaping = size == sizeof request ? uint32_t{KQFontRenderShapeNone} : 0xDEADBEEFu;
        // Garbage in both rounds: past the end of the short record, and in the full one of no
        // effect while shaping is None. The next test shows that a shaped request does have its
        // direction checked.
        request.direction = 0xDEADBEEF;
        KQFontRenderLineResult result = emptyLineResult();
        KQFontRenderGlyphChain *pChain = nullptr;
        ASSERT_EQ(KQFontRenderLayOutLine(pHandle_, &request, &result, &pChain), KQStatusOk);
        ASSERT_EQ(pChain->glyphCount, pCore->glyphCount);
        EXPECT_EQ(memcmp(pChain->positions, pCore->positions, sizeof pCore->positions), 0);
        EXPECT_EQ(style.kerning, coreStyle.kerning) << "the core's kerning write-back";
        KQFontRenderDestroyGlyphChain(pHandle_, pChain);
    }
    KQFontRenderDestroyGlyphChain(pHandle_, pCore);
}

/* Values the request does not list are refused before anything is made. */
TEST_F(ShapedRequestTest, UnknownShapingOrDirectionIsRefused)
{
    KQFontRenderStyle style = dejaVuStyle();
    KQFontRenderLineRequest request = shapedRequest("abc", &style);
    KQFontRenderLineResult result = emptyLineResult();
    KQFontRenderGlyphChain *pChain = nullptr;
    request.shaping = 2;
    EXPECT_EQ(KQFontRenderLayOutLine(pHandle_, &request, &result, &pChain), KQStatusInvalidParameter);
    EXPECT_EQ(log_.messages().back(), "Unknown shaping 2\n");
#if KQ_WITH_SHAPING
    request.shaping = KQFontRenderShapeText;
    request.direction = 3;
    EXPECT_EQ(KQFontRenderLayOutLine(pHandle_, &request, &result, &pChain), KQStatusInvalidParameter);
    EXPECT_EQ(log_.messages().back(), "Unknown direction 3\n");
#endif
    EXPECT_EQ(pChain, nullptr);
    EXPECT_EQ(result.width, 0);
}

/* The library's feature bits, the generated header as C++ and as C sees it,
 * and what a shaped request does all tell the same build. */
TEST_F(ShapedRequestTest, BuildFeaturesTellWhatTheLibraryDoes)
{
#if KQ_WITH_SHAPING
    constexpr bool kBuiltWithShaping = true;
#else
    constexpr bool kBuiltWithShaping = false;
#endif
#if KQ_WITH_LINE_BREAKING
    constexpr bool kBuiltWithLineBreaking = true;
#else
    constexpr bool kBuiltWithLineBreaking = false;
#endif
    const uint32_t features = KQFontRenderGetBuildFeatures();
    EXPECT_EQ(features, KQFONTRENDER_BUILD_FEATURES);
    EXPECT_EQ(features, headerFeaturesAsC());
    EXPECT_EQ(features & ~uint32_t{KQFontRenderFeatureShaping | KQFontRenderFeatureLineBreaking}, 0u);
    EXPECT_EQ((features & KQFontRenderFeatureShaping) != 0, kBuiltWithShaping);
    EXPECT_EQ(KQFONTRENDER_HAS_SHAPING, kBuiltWithShaping ? 1 : 0);
    EXPECT_EQ((features & KQFontRenderFeatureLineBreaking) != 0, kBuiltWithLineBreaking);
    EXPECT_EQ(KQFONTRENDER_HAS_LINE_BREAKING, kBuiltWithLineBreaking ? 1 : 0);

    /* The bit is what a shaped line meets: laid out with it, refused without. */
    KQFontRenderStyle style = dejaVuStyle();
    KQFontRenderLineRequest request = shapedRequest("fi AVo", &style);
    KQFontRenderLineResult result = emptyLineResult();
    log_.clear();
    const KQStatus status = KQFontRenderLayOutLine(pHandle_, &request, &result, nullptr);
    if ((features & KQFontRenderFeatureShaping) != 0) {
        EXPECT_EQ(status, KQStatusOk);
        EXPECT_GT(result.width, 0);
    } else {
        EXPECT_EQ(status, KQStatusError);
        EXPECT_EQ(log_.messages(), std::vector<std::string>{"Built without shaping: the line cannot be shaped\n"});
    }
    EXPECT_EQ(KQFontRenderGetBuildFeatures(), features) << "the answer changed between calls";
}

#if !KQ_WITH_SHAPING
/* A library built without shaping says so and lays nothing out. */
TEST_F(ShapedRequestTest, LibraryWithoutShapingRefusesShapedLines)
{
    KQFontRenderStyle style = dejaVuStyle();
    for (const char *pText : {"abc", ""}) {
        KQFontRenderLineRequest request = shapedRequest(pText, &style);
        KQFontRenderLineResult result = emptyLineResult();
        KQFontRenderGlyphChain *pChain = nullptr;
        EXPECT_EQ(KQFontRenderLayOutLine(pHandle_, &request, &result, &pChain), KQStatusError);
        EXPECT_EQ(log_.messages().back(), "Built without shaping: the line cannot be shaped\n");
        EXPECT_EQ(pChain, nullptr);
    }
}
#else

/* Character index of each byte offset that starts a character. */
std::map<uint32_t, int> characterStarts(const std::string &text)
{
    // UTF-8 continuation bytes have the form 10xxxxxx, so a byte whose top two bits differ from
    // that starts a character. "a", a two-byte Hebrew letter and "b" give 0 to 0, 1 to 1 and 3 to
    // 2. The keys are byte offsets, the unit clusters are counted in.
    std::map<uint32_t, int> starts;
    int index = 0;
    for (uint32_t i = 0; i < text.size(); i++)
        if ((static_cast<uint8_t>(text[i]) & 0xC0) != 0x80)
            starts[i] = index++;
    return starts;
}

// Runs the shaping module directly on faces opened through a handle. Opened faces are kept by
// path, so a table that names one font many times fills one slot for it.
class ShapingTest : public HandleTest {
protected:
    /* The face of a font file opened as a slot, at size pixels as layout sets it. */
    FT_Face openFace(const std::string &path, uint32_t size)
    {
        // The reference points into the map, so assigning to it below fills the cache. A path seen
        // for the first time gets a null entry; if its file is missing the entry stays null, the
        // caller gets null, and a later call tries to read the file again.
        FT_Face &face = faces_[path];
        if (face == nullptr) {
            const std::vector<uint8_t> bytes = readFile(path);
            EXPECT_FALSE(bytes.empty()) << path << " is missing: the shaping tests need its Debian package";
            if (bytes.empty())
                return nullptr;
            const int32_t slot = openSlot(pHandle_, bytes);
            // A slot may hold several faces; the test for null keeps the first one found. The
            // handle owns the face, and the map merely borrows the pointer.
            for (const KQFontRenderFontInfo &font : pHandle_->fonts)
                if (font.inUse && font.slotId == slot && face == nullptr)
                    face = font.face;
        }
        // Set on each call, even for a cached face, because an earlier case may have left another
        // size on it. The height is in 26.6 points and 72 dpi makes a point a pixel: size 20
        // passes 1280, which is 20 pixels.
        EXPECT_EQ(FT_Set_Char_Size(face, 0, size * 64, 0, 72), 0);
        return face;
    }

    std::map<std::string, FT_Face> faces_; /* one slot per font file */

    static kqfr::ShapingInput inputFor(const ShapingCase &c, FT_Face face)
    {
        // The input borrows the text, language and feature strings of the case, so the case must
        // stay alive while the input is used. An empty feature list goes in as null, whereas the
        // language goes in as a string even when empty.
        return kqfr::ShapingInput{face,
                                  reinterpret_cast<const uint8_t *>(c.text.data()),
                                  static_cast<uint32_t>(c.text.size()),
                                  directionOf(c.direction),
                                  c.language.c_str(),
                                  c.features.empty() ? nullptr : c.features.c_str(),
                                  c.kerning,
                                  nullptr};
    }
};

// Compares shapeLine with the recorded output twice: field by field against the glyph table, then
// by the order of clusters against the recorded visual order of the characters.
TEST_F(ShapingTest, LinesAreShapedAndOrderedAsHbShapeAndFribidiDoIt)
{
    const std::vector<ShapingCase> cases = loadShapingCases();
    // Keeps the test from passing on an empty or truncated table, where the loop below would check
    // little or nothing.
    ASSERT_GE(cases.size(), 10u);
    for (const ShapingCase &c : cases) {
        SCOPED_TRACE(c.name);
        FT_Face face = openFace(c.font, c.size);
        ASSERT_NE(face, nullptr);
        const kqfr::ShapingInput input = inputFor(c, face);
        kqfr::ShapedLine line{};
        ASSERT_EQ(kqfr::shapeLine(&input, &line), KQStatusOk);

        // Must stop the test on a mismatch, because the loop indexes the expected glyphs by the
        // shaped line's count.
        ASSERT_EQ(line.glyphCount, c.glyphs.size());
        for (uint32_t i = 0; i < line.glyphCount; i++) {
            const kqfr::ShapedGlyph &got = line.pGlyphs[i];
            const kqfr::ShapedGlyph &want = c.glyphs[i];
            EXPECT_EQ(got.glyphIndex, want.glyphIndex) << "glyph " << i;
            EXPECT_EQ(got.cluster, want.cluster) << "glyph " << i;
            EXPECT_EQ(got.xAdvance, want.xAdvance) << "glyph " << i;
            EXPECT_EQ(got.yAdvance, want.yAdvance) << "glyph " << i;
            EXPECT_EQ(got.xOffset, want.xOffset) << "glyph " << i;
            EXPECT_EQ(got.yOffset, want.yOffset) << "glyph " << i;
        }

        /* Every cluster takes a stretch of fribidi's visual positions; the
         * glyphs go through the clusters left to right, each cluster once. */
        const std::map<uint32_t, int> starts = characterStarts(c.text);
        // Inverts the recorded order: visual[v] is the logical character shown at place v, and
        // positionOf gives the place of a logical character. For visual {1, 2, 0} it becomes {2,
        // 0, 1}.
        std::vector<int> positionOf(c.visual.size());
        for (size_t v = 0; v < c.visual.size(); v++)
            positionOf[static_cast<size_t>(c.visual[v])] = static_cast<int>(v);
        // Starts below the first valid place, 0, so that the first cluster passes the comparison;
        // UINT32_MAX likewise matches no cluster of a real line.
        int lastPosition = -1;
        uint32_t lastCluster = UINT32_MAX;
        for (uint32_t i = 0; i < line.glyphCount; i++) {
            const uint32_t cluster = line.pGlyphs[i].cluster;
            // Neighbouring glyphs of one cluster, such as a base and its mark, count as one step.
            // A cluster that came back after another one would be looked at again, and its place
            // would then not lie to the right of the last, which fails the check.
            if (cluster == lastCluster)
                continue;
            auto next = starts.upper_bound(cluster);
            for (uint32_t j = 0; j < line.glyphCount; j++)
                if (line.pGlyphs[j].cluster > cluster && line.pGlyphs[j].cluster < next->first)
                    next = starts.find(line.pGlyphs[j].cluster);
            int leftmost = INT32_MAX;
            for (auto k = starts.find(cluster); k != next; ++k)
                leftmost = std::min(leftmost, positionOf[static_cast<size_t>(k->second)]);
            EXPECT_GT(leftmost, lastPosition) << "cluster at byte " << cluster << " out of fribidi's order";
            lastPosition = leftmost;
            lastCluster = cluster;
        }
        EXPECT_EQ(line.rightToLeft != 0, c.rightToLeft);
        kqfr::releaseShapedLine(&line);
    }
}

/* Lines the table does not cover: nothing to shape, undecodable bytes,
 * and what the kerning flag and the feature list do together. */
TEST_F(ShapingTest, EmptyAndUndecodableTextShapesToNothingOrSkips)
{
    FT_Face face = openFace(std::string(KQ_FONT_DIR) + "/DejaVuSans.ttf", 20);
    ASSERT_NE(face, nullptr);
    // The clusters are the byte offsets expected for the glyphs, so a row needs as many of them as
    // its glyph count. In the last row a three-byte sequence is cut off after two bytes: it adds
    // no glyph, and "a" and "b" keep offsets 0 and 1.
    struct {
        const char *pText;
        uint32_t glyphs;
        std::vector<uint32_t> clusters;
    } const table[] = {
        {"", 0, {}},
        {"\xFF\xFE", 0, {}},
        /* A stray continuation byte is read as the start of a pair, as
         * layout reads it: "b" goes with it. */
        {"a\x80"
         "bc",
         2,
         {0, 3}},
        {"ab\xE2\x82", 2, {0, 1}},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.pText);
        // Language and features are both null here, so these rows also show that the two may be
        // left out.
        const kqfr::ShapingInput input{face,
                                       reinterpret_cast<const uint8_t *>(row.pText),
                                       static_cast<uint32_t>(strlen(row.pText)),
                                       kqfr::ShapeDirection::Auto,
                                       nullptr,
                                       nullptr,
                                       true,
                                       nullptr};
        kqfr::ShapedLine line{};
        ASSERT_EQ(kqfr::shapeLine(&input, &line), KQStatusOk);
        ASSERT_EQ(line.glyphCount, row.glyphs);
        for (uint32_t i = 0; i < line.glyphCount; i++)
            EXPECT_EQ(line.pGlyphs[i].cluster, row.clusters[i]);
        kqfr::releaseShapedLine(&line);
    }
}

// A feature list that cannot be parsed must fail the whole call instead of being applied in part,
// and must name the trouble in the log.
TEST_F(ShapingTest, UnreadableFeatureListFailsAndLeavesNothing)
{
    FT_Face face = openFace(std::string(KQ_FONT_DIR) + "/DejaVuSans.ttf", 20);
    ASSERT_NE(face, nullptr);
    // The four lists have an empty item in the middle, a sign with no tag, a value that is not a
    // number, and an empty item after the last comma.
    for (const char *pFeatures : {"kern,,liga", "+", "kern=x", "liga,"}) {
        SCOPED_TRACE(pFeatures);
        // Without this, the last message could be left over from the previous list and the check
        // at the end would pass on it.
        log_.clear();
        const kqfr::ShapingInput input{
            face,   reinterpret_cast<const uint8_t *>("Vo"), 2, kqfr::ShapeDirection::Auto, "en", pFeatures, true,
            nullptr};
        kqfr::ShapedLine line{};
        EXPECT_EQ(kqfr::shapeLine(&input, &line), KQStatusInvalidParameter);
        // A failed call leaves the line null and zero, so there is nothing to release on this
        // path.
        EXPECT_EQ(line.pGlyphs, nullptr);
        EXPECT_EQ(line.glyphCount, 0u);
        ASSERT_FALSE(log_.messages().empty());
        // Searching backwards from position 0 can match at position 0 alone, so this is a test
        // that the message starts with the prefix, whatever feature text follows.
        EXPECT_EQ(log_.messages().back().rfind("Cannot read feature '", 0), 0u) << log_.messages().back();
    }
}

/* Each of the module's own allocations fails in turn (decoding, features,
 * the glyph array and its growth); every one fails the call with nothing
 * left allocated, and the call after it succeeds. */
TEST_F(ShapingTest, AllocationFailuresRollBack)
{
    FT_Face face = openFace(std::string(KQ_FONT_DIR) + "/DejaVuSans.ttf", 20);
    ASSERT_NE(face, nullptr);
    // Latin letters, four Hebrew letters and digits in one line, so the text has runs of both
    // directions to be shaped and put in order.
    const char *pText = "abc \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D 12";
    const kqfr::ShapingInput input{face,
                                   reinterpret_cast<const uint8_t *>(pText),
                                   static_cast<uint32_t>(strlen(pText)),
                                   kqfr::ShapeDirection::Auto,
                                   "en",
                                   "liga",
                                   false,
                                   nullptr};
    // Taken after the face is opened, so the blocks that belong to the slot are part of the
    // baseline and do not look like leaks.
    const uint32_t before = KQHostLiveBlocks();
    const uint32_t calls = KQHostAllocationCalls();
    kqfr::ShapedLine reference{};
    ASSERT_EQ(kqfr::shapeLine(&input, &reference), KQStatusOk);
    // The number of allocations in one successful call is the number of failure points; the loop
    // below makes the first fail, then the second, and so on up to the last.
    const uint32_t allocations = KQHostAllocationCalls() - calls;
    ASSERT_GE(allocations, 3u);
    for (uint32_t n = 1; n <= allocations; n++) {
        SCOPED_TRACE(n);
        KQHostFailAllocation(n);
        kqfr::ShapedLine line{};
        EXPECT_EQ(kqfr::shapeLine(&input, &line), KQStatusOutOfMemory);
        // Disarms the fault before anything else allocates, so that it cannot hit a later call.
        KQHostFailAllocation(0);
        EXPECT_EQ(line.pGlyphs, nullptr);
        // The one extra block is the glyph array of the reference line, which is held until the
        // end for the comparison. Anything above that was leaked by the failed call.
        EXPECT_EQ(KQHostLiveBlocks(), before + 1);
    }
    // Shaping once more shows that the failures left no damaged state behind: the result has to
    // match the line made before them.
    kqfr::ShapedLine again{};
    ASSERT_EQ(kqfr::shapeLine(&input, &again), KQStatusOk);
    ASSERT_EQ(again.glyphCount, reference.glyphCount);
    for (uint32_t i = 0; i < again.glyphCount; i++) {
        const kqfr::ShapedGlyph &a = again.pGlyphs[i];
        const kqfr::ShapedGlyph &b = reference.pGlyphs[i];
        EXPECT_TRUE(a.glyphIndex == b.glyphIndex && a.cluster == b.cluster && a.xAdvance == b.xAdvance &&
                    a.xOffset == b.xOffset && a.yOffset == b.yOffset && a.unsafeToBreak == b.unsafeToBreak)
            << "glyph " << i;
    }
    kqfr::releaseShapedLine(&again);
    kqfr::releaseShapedLine(&reference);
    // With both lines released the count is back to the baseline, which also checks that
    // releaseShapedLine frees what a successful call allocated.
    EXPECT_EQ(KQHostLiveBlocks(), before);
}

/* Shaped layout: the chain of a table line holds the glyphs hb-shape chose
 * at the positions its advances and offsets give, rounded down to whole
 * pixels, each image FreeType's own bitmap of that glyph. */
/* What a shaped request asks beyond the style, and the fit it gives. */
struct ShapedRequest {
    kqfr::ShapeDirection direction;
    // Language and features are borrowed pointers and may be null.
    const char *pLanguage;
    const char *pFeatures;
    // In whole pixels; the tests that want the full line pass 0.
    int32_t maxWidth;
    // Asks for the chain to be cut to the fit. A request without it can still have its fit
    // reported, in the result's fitBytes and fitWidth.
    bool cutAtMaxWidth;
};
// The fit is a prefix of the text in reading order, counted in bytes, with its width in pixels.
// Both are 0 when not even the first cluster fits.
struct ShapedOutcome {
    uint32_t fitBytes;
    int32_t fitWidth;
};

// Goes through the public layout call instead of the module, so it covers what is built on top of
// shaped lines: positions, images, the fit, the limit and the rollback.
class ShapedLayoutTest : public ShapingTest {
protected:
    // Finds the handle's entry for a face. Entries not in use are passed over whatever face they
    // hold, and a face that belongs to no entry gives null.
    KQFontRenderFontInfo *fontOf(FT_Face face)
    {
        for (KQFontRenderFontInfo &font : pHandle_->fonts)
            if (font.inUse && font.face == face)
                return &font;
        return nullptr;
    }

    // The font is chosen by the request's index, not by fontName, so the name is a filler. The
    // zeroed rest leaves the outline and the progress callback off.
    static KQFontRenderStyle styleOf(uint32_t size, bool kerning)
    {
        KQFontRenderStyle style{};
        style.encoding = KQFontRenderEncodingUtf8;
        style.fontName = "unused";
        style.size = size;
        style.fillColor = 0xFFFFFFFF;
        style.kerning = kerning ? 1 : 0;
        return style;
    }

    /* Lays text out shaped through KQFontRenderLayOutLine; the chain is the
     * caller's to destroy. */
    KQStatus layOut(FT_Face face, const std::string &text, KQFontRenderStyle *pStyle, const ShapedRequest &request,
                    KQFontRenderGlyphChain **ppChain, uint32_t *pConsumed, ShapedOutcome *pOutcome = nullptr)
    {
        KQFontRenderLineRequest line{};
        line.structSize = sizeof line;
        // The index is the entry's distance from the start of the handle's font array, so the face
        // must be one that this handle has opened; fontOf would return null for another.
        line.fontIndex = static_cast<uint32_t>(fontOf(face) - pHandle_->fonts);
        line.pChars = text.data();
        line.length = static_cast<uint32_t>(text.size());
        line.pStyle = pStyle;
        line.maxWidth = request.maxWidth;
        line.flags = request.cutAtMaxWidth ? KQFontRenderLineCutAtMaxWidth : 0;
        line.shaping = KQFontRenderShapeText;
        line.direction = static_cast<uint32_t>(request.direction);
        line.pLanguage = request.pLanguage;
        line.pFeatures = request.pFeatures;
        KQFontRenderLineResult result = emptyLineResult();
        *ppChain = nullptr;
        // The caller's chain pointer is cleared just before this, so after a failure a test can
        // tell by null that no chain was handed over.
        const KQStatus status = KQFontRenderLayOutLine(pHandle_, &line, &result, ppChain);
        // NotFound counts as a result too: the line ended early but its chain exists and must be
        // destroyed. On other statuses the consumed count and the outcome are left alone, which
        // lets a test plant a value and see that it survives.
        if (status == KQStatusOk || status == KQStatusNotFound) {
            *pConsumed = result.charsConsumed;
            // The result repeats the chain's own figures, so the two are checked against each
            // other here for all the tests that use this helper.
            EXPECT_EQ(result.width, (*ppChain)->width);
            EXPECT_EQ(result.height, (*ppChain)->height);
            EXPECT_EQ(result.glyphCount, (*ppChain)->glyphCount);
            if (pOutcome != nullptr)
                *pOutcome = ShapedOutcome{result.fitBytes, result.fitWidth};
        }
        return status;
    }

    // Looks for an exact match, trailing newline included, anywhere in the log, so it says that a
    // message was given but not when.
    bool logged(const std::string &message) const
    {
        return std::find(log_.messages().begin(), log_.messages().end(), message) != log_.messages().end();
    }

    // The pointers lead into the case, which must outlive the request. No width limit is set, so
    // the whole line is laid out.
    static ShapedRequest requestOf(const ShapingCase &c)
    {
        return ShapedRequest{directionOf(c.direction), c.language.c_str(),
                             c.features.empty() ? nullptr : c.features.c_str(), 0, false};
    }

    // Rounds 26.6 down to whole pixels. Plain division would round negatives towards zero, so they
    // are handled apart: 70 gives 1, -1 gives -1, -64 gives -1 and -65 gives -2. The value must
    // not be within 64 of INT32_MIN, or the negated sum would overflow.
    static int32_t floor64(int32_t v) { return v >= 0 ? v / 64 : -((-v + 63) / 64); }
};

// Recomputes the layout from the recorded glyphs: position from the running pen, image from a
// fresh FreeType rendering, and line width from pen and ink.
TEST_F(ShapedLayoutTest, ChainsHoldHbShapesGlyphsAsFreeTypeRendersThem)
{
    for (const ShapingCase &c : loadShapingCases()) {
        SCOPED_TRACE(c.name);
        FT_Face face = openFace(c.font, c.size);
        ASSERT_NE(face, nullptr);
        KQFontRenderStyle style = styleOf(c.size, c.kerning);
        KQFontRenderGlyphChain *pChain = nullptr;
        uint32_t consumed = 0;
        ASSERT_EQ(layOut(face, c.text, &style, requestOf(c), &pChain, &consumed), KQStatusOk);
        EXPECT_EQ(consumed, c.text.size());
        EXPECT_EQ(style.kerning, c.kerning ? 1 : 0) << "the kerning byte is read, not rewritten";
        ASSERT_EQ(pChain->glyphCount, c.glyphs.size());

        // This division truncates towards zero, unlike floor64: a descender of -480 gives -352 /
        // 64 = -5, where rounding down would give -6.
        const int32_t shift = (face->descender + 128) / 64;
        EXPECT_EQ(pChain->baselineShift, shift);
        // The pen stays in 26.6 and is rounded just for the position, so fractions add up instead
        // of being lost: two advances of 100 put the third glyph at 200 / 64 = 3, not at 1 + 1.
        int32_t pen = 0;
        int32_t inkLeft = INT32_MAX;
        for (uint32_t i = 0; i < pChain->glyphCount; i++) {
            const kqfr::ShapedGlyph &g = c.glyphs[i];
            EXPECT_EQ(pChain->positions[i].x, floor64(pen + g.xOffset)) << "glyph " << i;
            // Offsets point up while the chain's y points down, and rounding comes before the sign
            // change. With a shift of -5, an offset of 70 gives -1 + 5 = 4.
            EXPECT_EQ(pChain->positions[i].y, -floor64(g.yOffset) - shift) << "glyph " << i;
            pen += g.xAdvance;

            // Rendering uses the glyph slot of the face, so the bitmap referred to below is valid
            // until the next glyph is loaded.
            ASSERT_EQ(FT_Load_Glyph(face, g.glyphIndex, FT_LOAD_NO_BITMAP), 0);
            ASSERT_EQ(FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL), 0);
            const FT_Bitmap &want = face->glyph->bitmap;
            const auto *pImage = reinterpret_cast<FT_BitmapGlyph>(pChain->fillGlyphs[i]);
            ASSERT_NE(pImage, nullptr);
            EXPECT_EQ(pImage->left, face->glyph->bitmap_left) << "glyph " << i;
            EXPECT_EQ(pImage->top, face->glyph->bitmap_top) << "glyph " << i;
            ASSERT_EQ(pImage->bitmap.rows, want.rows);
            ASSERT_EQ(pImage->bitmap.width, want.width);
            // Rows are compared one at a time over the width alone, because the two bitmaps may
            // have different pitches and the padding after a row means nothing. The equal sizes
            // asserted above keep both reads in bounds.
            for (uint32_t row = 0; row < want.rows; row++)
                EXPECT_EQ(memcmp(pImage->bitmap.buffer + row * static_cast<uint32_t>(pImage->bitmap.pitch),
                                 want.buffer + row * static_cast<uint32_t>(want.pitch), want.width),
                          0)
                    << "glyph " << i << " row " << row;
            FT_BBox box;
            // The box is in 26.6 relative to the glyph's origin, so its left edge is rounded down
            // to a pixel before the position is added.
            FT_Outline_Get_CBox(&face->glyph->outline, &box);
            inkLeft = std::min(inkLeft, pChain->positions[i].x + static_cast<int32_t>(floor64(box.xMin)));
        }
        EXPECT_EQ(pChain->width, floor64(pen) - inkLeft);
        EXPECT_EQ(KQFontRenderDestroyGlyphChain(pHandle_, pChain), KQStatusOk);
    }
}

/* The far-kerning fixture kerns +32767 units at 16 units per em: at 6,000
 * pixels HarfBuzz's 26.6 pen passes 2^31 after two glyphs.  The shaped pen
 * is summed without overflow and its whole pixels wrap around at 2^32 as the
 * line's coordinates do, so that the glyphs land where the unshaped line of
 * the same kern table puts them. */
TEST_F(ShapedLayoutTest, PenPast2To31WrapsAround)
{
    constexpr uint32_t kFarSize = 6000;
    const int32_t slot = openSlot(pHandle_, kqtest::loadFixture("far-kerning.ttf"));
    FT_Face face = nullptr;
    for (const KQFontRenderFontInfo &font : pHandle_->fonts)
        if (font.inUse && font.slotId == slot)
            face = font.face;
    ASSERT_NE(face, nullptr);
    ASSERT_EQ(FT_Set_Char_Size(face, 0, kFarSize * 64, 0, 72), 0);
    const std::string text = std::string(8, 'A') + "V";
    const kqfr::ShapingInput input = {face,
                                      reinterpret_cast<const uint8_t *>(text.data()),
                                      static_cast<uint32_t>(text.size()),
                                      kqfr::ShapeDirection::LeftToRight,
                                      "en",
                                      nullptr,
                                      true,
                                      nullptr};
    kqfr::ShapedLine shaped{};
    ASSERT_EQ(kqfr::shapeLine(&input, &shaped), KQStatusOk);
    ASSERT_EQ(shaped.glyphCount, text.size());

    KQFontRenderStyle style = styleOf(kFarSize, true);
    KQFontRenderGlyphChain *pChain = nullptr;
    uint32_t consumed = 0;
    const ShapedRequest request{kqfr::ShapeDirection::LeftToRight, "en", nullptr, 0, false};
    ASSERT_EQ(layOut(face, text, &style, request, &pChain, &consumed), KQStatusOk);
    ASSERT_EQ(pChain->glyphCount, shaped.glyphCount);
    KQFontRenderStyle coreStyle = styleOf(kFarSize, true);
    coreStyle.fontName = fontOf(face)->familyName;
    int32_t width = 0;
    int32_t height = 0;
    KQFontRenderGlyphChain *pCore = nullptr;
    ASSERT_EQ(KQFontRenderCreateGlyphChain(pHandle_, text.data(), uint32_t(text.size()), &coreStyle, &width, &height,
                                           &pCore, nullptr),
              KQStatusOk);
    int64_t pen = 0;
    for (uint32_t i = 0; i < shaped.glyphCount; i++) {
        const auto wrapped = static_cast<int32_t>(static_cast<uint32_t>((pen + shaped.pGlyphs[i].xOffset) >> 6));
        EXPECT_EQ(pChain->positions[i].x, wrapped) << "glyph " << i;
        EXPECT_EQ(pChain->positions[i].x, pCore->positions[i].x) << "glyph " << i;
        pen += shaped.pGlyphs[i].xAdvance;
    }
    EXPECT_GT(pen, int64_t{INT32_MAX}) << "the pen passes 2^31 in 26.6";
    EXPECT_EQ(KQFontRenderDestroyGlyphChain(pHandle_, pCore), KQStatusOk);
    kqfr::releaseShapedLine(&shaped);
    EXPECT_EQ(KQFontRenderDestroyGlyphChain(pHandle_, pChain), KQStatusOk);
}

/* The style's kerning byte is the kern feature; GPOS kerning narrows the
 * line the core lays out unkerned. */
TEST_F(ShapedLayoutTest, KerningByteTurnsTheKernFeatureOnAndOff)
{
    FT_Face face = openFace("/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf", 24);
    ASSERT_NE(face, nullptr);
    const ShapedRequest plain{kqfr::ShapeDirection::Auto, "en", nullptr, 0, false};
    // Kerning is on in the style and turned off in the feature list, to see which of the two has
    // the last word.
    const ShapedRequest kernOff{kqfr::ShapeDirection::Auto, "en", "-kern", 0, false};
    int32_t widths[3] = {};
    const struct {
        bool kerning;
        const ShapedRequest *pRequest;
    } table[] = {{true, &plain}, {false, &plain}, {true, &kernOff}};
    for (int i = 0; i < 3; i++) {
        KQFontRenderStyle style = styleOf(24, table[i].kerning);
        KQFontRenderGlyphChain *pChain = nullptr;
        uint32_t consumed = 0;
        ASSERT_EQ(layOut(face, "AVATAR To Wa", &style, *table[i].pRequest, &pChain, &consumed), KQStatusOk);
        widths[i] = pChain->width;
        KQFontRenderDestroyGlyphChain(pHandle_, pChain);
    }
    // The kerned line must be at least 6 pixels narrower, so a difference of rounding alone cannot
    // satisfy the check.
    EXPECT_LT(widths[0], widths[1] - 5);
    // The feature list wins over the style's byte: "-kern" with the byte on gives the same width
    // as the byte off.
    EXPECT_EQ(widths[1], widths[2]);
}

/* A character the font has no glyph for ends the line at its cluster, which
 * is shaped again without it; charsConsumed stops there. */
TEST_F(ShapedLayoutTest, MissingGlyphEndsTheLineAtItsCluster)
{
    FT_Face face = openFace("/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf", 20);
    ASSERT_NE(face, nullptr);
    const ShapedRequest request{kqfr::ShapeDirection::Auto, "en", nullptr, 0, false};
    KQFontRenderStyle style = styleOf(20, true);
    KQFontRenderGlyphChain *pShort = nullptr;
    KQFontRenderGlyphChain *pPrefix = nullptr;
    uint32_t consumed = 0;
    // The two Hebrew letters start at byte 4, after "Tab ", so 4 bytes are consumed. The " x"
    // behind them is dropped although it is ordinary Latin text, because the line ends at the
    // first missing glyph.
    EXPECT_EQ(layOut(face, "Tab \xD7\xA9\xD7\x9C x", &style, request, &pShort, &consumed), KQStatusNotFound);
    EXPECT_EQ(consumed, 4u);
    EXPECT_NE(
        std::find_if(log_.messages().begin(), log_.messages().end(),
                     [](const std::string &m) { return m == "Glyph for char 0x5e9 cannot be found in this font\n"; }),
        log_.messages().end());
    // The shortened line has to equal the line of its prefix alone, in glyph count, positions and
    // width, so nothing of the dropped text may show in it.
    ASSERT_EQ(layOut(face, "Tab ", &style, request, &pPrefix, &consumed), KQStatusOk);
    ASSERT_EQ(pShort->glyphCount, 4u);
    ASSERT_EQ(pShort->glyphCount, pPrefix->glyphCount);
    EXPECT_EQ(memcmp(pShort->positions, pPrefix->positions, sizeof pShort->positions), 0);
    EXPECT_EQ(pShort->width, pPrefix->width);
    KQFontRenderDestroyGlyphChain(pHandle_, pShort);
    KQFontRenderDestroyGlyphChain(pHandle_, pPrefix);
}

// Covers two refusals that give no chain: an encoding other than UTF-8, and a line with too many
// glyphs for one chain.
TEST_F(ShapedLayoutTest, SingleByteTextAndTheGlyphLimitFail)
{
    FT_Face face = openFace(std::string(KQ_FONT_DIR) + "/DejaVuSans.ttf", 10);
    ASSERT_NE(face, nullptr);
    const ShapedRequest request{kqfr::ShapeDirection::Auto, nullptr, nullptr, 0, false};
    KQFontRenderStyle style = styleOf(10, true);
    KQFontRenderGlyphChain *pChain = nullptr;
    // A planted value that no layout of these texts reports for "abc", so its survival shows that
    // the refused call gave no count.
    uint32_t consumed = 99;

    style.encoding = KQFontRenderEncodingSingleByte;
    EXPECT_EQ(layOut(face, "abc", &style, request, &pChain, &consumed), KQStatusInvalidParameter);
    EXPECT_TRUE(logged("Shaped lines are UTF-8 only\n"));
    EXPECT_EQ(consumed, 99u);

    style.encoding = KQFontRenderEncodingUtf8;
    // The largest line that passes is one glyph short of the constant: 255 glyphs are laid out,
    // and 256 are refused as a whole rather than cut.
    ASSERT_EQ(layOut(face, std::string(MAX_GLYPHS_PER_LINE - 1, 'x'), &style, request, &pChain, &consumed), KQStatusOk);
    EXPECT_EQ(pChain->glyphCount, MAX_GLYPHS_PER_LINE - 1u);
    KQFontRenderDestroyGlyphChain(pHandle_, pChain);
    EXPECT_EQ(layOut(face, std::string(MAX_GLYPHS_PER_LINE, 'x'), &style, request, &pChain, &consumed), KQStatusError);
    EXPECT_TRUE(logged("MAX_GLYPHS_PER_LINE (256) limit reached, exit\n"));
    /* The limit counts glyphs, not characters: 300 characters, 2 per glyph. */
    std::string marks;
    for (int i = 0; i < 150; i++)
        marks += "x\xCC\x81";
    ASSERT_EQ(layOut(face, marks, &style, request, &pChain, &consumed), KQStatusError);
}

/* The fit on a line whose clusters are its characters: fitBytes is the
 * longest prefix whose own line is at most maxWidth wide; a cut chain is
 * that prefix's line.  In a ligature the fit never ends inside it. */
TEST_F(ShapedLayoutTest, FitEndsOnClusterBoundariesAndCutsTheLine)
{
    FT_Face face = openFace("/usr/share/fonts/truetype/freefont/FreeSerif.ttf", 24);
    ASSERT_NE(face, nullptr);
    KQFontRenderStyle style = styleOf(24, true);
    for (const std::string text : {"AVATAR To Wa", "ffi office"}) {
        SCOPED_TRACE(text);
        // Entry n is the width of the first n bytes laid out as a line of their own, from the
        // empty line at 0 to the whole text. The texts are ASCII, so a cut at any byte falls
        // between characters.
        std::vector<int32_t> prefixWidths;
        for (size_t bytes = 0; bytes <= text.size(); bytes++) {
            KQFontRenderGlyphChain *pChain = nullptr;
            uint32_t consumed = 0;
            const ShapedRequest plain{kqfr::ShapeDirection::Auto, "en", nullptr, 0, false};
            ASSERT_EQ(layOut(face, text.substr(0, bytes), &style, plain, &pChain, &consumed), KQStatusOk);
            prefixWidths.push_back(pChain->width);
            KQFontRenderDestroyGlyphChain(pHandle_, pChain);
        }
        // The step of 3 and the 2 pixels beyond the full width belong together: one of the last
        // three widths is reached whatever the remainder, so a limit that holds the whole line is
        // included.
        for (int32_t maxWidth = 1; maxWidth <= prefixWidths.back() + 2; maxWidth += 3) {
            SCOPED_TRACE(maxWidth);
            ShapedOutcome outcome{};
            KQFontRenderGlyphChain *pChain = nullptr;
            uint32_t consumed = 0;
            const ShapedRequest fit{kqfr::ShapeDirection::Auto, "en", nullptr, maxWidth, false};
            ASSERT_EQ(layOut(face, text, &style, fit, &pChain, &consumed, &outcome), KQStatusOk);
            EXPECT_EQ(consumed, text.size());
            KQFontRenderDestroyGlyphChain(pHandle_, pChain);
            uint32_t longest = 0;
            // Goes on past the first prefix that is too wide, because kerning with the next letter
            // can make a longer prefix narrower; the last one that fits is kept.
            for (uint32_t bytes = 0; bytes < prefixWidths.size(); bytes++) {
                // In "ffi office" the two ligatures cover bytes 0 to 2 and 5 to 7, so cuts at 1,
                // 2, 6 and 7 would split one, while cuts at 3 and 5 are boundaries. The test on
                // the first letter limits this to the second text.
                const bool insideLigature = text[0] == 'f' && (bytes == 1 || bytes == 2 || bytes == 6 || bytes == 7);
                if (prefixWidths[bytes] <= maxWidth && !insideLigature)
                    longest = bytes;
            }
            EXPECT_EQ(outcome.fitBytes, longest);
            // When nothing fits the reported width is plainly 0, not taken from the layout of the
            // empty prefix.
            EXPECT_EQ(outcome.fitWidth, longest == 0 ? 0 : prefixWidths[longest]);

            const ShapedRequest cut{kqfr::ShapeDirection::Auto, "en", nullptr, maxWidth, true};
            ASSERT_EQ(layOut(face, text, &style, cut, &pChain, &consumed, &outcome), KQStatusOk);
            // charsConsumed and fitBytes answer different questions: the first says how far the
            // text could be laid out, the second where the cut falls.
            EXPECT_EQ(consumed, text.size()) << "the whole line's count";
            EXPECT_EQ(outcome.fitBytes, longest);
            EXPECT_EQ(pChain->width, prefixWidths[longest]);
            EXPECT_LE(pChain->width, maxWidth);
            KQFontRenderDestroyGlyphChain(pHandle_, pChain);
        }
    }
}

/* A right-to-left line's fit is a logical prefix: the first word read. */
TEST_F(ShapedLayoutTest, RightToLeftFitKeepsTheFirstWordsRead)
{
    FT_Face face = openFace(std::string(KQ_FONT_DIR) + "/DejaVuSans.ttf", 20);
    ASSERT_NE(face, nullptr);
    KQFontRenderStyle style = styleOf(20, true);
    const std::string text = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D 123 \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D";
    // Four letters of two bytes each and the space after them make 9 bytes. On screen this word
    // stands at the right, so a fit that simply kept the leftmost glyphs would keep the wrong end
    // of the line.
    const std::string firstWord = text.substr(0, 9);
    KQFontRenderGlyphChain *pWord = nullptr;
    KQFontRenderGlyphChain *pCut = nullptr;
    uint32_t consumed = 0;
    const ShapedRequest plain{kqfr::ShapeDirection::Auto, "he", nullptr, 0, false};
    ASSERT_EQ(layOut(face, firstWord, &style, plain, &pWord, &consumed), KQStatusOk);
    ShapedOutcome outcome{};
    // One pixel more than the word needs, too little for the digit that follows, so the cut must
    // fall right after the space.
    const ShapedRequest cut{kqfr::ShapeDirection::Auto, "he", nullptr, pWord->width + 1, true};
    ASSERT_EQ(layOut(face, text, &style, cut, &pCut, &consumed, &outcome), KQStatusOk);
    EXPECT_EQ(outcome.fitBytes, firstWord.size());
    ASSERT_EQ(pCut->glyphCount, pWord->glyphCount);
    // The cut line is positioned like the word laid out alone, not left at the place the word has
    // within the full line.
    EXPECT_EQ(memcmp(pCut->positions, pWord->positions, sizeof pCut->positions), 0);
    KQFontRenderDestroyGlyphChain(pHandle_, pWord);
    KQFontRenderDestroyGlyphChain(pHandle_, pCut);
}

/* A shaped line of a fit sweep: Debian's fonts, texts whose prefixes alone
 * resolve other directions, mirrored brackets, joined or conjunct letters
 * and ligatures than inside the line. */
struct FitLine {
    const char *name;
    std::string font;
    uint32_t size;
    kqfr::ShapeDirection direction;
    const char *pLanguage;
    std::string text;
};

const std::string kHebrewShalom = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";
const std::string kHebrewOlam = "\xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D";
const std::string kDejaVu = std::string(KQ_FONT_DIR) + "/DejaVuSans.ttf";

class ShapedFitTest : public ShapedLayoutTest {
protected:
    /* A prefix of the line that ends on one of its cluster boundaries, laid
     * out as a line of its own. */
    struct Prefix {
        uint32_t bytes;
        int32_t width;
        std::vector<KQFontRenderGlyphPosition> positions;
    };

    static ShapedRequest requestOf(const FitLine &line, int32_t maxWidth, bool cut)
    {
        return ShapedRequest{line.direction, line.pLanguage, nullptr, maxWidth, cut};
    }

    /* The line's cluster boundaries (0, each cluster's first byte, the
     * length), each prefix laid out alone. */
    std::vector<Prefix> prefixesAlone(FT_Face face, const FitLine &line)
    {
        const kqfr::ShapingInput input = {face,
                                          reinterpret_cast<const uint8_t *>(line.text.data()),
                                          static_cast<uint32_t>(line.text.size()),
                                          line.direction,
                                          line.pLanguage,
                                          nullptr,
                                          true,
                                          nullptr};
        kqfr::ShapedLine shaped{};
        EXPECT_EQ(kqfr::shapeLine(&input, &shaped), KQStatusOk);
        std::vector<uint32_t> boundaries = {0, static_cast<uint32_t>(line.text.size())};
        for (uint32_t i = 0; i < shaped.glyphCount; i++)
            boundaries.push_back(shaped.pGlyphs[i].cluster);
        kqfr::releaseShapedLine(&shaped);
        std::sort(boundaries.begin(), boundaries.end());
        boundaries.erase(std::unique(boundaries.begin(), boundaries.end()), boundaries.end());

        std::vector<Prefix> prefixes;
        for (uint32_t bytes : boundaries) {
            KQFontRenderStyle style = styleOf(line.size, true);
            KQFontRenderGlyphChain *pChain = nullptr;
            uint32_t consumed = 0;
            EXPECT_EQ(layOut(face, line.text.substr(0, bytes), &style, requestOf(line, 0, false), &pChain, &consumed),
                      KQStatusOk);
            if (pChain == nullptr)
                return prefixes;
            prefixes.push_back(
                Prefix{bytes, pChain->width, {pChain->positions, pChain->positions + pChain->glyphCount}});
            KQFontRenderDestroyGlyphChain(pHandle_, pChain);
        }
        return prefixes;
    }

    /* The measuring call's fit against the prefixes alone, and the cutting
     * call's chain against the fit's prefix alone: fitBytes ends on a cluster
     * boundary, fitWidth is that prefix's width alone and at most maxWidth,
     * the next boundary's prefix alone is wider, and the cut chain is the
     * prefix's own line.  Returns fitBytes. */
    uint32_t checkFit(FT_Face face, const FitLine &line, const std::vector<Prefix> &prefixes, int32_t maxWidth)
    {
        SCOPED_TRACE(std::string(line.name) + ", maxWidth " + std::to_string(maxWidth));
        KQFontRenderStyle style = styleOf(line.size, true);
        KQFontRenderGlyphChain *pChain = nullptr;
        uint32_t consumed = 0;
        ShapedOutcome measured{};
        EXPECT_EQ(layOut(face, line.text, &style, requestOf(line, maxWidth, false), &pChain, &consumed, &measured),
                  KQStatusOk);
        KQFontRenderDestroyGlyphChain(pHandle_, pChain);
        EXPECT_EQ(consumed, line.text.size());

        const auto fit = std::find_if(prefixes.begin(), prefixes.end(),
                                      [&](const Prefix &p) { return p.bytes == measured.fitBytes; });
        if (fit == prefixes.end()) {
            ADD_FAILURE() << "fitBytes " << measured.fitBytes << " is not on a cluster boundary";
            return measured.fitBytes;
        }
        EXPECT_EQ(measured.fitWidth, fit->width) << "fitBytes " << measured.fitBytes;
        if (maxWidth > 0) {
            EXPECT_LE(measured.fitWidth, maxWidth) << "fitBytes " << measured.fitBytes;
            if (fit + 1 != prefixes.end()) {
                EXPECT_GT((fit + 1)->width, maxWidth) << "the prefix of " << (fit + 1)->bytes << " bytes fits too";
            }
        } else {
            EXPECT_EQ(measured.fitBytes, line.text.size()) << "no maxWidth: the whole line";
        }

        ShapedOutcome cutOutcome{};
        EXPECT_EQ(layOut(face, line.text, &style, requestOf(line, maxWidth, true), &pChain, &consumed, &cutOutcome),
                  KQStatusOk);
        EXPECT_EQ(cutOutcome.fitBytes, measured.fitBytes);
        EXPECT_EQ(cutOutcome.fitWidth, measured.fitWidth);
        EXPECT_EQ(pChain->width, measured.fitWidth) << "the cut chain is as wide as the fit";
        EXPECT_EQ(pChain->glyphCount, fit->positions.size());
        for (uint32_t i = 0; i < pChain->glyphCount && i < fit->positions.size(); i++) {
            EXPECT_EQ(pChain->positions[i].x, fit->positions[i].x) << "glyph " << i;
            EXPECT_EQ(pChain->positions[i].y, fit->positions[i].y) << "glyph " << i;
        }
        KQFontRenderDestroyGlyphChain(pHandle_, pChain);
        return measured.fitBytes;
    }

    static int32_t widthOf(const std::vector<Prefix> &prefixes, uint32_t bytes)
    {
        for (const Prefix &p : prefixes)
            if (p.bytes == bytes)
                return p.width;
        ADD_FAILURE() << "no cluster boundary at " << bytes;
        return -1;
    }
};

/* The lines of the fault: a prefix alone resolves to other bidi levels
 * than inside the line, which HarfBuzz's unsafe-to-break flag knows nothing
 * of.  The measuring call's fit is the cutting call's chain. */
TEST_F(ShapedFitTest, TheFitIsThePrefixLaidOutAloneBidiIncluded)
{
    FT_Face face = openFace(kDejaVu, 24);
    ASSERT_NE(face, nullptr);

    /* "(" alone is a line of its own direction, 7 px wide; inside the
     * right-to-left line it is the mirrored bracket. */
    const FitLine parenthesis{"(1) shalom", kDejaVu, 24, kqfr::ShapeDirection::Auto, "he", "(1) " + kHebrewShalom};
    const std::vector<Prefix> first = prefixesAlone(face, parenthesis);
    ASSERT_EQ(widthOf(first, 1), 7);
    for (int32_t maxWidth : {7, 8, 9})
        EXPECT_EQ(checkFit(face, parenthesis, first, maxWidth), 1u) << maxWidth;

    const FitLine brackets{"shalom abc [def] olam",           kDejaVu, 24,
                           kqfr::ShapeDirection::RightToLeft, "he",    kHebrewShalom + " abc [def] " + kHebrewOlam};
    const std::vector<Prefix> second = prefixesAlone(face, brackets);
    ASSERT_EQ(widthOf(second, 13), 111);
    ASSERT_EQ(widthOf(second, 14), 118);
    EXPECT_LT(checkFit(face, brackets, second, 110), 13u) << "13 bytes alone are 111 px";
    EXPECT_GE(checkFit(face, brackets, second, 118), 14u) << "14 bytes alone are 118 px";
}

/* Every maxWidth from 0 to past the line's width on shaped lines of
 * Debian's fonts: bidi, joined Arabic, Devanagari conjuncts, ligatures. */
TEST_F(ShapedFitTest, EveryWidthsFitIsItsCut)
{
    const std::string noto = "/usr/share/fonts/truetype/noto/";
    const FitLine lines[] = {
        {"(1) shalom", kDejaVu, 24, kqfr::ShapeDirection::Auto, "he", "(1) " + kHebrewShalom},
        {"shalom abc [def] olam", kDejaVu, 16, kqfr::ShapeDirection::RightToLeft, "he",
         kHebrewShalom + " abc [def] " + kHebrewOlam},
        {"arabic with digits", noto + "NotoNaskhArabic-Regular.ttf", 18, kqfr::ShapeDirection::Auto, "ar",
         "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 123 \xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85"},
        {"devanagari", noto + "NotoSansDevanagari-Regular.ttf", 18, kqfr::ShapeDirection::Auto, "hi",
         "\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7\xE0\xA4\xA4\xE0\xA5\x8D\xE0\xA4\xB0\xE0\xA4\xBF"
         "\xE0\xA4\xAF \xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\xA8\xE0\xA5\x8D\xE0\xA4\xA6\xE0\xA5\x80"},
        {"ligatures", "/usr/share/fonts/truetype/freefont/FreeSerif.ttf", 20, kqfr::ShapeDirection::LeftToRight, "en",
         "ffi office AV"},
    };
    for (const FitLine &line : lines) {
        SCOPED_TRACE(line.name);
        FT_Face face = openFace(line.font, line.size);
        ASSERT_NE(face, nullptr);
        const std::vector<Prefix> prefixes = prefixesAlone(face, line);
        ASSERT_GE(prefixes.size(), 4u);
        for (int32_t maxWidth = 0; maxWidth <= prefixes.back().width + 1; maxWidth++)
            checkFit(face, line, prefixes, maxWidth);
    }
}

/* Every failure on the way: the library's allocations, FreeType's size,
 * stroker and glyph calls, an abort.  Each is rolled back; a glyph that
 * cannot be made ends the line at its cluster as a missing one does. */
TEST_F(ShapedLayoutTest, FailuresRollBackOrEndTheLineShort)
{
    FT_Face face = openFace(std::string(KQ_FONT_DIR) + "/DejaVuSans.ttf", 16);
    ASSERT_NE(face, nullptr);
    KQFontRenderStyle style = styleOf(16, true);
    style.outlineEnable = 1;
    style.outlineWidth = 1;
    const std::string text = "ab \xD7\xA9\xD7\x9C 12";
    const ShapedRequest request{kqfr::ShapeDirection::Auto, "en", nullptr, 30, true};
    KQFontRenderGlyphChain *pChain = nullptr;
    uint32_t consumed = 0;

    const uint32_t calls = KQHostAllocationCalls();
    ASSERT_EQ(layOut(face, text, &style, request, &pChain, &consumed), KQStatusOk);
    KQFontRenderDestroyGlyphChain(pHandle_, pChain);
    const uint32_t allocations = KQHostAllocationCalls() - calls;
    ASSERT_GE(allocations, 4u);
    for (uint32_t n = 1; n <= allocations; n++) {
        SCOPED_TRACE(n);
        KQHostFailAllocation(n);
        EXPECT_EQ(layOut(face, text, &style, request, &pChain, &consumed), KQStatusOutOfMemory);
        KQHostFailAllocation(0);
        EXPECT_EQ(pChain, nullptr);
    }

    for (FtCall call : {FtCall::SetCharSize, FtCall::StrokerNew}) {
        failFtCall(call, 1);
        EXPECT_EQ(layOut(face, text, &style, request, &pChain, &consumed), KQStatusError);
        resetFtFaults();
    }

    /* The third glyph from the left that is made fails: the line ends at
     * its cluster. */
    const ShapedRequest whole{kqfr::ShapeDirection::Auto, "en", nullptr, 0, false};
    failFtCall(FtCall::LoadGlyph, 3);
    consumed = 0;
    ASSERT_EQ(layOut(face, "abcd", &style, whole, &pChain, &consumed), KQStatusNotFound);
    resetFtFaults();
    EXPECT_EQ(consumed, 2u);
    EXPECT_EQ(pChain->glyphCount, 2u);
    KQFontRenderDestroyGlyphChain(pHandle_, pChain);

    style.progressCallback = [](uintptr_t, uint32_t percent, uint8_t *pAbort) {
        if (pAbort != nullptr && percent >= 50)
            *pAbort = 1;
    };
    EXPECT_EQ(layOut(face, "abcd", &style, whole, &pChain, &consumed), KQStatusError);
    EXPECT_EQ(pChain, nullptr);
}

/* ---------------------------------------------------------------------------
 * One face for several languages
 * ------------------------------------------------------------------------- */

/* Noto Sans CJK's collection (fonts-noto-cjk): face 0 is Japanese, 1 Korean,
 * 2 Simplified Chinese, each with its language's forms of the ideographs
 * that the languages write differently; every face also holds the others'
 * forms, which its locl feature picks by language. */
constexpr const char *kCjkCollection = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
/* 骨直次海化述: each drawn differently in at least two of the languages. */
constexpr const char *kCjkText = "\xE9\xAA\xA8\xE7\x9B\xB4\xE6\xAC\xA1\xE6\xB5\xB7\xE5\x8C\x96\xE8\xBF\xB0";

class CjkLanguageTest : public HandleTest {
protected:
    void SetUp() override
    {
        HandleTest::SetUp();
        collection_ = readFile(kCjkCollection);
        if (collection_.empty())
            GTEST_SKIP() << kCjkCollection << " is not installed (fonts-noto-cjk)";
        ASSERT_EQ(KQFontRenderOpenFontSlotEx(pHandle_, collection_.data(), static_cast<uint32_t>(collection_.size()),
                                             -1, KQFontRenderSlotInPlace, &slotId_),
                  KQStatusOk);
    }

    /* Font index of face ordinal of the collection. */
    uint32_t faceIndex(uint32_t ordinal)
    {
        uint32_t fontIndex = MAX_FONTS;
        EXPECT_EQ(KQFontRenderGetSlotFontIndex(pHandle_, slotId_, ordinal, &fontIndex), KQStatusOk);
        return fontIndex;
    }

    /* The pixels of kCjkText laid out with fontIndex, shaped with pLanguage
     * or unshaped for a null one, drawn on its baseline. */
    std::vector<uint8_t> pixelsOf(uint32_t fontIndex, const char *pLanguage)
    {
        KQFontRenderStyle style;
        std::memset(&style, 0, sizeof style);
        style.encoding = KQFontRenderEncodingUtf8;
        style.size = 32;
        style.fillColor = 0xFFFFFFFF;
        KQFontRenderLineRequest request = shapedRequest(kCjkText, &style);
        request.fontIndex = fontIndex;
        request.shaping = pLanguage != nullptr ? KQFontRenderShapeText : KQFontRenderShapeNone;
        request.pLanguage = pLanguage;
        KQFontRenderLineResult result = emptyLineResult();
        KQFontRenderGlyphChain *pChain = nullptr;
        EXPECT_EQ(KQFontRenderLayOutLine(pHandle_, &request, &result, &pChain), KQStatusOk);
        EXPECT_EQ(result.glyphCount, 6u);
        if (pChain == nullptr)
            return {};
        constexpr uint32_t kWidth = 6 * 32 + 16;
        constexpr uint32_t kHeight = 48;
        std::vector<uint8_t> pixels(kWidth * kHeight * 4, 0);
        const KQFontRenderSurface surface = {kWidth, kHeight, kWidth, pixels.data(), 32, KQFontRenderFormatArgb8888};
        const KQFontRenderPoint start = {4, 40 + pChain->baselineShift};
        EXPECT_EQ(KQFontRenderDrawGlyphChain(pHandle_, &surface, &start, pChain, nullptr), KQStatusOk);
        KQFontRenderDestroyGlyphChain(pHandle_, pChain);
        return pixels;
    }

    std::vector<uint8_t> collection_;
    int32_t slotId_ = -1;
};

/* Face 0 shaped with each language's tag draws, pixel for pixel, what the
 * collection's face made for that language draws unshaped, through its own
 * character map; and the three languages' lines differ. */
TEST_F(CjkLanguageTest, OneFaceDrawsEachLanguagesFormsAsItsOwnFaceDoes)
{
    const struct {
        const char *pLanguage;
        uint32_t ownFace; /* ordinal of the language's face in the collection */
    } languages[] = {{"zh-Hans", 2}, {"ja", 0}, {"ko", 1}};

    const uint32_t oneFace = faceIndex(0);
    std::vector<std::vector<uint8_t>> drawn;
    for (const auto &language : languages) {
        SCOPED_TRACE(language.pLanguage);
        const std::vector<uint8_t> shaped = pixelsOf(oneFace, language.pLanguage);
        const std::vector<uint8_t> own = pixelsOf(faceIndex(language.ownFace), nullptr);
        ASSERT_FALSE(shaped.empty());
        EXPECT_TRUE(shaped == own) << "face 0 with locl differs from the language's own face";
        EXPECT_NE(std::count(shaped.begin(), shaped.end(), 0), static_cast<long>(shaped.size())) << "nothing drawn";
        drawn.push_back(shaped);
    }
    EXPECT_TRUE(drawn[0] != drawn[1]) << "Chinese and Japanese forms drawn alike";
    EXPECT_TRUE(drawn[1] != drawn[2]) << "Japanese and Korean forms drawn alike";
    EXPECT_TRUE(drawn[0] != drawn[2]) << "Chinese and Korean forms drawn alike";
}

/* Shaped lines drawn in a field inkTop + inkBottom rows tall, the baseline
 * inkTop rows below its top, stay in it: marks that GPOS stacks on and under
 * their base reach past the face's bounding box (KhmerOS's subscript
 * consonants below, Thai tone marks over vowels above), not past the OS/2
 * clipping extents that fonts set for their lines.  Words of ten scripts. */
TEST_F(ShapedLayoutTest, ShapedLinesStayInTheRowsOfTheFontsMetrics)
{
    const std::string noto = "/usr/share/fonts/truetype/noto/";
    const std::string khmerOS = "/usr/share/fonts/truetype/khmeros/KhmerOS.ttf";
    struct Case {
        std::string font;
        uint32_t size;
        const char *pText;
        const char *pLanguage;
    };
    const Case cases[] = {
        {khmerOS, 12, "\u1780\u1798\u17D2\u1796\u17BB\u1787\u17B6", "km"},
        {khmerOS, 24, "\u1780\u1798\u17D2\u1796\u17BB\u1787\u17B6", "km"},
        {khmerOS, 48, "\u1780\u1798\u17D2\u1796\u17BB\u1787\u17B6", "km"},
        {khmerOS, 24, "\u179F\u17D2\u178F\u17D2\u179A\u17B8", "km"},
        {noto + "NotoSansKhmer-Regular.ttf", 24, "\u179F\u17D2\u178F\u17D2\u179A\u17B8", "km"},
        {noto + "NotoSansThai-Regular.ttf", 16, "\u0E1B\u0E48\u0E35", "th"},
        {noto + "NotoSansThai-Regular.ttf", 24, "\u0E1B\u0E48\u0E35", "th"},
        {noto + "NotoSerifThai-Regular.ttf", 16, "\u0E1B\u0E48\u0E35", "th"},
        {noto + "NotoSansLao-Regular.ttf", 24, "\u0EC0\u0E82\u0EBB\u0EC9\u0EB2", "lo"},
        {noto + "NotoNaskhArabic-Regular.ttf", 24,
         "\u0628\u0650\u0633\u0652\u0645\u0650 \u0627\u0644\u0644\u0651\u064E\u0647\u0650", "ar"},
        {noto + "NotoNastaliqUrdu-Regular.ttf", 24, "\u062E\u0648\u0634 \u0622\u0645\u062F\u06CC\u062F", "ur"},
        {noto + "NotoSansHebrew-Regular.ttf", 24,
         "\u05D1\u05BC\u05B0\u05E8\u05B5\u05D0\u05E9\u05C1\u05B4\u0596\u05D9\u05EA", "he"},
        {noto + "NotoSansDevanagari-Regular.ttf", 24, "\u0930\u094D\u0926\u094D\u0927\u093F", "hi"},
        {noto + "NotoSansBengali-Regular.ttf", 24, "\u0995\u09CD\u09B7\u09CD\u09AE\u09CD\u09AF", "bn"},
        {noto + "NotoSansMyanmar-Regular.ttf", 24, "\u1000\u103C\u103D\u1031", "my"},
        {noto + "NotoSerifTibetan-Regular.ttf", 24, "\u0F56\u0F66\u0F92\u0FB2\u0F74\u0F56\u0F66", "bo"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.font << " at " << c.size << " px: " << c.pText);
        FT_Face face = openFace(c.font, c.size);
        ASSERT_NE(face, nullptr);
        const uint32_t fontIndex = static_cast<uint32_t>(fontOf(face) - pHandle_->fonts);
        KQFontRenderFontMetrics metrics{};
        metrics.structSize = sizeof metrics;
        ASSERT_EQ(KQFontRenderGetFontMetrics(pHandle_, fontIndex, c.size, &metrics), KQStatusOk);

        KQFontRenderStyle style = styleOf(c.size, true);
        KQFontRenderGlyphChain *pChain = nullptr;
        uint32_t consumed = 0;
        const ShapedRequest request{kqfr::ShapeDirection::Auto, c.pLanguage, nullptr, 0, false};
        ASSERT_EQ(layOut(face, c.pText, &style, request, &pChain, &consumed), KQStatusOk);

        /* The field with a margin of 40 rows above and below it. */
        constexpr int32_t kMargin = 40;
        constexpr uint32_t kWidth = 400;
        const int32_t baseline = kMargin + metrics.inkTop;
        const auto height = static_cast<uint32_t>(metrics.inkTop + metrics.inkBottom + 2 * kMargin);
        std::vector<uint8_t> pixels(size_t{kWidth} * height * 4, 0);
        const KQFontRenderSurface surface = {kWidth, height, kWidth, pixels.data(), 32, KQFontRenderFormatArgb8888};
        const KQFontRenderPoint start = {8, baseline - metrics.baselineFromStart};
        ASSERT_EQ(KQFontRenderDrawGlyphChain(pHandle_, &surface, &start, pChain, nullptr), KQStatusOk);
        int32_t firstRow = -1;
        int32_t lastRow = -1;
        for (uint32_t y = 0; y < height; y++)
            for (uint32_t x = 0; x < kWidth; x++)
                if (pixels[(size_t{y} * kWidth + x) * 4 + 3] != 0) {
                    firstRow = firstRow < 0 ? static_cast<int32_t>(y) : firstRow;
                    lastRow = static_cast<int32_t>(y);
                }
        ASSERT_GE(firstRow, 0) << "nothing drawn";
        EXPECT_GE(firstRow, baseline - metrics.inkTop)
            << "ink " << baseline - firstRow << " rows up, inkTop " << metrics.inkTop;
        EXPECT_LT(lastRow, baseline + metrics.inkBottom)
            << "ink " << lastRow - baseline + 1 << " rows down, inkBottom " << metrics.inkBottom;
        KQFontRenderDestroyGlyphChain(pHandle_, pChain);
    }
}

#endif

} // namespace
