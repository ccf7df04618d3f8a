// SPDX-License-Identifier: MIT
/*
 * Failure sweeps over one scenario that uses every exported function: open,
 * load a collection, query, create a chain with outline and shadow, measure,
 * draw, destroy, close.  Every allocation, and every FreeType call whose
 * failure the library handles, is made to fail in turn.  Each time the failing
 * call returns one of the library's statuses, changes neither table, and once
 * the handle is closed nothing is left allocated.
 */
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "internal.h"
#include "test_support.h"

using kqtest::FtCall;

namespace {

/* The handle's tables, to compare before and after a failed call. */
struct Tables {
    int32_t slotCount;
    int32_t fontCount;
    KQFontRenderSlot slots[MAX_FONT_SLOTS];
    KQFontRenderFontInfo fonts[MAX_FONTS];

    explicit Tables(const KQFontRenderHandle *pHandle)
    {
        std::memset(this, 0, sizeof *this);
        slotCount = pHandle->slotCount;
        fontCount = pHandle->fontCount;
        std::memcpy(slots, pHandle->slots, sizeof slots);
        std::memcpy(fonts, pHandle->fonts, sizeof fonts);
    }
    bool operator==(const Tables &other) const { return std::memcmp(this, &other, sizeof *this) == 0; }
};

bool isLibraryStatus(KQStatus status)
{
    return status == KQStatusOk || status == KQStatusError || status == KQStatusNotFound ||
           status == KQStatusInvalidParameter || status == KQStatusOutOfMemory;
}

/* What one run of the scenario saw. */
struct Outcome {
    bool completed = true; /* every call returned KQStatusOk */
    int failedStep = -1;   /* the first call that did not */
    KQStatus failedStatus = KQStatusOk;
};

class Scenario {
public:
    Outcome run()
    {
        Outcome outcome;
        const std::vector<uint8_t> collection = kqtest::loadFixture("sans-trio.ttc");
        KQFontRenderProfile profile;
        KQFontRenderInitProfile(&profile);

        KQFontRenderHandle *pHandle = reinterpret_cast<KQFontRenderHandle *>(0x1);
        if (!step(outcome, 0, KQFontRenderOpen(&profile, &pHandle))) {
            EXPECT_EQ(pHandle, reinterpret_cast<KQFontRenderHandle *>(0x1)) << "handle written on failure";
            return outcome;
        }

        int32_t slotId = -7;
        {
            const Tables before(pHandle);
            const KQStatus status =
                KQFontRenderOpenFontSlot(pHandle, collection.data(), static_cast<uint32_t>(collection.size()), &slotId);
            if (!step(outcome, 1, status)) {
                EXPECT_TRUE(Tables(pHandle) == before) << "tables changed by a failed open";
                EXPECT_EQ(slotId, -7);
            }
        }

        uint32_t fontCount = 0;
        KQFontRenderFontInfo fonts[MAX_FONTS];
        step(outcome, 2, KQFontRenderGetSlotIDFontCount(pHandle, -1, &fontCount));
        step(outcome, 3, KQFontRenderGetSlotIDFontInfo(pHandle, -1, fonts));
        KQFontRenderFontInfo first;
        const KQStatus infoStatus = KQFontRenderGetFontInfo(pHandle, 0, &first);
        if (slotId >= 0)
            step(outcome, 4, infoStatus);

        KQFontRenderStyle style;
        std::memset(&style, 0, sizeof style);
        style.encoding = KQFontRenderEncodingUtf8;
        style.fontName = "DejaVu Sans";
        style.size = 16;
        style.fillColor = 0xFF204060;
        style.outlineEnable = 1;
        style.outlineWidth = 2;
        style.outlineColor = 0xFFFFFFFF;
        style.shadowEnable = 1;
        style.shadowOffset = 3;
        style.shadowColor = 0x80000000;
        style.kerning = 1;
        static const char kText[] = "AVaHello"; /* the glyphs the subset collection holds */

        const Tables beforeLayout(pHandle);
        int32_t width = -1, height = -1;
        KQFontRenderGlyphChain *pChain = nullptr;
        const KQStatus created =
            KQFontRenderCreateGlyphChain(pHandle, kText, sizeof kText - 1, &style, &width, &height, &pChain, nullptr);
        step(outcome, 5, created);
        if (created != KQStatusOk && created != KQStatusNotFound) {
            EXPECT_EQ(pChain, nullptr) << "chain handed out on failure";
            EXPECT_EQ(width, -1);
        }
        style.kerning = 1;
        int32_t measuredWidth = -1, measuredHeight = -1;
        step(outcome, 6,
             KQFontRenderComputeCharsSize(pHandle, kText, sizeof kText - 1, &style, &measuredWidth, &measuredHeight));
        EXPECT_TRUE(Tables(pHandle) == beforeLayout) << "layout changed the font tables";

        if (pChain != nullptr) {
            std::vector<uint8_t> argb(64 * 32 * 4), small(64 * 32);
            const KQFontRenderSurface surfaces[] = {
                {64, 32, 64, argb.data(), 32, KQFontRenderFormatArgb8888},
                {64, 32, 64, small.data(), 8, KQFontRenderFormatArgb2222},
            };
            const KQFontRenderPoint start = {4, 24};
            for (const KQFontRenderSurface &surface : surfaces) {
                KQFontRenderBox box;
                const KQFontRenderBox background = {0, 0, 64, 32};
                step(outcome, 7, KQFontRenderDrawBox(pHandle, &surface, &background, 0x40102030));
                step(outcome, 8, KQFontRenderDrawGlyphChain(pHandle, &surface, &start, pChain, &box));
            }
            step(outcome, 9, KQFontRenderDestroyGlyphChain(pHandle, pChain));
        }

        if (slotId >= 0) {
            const KQStatus closed = KQFontRenderCloseFontSlot(pHandle, slotId);
            step(outcome, 10, closed);
            EXPECT_EQ(closed, KQStatusOk);
        }
        EXPECT_EQ(KQFontRenderClose(pHandle), KQStatusOk);
        return outcome;
    }

private:
    /* Records the first call that did not succeed; true when this one did. */
    static bool step(Outcome &outcome, int index, KQStatus status)
    {
        EXPECT_TRUE(isLibraryStatus(status)) << "step " << index << " returned " << status;
        if (status == KQStatusOk)
            return true;
        if (outcome.completed) {
            outcome.completed = false;
            outcome.failedStep = index;
            outcome.failedStatus = status;
        }
        return false;
    }
};

class FailureSweep : public ::testing::Test {
protected:
    void SetUp() override { before_ = kqtest::liveResources(); }
    void TearDown() override
    {
        kqtest::resetFtFaults();
        KQHostFailAllocation(0);
    }
    void expectNothingLeaked(const char *pWhat, unsigned k)
    {
        EXPECT_EQ(kqtest::liveResources(), before_)
            << pWhat << " " << k << ": " << kqtest::describe(kqtest::liveResources());
    }
    kqtest::LogCapture log_;
    kqtest::Resources before_{};
};

TEST_F(FailureSweep, CleanRunSucceeds)
{
    const Outcome outcome = Scenario().run();
    EXPECT_TRUE(outcome.completed) << "step " << outcome.failedStep << " returned " << outcome.failedStatus;
    expectNothingLeaked("clean run", 0);
}

TEST_F(FailureSweep, EveryAllocationFailureIsReportedAndRolledBack)
{
    const uint32_t callsBefore = KQHostAllocationCalls();
    ASSERT_TRUE(Scenario().run().completed);
    const uint32_t allocations = KQHostAllocationCalls() - callsBefore;
    ASSERT_GE(allocations, 4u) << "handle, file copy and two chains at least";

    for (uint32_t k = 1; k <= allocations; k++) {
        log_.clear();
        KQHostFailAllocation(k);
        const Outcome outcome = Scenario().run();
        KQHostFailAllocation(0);
        EXPECT_FALSE(outcome.completed) << "allocation " << k << " failed unnoticed";
        EXPECT_EQ(outcome.failedStatus, KQStatusOutOfMemory) << "allocation " << k;
        expectNothingLeaked("allocation", k);
    }
}

/* Each FreeType call the library checks, failed at every one of its calls in
 * the scenario.  Some failures are absorbed by design (a later face of a
 * collection, a stroke bitmap or a stroke); the rest must surface as a
 * status. */
TEST_F(FailureSweep, EveryFreeTypeFailureIsHandled)
{
    const FtCall calls[] = {FtCall::InitFreeType, FtCall::NewMemoryFace, FtCall::SetCharSize,
                            FtCall::StrokerNew,   FtCall::LoadGlyph,     FtCall::GetGlyph,
                            FtCall::GlyphCopy,    FtCall::GlyphToBitmap, FtCall::GlyphStroke};
    for (FtCall call : calls) {
        const unsigned callsBefore = kqtest::ftCalls(call);
        ASSERT_TRUE(Scenario().run().completed);
        const unsigned made = kqtest::ftCalls(call) - callsBefore;
        ASSERT_GT(made, 0u) << "the scenario makes no call " << static_cast<int>(call);

        for (unsigned nth = 1; nth <= made; nth++) {
            log_.clear();
            kqtest::failFtCall(call, nth);
            Scenario().run();
            kqtest::resetFtFaults();
            /* Only a later face of a collection fails silently: registration ends there. */
            if (!(call == FtCall::NewMemoryFace && nth > 1)) {
                EXPECT_FALSE(log_.messages().empty())
                    << "FreeType call " << static_cast<int>(call) << " #" << nth << " failed without a message";
            }
            expectNothingLeaked("FreeType call", static_cast<unsigned>(call) * 1000 + nth);
        }
    }
}

#if KQ_WITH_LINE_BREAKING
/* A paragraph broken into lines, with and without the glyph cache: the
 * spans of a clean run, and what a run with one failure gives. */
struct Paragraph {
    KQStatus status = KQStatusOk;
    std::vector<KQFontRenderLineSpan> spans;
};

Paragraph breakParagraph(uint32_t cacheBudget)
{
    static const char kText[] = "Hello AVa, Hello\nHelloHelloHelloHelloHello AVa Hello, AVaHello";
    Paragraph paragraph;
    KQFontRenderProfile profile;
    KQFontRenderInitProfile(&profile);
    KQFontRenderHandle *pHandle = nullptr;
    paragraph.status = KQFontRenderOpen(&profile, &pHandle);
    if (paragraph.status != KQStatusOk)
        return paragraph;
    const std::vector<uint8_t> font = kqtest::loadFont("DejaVuSans.ttf");
    int32_t slotId = -1;
    paragraph.status = KQFontRenderOpenFontSlot(pHandle, font.data(), static_cast<uint32_t>(font.size()), &slotId);
    if (paragraph.status == KQStatusOk && cacheBudget != 0)
        paragraph.status = KQFontRenderSetGlyphCache(pHandle, cacheBudget);
    if (paragraph.status == KQStatusOk) {
        KQFontRenderStyle style;
        std::memset(&style, 0, sizeof style);
        style.encoding = KQFontRenderEncodingUtf8;
        style.fontName = "DejaVu Sans";
        style.size = 16;
        style.kerning = 1;
        KQFontRenderLineRequest request;
        std::memset(&request, 0, sizeof request);
        request.structSize = sizeof request;
        request.fontIndex = KQFontRenderFontByName;
        request.pChars = kText;
        request.length = sizeof kText - 1;
        request.pStyle = &style;
        request.maxWidth = 90;
        std::vector<KQFontRenderLineSpan> spans(16);
        spans[0].structSize = sizeof(KQFontRenderLineSpan);
        uint32_t count = 0;
        paragraph.status = KQFontRenderBreakLines(pHandle, &request, spans.data(), 16, &count);
        if (paragraph.status == KQStatusOk || paragraph.status == KQStatusNotFound)
            paragraph.spans.assign(spans.begin(), spans.begin() + count);
    }
    if (slotId >= 0) {
        EXPECT_EQ(KQFontRenderCloseFontSlot(pHandle, slotId), KQStatusOk);
    }
    EXPECT_EQ(KQFontRenderClose(pHandle), KQStatusOk);
    return paragraph;
}

/* Where the spans of a run end, from the first byte on. */
uint32_t coveredBytes(const Paragraph &paragraph)
{
    uint32_t next = 0;
    for (const KQFontRenderLineSpan &span : paragraph.spans) {
        EXPECT_EQ(span.start, next) << "the spans follow each other";
        next = span.start + span.length;
    }
    return next;
}

/* Every allocation of the run failed in turn: it surfaces as
 * KQStatusOutOfMemory, or the cache simply keeps less and the spans are
 * those of the clean run; nothing is left allocated. */
TEST_F(FailureSweep, BreakingLinesSurvivesEveryAllocationFailure)
{
    for (uint32_t budget : {0u, 64u * 1024u}) {
        SCOPED_TRACE(budget);
        const uint32_t callsBefore = KQHostAllocationCalls();
        const Paragraph clean = breakParagraph(budget);
        ASSERT_EQ(clean.status, KQStatusOk);
        ASSERT_GE(clean.spans.size(), 4u);
        const uint32_t allocations = KQHostAllocationCalls() - callsBefore;
        for (uint32_t k = 1; k <= allocations; k++) {
            log_.clear();
            KQHostFailAllocation(k);
            const Paragraph failed = breakParagraph(budget);
            KQHostFailAllocation(0);
            if (failed.status != KQStatusOutOfMemory) {
                EXPECT_EQ(failed.status, KQStatusOk) << "allocation " << k;
                EXPECT_EQ(failed.spans.size(), clean.spans.size()) << "allocation " << k;
                EXPECT_EQ(coveredBytes(failed), coveredBytes(clean)) << "allocation " << k;
            }
            expectNothingLeaked("allocation", k);
        }
    }
}

/* FreeType calls that measuring makes, failed at every one of their calls:
 * the size fails the paragraph; a glyph that cannot be made ends it where a
 * line reaches it (KQStatusNotFound, the spans before it), whichever of
 * layout's glyph calls fails (loading stands for them here: layout's own
 * sweeps fail each); each logs; what the cache absorbs leaves the spans as
 * they were; nothing is left allocated. */
TEST_F(FailureSweep, BreakingLinesHandlesEveryFreeTypeFailure)
{
    const struct {
        FtCall call;
        uint32_t budget;
    } cases[] = {
        {FtCall::SetCharSize, 0},          {FtCall::LoadGlyph, 0},         {FtCall::NewSize, 64 * 1024},
        {FtCall::ActivateSize, 64 * 1024}, {FtCall::LoadGlyph, 64 * 1024}, {FtCall::GlyphToBitmap, 64 * 1024},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "call " << static_cast<int>(c.call) << " budget " << c.budget);
        const unsigned callsBefore = kqtest::ftCalls(c.call);
        const Paragraph clean = breakParagraph(c.budget);
        ASSERT_EQ(clean.status, KQStatusOk);
        const unsigned made = kqtest::ftCalls(c.call) - callsBefore;
        ASSERT_GT(made, 0u);
        for (unsigned nth = 1; nth <= made; nth++) {
            log_.clear();
            kqtest::failFtCall(c.call, nth);
            const Paragraph failed = breakParagraph(c.budget);
            kqtest::resetFtFaults();
            EXPECT_TRUE(isLibraryStatus(failed.status)) << nth;
            if (failed.status == KQStatusOk) {
                /* The cache's size objects fall back to the face's own size. */
                EXPECT_EQ(failed.spans.size(), clean.spans.size()) << nth;
                EXPECT_EQ(coveredBytes(failed), coveredBytes(clean)) << nth;
                continue;
            }
            EXPECT_FALSE(log_.messages().empty()) << nth << " failed without a message";
            if (failed.status == KQStatusNotFound)
                EXPECT_LT(coveredBytes(failed), coveredBytes(clean)) << nth;
            else
                EXPECT_TRUE(failed.spans.empty()) << nth;
            expectNothingLeaked("FreeType call", static_cast<unsigned>(c.call) * 1000 + nth);
        }
    }
}
#endif

} // namespace
