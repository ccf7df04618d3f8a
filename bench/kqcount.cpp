// SPDX-License-Identifier: MIT
/*
 * kqcount: runs one batch of one contender for an instruction counter that
 * counts only within the region marked in count_region.h (callgrind with
 * --collect-atstart=no on the desktop, the kqinsn plugin under qemu-user on
 * the target):
 *
 *   kqcount [--glyph-cache BYTES] [--glyphs N] CONTENDER WORKLOAD LOOK SIZE FORMAT [REPEATS]
 *
 * CONTENDER is library, floor, sdl2_ttf-warm, sdl2_ttf-cold or
 * sdl2_ttf-fresh; WORKLOAD is line, measure, draw, box, newline or
 * coldscreen; --glyph-cache gives the library's handle a glyph cache of
 * BYTES; LOOK is fill or
 * outlined; FORMAT is argb8888 or argb2222.  The batch (the UI corpus, or with --glyphs the one line of N
 * glyphs that the growth benchmarks use) runs once uncounted, so that
 * start-up, font loading and first-use costs stay out, then REPEATS times
 * (default 3) counted.  Prints "lines N": the lines of the counted runs.
 */
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "count_region.h"
#include "workloads.h"

using namespace kqbench;

namespace {

int usage()
{
    std::fprintf(stderr, "usage: kqcount [--glyph-cache BYTES] [--glyphs N] CONTENDER WORKLOAD fill|outlined SIZE "
                         "argb8888|argb2222 [REPEATS]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> lines = uiLines();
    if (argc > 2 && std::string(argv[1]) == "--glyph-cache") {
        setLibraryGlyphCache(uint32_t(std::strtoul(argv[2], nullptr, 10)));
        argc -= 2;
        argv += 2;
    }
    if (argc > 2 && std::string(argv[1]) == "--glyphs") {
        const auto glyphs = uint32_t(std::strtoul(argv[2], nullptr, 10));
        if (glyphs == 0 || glyphs >= MAX_GLYPHS_PER_LINE)
            return usage();
        lines = {lineOfGlyphs(glyphs)};
        argc -= 2;
        argv += 2;
    }
    if (argc != 6 && argc != 7)
        return usage();
    Contender contender;
    Workload workload;
    if (!parseContender(argv[1], &contender) || !parseWorkload(argv[2], &workload))
        return usage();
    const std::string look = argv[3];
    const std::string format = argv[5];
    if ((look != "fill" && look != "outlined") || (format != "argb8888" && format != "argb2222"))
        return usage();
    const auto size = uint32_t(std::strtoul(argv[4], nullptr, 10));
    const int repeats = argc == 7 ? std::atoi(argv[6]) : 3;
    if (size == 0 || repeats <= 0)
        return usage();

    Batch batch;
    if (!makeBatch(contender, workload, lines, look == "fill" ? Look::Fill : Look::Outlined, size,
                   format == "argb8888" ? KQFontRenderFormatArgb8888 : KQFontRenderFormatArgb2222, &batch)) {
        std::fprintf(stderr, "kqcount: %s does not do %s\n", argv[1], argv[2]);
        return 2;
    }
    batch.run();

    beginCountedRegion();
    for (int i = 0; i < repeats; i++)
        batch.run();
    endCountedRegion();

    std::printf("lines %zu\n", batch.lines * size_t(repeats));
    return 0;
}
