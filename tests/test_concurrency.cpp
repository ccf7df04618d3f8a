// SPDX-License-Identifier: MIT
/* Handles on several threads at once.  Each thread has a handle, fonts,
 * chains and a surface of its own and repeats the same round of work: opening
 * and closing font slots (from bytes every thread shares), laying lines out,
 * measuring them and drawing them.  Every round must give exactly what the
 * same round gave when it ran alone on the main thread beforehand.  Most
 * handles have a glyph cache of their own, of budgets from small to large.
 *
 * Under ThreadSanitizer (make tsan) this also shows that the library's own
 * code, the desktop stand-in and the test support share no unsynchronised
 * state.  Debian's FreeType is not instrumented, so accesses made inside
 * FreeType are not checked there; the run relies on FreeType keeping all of
 * its state in the library instance that each handle owns. */
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

using Bytes = std::vector<uint8_t>;

namespace {

const char *const kSans = "DejaVu Sans";
const char *const kMono = "DejaVu Sans Mono";

/* Font files every thread opens from the same buffers: four faces of one
 * family, of which each round opens two, and a fixed-width family that stays
 * open for the whole life of a handle. */
struct Fonts {
    std::vector<Bytes> sans;
    Bytes mono;
};

Fonts loadFonts()
{
    Fonts fonts;
    for (const char *name :
         {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf", "DejaVuSans-BoldOblique.ttf"})
        fonts.sans.push_back(kqtest::loadFont(name));
    fonts.mono = kqtest::loadFont("DejaVuSansMono.ttf");
    return fonts;
}

constexpr uint32_t kSurfaceWidth = 200; /* narrower than some lines: drawing clips them */
constexpr uint32_t kSurfaceHeight = 150;
constexpr unsigned kSansPerRound = 2;

/* What one thread draws; the rows differ so that one thread's pixels in
 * another's surface would show. */
struct Job {
    const char *text;
    uint32_t encoding;
    uint32_t size;
    uint32_t format;
    uint32_t outlineWidth; /* 0: no outline */
    uint32_t shadowOffset; /* 0: no shadow */
    uint32_t background;
    unsigned firstSans;   /* the sans file the round starts with */
    uint32_t cacheBudget; /* the handle's glyph cache; 0: none */
};

const Job kJobs[] = {
    {"Hello, W\xC3\xB6rld! AVATAR", KQFontRenderEncodingUtf8, 16, KQFontRenderFormatArgb8888, 2, 3, 0xFF102030, 0,
     256 * 1024},
    {"Kerning: AV Ta To Wa", KQFontRenderEncodingUtf8, 20, KQFontRenderFormatArgb2222, 1, 0, 0x80406080, 1, 0},
    {"caf\xE9 na\xEFve \xC6sop", KQFontRenderEncodingSingleByte, 13, KQFontRenderFormatArgb8888, 0, 0, 0, 2, 12 * 1024},
    {"\xE2\x82\xAC 12,50 \xC2\xB1 0,01", KQFontRenderEncodingUtf8, 24, KQFontRenderFormatArgb8888, 1, 2, 0xFFFFFFFF, 3,
     1u << 20},
    {"Quick brown fox", KQFontRenderEncodingSingleByte, 11, KQFontRenderFormatArgb2222, 0, 4, 0x40C0C0C0, 0, 0},
    {"\xC3\x9C\x62\x65rg\xC3\xB6\xC3\x9F\x65", KQFontRenderEncodingUtf8, 18, KQFontRenderFormatArgb2222, 3, 1,
     0xFF000000, 2, 64 * 1024},
};
constexpr unsigned kThreads = sizeof kJobs / sizeof kJobs[0];
constexpr unsigned kRounds = 12;

uint32_t bytesPerPixel(uint32_t format) { return format == KQFontRenderFormatArgb8888 ? 4 : 1; }

/* Everything a round produced: each status and measurement in call order
 * (progress reports included) and the surface's pixels at the end. */
struct Outcome {
    std::vector<KQStatus> statuses;
    std::vector<long> values;
    Bytes pixels;
    bool operator==(const Outcome &o) const
    {
        return statuses == o.statuses && values == o.values && pixels == o.pixels;
    }
};

void recordProgress(uintptr_t context, uint32_t percent, uint8_t *)
{
    reinterpret_cast<Outcome *>(context)->values.push_back(long(percent));
}

KQFontRenderStyle styleOf(const Job &job, const char *family, Outcome *pOutcome)
{
    KQFontRenderStyle style{};
    style.encoding = job.encoding;
    style.fontName = family;
    style.size = job.size;
    style.fillColor = 0xFFF0D040;
    style.outlineEnable = job.outlineWidth != 0;
    style.outlineWidth = job.outlineWidth;
    style.outlineColor = 0xFF2030A0;
    style.shadowEnable = job.shadowOffset != 0;
    style.shadowOffset = job.shadowOffset;
    style.shadowColor = 0xA0000000;
    style.kerning = 1;
    style.progressCallback = &recordProgress;
    style.callbackContext = reinterpret_cast<uintptr_t>(pOutcome);
    return style;
}

/* Lays out and measures job's text in family; the chain is kept. */
KQFontRenderGlyphChain *makeLine(KQFontRenderHandle *pHandle, const Job &job, const char *family, Outcome *pOutcome)
{
    KQFontRenderStyle style = styleOf(job, family, pOutcome);
    const uint32_t length = uint32_t(std::strlen(job.text));
    int32_t width = -1, height = -1, measuredWidth = -1, measuredHeight = -1;
    uint32_t consumed = 0;
    KQFontRenderGlyphChain *pChain = nullptr;
    pOutcome->statuses.push_back(
        KQFontRenderCreateGlyphChain(pHandle, job.text, length, &style, &width, &height, &pChain, &consumed));
    pOutcome->statuses.push_back(
        KQFontRenderComputeCharsSize(pHandle, job.text, length, &style, &measuredWidth, &measuredHeight));
    pOutcome->values.insert(pOutcome->values.end(), {long(width), long(height), long(consumed), long(measuredWidth),
                                                     long(measuredHeight), long(style.kerning)});
    return pChain;
}

/* The surface filled with the job's background, then for two sans files:
 * the file opened, a line made in its family and one in the fixed-width
 * family, the file closed again, and both chains drawn and destroyed. */
Outcome runRound(KQFontRenderHandle *pHandle, const Job &job, const Fonts &fonts)
{
    Outcome outcome;
    outcome.pixels.resize(size_t(kSurfaceWidth) * kSurfaceHeight * bytesPerPixel(job.format));
    const KQFontRenderSurface surface{
        kSurfaceWidth, kSurfaceHeight, kSurfaceWidth, outcome.pixels.data(), bytesPerPixel(job.format) * 8, job.format};
    const KQFontRenderBox whole{0, 0, kSurfaceWidth, kSurfaceHeight};
    outcome.statuses.push_back(KQFontRenderDrawBox(pHandle, &surface, &whole, job.background));

    int32_t lineTop = 2;
    for (unsigned i = 0; i < kSansPerRound; i++) {
        const Bytes &file = fonts.sans[(job.firstSans + i) % fonts.sans.size()];
        int32_t slotId = -1;
        outcome.statuses.push_back(KQFontRenderOpenFontSlot(pHandle, file.data(), uint32_t(file.size()), &slotId));
        KQFontRenderGlyphChain *chains[] = {makeLine(pHandle, job, kSans, &outcome),
                                            makeLine(pHandle, job, kMono, &outcome)};
        outcome.statuses.push_back(KQFontRenderCloseFontSlot(pHandle, slotId));
        for (KQFontRenderGlyphChain *pChain : chains) {
            const KQFontRenderPoint start{3, lineTop};
            KQFontRenderBox drawn{};
            outcome.statuses.push_back(KQFontRenderDrawGlyphChain(pHandle, &surface, &start, pChain, &drawn));
            outcome.statuses.push_back(KQFontRenderDestroyGlyphChain(pHandle, pChain));
            outcome.values.insert(outcome.values.end(), {long(drawn.width), long(drawn.height)});
            lineTop += int32_t(job.size + job.size / 2 + job.shadowOffset);
        }
    }
    return outcome;
}

/* A handle of the job's own with its glyph cache and the fixed-width font open throughout,
 * `rounds` rounds of the job, each outcome handed to onRound, and
 * everything closed again.  Returns the statuses of opening and closing. */
template <typename OnRound>
std::vector<KQStatus> runJob(const Job &job, const Fonts &fonts, unsigned rounds, OnRound onRound)
{
    std::vector<KQStatus> statuses;
    KQFontRenderProfile profile;
    KQFontRenderHandle *pHandle = nullptr;
    int32_t monoSlot = -1;
    statuses.push_back(KQFontRenderInitProfile(&profile));
    statuses.push_back(KQFontRenderOpen(&profile, &pHandle));
    if (pHandle == nullptr)
        return statuses;
    statuses.push_back(KQFontRenderSetGlyphCache(pHandle, job.cacheBudget));
    statuses.push_back(KQFontRenderOpenFontSlot(pHandle, fonts.mono.data(), uint32_t(fonts.mono.size()), &monoSlot));
    for (unsigned round = 0; round < rounds; round++)
        onRound(runRound(pHandle, job, fonts));
    statuses.push_back(KQFontRenderCloseFontSlot(pHandle, monoSlot));
    statuses.push_back(KQFontRenderClose(pHandle));
    return statuses;
}

/* Pixels of a round that differ from the job's background. */
size_t pixelsDrawn(const Outcome &outcome, const Job &job)
{
    const uint32_t bpp = bytesPerPixel(job.format);
    Bytes background(bpp);
    const KQFontRenderSurface one{1, 1, 1, background.data(), bpp * 8, job.format};
    const KQFontRenderBox pixel{0, 0, 1, 1};
    KQFontRenderHandle *pHandle = kqtest::openHandle();
    EXPECT_EQ(KQFontRenderDrawBox(pHandle, &one, &pixel, job.background), KQStatusOk);
    EXPECT_EQ(KQFontRenderClose(pHandle), KQStatusOk);
    size_t drawn = 0;
    for (size_t i = 0; i < outcome.pixels.size(); i += bpp)
        drawn += std::memcmp(&outcome.pixels[i], background.data(), bpp) != 0;
    return drawn;
}

/* What a thread saw. */
struct ThreadReport {
    std::vector<KQStatus> statuses;
    unsigned rounds = 0;
    unsigned mismatches = 0;
    Outcome firstMismatch;
};

std::string firstDifference(const Outcome &actual, const Outcome &expected)
{
    if (actual.statuses != expected.statuses)
        return "the statuses differ";
    if (actual.values != expected.values)
        return "the measurements or progress reports differ";
    for (size_t i = 0; i < actual.pixels.size(); i++)
        if (actual.pixels[i] != expected.pixels[i])
            return "pixel byte " + std::to_string(i) + " differs";
    return "nothing differs";
}

TEST(ConcurrentHandles, EveryThreadDrawsWhatTheSameWorkDrawsAlone)
{
    kqtest::LogCapture log;
    const Fonts fonts = loadFonts();
    const kqtest::Resources before = kqtest::liveResources();
    /* The profile, the handle, the fixed-width slot, closing it and closing the handle. */
    const std::vector<KQStatus> lifecycleOk(6, KQStatusOk);

    std::vector<Outcome> expected(kThreads);
    for (unsigned t = 0; t < kThreads; t++) {
        const Job &job = kJobs[t];
        EXPECT_EQ(runJob(job, fonts, 1, [&](const Outcome &o) { expected[t] = o; }), lifecycleOk) << "job " << t;
        EXPECT_EQ(expected[t].statuses, std::vector<KQStatus>(expected[t].statuses.size(), KQStatusOk)) << "job " << t;
        /* Glyphs and boxes were drawn, and no two jobs look alike. */
        EXPECT_GT(pixelsDrawn(expected[t], job), size_t(kSurfaceWidth * kSurfaceHeight / 20)) << "job " << t;
        for (unsigned u = 0; u < t; u++)
            EXPECT_NE(expected[t].pixels, expected[u].pixels) << "jobs " << u << " and " << t;
    }
    ASSERT_EQ(kqtest::liveResources(), before) << kqtest::describe(kqtest::liveResources());

    /* The threads start together so that their work overlaps from the first call. */
    std::vector<ThreadReport> reports(kThreads);
    std::atomic<unsigned> waiting{kThreads};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            ThreadReport &report = reports[t];
            waiting--;
            while (waiting != 0)
                std::this_thread::yield();
            report.statuses = runJob(kJobs[t], fonts, kRounds, [&](const Outcome &o) {
                report.rounds++;
                if (o == expected[t])
                    return;
                if (report.mismatches++ == 0)
                    report.firstMismatch = o;
            });
        });
    }
    for (std::thread &thread : threads)
        thread.join();

    for (unsigned t = 0; t < kThreads; t++) {
        const ThreadReport &report = reports[t];
        EXPECT_EQ(report.statuses, lifecycleOk) << "thread " << t;
        EXPECT_EQ(report.rounds, kRounds) << "thread " << t;
        EXPECT_EQ(report.mismatches, 0u) << "thread " << t << ", first wrong round: "
                                         << firstDifference(report.firstMismatch, expected[t]);
    }
    EXPECT_EQ(kqtest::liveResources(), before) << kqtest::describe(kqtest::liveResources());
    EXPECT_EQ(log.messages(), std::vector<std::string>{});
}

} // namespace
