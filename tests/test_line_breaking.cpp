// SPDX-License-Identifier: MIT
/*
 * KQFontRenderBreakLines: its argument checks in both builds; with line
 * breaking built in, Unicode's own line breaking tests (LineBreakTest.txt of
 * Debian's unicode-data) run through it, mandatory breaks, hanging spaces,
 * words broken between grapheme clusters or kept whole, the glyph limit,
 * characters without glyph, running out of spans, the span records' sizes,
 * and a table of paragraphs in several scripts whose lines are checked
 * against ICU's opportunities and clusters and against the library's own
 * measure of each line.
 */
#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

#if KQ_WITH_LINE_BREAKING
#include <unicode/ubrk.h>
#include <unicode/utf16.h>
#endif

namespace {

using namespace kqtest;

constexpr const char *kLineBreakTest = "/usr/share/unicode/auxiliary/LineBreakTest.txt";
constexpr const char *kUnifont = "/usr/share/fonts/opentype/unifont/unifont.otf";
constexpr uint32_t kManySpans = 1024;

KQFontRenderStyle styleOf(const char *pFamily, uint32_t size, uint32_t encoding = KQFontRenderEncodingUtf8)
{
    KQFontRenderStyle style;
    std::memset(&style, 0, sizeof style);
    style.encoding = encoding;
    style.fontName = pFamily;
    style.size = size;
    style.fillColor = 0xFFFFFFFF;
    style.kerning = 1;
    return style;
}

KQFontRenderLineRequest requestOf(const std::string &text, KQFontRenderStyle *pStyle, int32_t maxWidth,
                                  uint32_t flags = 0)
{
    KQFontRenderLineRequest request;
    std::memset(&request, 0, sizeof request);
    request.structSize = sizeof request;
    request.fontIndex = KQFontRenderFontByName;
    request.pChars = text.data();
    request.length = static_cast<uint32_t>(text.size());
    request.pStyle = pStyle;
    request.maxWidth = maxWidth;
    request.flags = flags;
    return request;
}

/* ---------------------------------------------------------------------------
 * Arguments, in both builds
 * ------------------------------------------------------------------------- */

class BreakLinesArguments : public HandleTest {
protected:
    void SetUp() override
    {
        HandleTest::SetUp();
        openSlot(pHandle_, loadFont("DejaVuSans.ttf"));
        style_ = styleOf("DejaVu Sans", 16);
        request_ = requestOf(text_, &style_, 100);
        std::memset(spans_, 0xA5, sizeof spans_);
        spans_[0].structSize = sizeof(KQFontRenderLineSpan);
        std::memcpy(untouched_, spans_, sizeof spans_);
    }

    /* Calls with the given arguments and checks that nothing was written. */
    KQStatus call(KQFontRenderHandle *pHandle, const KQFontRenderLineRequest *pRequest, KQFontRenderLineSpan *pSpans,
                  uint32_t maxSpans, uint32_t *pCount)
    {
        log_.clear();
        const KQStatus status = KQFontRenderBreakLines(pHandle, pRequest, pSpans, maxSpans, pCount);
        EXPECT_EQ(std::memcmp(spans_, untouched_, sizeof spans_), 0) << "spans written";
        EXPECT_EQ(count_, 77u) << "span count written";
        return status;
    }

    std::string text_ = "Twelve words of text, broken into lines by the library's own rules.";
    KQFontRenderStyle style_{};
    KQFontRenderLineRequest request_{};
    KQFontRenderLineSpan spans_[4]{};
    KQFontRenderLineSpan untouched_[4]{};
    uint32_t count_ = 77;
};

/* Null pointers are reported one at a time, in argument order, the
 * request's own pointers after the records' sizes. */
TEST_F(BreakLinesArguments, NullPointersAreReportedInOrder)
{
    KQFontRenderLineRequest noChars = request_;
    noChars.pChars = nullptr;
    KQFontRenderLineRequest noStyle = request_;
    noStyle.pStyle = nullptr;
    KQFontRenderLineRequest small = noChars;
    small.structSize = 8;
    const std::string tooSmall =
        format("structSize 8 of pRequest below %zu\n", offsetof(KQFontRenderLineRequest, flags) + sizeof(uint32_t));
    const struct {
        KQFontRenderHandle *pHandle;
        const KQFontRenderLineRequest *pRequest;
        KQFontRenderLineSpan *pSpans;
        uint32_t *pCount;
        std::string message;
    } cases[] = {
        {nullptr, nullptr, nullptr, nullptr, "got NULL pointer for pHandle\n"},
        {pHandle_, nullptr, nullptr, nullptr, "got NULL pointer for pRequest\n"},
        {pHandle_, &request_, nullptr, nullptr, "got NULL pointer for pSpans\n"},
        {pHandle_, &request_, spans_, nullptr, "got NULL pointer for pSpanCount\n"},
        {pHandle_, &small, spans_, &count_, tooSmall},
        {pHandle_, &noChars, spans_, &count_, "got NULL pointer for pRequest->pChars\n"},
        {pHandle_, &noStyle, spans_, &count_, "got NULL pointer for pRequest->pStyle\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(call(c.pHandle, c.pRequest, c.pSpans, 4, c.pCount), KQStatusInvalidParameter);
        ASSERT_EQ(log_.messages().size(), 1u);
        EXPECT_EQ(log_.messages()[0], c.message);
    }
}

/* Values that describe no paragraph, spans or width are refused whether or
 * not the library can break lines. */
TEST_F(BreakLinesArguments, ValuesOutOfRangeAreRefused)
{
    const struct {
        int32_t maxWidth;
        uint32_t maxSpans;
        uint32_t spanSize;
        uint32_t shaping;
        std::string message;
    } cases[] = {
        {0, 4, sizeof(KQFontRenderLineSpan), 0, "maxWidth 0 is not a width\n"},
        {-1, 4, sizeof(KQFontRenderLineSpan), 0, "maxWidth -1 is not a width\n"},
        {INT32_MIN, 4, sizeof(KQFontRenderLineSpan), 0, "maxWidth -2147483648 is not a width\n"},
        {100, 0, sizeof(KQFontRenderLineSpan), 0, "maxSpans is 0\n"},
        {100, 4, 20, 0, "structSize 20 of pSpans below 24\n"},
        {100, 4, 0, 0, "structSize 0 of pSpans below 24\n"},
        {100, 4, sizeof(KQFontRenderLineSpan), 2, "Unknown shaping 2\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        KQFontRenderLineRequest request = request_;
        request.maxWidth = c.maxWidth;
        request.shaping = c.shaping;
        spans_[0].structSize = c.spanSize;
        untouched_[0].structSize = c.spanSize;
        EXPECT_EQ(call(pHandle_, &request, spans_, c.maxSpans, &count_), KQStatusInvalidParameter);
        ASSERT_EQ(log_.messages().size(), 1u);
        EXPECT_EQ(log_.messages()[0], c.message);
    }
}

/* The build's feature bit, its header and what the call does tell the same
 * build. */
TEST_F(BreakLinesArguments, BuildFeatureTellsWhetherLinesBreak)
{
    const bool built = KQ_WITH_LINE_BREAKING != 0;
    EXPECT_EQ((KQFontRenderGetBuildFeatures() & KQFontRenderFeatureLineBreaking) != 0, built);
    EXPECT_EQ(KQFONTRENDER_HAS_LINE_BREAKING, built ? 1 : 0);
    uint32_t count = 0;
    log_.clear();
    const KQStatus status = KQFontRenderBreakLines(pHandle_, &request_, spans_, 4, &count);
    EXPECT_EQ(status, built ? KQStatusOk : KQStatusError);
    EXPECT_EQ(count, built ? 4u : 0u) << "four spans, the last one taking the rest";
}

#if !KQ_WITH_LINE_BREAKING
/* A library built without line breaking says so after the checks. */
TEST_F(BreakLinesArguments, LibraryWithoutLineBreakingRefuses)
{
    for (const char *pText : {"Some words", ""}) {
        SCOPED_TRACE(pText);
        const std::string text = pText;
        const KQFontRenderLineRequest request = requestOf(text, &style_, 100);
        EXPECT_EQ(call(pHandle_, &request, spans_, 4, &count_), KQStatusError);
        ASSERT_EQ(log_.messages().size(), 1u);
        EXPECT_EQ(log_.messages()[0], "Built without line breaking\n");
    }
}
#else

/* What one call gave. */
struct Broken {
    KQStatus status = KQStatusOk;
    std::vector<KQFontRenderLineSpan> spans;
};

Broken breakLines(KQFontRenderHandle *pHandle, const KQFontRenderLineRequest &request, uint32_t maxSpans = kManySpans)
{
    Broken broken;
    std::vector<KQFontRenderLineSpan> spans(maxSpans);
    spans[0].structSize = sizeof(KQFontRenderLineSpan);
    uint32_t count = 0xDEADBEEF;
    broken.status = KQFontRenderBreakLines(pHandle, &request, spans.data(), maxSpans, &count);
    if (broken.status == KQStatusOk || broken.status == KQStatusNotFound) {
        EXPECT_LE(count, maxSpans);
        spans.resize(std::min(count, maxSpans));
        broken.spans = spans;
    } else {
        EXPECT_EQ(count, 0xDEADBEEFu) << "span count written on failure";
    }
    return broken;
}

/* The byte offsets at which the spans end. */
std::vector<uint32_t> spanEnds(const Broken &broken)
{
    std::vector<uint32_t> ends;
    for (const KQFontRenderLineSpan &span : broken.spans)
        ends.push_back(span.start + span.length);
    return ends;
}

std::string drawnText(const std::string &text, const KQFontRenderLineSpan &span)
{
    return text.substr(span.start, span.drawnLength);
}

/* The width of text laid out as one line, as a caller measures it. */
int32_t widthOf(KQFontRenderHandle *pHandle, const std::string &text, KQFontRenderStyle style)
{
    int32_t width = -1;
    int32_t height = -1;
    EXPECT_EQ(
        KQFontRenderComputeCharsSize(pHandle, text.data(), static_cast<uint32_t>(text.size()), &style, &width, &height),
        KQStatusOk)
        << text;
    return width;
}

/* ---------------------------------------------------------------------------
 * ICU's view of a text, to check the spans against
 * ------------------------------------------------------------------------- */

/* UTF-8 text as ICU reads it, with the byte offset of each unit. */
struct Utf16 {
    std::vector<UChar> units;
    std::vector<uint32_t> offsets;
};

Utf16 utf16Of(const std::string &text)
{
    Utf16 out;
    for (uint32_t i = 0; i < text.size();) {
        const auto lead = static_cast<uint8_t>(text[i]);
        const uint32_t bytes = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        uint32_t code = bytes == 1 ? lead : lead & (0x3Fu >> (bytes - 1));
        for (uint32_t k = 1; k < bytes; k++)
            code = code << 6 | (static_cast<uint8_t>(text[i + k]) & 0x3F);
        if (code > 0xFFFF) {
            out.units.push_back(U16_LEAD(code));
            out.offsets.push_back(i);
            out.units.push_back(U16_TRAIL(code));
        } else {
            out.units.push_back(static_cast<UChar>(code));
        }
        out.offsets.push_back(i);
        i += bytes;
    }
    out.offsets.push_back(static_cast<uint32_t>(text.size()));
    return out;
}

/* The boundaries an ICU iterator finds in text, as byte offsets after 0. */
std::set<uint32_t> icuBoundaries(const std::string &text, UBreakIteratorType type)
{
    const Utf16 utf16 = utf16Of(text);
    UErrorCode error = U_ZERO_ERROR;
    UBreakIterator *pIterator =
        ubrk_open(type, "", utf16.units.data(), static_cast<int32_t>(utf16.units.size()), &error);
    EXPECT_FALSE(U_FAILURE(error)) << u_errorName(error);
    std::set<uint32_t> boundaries;
    for (int32_t b = ubrk_next(pIterator); b != UBRK_DONE; b = ubrk_next(pIterator))
        boundaries.insert(utf16.offsets[b]);
    ubrk_close(pIterator);
    return boundaries;
}

/* ---------------------------------------------------------------------------
 * Unicode's line breaking tests
 * ------------------------------------------------------------------------- */

/* One line of LineBreakTest.txt: its characters and where it breaks. */
struct ConformanceLine {
    unsigned lineNumber;
    std::string codes;            /* the code points as the file writes them, space-separated */
    std::string text;             /* UTF-8 */
    std::vector<uint32_t> breaks; /* byte offsets after each ÷ */
};

void appendUtf8(std::string *pText, uint32_t code)
{
    if (code < 0x80) {
        *pText += static_cast<char>(code);
    } else if (code < 0x800) {
        *pText += static_cast<char>(0xC0 | code >> 6);
        *pText += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        *pText += static_cast<char>(0xE0 | code >> 12);
        *pText += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        *pText += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        *pText += static_cast<char>(0xF0 | code >> 18);
        *pText += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        *pText += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        *pText += static_cast<char>(0x80 | (code & 0x3F));
    }
}

std::vector<ConformanceLine> readConformanceLines()
{
    std::vector<ConformanceLine> lines;
    std::ifstream in(kLineBreakTest);
    EXPECT_TRUE(in.good()) << kLineBreakTest << " is missing: the line breaking tests need unicode-data";
    std::string line;
    for (unsigned number = 1; std::getline(in, line); number++) {
        const std::string body = line.substr(0, line.find('#'));
        std::istringstream fields(body);
        ConformanceLine parsed{number, "", "", {}};
        for (std::string field; fields >> field;) {
            if (field == "\xC3\xB7") { /* ÷ */
                parsed.breaks.push_back(static_cast<uint32_t>(parsed.text.size()));
            } else if (field != "\xC3\x97") { /* × */
                parsed.codes += (parsed.codes.empty() ? "" : " ") + field;
                appendUtf8(&parsed.text, static_cast<uint32_t>(std::stoul(field, nullptr, 16)));
            }
        }
        if (!parsed.text.empty())
            lines.push_back(parsed);
    }
    return lines;
}

/* The lines where ICU's line break iterator, which the library uses,
 * breaks otherwise than the test file, and why: ICU reads numbers by its
 * own tailoring of rule LB25, where the file follows the tailoring of UAX
 * #14's example 7. */
const char *const kIcuKeepsHyphenToLetter =
    "ICU keeps a HYPHEN-MINUS (HY) to the letter after it, as a sign (\"-x\"): no break";
const char *const kIcuKeepsPunctuationToDigit =
    "ICU keeps a comma or full stop (IS) to the digit after it, as within a number (\",0\", \"a.2\"): no break";
const char *const kIcuReadsNumberAfterSpace =
    "ICU reads \" .35\" as a number after a space: it breaks before the full stop, not after it";
const struct {
    const char *pCodes;
    const char *pReason;
} kIcuTailoring[] = {
    {"002D 0023", kIcuKeepsHyphenToLetter},
    {"002D 0308 0023", kIcuKeepsHyphenToLetter},
    {"002D 00A7", kIcuKeepsHyphenToLetter},
    {"002D 0308 00A7", kIcuKeepsHyphenToLetter},
    {"002D 50005", kIcuKeepsHyphenToLetter},
    {"002D 0308 50005", kIcuKeepsHyphenToLetter},
    {"002D 0E01", kIcuKeepsHyphenToLetter},
    {"002D 0308 0E01", kIcuKeepsHyphenToLetter},
    {"002C 0030", kIcuKeepsPunctuationToDigit},
    {"002C 0308 0030", kIcuKeepsPunctuationToDigit},
    {"0065 0071 0075 0061 006C 0073 0020 002E 0033 0035 0020 0063 0065 006E 0074 0073", kIcuReadsNumberAfterSpace},
    {"0061 002E 0032 0020", kIcuKeepsPunctuationToDigit},
    {"0061 002E 0032 0020 0915", kIcuKeepsPunctuationToDigit},
    {"0061 002E 0032 0020 672C", kIcuKeepsPunctuationToDigit},
    {"0061 002E 0032 3000 672C", kIcuKeepsPunctuationToDigit},
    {"0061 002E 0032 3000 307E", kIcuKeepsPunctuationToDigit},
    {"0061 002E 0032 3000 0033", kIcuKeepsPunctuationToDigit},
    {"0041 002E 0031 0020 BABB", kIcuKeepsPunctuationToDigit},
    {"BD24 C5B4 002E 0020 0041 002E 0032 0020 BCFC", kIcuKeepsPunctuationToDigit},
    {"BD10 C694 002E 0020 0041 002E 0033 0020 BABB", kIcuKeepsPunctuationToDigit},
    {"C694 002E 0020 0041 002E 0034 0020 BABB", kIcuKeepsPunctuationToDigit},
    {"0061 002E 0032 3000 300C", kIcuKeepsPunctuationToDigit},
};

const char *icuTailoringOf(const std::string &codes)
{
    for (const auto &entry : kIcuTailoring)
        if (codes == entry.pCodes)
            return entry.pReason;
    return nullptr;
}

class LineBreakConformance : public HandleTest {};

/* Every line of the file, broken at a width of one pixel with words kept
 * whole: every opportunity then ends a line and nothing else does.  The font
 * gives each of the file's characters a box narrower than its advance, so
 * that no stretch between two opportunities fits in a pixel. */
TEST_F(LineBreakConformance, UnicodeTestFileBreaksWhereUnicodeSays)
{
    openSlot(pHandle_, loadFixture("line-break-boxes.ttf"));
    KQFontRenderStyle style = styleOf("Kq Line Break Boxes", 8);
    const std::vector<ConformanceLine> lines = readConformanceLines();
    ASSERT_EQ(lines.size(), 7654u) << "Unicode 15.0's LineBreakTest.txt";

    unsigned passed = 0;
    unsigned tailored = 0;
    std::set<std::string> tailoredSeen;
    for (const ConformanceLine &line : lines) {
        const KQFontRenderLineRequest request = requestOf(line.text, &style, 1, KQFontRenderLineKeepWords);
        const Broken broken = breakLines(pHandle_, request);
        ASSERT_EQ(broken.status, KQStatusOk) << "line " << line.lineNumber << ": " << line.codes;
        const char *pTailoring = icuTailoringOf(line.codes);
        if (pTailoring != nullptr) {
            EXPECT_NE(spanEnds(broken), line.breaks)
                << "line " << line.lineNumber << " is listed (" << pTailoring << ") but breaks as the file says";
            tailored++;
            tailoredSeen.insert(line.codes);
            continue;
        }
        EXPECT_EQ(spanEnds(broken), line.breaks) << "line " << line.lineNumber << ": " << line.codes;
        passed += spanEnds(broken) == line.breaks ? 1 : 0;
    }
    EXPECT_EQ(tailoredSeen.size(), std::size(kIcuTailoring)) << "a listed line is not in the file";
    EXPECT_EQ(passed + tailored, lines.size());
    std::printf("LineBreakTest.txt: %u of %zu lines pass, %u differ by ICU's listed tailoring, 0 skipped\n", passed,
                lines.size(), tailored);
}

/* ---------------------------------------------------------------------------
 * Lines
 * ------------------------------------------------------------------------- */

class LineBreaking : public HandleTest {
protected:
    void SetUp() override
    {
        HandleTest::SetUp();
        openSlot(pHandle_, loadFont("DejaVuSans.ttf"));
        style_ = styleOf("DejaVu Sans", 16);
    }

    Broken breakText(const std::string &text, int32_t maxWidth, uint32_t flags = 0, uint32_t maxSpans = kManySpans)
    {
        return breakLines(pHandle_, requestOf(text, &style_, maxWidth, flags), maxSpans);
    }

    int32_t width(const std::string &text) { return widthOf(pHandle_, text, style_); }

    KQFontRenderStyle style_{};
};

/* Every mandatory break ends its line, the break in the line's length but
 * not drawn; none follows the last one; two in a row leave an empty line. */
TEST_F(LineBreaking, MandatoryBreaksEndLines)
{
    const char *const breaks[] = {"\n", "\v", "\f", "\r", "\r\n", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};
    for (const char *pBreak : breaks) {
        const std::string brk = pBreak;
        SCOPED_TRACE(testing::PrintToString(brk));
        const std::string text = "ab  " + brk + "cd" + brk + brk + "ef" + brk;
        const Broken broken = breakText(text, 1000);
        ASSERT_EQ(broken.status, KQStatusOk);
        const uint32_t n = static_cast<uint32_t>(brk.size());
        const std::vector<uint32_t> ends = {4 + n, 6 + 2 * n, 6 + 3 * n, 8 + 4 * n};
        EXPECT_EQ(spanEnds(broken), ends);
        ASSERT_EQ(broken.spans.size(), 4u);
        const std::string drawn[] = {"ab", "cd", "", "ef"};
        for (size_t i = 0; i < 4; i++) {
            EXPECT_EQ(drawnText(text, broken.spans[i]), drawn[i]) << i;
            EXPECT_EQ(broken.spans[i].width, drawn[i].empty() ? 0 : width(drawn[i])) << i;
        }
    }
}

/* The same in the single-byte encoding, where 0x85 is NEL: the text breaks
 * and measures as its UTF-8 twin. */
TEST_F(LineBreaking, SingleByteTextBreaksAsItsUtf8Twin)
{
    const std::string latin1 = "caf\xE9 au lait\x85na\xEFve cr\xE8me br\xFBl\xE9\x65";
    std::string utf8;
    std::vector<uint32_t> utf8Offset; /* of each Latin-1 offset, and of the end */
    for (char c : latin1) {
        utf8Offset.push_back(static_cast<uint32_t>(utf8.size()));
        appendUtf8(&utf8, static_cast<uint8_t>(c));
    }
    utf8Offset.push_back(static_cast<uint32_t>(utf8.size()));
    KQFontRenderStyle latin1Style = styleOf("DejaVu Sans", 16, KQFontRenderEncodingSingleByte);
    for (int32_t maxWidth : {1, 40, 70, 1000}) {
        SCOPED_TRACE(maxWidth);
        const Broken single = breakLines(pHandle_, requestOf(latin1, &latin1Style, maxWidth));
        const Broken twin = breakText(utf8, maxWidth);
        ASSERT_EQ(single.status, KQStatusOk);
        ASSERT_EQ(twin.status, KQStatusOk);
        ASSERT_EQ(single.spans.size(), twin.spans.size());
        ASSERT_GE(single.spans.size(), maxWidth == 1000 ? 2u : 4u);
        for (size_t i = 0; i < single.spans.size(); i++) {
            const KQFontRenderLineSpan &span = single.spans[i];
            EXPECT_EQ(utf8Offset[span.start], twin.spans[i].start) << i;
            EXPECT_EQ(utf8Offset[span.start + span.length], twin.spans[i].start + twin.spans[i].length) << i;
            EXPECT_EQ(utf8Offset[span.start + span.drawnLength], twin.spans[i].start + twin.spans[i].drawnLength) << i;
            EXPECT_EQ(span.width, twin.spans[i].width) << i;
        }
    }
}

/* Spaces at a line's end hang: in its length, not in what it draws nor in
 * its width, so that a line fills up to its last word. */
TEST_F(LineBreaking, SpacesHangAtTheEndOfALine)
{
    const std::string text = "aaa bbb   ccc ";
    const int32_t fits = width("aaa bbb");
    const Broken broken = breakText(text, fits);
    ASSERT_EQ(broken.status, KQStatusOk);
    ASSERT_EQ(broken.spans.size(), 2u);
    EXPECT_EQ(broken.spans[0].length, 10u);
    EXPECT_EQ(drawnText(text, broken.spans[0]), "aaa bbb");
    EXPECT_EQ(broken.spans[0].width, fits);
    EXPECT_EQ(broken.spans[1].length, 4u);
    EXPECT_EQ(drawnText(text, broken.spans[1]), "ccc");

    const Broken narrower = breakText(text, fits - 1);
    ASSERT_EQ(narrower.status, KQStatusOk);
    EXPECT_EQ(spanEnds(narrower), (std::vector<uint32_t>{4, 10, 14}));
}

/* A word wider than the width is broken between grapheme clusters, as many
 * as fit on each line; kept whole, it overflows its line alone. */
TEST_F(LineBreaking, WideWordsBreakBetweenClustersOrOverflow)
{
    /* Each é is an e and a combining acute accent: one cluster of two characters. */
    const std::string eAcute = "e\xCC\x81";
    const std::string three = eAcute + eAcute + eAcute;
    const std::string word = three + three + three + three;
    const std::string text = "go " + word + " on";
    const int32_t maxWidth = width(three);
    const Broken broken = breakText(text, maxWidth);
    ASSERT_EQ(broken.status, KQStatusOk);
    ASSERT_EQ(broken.spans.size(), 6u);
    EXPECT_EQ(drawnText(text, broken.spans[0]), "go");
    for (size_t i = 1; i < 5; i++) {
        EXPECT_EQ(drawnText(text, broken.spans[i]), three) << i;
        EXPECT_EQ(broken.spans[i].width, maxWidth) << i;
    }
    EXPECT_EQ(drawnText(text, broken.spans[5]), "on");

    const Broken kept = breakText(text, maxWidth, KQFontRenderLineKeepWords);
    ASSERT_EQ(kept.status, KQStatusOk);
    EXPECT_EQ(spanEnds(kept), (std::vector<uint32_t>{3, 3 + 36 + 1, 3 + 36 + 3}));
    EXPECT_EQ(kept.spans[1].width, width(word));
    EXPECT_GT(kept.spans[1].width, maxWidth);

    /* Narrower than one cluster: each line takes one cluster, never half. */
    const Broken tiny = breakText(word, 1);
    ASSERT_EQ(tiny.status, KQStatusOk);
    ASSERT_EQ(tiny.spans.size(), 12u);
    for (const KQFontRenderLineSpan &span : tiny.spans)
        EXPECT_EQ(drawnText(word, span), eAcute);
}

/* Clusters of several characters, each with its own advance in the box
 * font: a word of them breaks between clusters, never inside one, however
 * much of a cluster would fit. */
TEST_F(LineBreakConformance, WordsBreakBetweenClustersOfSeveralCharacters)
{
    openSlot(pHandle_, loadFixture("line-break-boxes.ttf"));
    KQFontRenderStyle style = styleOf("Kq Line Break Boxes", 8);
    const struct {
        std::string cluster; /* of two characters */
        const char *pName;
    } cases[] = {
        {"a\xCC\x88", "a and a combining diaeresis"},
        {"\xF0\x9F\x87\xA6\xF0\x9F\x87\xAA", "a flag: two regional indicators"},
        {"\xE1\x84\x80\xE1\x85\xA0", "Hangul jamo: a leading consonant and a vowel"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pName);
        const std::string word = c.cluster + c.cluster + c.cluster + c.cluster;
        const int32_t clusterWidth = widthOf(pHandle_, c.cluster, style);
        /* One box and a half, then three boxes: one cluster a line either way. */
        for (int32_t maxWidth : {clusterWidth * 3 / 4, clusterWidth * 3 / 2}) {
            const Broken broken = breakLines(pHandle_, requestOf(word, &style, maxWidth));
            ASSERT_EQ(broken.status, KQStatusOk);
            ASSERT_EQ(broken.spans.size(), 4u) << maxWidth;
            for (const KQFontRenderLineSpan &span : broken.spans)
                EXPECT_EQ(drawnText(word, span), c.cluster) << maxWidth;
        }
        const Broken pairs =
            breakLines(pHandle_, requestOf(word, &style, widthOf(pHandle_, c.cluster + c.cluster, style)));
        EXPECT_EQ(spanEnds(pairs), (std::vector<uint32_t>{static_cast<uint32_t>(2 * c.cluster.size()),
                                                          static_cast<uint32_t>(word.size())}));
    }
}

/* No line holds more than MAX_GLYPHS_PER_LINE - 1 glyphs: it breaks at its
 * last opportunity before the limit, else between clusters, whatever the
 * width and whether words are kept whole. */
TEST_F(LineBreaking, LinesStayWithinTheGlyphLimit)
{
    std::string words;
    for (int i = 0; i < 200; i++)
        words += "ab ";
    const std::string letters(600, 'x');
    for (uint32_t flags : {0u, uint32_t{KQFontRenderLineKeepWords}}) {
        SCOPED_TRACE(flags);
        /* 84 words and a space are 254 glyphs drawn; the 85th word would make 257. */
        const Broken broken = breakText(words, INT32_MAX, flags);
        ASSERT_EQ(broken.status, KQStatusOk);
        ASSERT_EQ(broken.spans.size(), 3u);
        EXPECT_EQ(broken.spans[0].length, 255u);
        EXPECT_EQ(broken.spans[0].drawnLength, 254u);
        EXPECT_EQ(broken.spans[0].width, width(words.substr(0, 254)));
        EXPECT_EQ(spanEnds(broken), (std::vector<uint32_t>{255, 510, 600}));

        const Broken word = breakText(letters, INT32_MAX, flags);
        ASSERT_EQ(word.status, KQStatusOk);
        EXPECT_EQ(spanEnds(word), (std::vector<uint32_t>{255, 510, 600}));
    }
}

/* A character the font has no glyph for ends the paragraph where a line
 * reaches it: the spans stop before it, with KQStatusNotFound. */
TEST_F(LineBreaking, CharacterWithoutGlyphEndsTheParagraph)
{
    const std::string cjk = "\xE6\x97\xA5"; /* U+65E5, not in DejaVu Sans */
    std::string longWord(100, 'w');
    longWord.replace(90, 1, cjk);
    const struct {
        std::string text;
        int32_t maxWidth;
        uint32_t flags;
        std::vector<uint32_t> ends;
    } cases[] = {
        {"abc def " + cjk + " ghi", 1000, 0, {8}},
        {"abc def " + cjk + " ghi", 40, 0, {4, 8}},
        {"abc def" + cjk + " ghi", 40, KQFontRenderLineKeepWords, {4, 7}},
        {cjk + "abc", 1000, 0, {}},
        /* Kept whole, the word reaches past what the line's first measure read. */
        {longWord, 30, KQFontRenderLineKeepWords, {90}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const Broken broken = breakText(c.text, c.maxWidth, c.flags);
        EXPECT_EQ(broken.status, KQStatusNotFound);
        EXPECT_EQ(spanEnds(broken), c.ends);
        EXPECT_EQ(log_.messages().back(), "Glyph for char 0x65e5 cannot be found in this font\n");
    }

    KQFontRenderStyle missing = styleOf("No Such Family", 16);
    const std::string text = "some text";
    const Broken none = breakLines(pHandle_, requestOf(text, &missing, 100));
    EXPECT_EQ(none.status, KQStatusNotFound);
    EXPECT_TRUE(none.spans.empty());
}

/* When the spans run out, the last one reaches to the end of the text and
 * keeps its line's drawn length and width; the status stays KQStatusOk,
 * also when a character without glyph lies in the rest. */
TEST_F(LineBreaking, LastSpanTakesTheRestWhenSpansRunOut)
{
    const std::string text = "The quick brown fox jumps over the lazy dog \xE6\x97\xA5 again and again.";
    const Broken all = breakText(text, 60);
    ASSERT_EQ(all.status, KQStatusNotFound);
    ASSERT_GE(all.spans.size(), 4u);
    for (uint32_t maxSpans = 1; maxSpans <= all.spans.size(); maxSpans++) {
        SCOPED_TRACE(maxSpans);
        const Broken some = breakText(text, 60, 0, maxSpans);
        const bool last = maxSpans == all.spans.size();
        EXPECT_EQ(some.status, last ? KQStatusNotFound : KQStatusOk);
        ASSERT_EQ(some.spans.size(), maxSpans);
        for (uint32_t i = 0; i + 1 < maxSpans; i++)
            EXPECT_EQ(std::memcmp(&some.spans[i], &all.spans[i], sizeof(KQFontRenderLineSpan)), 0) << i;
        const KQFontRenderLineSpan &tail = some.spans.back();
        const KQFontRenderLineSpan &line = all.spans[maxSpans - 1];
        EXPECT_EQ(tail.start, line.start);
        EXPECT_EQ(tail.length, last ? line.length : text.size() - line.start);
        EXPECT_EQ(tail.drawnLength, line.drawnLength);
        EXPECT_EQ(tail.width, line.width);
    }
}

/* The span records have the caller's size: a larger record keeps its own
 * fields, each span records the size, and the fields are the same. */
TEST_F(LineBreaking, SpansTakeTheCallersRecordSize)
{
    struct LargerSpan {
        KQFontRenderLineSpan span;
        uint32_t later[3];
    };
    const std::string text = "Records of a size the library does not know yet.";
    const Broken plain = breakText(text, 80);
    ASSERT_EQ(plain.status, KQStatusOk);
    std::vector<LargerSpan> larger(16);
    std::memset(larger.data(), 0x5A, larger.size() * sizeof(LargerSpan));
    larger[0].span.structSize = sizeof(LargerSpan);
    uint32_t count = 0;
    const KQFontRenderLineRequest request = requestOf(text, &style_, 80);
    ASSERT_EQ(KQFontRenderBreakLines(pHandle_, &request, &larger[0].span, 16, &count), KQStatusOk);
    ASSERT_EQ(count, plain.spans.size());
    for (uint32_t i = 0; i < 16; i++) {
        if (i < count) {
            KQFontRenderLineSpan expected = plain.spans[i];
            expected.structSize = sizeof(LargerSpan);
            EXPECT_EQ(std::memcmp(&larger[i].span, &expected, sizeof expected), 0) << i;
        }
        for (uint32_t later : larger[i].later)
            EXPECT_EQ(later, 0x5A5A5A5Au) << i;
    }
    EXPECT_EQ(plain.spans[0].structSize, sizeof(KQFontRenderLineSpan));
    EXPECT_EQ(plain.spans[0].direction, uint32_t{KQFontRenderDirectionLeftToRight});
}

/* The style is only read: no kerning write-back, no progress call, and the
 * glyph cache changes no span. */
TEST_F(LineBreaking, StyleIsOnlyReadAndTheCacheChangesNothing)
{
    const std::string text = "AVAVA WAVE To Tea, VAT and Yacht: kerned pairs broken into lines.";
    unsigned calls = 0;
    style_.progressCallback = [](uintptr_t context, uint32_t, uint8_t *) { ++*reinterpret_cast<unsigned *>(context); };
    style_.callbackContext = reinterpret_cast<uintptr_t>(&calls);
    const Broken without = breakText(text, 90);
    ASSERT_EQ(without.status, KQStatusOk);
    EXPECT_EQ(style_.kerning, 1);
    EXPECT_EQ(calls, 0u);

    ASSERT_EQ(KQFontRenderSetGlyphCache(pHandle_, 256 * 1024), KQStatusOk);
    for (int pass = 0; pass < 2; pass++) {
        const Broken with = breakText(text, 90);
        ASSERT_EQ(with.status, KQStatusOk);
        ASSERT_EQ(with.spans.size(), without.spans.size());
        EXPECT_EQ(
            std::memcmp(with.spans.data(), without.spans.data(), with.spans.size() * sizeof(KQFontRenderLineSpan)), 0)
            << "pass " << pass;
    }
}

/* Undecodable bytes stay in their line's span, drawn as layout draws them
 * (skipped): the stray 0x80 takes the byte after it, as its size says. */
TEST_F(LineBreaking, UndecodableBytesStayInTheirLine)
{
    const std::string text = "ab\x80\x80 cd ef";
    const Broken broken = breakText(text, 1, KQFontRenderLineKeepWords);
    ASSERT_EQ(broken.status, KQStatusOk);
    EXPECT_EQ(spanEnds(broken), (std::vector<uint32_t>{5, 8, 10}));
    EXPECT_EQ(broken.spans[0].drawnLength, 4u);
    EXPECT_EQ(broken.spans[0].width, width("ab"));
}

/* What else the call refuses, and the empty text. */
TEST_F(LineBreaking, RefusalsAndEmptyText)
{
    const std::string text = "a few words";
    KQFontRenderLineRequest shaped = requestOf(text, &style_, 100);
    shaped.shaping = KQFontRenderShapeText;
    KQFontRenderStyle wrongEncoding = styleOf("DejaVu Sans", 16, 99);
    KQFontRenderLineRequest entry = requestOf(text, &style_, 100);
    entry.fontIndex = 40;
    KQFontRenderStyle noFontName = styleOf(nullptr, 16);
    const struct {
        KQFontRenderLineRequest request;
        KQStatus status;
        const char *pMessage;
    } cases[] = {
        {shaped, KQStatusError, "Shaped paragraphs cannot be broken into lines\n"},
        {requestOf(text, &wrongEncoding, 100), KQStatusError, "Wrong encoding type\n"},
        {entry, KQStatusError, "Cannot get font\n"},
        {requestOf(text, &noFontName, 100), KQStatusInvalidParameter, "Cannot get font\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pMessage);
        log_.clear();
        EXPECT_EQ(breakLines(pHandle_, c.request).status, c.status);
        EXPECT_EQ(log_.messages().back(), c.pMessage);
    }

    const std::string empty;
    KQFontRenderStyle missing = styleOf("No Such Family", 16);
    for (KQFontRenderStyle *pStyle : {&style_, &missing}) {
        const Broken none = breakLines(pHandle_, requestOf(empty, pStyle, 100));
        EXPECT_EQ(none.status, KQStatusOk);
        EXPECT_TRUE(none.spans.empty());
    }

    const std::string huge((1u << 24) + 1, 'a');
    log_.clear();
    EXPECT_EQ(breakLines(pHandle_, requestOf(huge, &style_, 100)).status, KQStatusError);
    EXPECT_EQ(log_.messages().back(), "Paragraph too long to break: 16777217 bytes\n");
}

/* ---------------------------------------------------------------------------
 * Paragraphs in several scripts
 * ------------------------------------------------------------------------- */

/* A paragraph, what UAX #14 keeps together in it, and where it allows a
 * break (written as "before|after"). */
struct Paragraph {
    const char *pFont; /* a bundled font's file, or a system font's path */
    const char *pFamily;
    std::string text;
    std::vector<std::string> keptTogether;
    std::vector<std::string> breakable;
};

const Paragraph kParagraphs[] = {
    {"DejaVuSans.ttf",
     "DejaVu Sans",
     "Only 30% (or 30\xC2\xA0%) of 1,000.50 people said yes! The rest, $12.99 each, said \"no\".",
     {"30%", "(or", "30\xC2\xA0%)", "1,000.50", "yes!", "rest,", "$12.99", "\"no\"."},
     {"Only |30%", "yes! |The", "(or |30"}},
    {"DejaVuSans.ttf",
     "DejaVu Sans",
     "Die Donaudampfschifffahrtsgesellschaftskapit\xC3\xA4nsm\xC3\xBCtze und der Kaffee-Ersatz im "
     "Stra\xC3\x9F\x65nbahn-Fahrplan, 10\xC2\xA0km weit.",
     {"Donaudampfschifffahrtsgesellschaftskapit\xC3\xA4nsm\xC3\xBCtze", "10\xC2\xA0km", "weit."},
     {"Kaffee-|Ersatz", "Stra\xC3\x9F\x65nbahn-|Fahrplan,", "der |Kaffee"}},
    /* Narrow letters: a line holds more characters than its first measure guesses. */
    {"DejaVuSans.ttf",
     "DejaVu Sans",
     "Ill-lit lilies fill little tills; it is still ill, if idyllic, till jill lit it. Ill-lit lilies fill "
     "little tills; it is still ill, if idyllic, till jill lit it.",
     {"tills;", "ill,", "it."},
     {"Ill-|lit", "lilies |fill"}},
    {"DejaVuSans.ttf",
     "DejaVu Sans",
     "Brackets (keep them) [close] {tight}; dashes\xE2\x80\x94long\xE2\x80\x94ones; a\xE2\x80\x8B"
     "zero\xE2\x80\x8Bwidth\xE2\x80\x8Bspace and Donau\xC2\xAD\x64\x61mpf.",
     {"(keep", "them)", "[close]", "{tight};"},
     {"a\xE2\x80\x8B|zero", "zero\xE2\x80\x8B|width", "Donau\xC2\xAD|dampf", "dashes\xE2\x80\x94|long"}},
    {kUnifont,
     "Unifont",
     "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE7\xAB\xA0\xE3\x81\xA7\xE3\x81\x99\xE3\x80\x82"
     "\xE3\x80\x8C\xE3\x81\x93\xE3\x82\x8C\xE3\x80\x8D\xE3\x81\xAF\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88\xE3\x81\xA7"
     "\xE3\x81\x99\xE3\x80\x81\xE3\x81\xA8\xE3\x81\x84\xE3\x81\x86\xE3\x80\x82",
     /* No break before 。 or 、 or 」, none after 「. */
     {"\xE3\x81\x99\xE3\x80\x82", "\xE3\x80\x8C\xE3\x81\x93", "\xE3\x82\x8C\xE3\x80\x8D", "\xE3\x81\x99\xE3\x80\x81"},
     {"\xE6\x97\xA5|\xE6\x9C\xAC", "\xE3\x80\x82|\xE3\x80\x8C", "\xE6\x96\x87|\xE7\xAB\xA0"}},
    {kUnifont,
     "Unifont",
     /* ภาษาไทยเป็นภาษาที่ยาก: Thai has no spaces between words; ICU's dictionary finds them. */
     "\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2\xE0\xB9\x80\xE0\xB8\x9B"
     "\xE0\xB9\x87\xE0\xB8\x99\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2\xE0\xB8\x97\xE0\xB8\xB5\xE0\xB9\x88"
     "\xE0\xB8\xA2\xE0\xB8\xB2\xE0\xB8\x81",
     {"\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2", "\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2"},
     {"\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2|\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2",
      "\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2|\xE0\xB9\x80\xE0\xB8\x9B"}},
    {kUnifont,
     "Unifont",
     "Mixed \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E text, 10\xC2\xA0\xE5\x86\x86 (\xE7\xA8\x8E\xE8\xBE\xBC) and "
     "\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2 too.",
     {"10\xC2\xA0\xE5\x86\x86", "(\xE7\xA8\x8E", "\xE8\xBE\xBC)", "too."},
     {"Mixed |\xE6\x97\xA5", "\xE6\x97\xA5|\xE6\x9C\xAC"}},
};

/* Byte offsets strictly inside each occurrence of part in text. */
std::vector<uint32_t> insideOf(const std::string &text, const std::string &part)
{
    std::vector<uint32_t> offsets;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        for (size_t k = 1; k < part.size(); k++)
            offsets.push_back(static_cast<uint32_t>(at + k));
    EXPECT_FALSE(offsets.empty()) << part << " is not in the text";
    return offsets;
}

/* The offset of the | in each occurrence of "before|after". */
std::vector<uint32_t> breaksOf(const std::string &text, const std::string &marked)
{
    const size_t bar = marked.find('|');
    const std::string joined = marked.substr(0, bar) + marked.substr(bar + 1);
    std::vector<uint32_t> offsets;
    for (size_t at = text.find(joined); at != std::string::npos; at = text.find(joined, at + 1))
        offsets.push_back(static_cast<uint32_t>(at + bar));
    EXPECT_FALSE(offsets.empty()) << marked << " is not in the text";
    return offsets;
}

class ParagraphTable : public HandleTest {
protected:
    /* The text, or one of its lines, measured alone. */
    int32_t width(const std::string &text) { return widthOf(pHandle_, text, style_); }

    /* Checks the spans of one width against ICU and the library's own measure. */
    void checkSpans(const Paragraph &p, int32_t maxWidth, uint32_t flags, const Broken &broken)
    {
        const std::string &text = p.text;
        const std::set<uint32_t> opportunities = icuBoundaries(text, UBRK_LINE);
        const std::set<uint32_t> clusters = icuBoundaries(text, UBRK_CHARACTER);
        const bool keepWords = (flags & KQFontRenderLineKeepWords) != 0;
        uint32_t next = 0;
        for (size_t i = 0; i < broken.spans.size(); i++) {
            const KQFontRenderLineSpan &span = broken.spans[i];
            SCOPED_TRACE(testing::Message() << "span " << i << " '" << text.substr(span.start, span.length) << "'");
            ASSERT_EQ(span.start, next) << "the spans follow each other";
            ASSERT_GT(span.length, 0u);
            ASSERT_LE(span.drawnLength, span.length);
            next = span.start + span.length;
            const std::string drawn = drawnText(text, span);
            const std::string hanging = text.substr(span.start + span.drawnLength, span.length - span.drawnLength);
            EXPECT_EQ(hanging.find_first_not_of(' '), std::string::npos) << "only spaces hang";
            EXPECT_EQ(span.width, drawn.empty() ? 0 : width(drawn)) << "the width of the drawn bytes";
            EXPECT_EQ(span.direction, uint32_t{KQFontRenderDirectionLeftToRight});

            /* A line ends at an opportunity, or between clusters of a word too wide. */
            const uint32_t end = span.start + span.length;
            const bool atOpportunity = opportunities.count(end) != 0;
            ASSERT_TRUE(atOpportunity || (!keepWords && clusters.count(end) != 0)) << "ends inside a cluster";
            /* Only a line of one cluster, or a word kept whole, is wider than the width. */
            const auto nextCluster = clusters.upper_bound(span.start);
            const auto nextOpportunity = opportunities.upper_bound(span.start);
            if (span.width > maxWidth) {
                EXPECT_TRUE(*nextCluster >= span.start + span.drawnLength || (keepWords && *nextOpportunity == end))
                    << "wider than " << maxWidth << " (" << span.width << ")";
            }
            /* Each line takes as much as fits: the next opportunity's text, or
             * within a broken word the next cluster, does not. */
            if (end == text.size())
                continue;
            const auto after = atOpportunity ? opportunities.upper_bound(end) : clusters.upper_bound(end);
            std::string longer = text.substr(span.start, *after - span.start);
            longer.erase(longer.find_last_not_of(' ') + 1);
            EXPECT_GT(width(longer), maxWidth) << "'" << longer << "' would have fitted";
        }
        EXPECT_EQ(next, text.size()) << "the spans cover the text";
    }

    KQFontRenderStyle style_{};
};

/* Each paragraph at widths from one pixel to the whole text, words broken
 * and kept whole: the spans cover the text, end where ICU allows, fill each
 * line and keep to the width; at one pixel with words kept whole every
 * opportunity breaks, and none falls inside what UAX #14 keeps together. */
TEST_F(ParagraphTable, LinesFollowTheRulesAtEveryWidth)
{
    for (const Paragraph &p : kParagraphs) {
        SCOPED_TRACE(p.text);
        const std::string path = std::strchr(p.pFont, '/') != nullptr ? p.pFont : "";
        const std::vector<uint8_t> font = path.empty() ? loadFont(p.pFont) : readFile(path);
        ASSERT_FALSE(font.empty()) << p.pFont << " is missing: the Makefile installs it with LINE_BREAKING=ON";
        int32_t slot = -1;
        ASSERT_EQ(KQFontRenderOpenFontSlotEx(pHandle_, font.data(), static_cast<uint32_t>(font.size()), 0,
                                             KQFontRenderSlotInPlace, &slot),
                  KQStatusOk);
        style_ = styleOf(p.pFamily, 16);
        const int32_t whole = width(p.text);

        for (uint32_t flags : {0u, uint32_t{KQFontRenderLineKeepWords}}) {
            for (int32_t maxWidth : {1, 24, 50, 77, 120, 200, 333, whole - 1, whole}) {
                SCOPED_TRACE(testing::Message() << "width " << maxWidth << " flags " << flags);
                const Broken broken = breakLines(pHandle_, requestOf(p.text, &style_, maxWidth, flags));
                ASSERT_EQ(broken.status, KQStatusOk);
                checkSpans(p, maxWidth, flags, broken);
            }
        }

        const Broken every = breakLines(pHandle_, requestOf(p.text, &style_, 1, KQFontRenderLineKeepWords));
        const std::vector<uint32_t> ends = spanEnds(every);
        const std::set<uint32_t> opportunities = icuBoundaries(p.text, UBRK_LINE);
        EXPECT_EQ(std::set<uint32_t>(ends.begin(), ends.end()), opportunities);
        for (const std::string &kept : p.keptTogether)
            for (uint32_t inside : insideOf(p.text, kept))
                EXPECT_EQ(std::count(ends.begin(), ends.end(), inside), 0) << "a break inside " << kept;
        for (const std::string &marked : p.breakable)
            for (uint32_t at : breaksOf(p.text, marked))
                EXPECT_EQ(std::count(ends.begin(), ends.end(), at), 1) << "no break in " << marked;
        EXPECT_EQ(KQFontRenderCloseFontSlot(pHandle_, slot), KQStatusOk);
    }
}

/* ---------------------------------------------------------------------------
 * Failures
 * ------------------------------------------------------------------------- */

/* ICU's iterators, failed on demand: the nth ubrk_open from now returns the
 * error armed. */
struct IcuFault {
    unsigned failAt = 0;
    UErrorCode error = U_ZERO_ERROR;
};
IcuFault gIcuFault;

} // namespace

#define KQ_PASTE(a, b) a##b
#define KQ_WRAPPED(prefix, name) KQ_PASTE(prefix, name)

extern "C" {
UBreakIterator *KQ_WRAPPED(__real_, ubrk_open)(UBreakIteratorType type, const char *pLocale, const UChar *pText,
                                               int32_t textLength, UErrorCode *pStatus);

UBreakIterator *KQ_WRAPPED(__wrap_, ubrk_open)(UBreakIteratorType type, const char *pLocale, const UChar *pText,
                                               int32_t textLength, UErrorCode *pStatus)
{
    if (gIcuFault.failAt != 0 && --gIcuFault.failAt == 0) {
        *pStatus = gIcuFault.error;
        return nullptr;
    }
    return KQ_WRAPPED(__real_, ubrk_open)(type, pLocale, pText, textLength, pStatus);
}
}

namespace {

/* The working block and both of ICU's iterators, failed in turn: the status
 * and message tell, nothing is written and nothing stays allocated. */
TEST_F(LineBreaking, FailuresOfMemoryAndIcuAreReported)
{
    const std::string text = "Some words to break into lines.";
    const KQFontRenderLineRequest request = requestOf(text, &style_, 50);
    const Broken clean = breakText(text, 50);
    ASSERT_EQ(clean.status, KQStatusOk);

    log_.clear();
    KQHostFailAllocation(1);
    EXPECT_EQ(breakLines(pHandle_, request).status, KQStatusOutOfMemory);
    KQHostFailAllocation(0);
    EXPECT_EQ(log_.messages(), std::vector<std::string>{"Not enough memory\n"});

    const struct {
        unsigned nth;
        UErrorCode error;
        KQStatus status;
        const char *pMessage;
    } cases[] = {
        {1, U_MEMORY_ALLOCATION_ERROR, KQStatusOutOfMemory, "Cannot find line breaks: U_MEMORY_ALLOCATION_ERROR\n"},
        {2, U_MEMORY_ALLOCATION_ERROR, KQStatusOutOfMemory, "Cannot find line breaks: U_MEMORY_ALLOCATION_ERROR\n"},
        {1, U_MISSING_RESOURCE_ERROR, KQStatusError, "Cannot find line breaks: U_MISSING_RESOURCE_ERROR\n"},
        {2, U_FILE_ACCESS_ERROR, KQStatusError, "Cannot find line breaks: U_FILE_ACCESS_ERROR\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pMessage);
        log_.clear();
        gIcuFault = IcuFault{c.nth, c.error};
        EXPECT_EQ(breakLines(pHandle_, request).status, c.status);
        EXPECT_EQ(gIcuFault.failAt, 0u) << "the iterator was not opened";
        gIcuFault = IcuFault{};
        EXPECT_EQ(log_.messages(), std::vector<std::string>{c.pMessage});
    }

    failFtCall(FtCall::SetCharSize, 1);
    log_.clear();
    EXPECT_EQ(breakLines(pHandle_, request).status, KQStatusError);
    EXPECT_EQ(log_.messages().back(), "Cannot set char size to 16\n");
    resetFtFaults();
    const Broken again = breakText(text, 50);
    EXPECT_EQ(spanEnds(again), spanEnds(clean));
}
#endif

} // namespace
