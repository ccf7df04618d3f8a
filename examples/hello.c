/* SPDX-License-Identifier: MIT */
/*
 * hello: the smallest host program.  It provides the six platform functions
 * itself, loads a font file, renders one line with an outline and a shadow
 * into a 32-bit surface sized from the font's ascent and descent, with the
 * baseline where it belongs, and writes the surface as a binary PPM.
 *
 * Usage: hello FONT.ttf OUTPUT.ppm [TEXT]
 *
 * The library leaves the platform functions undefined and binds to the ones
 * defined here when it is loaded: linked against the library, the program
 * exports them without further flags; a program that loads the library with
 * dlopen links with -rdynamic (CMake: ENABLE_EXPORTS) instead.
 * At start-up it checks that the library loaded has the build features its
 * headers promised (exit status 2 when not).
 * It reads the font's metrics from the FreeType face of the font info record,
 * so it needs FreeType's headers (pkg-config --cflags kqfontrender names
 * them) but not its library: no FreeType function is called.
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "kqfontrender.h"
#include "kqplatform.h"

/* ---- The platform functions a host provides ---------------------------- */

void *KQMalloc(uint32_t size) { return malloc(size != 0 ? size : 1); }
void KQFree(void *p) { free(p); }
void *KQMemset(void *pDst, int32_t value, uint32_t size) { return memset(pDst, value, size); }
void *KQMemcpy(void *pDst, const void *pSrc, uint32_t size) { return memcpy(pDst, pSrc, size); }
int32_t KQCompareAscii(const char *pA, const char *pB) { return strcmp(pA, pB) == 0; }

void KQDBGLOG_implementation(int32_t level, const char *pFile, int32_t line, const char *pFormat, ...)
{
    va_list args;
    (void)level;
    fprintf(stderr, "%s:%d: ", pFile, (int)line);
    va_start(args, pFormat);
    vfprintf(stderr, pFormat, args);
    va_end(args);
}

/* ---- The program -------------------------------------------------------- */

#define MARGIN 8

/* The headers tell what the library this program was compiled against was
 * built with (KQFONTRENDER_BUILD_FEATURES, from kqfontrender_config.h); the
 * loader may give it another build at run time, such as a distribution's
 * package found before an install of one's own when LD_LIBRARY_PATH is not
 * set.  A program checks at start-up, before it relies on a feature, and
 * names what the library that runs lacks. */
static int checkBuildFeatures(const char *pProgram)
{
    const uint32_t missing = KQFONTRENDER_BUILD_FEATURES & ~KQFontRenderGetBuildFeatures();

    if (missing == 0)
        return 0;
    fprintf(stderr,
            "%s: the kqfontrender library loaded lacks build features that its headers promised:%s%s; "
            "check the loader's path (LD_LIBRARY_PATH, ldconfig)\n",
            pProgram, (missing & KQFontRenderFeatureShaping) ? " shaping" : "",
            (missing & KQFontRenderFeatureLineBreaking) ? " line-breaking" : "");
    return -1;
}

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

/* Writes the surface over a white background as 8-bit RGB. */
static int writePpm(const char *pPath, const KQFontRenderSurface *pSurface)
{
    FILE *pFile = fopen(pPath, "wb");
    uint32_t x, y;

    if (pFile == NULL)
        return -1;
    fprintf(pFile, "P6\n%u %u\n255\n", (unsigned)pSurface->width, (unsigned)pSurface->height);
    for (y = 0; y < pSurface->height; y++) {
        for (x = 0; x < pSurface->width; x++) {
            const uint8_t *pPixel = pSurface->buffer + ((size_t)y * pSurface->pitch + x) * 4;
            const unsigned alpha = pPixel[3];
            unsigned char rgb[3];
            int c;
            for (c = 0; c < 3; c++)
                rgb[c] = (unsigned char)((pPixel[2 - c] * alpha + 255 * (255 - alpha)) / 255);
            fwrite(rgb, 1, 3, pFile);
        }
    }
    return fclose(pFile) == 0 ? 0 : -1;
}

int main(int argc, char **argv)
{
    const char *pText = argc > 3 ? argv[3] : "Hello, kqfontrender!";
    KQFontRenderProfile profile;
    KQFontRenderHandle *pHandle = NULL;
    KQFontRenderFontInfo font;
    KQFontRenderStyle style;
    KQFontRenderGlyphChain *pChain = NULL;
    KQFontRenderSurface surface;
    KQFontRenderPoint start;
    unsigned char *pFontBytes;
    uint32_t fontSize = 0;
    int32_t slotId = -1, width, height, ascent, descent, baseline, edge;
    int result = 1;

    if (argc < 3) {
        fprintf(stderr, "usage: %s FONT.ttf OUTPUT.ppm [TEXT]\n", argv[0]);
        return 2;
    }
    if (checkBuildFeatures(argv[0]) != 0)
        return 2;
    pFontBytes = readFile(argv[1], &fontSize);
    if (pFontBytes == NULL) {
        fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        return 2;
    }

    KQFontRenderInitProfile(&profile);
    if (KQFontRenderOpen(&profile, &pHandle) != KQStatusOk)
        goto Exit;
    /* The library copies the file: our buffer can go at once. */
    if (KQFontRenderOpenFontSlot(pHandle, pFontBytes, fontSize, &slotId) != KQStatusOk)
        goto Exit;
    free(pFontBytes);
    pFontBytes = NULL;
    if (KQFontRenderGetFontInfo(pHandle, 0, &font) != KQStatusOk || font.familyName == NULL)
        goto Exit;

    memset(&style, 0, sizeof style);
    style.encoding = KQFontRenderEncodingUtf8;
    style.fontName = font.familyName;
    style.size = 40;
    style.fillColor = 0xFFFFD040;
    style.outlineEnable = 1;
    style.outlineWidth = 2;
    style.outlineColor = 0xFF202060;
    style.shadowEnable = 1;
    style.shadowOffset = 4;
    style.shadowColor = 0x80000000;
    style.kerning = 1;
    if (KQFontRenderCreateGlyphChain(pHandle, pText, (uint32_t)strlen(pText), &style, &width, &height, &pChain, NULL) !=
        KQStatusOk)
        goto Exit;

    /* Layout has set the face to the style's size: its metrics are that
     * size's, in 1/64 pixels, rounded outward here to whole pixels. */
    ascent = (int32_t)((font.face->size->metrics.ascender + 63) >> 6);
    descent = (int32_t)((-font.face->size->metrics.descender + 63) >> 6);

    /* The outline reaches outlineWidth pixels past the glyphs on every side
     * and the shadow shadowOffset (at most 10) further right and down. */
    edge = MARGIN + (int32_t)style.outlineWidth;
    memset(&surface, 0, sizeof surface);
    surface.width = (uint32_t)(width + 2 * edge) + style.shadowOffset;
    surface.height = (uint32_t)(ascent + descent + 2 * edge) + style.shadowOffset;
    surface.pitch = surface.width;
    surface.bitsPerPixel = 32;
    surface.format = KQFontRenderFormatArgb8888;
    surface.buffer = calloc((size_t)surface.pitch * surface.height, 4);
    if (surface.buffer == NULL)
        goto Exit;

    /* The start point is not the baseline: the chain puts the baseline
     * -baselineShift rows below it (5 for DejaVu Sans, at every size). */
    baseline = edge + ascent;
    start.x = edge;
    start.y = baseline + pChain->baselineShift;
    if (KQFontRenderDrawGlyphChain(pHandle, &surface, &start, pChain, NULL) == KQStatusOk &&
        writePpm(argv[2], &surface) == 0)
        result = 0;
    free(surface.buffer);

Exit:
    if (pChain != NULL)
        KQFontRenderDestroyGlyphChain(pHandle, pChain);
    if (pHandle != NULL) {
        if (slotId >= 0)
            KQFontRenderCloseFontSlot(pHandle, slotId);
        KQFontRenderClose(pHandle);
    }
    free(pFontBytes);
    if (result != 0)
        fprintf(stderr, "%s: rendering failed\n", argv[0]);
    return result;
}
