/* SPDX-License-Identifier: MIT */
/* The library's own numbers for one line, for checking kqrender --measure:
 * prints the chain's width, height, baseline shift, glyph count, bytes
 * consumed and status, then the size KQFontRenderComputeCharsSize reports.
 * Usage: measure_line FONT FAMILY SIZE TEXT */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kqfontrender.h"
#include "kqplatform_host.h"

/* Loads a font file into a buffer, opens it through a library handle and measures the same text
   twice with one style, first as a glyph chain and then with the size call. Both sets of numbers
   share one output line. A wrong argument count, a file that does not open or a failed library
   open exits with 2. */
int main(int argc, char **argv)
{
    /* Static storage keeps these 4 MiB (4 << 20 = 4194304 bytes) off the stack; fread stops at
       that size, so a longer file is cut. */
    static unsigned char font[4 << 20];
    KQFontRenderProfile profile;
    KQFontRenderHandle *pHandle = NULL;
    KQFontRenderStyle style;
    KQFontRenderGlyphChain *pChain = NULL;
    int32_t slotId, width = 0, height = 0, measuredWidth = 0, measuredHeight = 0;
    uint32_t consumed = 0;
    size_t fontSize;
    KQStatus status;
    FILE *pFile;

    if (argc != 5 || (pFile = fopen(argv[1], "rb")) == NULL)
        return 2;
    fontSize = fread(font, 1, sizeof font, pFile);
    fclose(pFile);

    memset(&style, 0, sizeof style);
    style.encoding = KQFontRenderEncodingUtf8;
    style.fontName = argv[2];
    style.size = (uint32_t)atoi(argv[3]);
    style.fillColor = 0xFF000000;
    style.kerning = 1;

    KQHostSetLogEnabled(0);
    KQFontRenderInitProfile(&profile);
    if (KQFontRenderOpen(&profile, &pHandle) != KQStatusOk ||
        KQFontRenderOpenFontSlot(pHandle, font, (uint32_t)fontSize, &slotId) != KQStatusOk)
        return 2;
    status = KQFontRenderCreateGlyphChain(pHandle, argv[4], (uint32_t)strlen(argv[4]), &style, &width, &height, &pChain,
                                          &consumed);
    /* KQStatusNotFound still goes on to the print, where the status is the sixth number. */
    if (status != KQStatusOk && status != KQStatusNotFound)
        return 2;
    printf("%ld %ld %ld %lu %lu %ld", (long)width, (long)height, (long)pChain->baselineShift,
           (unsigned long)pChain->glyphCount, (unsigned long)consumed, (long)status);
    /* The chain is released through the handle, so this must come before KQFontRenderClose. */
    KQFontRenderDestroyGlyphChain(pHandle, pChain);
    style.kerning = 1;
    KQFontRenderComputeCharsSize(pHandle, argv[4], (uint32_t)strlen(argv[4]), &style, &measuredWidth, &measuredHeight);
    printf(" %ld %ld\n", (long)measuredWidth, (long)measuredHeight);
    KQFontRenderClose(pHandle);
    return 0;
}
