// SPDX-License-Identifier: MIT
/* The shaping module against hb-shape and fribidi: every glyph index,
 * cluster, advance and offset of a table of lines equals what the tools give
 * (tests/data/shaping/cases.txt, written by make_shaping_fixtures.py), in the
 * visual order fribidi gives; and its failure exits leave nothing behind. */
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shaping.h"
#include "test_support.h"

namespace {

using namespace kqtest;

/* One line of the table with the tools' answer. */
struct ShapingCase {
    std::string name;
    std::string font;
    uint32_t size = 0;
    std::string direction;
    std::string language;
    std::string features;
    bool kerning = true;
    std::string text;
    bool rightToLeft = false; /* the paragraph direction fribidi resolved */
    std::vector<int> visual;  /* visual position -> character index, from fribidi */
    std::vector<kqfr::ShapedGlyph> glyphs;
};

std::string fromHex(const std::string &hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::vector<ShapingCase> loadCases()
{
    std::ifstream in(std::string(KQ_TEST_DATA_DIR) + "/shaping/cases.txt");
    std::vector<ShapingCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        if (key == "case") {
            cases.emplace_back();
            fields >> cases.back().name;
            continue;
        }
        if (cases.empty() || key.empty() || key[0] == '#')
            continue;
        ShapingCase &c = cases.back();
        std::string value;
        if (key == "font") {
            fields >> c.font;
        } else if (key == "size") {
            fields >> c.size;
        } else if (key == "direction") {
            fields >> c.direction;
        } else if (key == "language") {
            fields >> c.language;
        } else if (key == "features") {
            fields >> value;
            c.features = value == "-" ? "" : value;
        } else if (key == "kerning") {
            int kerning = 1;
            fields >> kerning;
            c.kerning = kerning != 0;
        } else if (key == "text") {
            fields >> value;
            c.text = fromHex(value);
        } else if (key == "rtl") {
            int rightToLeft = 0;
            fields >> rightToLeft;
            c.rightToLeft = rightToLeft != 0;
        } else if (key == "visual") {
            int index = 0;
            while (fields >> index)
                c.visual.push_back(index);
        } else if (key == "glyph") {
            kqfr::ShapedGlyph g{};
            fields >> g.glyphIndex >> g.cluster >> g.xAdvance >> g.yAdvance >> g.xOffset >> g.yOffset;
            c.glyphs.push_back(g);
        }
    }
    return cases;
}

std::vector<uint8_t> readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

kqfr::ShapeDirection directionOf(const std::string &name)
{
    if (name == "ltr")
        return kqfr::ShapeDirection::LeftToRight;
    if (name == "rtl")
        return kqfr::ShapeDirection::RightToLeft;
    return kqfr::ShapeDirection::Auto;
}

/* Character index of each byte offset that starts a character. */
std::map<uint32_t, int> characterStarts(const std::string &text)
{
    std::map<uint32_t, int> starts;
    int index = 0;
    for (uint32_t i = 0; i < text.size(); i++)
        if ((static_cast<uint8_t>(text[i]) & 0xC0) != 0x80)
            starts[i] = index++;
    return starts;
}

class ShapingTest : public HandleTest {
protected:
    /* The face of a font file opened as a slot, at size pixels as layout sets it. */
    FT_Face openFace(const std::string &path, uint32_t size)
    {
        const std::vector<uint8_t> bytes = readFile(path);
        EXPECT_FALSE(bytes.empty()) << path << " is missing: the shaping tests need its Debian package";
        if (bytes.empty())
            return nullptr;
        const int32_t slot = openSlot(pHandle_, bytes);
        FT_Face face = nullptr;
        for (const KQFontRenderFontInfo &font : pHandle_->fonts)
            if (font.inUse && font.slotId == slot && face == nullptr)
                face = font.face;
        EXPECT_EQ(FT_Set_Char_Size(face, 0, size * 64, 0, 72), 0);
        return face;
    }

    static kqfr::ShapingInput inputFor(const ShapingCase &c, FT_Face face)
    {
        return kqfr::ShapingInput{face,
                                  reinterpret_cast<const uint8_t *>(c.text.data()),
                                  static_cast<uint32_t>(c.text.size()),
                                  directionOf(c.direction),
                                  c.language.c_str(),
                                  c.features.empty() ? nullptr : c.features.c_str(),
                                  c.kerning};
    }
};

TEST_F(ShapingTest, LinesAreShapedAndOrderedAsHbShapeAndFribidiDoIt)
{
    const std::vector<ShapingCase> cases = loadCases();
    ASSERT_GE(cases.size(), 10u);
    for (const ShapingCase &c : cases) {
        SCOPED_TRACE(c.name);
        FT_Face face = openFace(c.font, c.size);
        ASSERT_NE(face, nullptr);
        const kqfr::ShapingInput input = inputFor(c, face);
        kqfr::ShapedLine line{};
        ASSERT_EQ(kqfr::shapeLine(&input, &line), KQStatusOk);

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
        std::vector<int> positionOf(c.visual.size());
        for (size_t v = 0; v < c.visual.size(); v++)
            positionOf[static_cast<size_t>(c.visual[v])] = static_cast<int>(v);
        int lastPosition = -1;
        uint32_t lastCluster = UINT32_MAX;
        for (uint32_t i = 0; i < line.glyphCount; i++) {
            const uint32_t cluster = line.pGlyphs[i].cluster;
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
        const kqfr::ShapingInput input{face,
                                       reinterpret_cast<const uint8_t *>(row.pText),
                                       static_cast<uint32_t>(strlen(row.pText)),
                                       kqfr::ShapeDirection::Auto,
                                       nullptr,
                                       nullptr,
                                       true};
        kqfr::ShapedLine line{};
        ASSERT_EQ(kqfr::shapeLine(&input, &line), KQStatusOk);
        ASSERT_EQ(line.glyphCount, row.glyphs);
        for (uint32_t i = 0; i < line.glyphCount; i++)
            EXPECT_EQ(line.pGlyphs[i].cluster, row.clusters[i]);
        kqfr::releaseShapedLine(&line);
    }
}

TEST_F(ShapingTest, UnreadableFeatureListFailsAndLeavesNothing)
{
    FT_Face face = openFace(std::string(KQ_FONT_DIR) + "/DejaVuSans.ttf", 20);
    ASSERT_NE(face, nullptr);
    for (const char *pFeatures : {"kern,,liga", "+", "kern=x", "liga,"}) {
        SCOPED_TRACE(pFeatures);
        log_.clear();
        const kqfr::ShapingInput input{
            face, reinterpret_cast<const uint8_t *>("Vo"), 2, kqfr::ShapeDirection::Auto, "en", pFeatures, true};
        kqfr::ShapedLine line{};
        EXPECT_EQ(kqfr::shapeLine(&input, &line), KQStatusInvalidParameter);
        EXPECT_EQ(line.pGlyphs, nullptr);
        EXPECT_EQ(line.glyphCount, 0u);
        ASSERT_FALSE(log_.messages().empty());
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
    const char *pText = "abc \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D 12";
    const kqfr::ShapingInput input{face,
                                   reinterpret_cast<const uint8_t *>(pText),
                                   static_cast<uint32_t>(strlen(pText)),
                                   kqfr::ShapeDirection::Auto,
                                   "en",
                                   "liga",
                                   false};
    const uint32_t before = KQHostLiveBlocks();
    const uint32_t calls = KQHostAllocationCalls();
    kqfr::ShapedLine reference{};
    ASSERT_EQ(kqfr::shapeLine(&input, &reference), KQStatusOk);
    const uint32_t allocations = KQHostAllocationCalls() - calls;
    ASSERT_GE(allocations, 3u);
    for (uint32_t n = 1; n <= allocations; n++) {
        SCOPED_TRACE(n);
        KQHostFailAllocation(n);
        kqfr::ShapedLine line{};
        EXPECT_EQ(kqfr::shapeLine(&input, &line), KQStatusOutOfMemory);
        KQHostFailAllocation(0);
        EXPECT_EQ(line.pGlyphs, nullptr);
        EXPECT_EQ(KQHostLiveBlocks(), before + 1);
    }
    kqfr::ShapedLine again{};
    ASSERT_EQ(kqfr::shapeLine(&input, &again), KQStatusOk);
    ASSERT_EQ(again.glyphCount, reference.glyphCount);
    EXPECT_EQ(memcmp(again.pGlyphs, reference.pGlyphs, again.glyphCount * sizeof(kqfr::ShapedGlyph)), 0);
    kqfr::releaseShapedLine(&again);
    kqfr::releaseShapedLine(&reference);
    EXPECT_EQ(KQHostLiveBlocks(), before);
}

} // namespace
