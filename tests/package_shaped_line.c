/* SPDX-License-Identifier: MIT */
/*
 * package_shaped_line: built by scripts/check-package.sh against the
 * installed (or, for the target, unpacked) Debian packages, with the
 * desktop stand-in's platform functions.  It checks that the packaged
 * library shapes: its headers and the library that runs both say so, and
 * lam and alef in DejaVu Sans, two characters, lay out as one glyph shaped
 * (the lam-alef ligature) and as two unshaped.  The font comes in through
 * KQFontRenderGetSlotFontIndex.
 *
 * Usage: package_shaped_line DejaVuSans.ttf
 * Exit status 0 when all holds; 1 with a message when not.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kqfontrender.h"

static unsigned char *readFile(const char *pPath, uint32_t *pSize)
{
    FILE *pFile = fopen(pPath, "rb");
    unsigned char *pBytes = NULL;
    long size;

    if (pFile == NULL)
        return NULL;
    if (fseek(pFile, 0, SEEK_END) == 0 && (size = ftell(pFile)) > 0 && fseek(pFile, 0, SEEK_SET) == 0) {
        pBytes = malloc((size_t)size);
        if (pBytes != NULL && fread(pBytes, 1, (size_t)size, pFile) != (size_t)size) {
            free(pBytes);
            pBytes = NULL;
        }
        *pSize = (uint32_t)size;
    }
    fclose(pFile);
    return pBytes;
}

/* The glyphs of lam-alef laid out with shaping set to shaping. */
static KQStatus glyphsOf(KQFontRenderHandle *pHandle, uint32_t fontIndex, uint32_t shaping, uint32_t *pGlyphs)
{
    static const char kLamAlef[] = "\xD9\x84\xD8\xA7"; /* U+0644 U+0627 */
    KQFontRenderStyle style;
    KQFontRenderLineRequest request;
    KQFontRenderLineResult result;
    KQStatus status;

    memset(&style, 0, sizeof style);
    style.encoding = KQFontRenderEncodingUtf8;
    style.size = 24;
    style.fillColor = 0xFFFFFFFF;
    memset(&request, 0, sizeof request);
    request.structSize = sizeof request;
    request.fontIndex = fontIndex;
    request.pChars = kLamAlef;
    request.length = (uint32_t)strlen(kLamAlef);
    request.pStyle = &style;
    request.shaping = shaping;
    memset(&result, 0, sizeof result);
    result.structSize = sizeof result;
    status = KQFontRenderLayOutLine(pHandle, &request, &result, NULL);
    *pGlyphs = result.glyphCount;
    return status;
}

int main(int argc, char **argv)
{
    KQFontRenderProfile profile;
    KQFontRenderHandle *pHandle = NULL;
    unsigned char *pFontBytes;
    uint32_t fontSize = 0, fontIndex = 0, shaped = 0, unshaped = 0;
    int32_t slotId = -1;
    int result = 1;

    if (argc < 2) {
        fprintf(stderr, "usage: %s DejaVuSans.ttf\n", argv[0]);
        return 1;
    }
    if (!KQFONTRENDER_HAS_SHAPING) {
        fprintf(stderr, "%s: the installed headers say the library was built without shaping\n", argv[0]);
        return 1;
    }
    if ((KQFontRenderGetBuildFeatures() & KQFontRenderFeatureShaping) == 0) {
        fprintf(stderr, "%s: the library loaded was built without shaping\n", argv[0]);
        return 1;
    }
    pFontBytes = readFile(argv[1], &fontSize);
    if (pFontBytes == NULL) {
        fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        return 1;
    }

    KQFontRenderInitProfile(&profile);
    if (KQFontRenderOpen(&profile, &pHandle) != KQStatusOk)
        goto Exit;
    if (KQFontRenderOpenFontSlot(pHandle, pFontBytes, fontSize, &slotId) != KQStatusOk ||
        KQFontRenderGetSlotFontIndex(pHandle, slotId, 0, &fontIndex) != KQStatusOk)
        goto Exit;
    if (glyphsOf(pHandle, fontIndex, KQFontRenderShapeText, &shaped) != KQStatusOk ||
        glyphsOf(pHandle, fontIndex, KQFontRenderShapeNone, &unshaped) != KQStatusOk)
        goto Exit;
    printf("lam-alef: %u glyph(s) shaped, %u unshaped\n", (unsigned)shaped, (unsigned)unshaped);
    if (shaped == 1 && unshaped == 2)
        result = 0;

Exit:
    if (pHandle != NULL) {
        if (slotId >= 0)
            KQFontRenderCloseFontSlot(pHandle, slotId);
        KQFontRenderClose(pHandle);
    }
    free(pFontBytes);
    if (result != 0)
        fprintf(stderr, "%s: the packaged library did not shape lam-alef into one glyph\n", argv[0]);
    return result;
}
