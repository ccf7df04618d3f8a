// SPDX-License-Identifier: MIT
/*
 * kqbench: times the library against the floor and against SDL2_ttf on the
 * same lines, and ends with a table of the library's time over the floor's
 * next to each target.
 *
 * Names read contender/workload/look/size/format.  Each run goes over a
 * batch of lines (the UI corpus, or one line for the growth runs); the `line`
 * counter is the time per line.
 */
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "workloads.h"

using namespace kqbench;

namespace {

constexpr uint32_t kSizes[] = {16, 32};
constexpr Look kLooks[] = {Look::Fill, Look::Outlined};
constexpr uint32_t kFormats[] = {KQFontRenderFormatArgb8888, KQFontRenderFormatArgb2222};
constexpr uint32_t kGrowthGlyphs[] = {1, 16, 64, 255};
constexpr uint32_t kGrowthSizes[] = {12, 16, 24, 32, 48, 64, 96};
constexpr uint32_t kGrowthSizeGlyphs = 16;

/* Lines per batch of every registered benchmark, for the closing table. */
std::map<std::string, double> &linesPerBatch()
{
    static std::map<std::string, double> lines;
    return lines;
}

void add(Contender contender, Workload workload, const std::string &variant, const std::vector<std::string> &lines,
         Look look, uint32_t size, uint32_t format)
{
    const std::string name = std::string(contenderName(contender)) + "/" + workloadName(workload) + variant;
    linesPerBatch()[name] = double(workload == Workload::Box ? 1 : lines.size());
    benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State &state) {
        Batch batch;
        if (!makeBatch(contender, workload, lines, look, size, format, &batch)) {
            state.SkipWithError("not a workload of this contender");
            return;
        }
        for (auto _ : state)
            batch.run();
        state.counters["line"] = benchmark::Counter(double(batch.lines), benchmark::Counter::kIsIterationInvariantRate |
                                                                             benchmark::Counter::kInvert);
    });
}

void addLibraryAndFloor(Workload workload, const std::string &variant, const std::vector<std::string> &lines, Look look,
                        uint32_t size, uint32_t format)
{
    add(Contender::Library, workload, variant, lines, look, size, format);
    add(Contender::Floor, workload, variant, lines, look, size, format);
}

void registerAll()
{
    const std::vector<std::string> &corpus = uiLines();
    for (Look look : kLooks) {
        for (uint32_t size : kSizes) {
            const std::string lookSize = std::string("/") + lookName(look) + "/" + std::to_string(size);
            for (uint32_t format : kFormats)
                addLibraryAndFloor(Workload::Line, lookSize + "/" + formatName(format), corpus, look, size, format);
            addLibraryAndFloor(Workload::Measure, lookSize, corpus, look, size, KQFontRenderFormatArgb8888);
            for (uint32_t format : kFormats)
                addLibraryAndFloor(Workload::Draw, lookSize + "/" + formatName(format), corpus, look, size, format);
            add(Contender::SdlTtfWarm, Workload::Line, lookSize, corpus, look, size, KQFontRenderFormatArgb8888);
            add(Contender::SdlTtfCold, Workload::Line, lookSize, corpus, look, size, KQFontRenderFormatArgb8888);
            add(Contender::SdlTtfFresh, Workload::Line, lookSize, corpus, look, size, KQFontRenderFormatArgb8888);
        }
    }
    for (uint32_t format : kFormats) {
        addLibraryAndFloor(Workload::Box, std::string("/") + formatName(format), corpus, Look::Fill, 16, format);
        add(Contender::Memset, Workload::Box, std::string("/") + formatName(format), corpus, Look::Fill, 16, format);
    }

    /* How the cost grows with the glyphs of a line and with the size. */
    for (Look look : kLooks) {
        for (uint32_t glyphs : kGrowthGlyphs)
            addLibraryAndFloor(Workload::Line,
                               std::string("/") + lookName(look) + "/16/glyphs-" + std::to_string(glyphs),
                               {lineOfGlyphs(glyphs)}, look, 16, KQFontRenderFormatArgb8888);
        for (uint32_t size : kGrowthSizes)
            addLibraryAndFloor(Workload::Line, std::string("/") + lookName(look) + "/size-" + std::to_string(size),
                               {lineOfGlyphs(kGrowthSizeGlyphs)}, look, size, KQFontRenderFormatArgb8888);
    }
}

/* The console output, then the library's time over the floor's for every
 * workload both ran, and over SDL2_ttf's render and blit: a line (create,
 * draw, destroy) against fresh font objects and against an emptied cache, a
 * redrawn chain against the warm cache. */
class TargetReporter : public benchmark::ConsoleReporter {
public:
    explicit TargetReporter(OutputOptions options) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0)
                continue;
            const std::string runName = run.benchmark_name();
            const auto lines = linesPerBatch().find(runName);
            if (lines == linesPerBatch().end())
                continue;
            /* The fastest repetition: noise only ever adds time. */
            const double seconds = run.real_accumulated_time / double(run.iterations) / lines->second;
            const auto known = secondsPerLine_.find(runName);
            if (known == secondsPerLine_.end() || seconds < known->second)
                secondsPerLine_[runName] = seconds;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-40s %12s %12s %7s  %s\n", "workload (time per line)", "library", "floor", "ratio", "target");
        for (const auto &entry : secondsPerLine_) {
            if (entry.first.rfind("library/", 0) != 0)
                continue;
            const std::string workload = entry.first.substr(sizeof "library/" - 1);
            const auto floorTime = secondsPerLine_.find("floor/" + workload);
            if (floorTime == secondsPerLine_.end())
                continue;
            const double ratio = entry.second / floorTime->second;
            std::printf("%-40s %10.2fus %10.2fus %7.2f  %s\n", workload.c_str(), entry.second * 1e6,
                        floorTime->second * 1e6, ratio, verdict(workload, ratio).c_str());
        }
        std::printf("\n%-40s %12s %12s %7s  %s\n", "against SDL2_ttf (time per line)", "library", "SDL2_ttf", "ratio",
                    "target");
        for (const auto &entry : secondsPerLine_) {
            if (entry.first.rfind("sdl2_ttf-", 0) != 0)
                continue;
            /* A line against fresh font objects and against the emptied
             * cache, a redrawn chain against the warm cache. */
            const size_t prefix = sizeof "sdl2_ttf-" - 1;
            const std::string sdlName = entry.first.substr(prefix, entry.first.find('/') - prefix);
            const bool warm = sdlName == "warm";
            const std::string lookSize = entry.first.substr(entry.first.find("/line/") + sizeof "/line" - 1);
            for (uint32_t format : kFormats) {
                const std::string workload = (warm ? "draw" : "line") + lookSize + "/" + formatName(format);
                const auto libraryTime = secondsPerLine_.find("library/" + workload);
                if (libraryTime == secondsPerLine_.end())
                    continue;
                const double ratio = libraryTime->second / entry.second;
                const double target = warm ? 1.0 / 3 : 0.9;
                std::printf("%-40s %10.2fus %10.2fus %7.3f  <= %s %s\n", (workload + " / sdl " + sdlName).c_str(),
                            libraryTime->second * 1e6, entry.second * 1e6, ratio, warm ? "1/3" : "0.90",
                            ratio <= target ? "met" : "MISSED");
            }
        }
        /* A box of the whole surface against memset of its bytes: at least
         * 0.8 of memset's speed. */
        std::printf("\n%-40s %12s %12s %7s  %s\n", "box against memset (time per box)", "library", "memset", "speed",
                    "target");
        for (uint32_t format : kFormats) {
            const std::string workload = std::string("box/") + formatName(format);
            const auto libraryTime = secondsPerLine_.find("library/" + workload);
            const auto memsetTime = secondsPerLine_.find("memset/" + workload);
            if (libraryTime == secondsPerLine_.end() || memsetTime == secondsPerLine_.end())
                continue;
            const double speed = memsetTime->second / libraryTime->second;
            std::printf("%-40s %10.2fus %10.2fus %7.2f  >= 0.80 %s\n", workload.c_str(), libraryTime->second * 1e6,
                        memsetTime->second * 1e6, speed, speed >= 0.8 ? "met" : "MISSED");
        }
        std::printf("\nTimes are noisy: bench/instructions.sh counts the instructions the line target is set in.\n");
    }

private:
    /* The targets: a line at most 1.10 times the floor, drawing at most 1.5
     * times the tight blit (a box is judged against memset). */
    static std::string verdict(const std::string &workload, double ratio)
    {
        double target = 0;
        if (workload.rfind("line/", 0) == 0 && workload.find("-") == std::string::npos)
            target = 1.10;
        else if (workload.rfind("draw/", 0) == 0)
            target = 1.5;
        if (target == 0)
            return "-";
        char text[48];
        std::snprintf(text, sizeof text, "<= %.2f %s", target, ratio <= target ? "met" : "MISSED");
        return text;
    }

    std::map<std::string, double> secondsPerLine_;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!floorDrawsTheLibrarysPixels())
        return 1;
    std::printf("floor check: the floor draws the library's pixels for every corpus line\n");

    registerAll();
    TargetReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                  : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
