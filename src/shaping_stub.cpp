// SPDX-License-Identifier: MIT
/*
 * Shaping in a library built without it: every shaped line is refused
 * before anything is laid out, and the handle's shaping fonts are never
 * made.  CMake compiles this file in place of shaping.cpp.
 */
#include "shaping.h"

namespace kqfr {

namespace {

KQStatus refuseShaping()
{
    KQ_LOG("Built without shaping: the line cannot be shaped\n");
    return KQStatusError;
}

} // namespace

KQStatus acceptShapedLine(uint32_t) { return refuseShaping(); }

KQStatus shapeLine(const ShapingInput *, ShapedLine *pLine)
{
    KQMemset(pLine, 0, sizeof *pLine);
    return refuseShaping();
}

/* Nothing was shaped, so nothing is held. */
void releaseShapedLine(ShapedLine *pLine) { KQMemset(pLine, 0, sizeof *pLine); }

void releaseShapingFont(hb_font_t **ppFont) { *ppFont = nullptr; }

} // namespace kqfr
