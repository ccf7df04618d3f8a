// SPDX-License-Identifier: MIT
/*
 * Line breaking of paragraphs: what the module (line_breaking.cpp, built
 * with KQ_WITH_LINE_BREAKING) and its stand-in for a library built without
 * it (line_breaking_stub.cpp) share.  Internal.
 */
#ifndef KQFONTRENDER_LINE_BREAKING_H
#define KQFONTRENDER_LINE_BREAKING_H

#include "internal.h"

namespace kqfr {

/* The first version of the span record ends with direction. */
constexpr uint32_t LINE_SPAN_FIRST_SIZE = offsetof(KQFontRenderLineSpan, direction) + sizeof(uint32_t);

/* The argument checks of KQFontRenderBreakLines, the same in both builds:
 * the pointers in argument order, the records' sizes, the request's
 * pointers, then the values.  KQStatusOk or KQStatusInvalidParameter
 * (logged), nothing written. */
inline KQStatus checkBreakRequest(const KQFontRenderHandle *pHandle, const KQFontRenderLineRequest *pRequest,
                                  const KQFontRenderLineSpan *pSpans, uint32_t maxSpans, const uint32_t *pSpanCount)
{
    KQ_REQUIRE(pHandle);
    KQ_REQUIRE(pRequest);
    KQ_REQUIRE(pSpans);
    KQ_REQUIRE(pSpanCount);
    KQ_REQUIRE_SIZE(pRequest, LINE_REQUEST_FIRST_SIZE);
    KQ_REQUIRE_SIZE(pSpans, LINE_SPAN_FIRST_SIZE);
    KQ_REQUIRE(pRequest->pChars);
    KQ_REQUIRE(pRequest->pStyle);
    if (pRequest->maxWidth <= 0) {
        KQ_LOG("maxWidth %ld is not a width\n", (long)pRequest->maxWidth);
        return KQStatusInvalidParameter;
    }
    if (maxSpans == 0) {
        KQ_LOG("maxSpans is 0\n");
        return KQStatusInvalidParameter;
    }
    if (pRequest->structSize >= LINE_REQUEST_SHAPING_SIZE && pRequest->shaping != KQFontRenderShapeNone &&
        pRequest->shaping != KQFontRenderShapeText) {
        KQ_LOG("Unknown shaping %lu\n", (unsigned long)pRequest->shaping);
        return KQStatusInvalidParameter;
    }
    return KQStatusOk;
}

} // namespace kqfr

#endif /* KQFONTRENDER_LINE_BREAKING_H */
