// SPDX-License-Identifier: MIT
/*
 * Shaping in a library built without it: every shaped line is refused
 * before anything is laid out, and the handle's shaping fonts are never
 * made.  CMake compiles this file in place of shaping.cpp.
 */
#include "shaping.h"

namespace kqfr {

static_assert(KQFONTRENDER_HAS_SHAPING == 0, "kqfontrender_config.h says the library shapes");

uint32_t shapingFeature() { return 0; }

KQStatus acceptShapedLine(uint32_t)
{
    KQ_LOG("Built without shaping: the line cannot be shaped\n");
    return KQStatusError;
}

/* Never reached: acceptShapedLine refuses every shaped line before it is
 * laid out. */
KQStatus layOutShaped(Line *, const ShapingInput *, int32_t, bool, FitFound *) { return KQStatusError; }

void releaseShapingFont(hb_font_t **ppFont) { *ppFont = nullptr; }

} // namespace kqfr
