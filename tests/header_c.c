/* SPDX-License-Identifier: MIT */
/* Compiled as C11: the public header must stay plain C. */
#include "kqfontrender.h"

/* Calls the public API from C, so a construct in the header that C cannot parse breaks the build
   here. One function fills a profile and returns the status; the other opens a font slot, looks up
   a font, reads its metrics and lays out a line, stopping at the first step that fails and
   returning its status. */
KQStatus headerCompilesAsC(void);
KQStatus headerCompilesAsC(void)
{
    KQFontRenderProfile profile;
    return KQFontRenderInitProfile(&profile);
}

/* The additions and their records, as a C host uses them. */
KQStatus additionsCompileAsC(KQFontRenderHandle *pHandle, const char *pFamilyName, const void *pBuffer, uint32_t size);
KQStatus additionsCompileAsC(KQFontRenderHandle *pHandle, const char *pFamilyName, const void *pBuffer, uint32_t size)
{
    int32_t slotId = -1;
    KQStatus status = KQFontRenderOpenFontSlotEx(pHandle, pBuffer, size, 0, KQFontRenderSlotInPlace, &slotId);
    if (status != KQStatusOk)
        return status;

    uint32_t fontIndex = 0;
    status = KQFontRenderFindFont(pHandle, pFamilyName, KQFontRenderStyleBold, 16, &fontIndex);
    if (status != KQStatusOk)
        return status;

    KQFontRenderFontMetrics metrics = {sizeof(KQFontRenderFontMetrics), 0, 0, 0, 0, 0, 0, 0};
    status = KQFontRenderGetFontMetrics(pHandle, fontIndex, 16, &metrics);
    if (status != KQStatusOk)
        return status;

    KQFontRenderStyle style = {0};
    style.encoding = KQFontRenderEncodingUtf8;
    style.size = 16;
    KQFontRenderLineRequest request = {sizeof(KQFontRenderLineRequest),
                                       KQFontRenderFontByName,
                                       "abc",
                                       3,
                                       &style,
                                       100,
                                       KQFontRenderLineCutAtMaxWidth,
                                       KQFontRenderShapeText,
                                       KQFontRenderDirectionRightToLeft,
                                       "he",
                                       "kern,-liga"};
    KQFontRenderLineResult result = {sizeof(KQFontRenderLineResult), 0, 0, 0, 0, 0, 0};
    return KQFontRenderLayOutLine(pHandle, &request, &result, 0);
}

/* The generated header's options are 0 or 1, usable in #if as a C host
 * tests them. */
#if KQFONTRENDER_HAS_SHAPING != 0 && KQFONTRENDER_HAS_SHAPING != 1
#error "KQFONTRENDER_HAS_SHAPING is neither 0 nor 1"
#endif
#if KQFONTRENDER_HAS_LINE_BREAKING != 0 && KQFONTRENDER_HAS_LINE_BREAKING != 1
#error "KQFONTRENDER_HAS_LINE_BREAKING is neither 0 nor 1"
#endif

/* The features the headers promise, as a C program compiled with them sees
 * them; the shaping test compares them with the library's. */
uint32_t headerFeaturesAsC(void);
uint32_t headerFeaturesAsC(void)
{
    uint32_t features = 0;
#if KQFONTRENDER_HAS_SHAPING
    features |= KQFontRenderFeatureShaping;
#endif
#if KQFONTRENDER_HAS_LINE_BREAKING
    features |= KQFontRenderFeatureLineBreaking;
#endif
    return features == KQFONTRENDER_BUILD_FEATURES ? features : 0xFFFFFFFFu;
}

/* A slot's font indexes, as a C host walks them. */
uint32_t slotFontIndexesAsC(KQFontRenderHandle *pHandle, int32_t slotId, uint32_t *pIndexes, uint32_t capacity);
uint32_t slotFontIndexesAsC(KQFontRenderHandle *pHandle, int32_t slotId, uint32_t *pIndexes, uint32_t capacity)
{
    uint32_t ordinal = 0;
    while (ordinal < capacity &&
           KQFontRenderGetSlotFontIndex(pHandle, slotId, ordinal, &pIndexes[ordinal]) == KQStatusOk)
        ordinal++;
    return ordinal;
}
