// SPDX-License-Identifier: MIT
/*
 * The work that the benchmarks time and the instruction counter counts: one
 * batch of lines for one contender, set up once and run any number of times.
 */
#ifndef KQBENCH_WORKLOADS_H
#define KQBENCH_WORKLOADS_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "contenders.h"

namespace kqbench {

enum class Contender { Library, Floor, SdlTtfWarm, SdlTtfCold, SdlTtfFresh, Memset };
enum class Workload {
    Line,      /* create, draw and destroy each line */
    Measure,   /* measure each line (the floor: lay it out and release it) */
    Draw,      /* draw each line, laid out beforehand */
    Box,       /* fill the whole surface (one "line" per batch) */
    NewLine,   /* create, draw and destroy lines never laid out before, of
                  the glyphs of the corpus, all shown beforehand */
    ColdScreen /* the cache emptied, then 30 lines of 37 characters */
};

/* The glyph cache of the library's handle for every batch made after it:
 * 0, the default, for none. */
void setLibraryGlyphCache(uint32_t budget);

/* Lines of the corpus's characters, in words of 2 to 9 of them: `count`
 * lines of `length` characters each, or of the corpus lines' lengths in
 * turn for a length of 0; a different set for every seed. */
std::vector<std::string> newLines(size_t count, size_t length, uint32_t seed);

const char *contenderName(Contender contender);
const char *workloadName(Workload workload);
bool parseContender(const std::string &text, Contender *pContender);
bool parseWorkload(const std::string &text, Workload *pWorkload);

/* A batch ready to run.  What it set up (laid-out lines) is released when
 * the last copy of it goes. */
struct Batch {
    std::function<void()> run;
    size_t lines = 0;
    std::shared_ptr<void> setUp;
};

/* False when the contender does not do the workload: SDL2_ttf only renders
 * whole lines and blits them onto the 32-bit surface (its `line`), memset
 * only fills the surface (its `box`). */
bool makeBatch(Contender contender, Workload workload, const std::vector<std::string> &lines, Look look, uint32_t size,
               uint32_t format, Batch *pBatch);

/* Whether the floor draws exactly the library's pixels, glyph counts and
 * line sizes for every corpus line in both looks at 16 and 32 pixels and in
 * both formats; the first difference is printed. */
bool floorDrawsTheLibrarysPixels();

} // namespace kqbench

#endif
