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
    /* The lookup comes after the slot is opened, and the index it stores in fontIndex is what the
       metrics call takes. */
    status = KQFontRenderFindFont(pHandle, pFamilyName, KQFontRenderStyleBold, 16, &fontIndex);
    if (status != KQStatusOk)
        return status;

    /* The first member carries the record's own size; the others start at zero. */
    KQFontRenderFontMetrics metrics = {sizeof(KQFontRenderFontMetrics), 0, 0, 0, 0, 0, 0, 0};
    status = KQFontRenderGetFontMetrics(pHandle, fontIndex, 16, &metrics);
    if (status != KQStatusOk)
        return status;

    KQFontRenderStyle style = {0};
    style.encoding = KQFontRenderEncodingUtf8;
    style.size = 16;
    /* The 3 matches the bytes of "abc" without its terminator. */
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
