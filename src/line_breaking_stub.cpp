// SPDX-License-Identifier: MIT
/*
 * KQFontRenderBreakLines in a library built without line breaking (the
 * build option KQ_WITH_LINE_BREAKING off): the arguments are checked as
 * with it, and the call says that it cannot break lines.
 */
#include "line_breaking.h"

static_assert(KQFONTRENDER_HAS_LINE_BREAKING == 0, "kqfontrender_config.h says the library breaks lines");

uint32_t kqfr::lineBreakingFeature() { return 0; }

using namespace kqfr;

KQStatus KQFontRenderBreakLines(KQFontRenderHandle *pHandle, const KQFontRenderLineRequest *pRequest,
                                KQFontRenderLineSpan *pSpans, uint32_t maxSpans, uint32_t *pSpanCount)
{
    const KQStatus status = checkBreakRequest(pHandle, pRequest, pSpans, maxSpans, pSpanCount);
    if (status != KQStatusOk)
        return status;

    KQ_LOG("Built without line breaking\n");
    return KQStatusError;
}
