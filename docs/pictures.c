/* SPDX-License-Identifier: MIT */
/*
 * pictures: draws two pictures of the documentation through the public API,
 * the way a host draws.
 *
 * drawing-model: shows surfaces the way a display would: an opaque plane
 * shows the stored red, green and blue as they are; a display that
 * composites puts the surface over what lies below it (source-over).
 *
 * geometry: one line with the points and rectangles a host works with: the
 * start point, the baseline, the box the draw call reports, the pixels the
 * drawing can write, the pen's end and the font's ascent and descent.
 *
 * draw-targets: the same line drawn with KQFontRenderDrawGlyphChainTo into
 * a 16-bit RGB565 framebuffer and an XRGB8888 one that hold the picture,
 * into a transparent premultiplied layer that a display composites, and
 * into an A8 mask.
 *
 * Usage: pictures drawing-model|geometry|draw-targets FONT OUTPUT.png
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <png.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H

#include "kqfontrender.h"
#include "kqplatform_host.h"

enum { WIDTH = 640, LABEL_HEIGHT = 26, PANEL_HEIGHT = 92, ZOOM = 8, ZOOM_WIDTH = 38, ZOOM_HEIGHT = 12 };
/* Panel 3: two enlarged pieces one above the other, a gap between them. */
enum { ZOOM_HEIGHTS = 2 * ZOOM_HEIGHT * ZOOM + ZOOM };

/* The picture, 8-bit RGB. */
typedef struct Image {
    uint32_t width;
    uint32_t height;
    uint8_t *rgb;
} Image;

/* A transparent surface with pixel memory of its own. */
static int makeLayer(KQFontRenderSurface *pLayer, uint32_t width, uint32_t height, uint32_t format)
{
    const uint32_t bytesPerPixel = format == KQFontRenderFormatArgb8888 ? 4 : 1;
    memset(pLayer, 0, sizeof *pLayer);
    pLayer->width = width;
    pLayer->height = height;
    pLayer->pitch = width;
    pLayer->bitsPerPixel = bytesPerPixel * 8;
    pLayer->format = format;
    pLayer->buffer = calloc((size_t)width * height, bytesPerPixel);
    return pLayer->buffer != NULL ? 0 : -1;
}

/* The pixel (x, y) of a surface as straight 8-bit red, green, blue, alpha. */
static void readPixel(const KQFontRenderSurface *pSurface, uint32_t x, uint32_t y, uint8_t rgba[4])
{
    if (pSurface->format == KQFontRenderFormatArgb8888) {
        const uint8_t *pPixel = pSurface->buffer + ((size_t)y * pSurface->pitch + x) * 4;
        rgba[0] = pPixel[2];
        rgba[1] = pPixel[1];
        rgba[2] = pPixel[0];
        rgba[3] = pPixel[3];
    } else {
        const uint8_t pixel = pSurface->buffer[(size_t)y * pSurface->pitch + x];
        rgba[0] = (uint8_t)(((pixel >> 4) & 3) * 85);
        rgba[1] = (uint8_t)(((pixel >> 2) & 3) * 85);
        rgba[2] = (uint8_t)((pixel & 3) * 85);
        rgba[3] = (uint8_t)((pixel >> 6) * 85);
    }
}

/* What lies below the text: a gradient from blue to green with a light band,
 * so that transparency shows. */
static void backgroundAt(uint32_t x, uint32_t y, uint8_t rgb[3])
{
    const uint32_t band = (x + 2 * y) % 160 < 24 ? 60 : 0;
    rgb[0] = (uint8_t)(30 + band);
    rgb[1] = (uint8_t)(60 + x * 120 / WIDTH + band);
    rgb[2] = (uint8_t)(150 - x * 80 / WIDTH + band);
}

/* An opaque plane: the stored red, green and blue, the alpha not looked at. */
static void showStored(Image *pImage, uint32_t top, const KQFontRenderSurface *pSurface)
{
    for (uint32_t y = 0; y < pSurface->height; y++) {
        for (uint32_t x = 0; x < pSurface->width; x++) {
            uint8_t rgba[4];
            readPixel(pSurface, x, y, rgba);
            memcpy(&pImage->rgb[((size_t)(top + y) * pImage->width + x) * 3], rgba, 3);
        }
    }
}

/* A compositing display: the surface over the background, source-over. */
static void showComposited(Image *pImage, uint32_t top, const KQFontRenderSurface *pSurface)
{
    for (uint32_t y = 0; y < pSurface->height; y++) {
        for (uint32_t x = 0; x < pSurface->width; x++) {
            uint8_t rgba[4];
            uint8_t *pOut = &pImage->rgb[((size_t)(top + y) * pImage->width + x) * 3];
            readPixel(pSurface, x, y, rgba);
            for (int c = 0; c < 3; c++)
                pOut[c] = (uint8_t)((rgba[c] * rgba[3] + pOut[c] * (255 - rgba[3]) + 127) / 255);
        }
    }
}

static void fillImage(Image *pImage, uint32_t top, uint32_t height, const uint8_t rgb[3], int withBackground)
{
    for (uint32_t y = top; y < top + height; y++) {
        for (uint32_t x = 0; x < pImage->width; x++) {
            uint8_t *pOut = &pImage->rgb[((size_t)y * pImage->width + x) * 3];
            if (withBackground)
                backgroundAt(x, y - top, pOut);
            else
                memcpy(pOut, rgb, 3);
        }
    }
}

/* Lays out and draws one line with its baseline at row baseline. */
static int drawLine(KQFontRenderHandle *pHandle, KQFontRenderStyle *pStyle, const char *pText,
                    const KQFontRenderSurface *pSurface, int32_t x, int32_t baseline)
{
    KQFontRenderGlyphChain *pChain = NULL;
    int32_t width, height;
    if (KQFontRenderCreateGlyphChain(pHandle, pText, (uint32_t)strlen(pText), pStyle, &width, &height, &pChain, NULL) !=
        KQStatusOk)
        return -1;
    const KQFontRenderPoint start = {x, baseline + pChain->baselineShift};
    const KQStatus status = KQFontRenderDrawGlyphChain(pHandle, pSurface, &start, pChain, NULL);
    KQFontRenderDestroyGlyphChain(pHandle, pChain);
    return status == KQStatusOk ? 0 : -1;
}

/* A style of the font at size pixels in fillColor: fill alone, kerned. */
static void fillStyle(KQFontRenderStyle *pStyle, const char *pFontName, uint32_t size, uint32_t fillColor)
{
    memset(pStyle, 0, sizeof *pStyle);
    pStyle->encoding = KQFontRenderEncodingUtf8;
    pStyle->fontName = pFontName;
    pStyle->size = size;
    pStyle->fillColor = fillColor;
    pStyle->kerning = 1;
}

/* A caption on a dark strip, drawn into a transparent layer and composited. */
static int caption(KQFontRenderHandle *pHandle, const char *pFontName, Image *pImage, uint32_t top, const char *pText)
{
    static const uint8_t strip[3] = {32, 32, 36};
    KQFontRenderStyle style;
    KQFontRenderSurface layer;
    int result;

    fillImage(pImage, top, LABEL_HEIGHT, strip, 0);
    if (makeLayer(&layer, WIDTH, LABEL_HEIGHT, KQFontRenderFormatArgb8888) != 0)
        return -1;
    fillStyle(&style, pFontName, 15, 0xFFF0F0F0);
    result = drawLine(pHandle, &style, pText, &layer, 10, 18);
    if (result == 0)
        showComposited(pImage, top, &layer);
    free(layer.buffer);
    return result;
}

/* The sample line: fill, a 2-pixel outline and a half-transparent shadow;
 * with plain set, the fill alone. */
static void sampleStyle(KQFontRenderStyle *pStyle, const char *pFontName, int plain)
{
    fillStyle(pStyle, pFontName, 60, 0xFFFFD040);
    pStyle->outlineEnable = !plain;
    pStyle->outlineWidth = 2;
    pStyle->outlineColor = 0xFF202060;
    pStyle->shadowEnable = !plain;
    pStyle->shadowOffset = 5;
    pStyle->shadowColor = 0x80000000;
}

/* Where the lines go in a panel, and the two pieces that panel 3 enlarges:
 * the bottom of the outlined O with its shadow, and the lower left of the plain o. */
enum { SAMPLE_X = 24, PLAIN_X = 470, BASELINE = 70 };
static const uint32_t kZoomPieces[2][2] = {{34, 57}, {472, 58}};

/* Panel 1 draws onto the background itself (opaque pixels in the surface);
 * panels 2 and 4 draw into a transparent layer that a display composites. */
static int samplePanel(KQFontRenderHandle *pHandle, const char *pFontName, Image *pImage, uint32_t top, uint32_t format,
                       int ontoBackground)
{
    KQFontRenderStyle style;
    KQFontRenderSurface layer;
    int result;

    fillImage(pImage, top, PANEL_HEIGHT, NULL, 1);
    if (makeLayer(&layer, WIDTH, PANEL_HEIGHT, format) != 0)
        return -1;
    if (ontoBackground) {
        for (uint32_t y = 0; y < PANEL_HEIGHT; y++) {
            for (uint32_t x = 0; x < WIDTH; x++) {
                uint8_t rgb[3];
                backgroundAt(x, y, rgb);
                const KQFontRenderBox pixel = {(int32_t)x, (int32_t)y, 1, 1};
                const uint32_t color = 0xFF000000u | (uint32_t)rgb[0] << 16 | (uint32_t)rgb[1] << 8 | rgb[2];
                KQFontRenderDrawBox(pHandle, &layer, &pixel, color);
            }
        }
    }
    sampleStyle(&style, pFontName, 0);
    result = drawLine(pHandle, &style, "Overlay 2:2", &layer, SAMPLE_X, BASELINE);
    sampleStyle(&style, pFontName, 1);
    if (result == 0)
        result = drawLine(pHandle, &style, "oo", &layer, PLAIN_X, BASELINE);
    if (result == 0) {
        if (ontoBackground)
            showStored(pImage, top, &layer);
        else
            showComposited(pImage, top, &layer);
    }
    free(layer.buffer);
    return result;
}

/* Enlarges a ZOOM_WIDTH x ZOOM_HEIGHT piece of the panel at panelTop,
 * starting at (fromX, fromY) in it, to (left, top). */
static void enlarge(Image *pImage, uint32_t panelTop, const uint32_t from[2], uint32_t left, uint32_t top)
{
    for (uint32_t y = 0; y < ZOOM_HEIGHT * ZOOM; y++) {
        for (uint32_t x = 0; x < ZOOM_WIDTH * ZOOM; x++) {
            const size_t fromPixel = (size_t)(panelTop + from[1] + y / ZOOM) * pImage->width + from[0] + x / ZOOM;
            memcpy(&pImage->rgb[((size_t)(top + y) * pImage->width + left + x) * 3], &pImage->rgb[fromPixel * 3], 3);
        }
    }
}

static int writePng(const char *pPath, const Image *pImage)
{
    png_image png;
    memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = pImage->width;
    png.height = pImage->height;
    png.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&png, pPath, 0, pImage->rgb, 0, NULL) ? 0 : -1;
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

/* The rectangle of surface pixels that drawing pChain at *pStart can write:
 * the union of its glyph images, the stroke images also moved by the shadow
 * shift.  The box that the draw call reports is not this rectangle. */
static KQFontRenderBox dirtyRectangle(const KQFontRenderGlyphChain *pChain, const KQFontRenderPoint *pStart)
{
    const KQFontRenderStyle *pStyle = &pChain->style;
    int32_t shadow = 0, left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
    KQFontRenderBox box = {pStart->x, pStart->y, 0, 0};

    if (pStyle->shadowEnable && pStyle->shadowOffset != 0 && (pStyle->shadowColor >> 24) != 0)
        shadow = pStyle->shadowOffset < 10 ? (int32_t)pStyle->shadowOffset : 10;
    for (uint32_t i = 0; i < pChain->glyphCount; i++) {
        for (int stroke = 0; stroke < 2; stroke++) {
            const FT_BitmapGlyph image = (FT_BitmapGlyph)(stroke ? pChain->strokeGlyphs[i] : pChain->fillGlyphs[i]);
            if (image == NULL || (stroke && !pChain->strokeEnabled) || image->bitmap.width == 0 ||
                image->bitmap.rows == 0)
                continue;
            const int32_t x = pStart->x + pChain->positions[i].x + image->left;
            const int32_t y = pStart->y + pChain->positions[i].y - image->top;
            const int32_t grow = stroke ? shadow : 0;
            if (x < left)
                left = x;
            if (y < top)
                top = y;
            if (x + (int32_t)image->bitmap.width + grow > right)
                right = x + (int32_t)image->bitmap.width + grow;
            if (y + (int32_t)image->bitmap.rows + grow > bottom)
                bottom = y + (int32_t)image->bitmap.rows + grow;
        }
    }
    if (right > left) {
        box.x = left;
        box.y = top;
        box.width = (uint32_t)(right - left);
        box.height = (uint32_t)(bottom - top);
    }
    return box;
}

/* Where the pen stands after the line, from the start point: the last glyph's
 * position plus its advance (16.16 in a glyph image). */
static int32_t penEnd(const KQFontRenderGlyphChain *pChain)
{
    if (pChain->glyphCount == 0)
        return 0;
    const uint32_t last = pChain->glyphCount - 1;
    return pChain->positions[last].x + (int32_t)(pChain->fillGlyphs[last]->advance.x >> 16);
}

enum { GEOMETRY_HEIGHT = 200, START_X = 40, START_Y = 100, LINES_RIGHT = 330, LEGEND_X = 344 };

static const uint8_t kRed[3] = {220, 30, 30}, kGreen[3] = {20, 150, 40}, kMagenta[3] = {220, 0, 220},
                     kBlue[3] = {30, 90, 230}, kOrange[3] = {240, 130, 0}, kGrey[3] = {130, 130, 130};

static void plot(Image *pImage, int32_t x, int32_t y, const uint8_t rgb[3])
{
    if (x >= 0 && y >= 0 && (uint32_t)x < pImage->width && (uint32_t)y < pImage->height)
        memcpy(&pImage->rgb[((size_t)y * pImage->width + (uint32_t)x) * 3], rgb, 3);
}

/* A horizontal (y0 == y1) or vertical (x0 == x1) line; dashed: 4 on, 3 off. */
static void line(Image *pImage, int32_t x0, int32_t y0, int32_t x1, int32_t y1, const uint8_t rgb[3], int dashed)
{
    const int32_t length = y0 == y1 ? x1 - x0 : y1 - y0;
    for (int32_t step = 0; step <= length; step++) {
        if (!dashed || step % 7 < 4)
            plot(pImage, y0 == y1 ? x0 + step : x0, y0 == y1 ? y0 : y0 + step, rgb);
    }
}

/* The outline of a box, on its outermost pixels. */
static void frame(Image *pImage, const KQFontRenderBox *pBox, const uint8_t rgb[3], int dashed)
{
    const int32_t right = pBox->x + (int32_t)pBox->width - 1, bottom = pBox->y + (int32_t)pBox->height - 1;
    line(pImage, pBox->x, pBox->y, right, pBox->y, rgb, dashed);
    line(pImage, pBox->x, bottom, right, bottom, rgb, dashed);
    line(pImage, pBox->x, pBox->y, pBox->x, bottom, rgb, dashed);
    line(pImage, right, pBox->y, right, bottom, rgb, dashed);
}

/* One legend entry: a sample of the mark and its text, in the mark's colour. */
static int legend(KQFontRenderHandle *pHandle, const char *pFontName, Image *pImage, uint32_t entry,
                  const uint8_t rgb[3], const char *pText)
{
    KQFontRenderStyle style;
    KQFontRenderSurface layer;
    const int32_t baseline = 36 + (int32_t)entry * 26;
    int result;

    if (makeLayer(&layer, WIDTH, GEOMETRY_HEIGHT, KQFontRenderFormatArgb8888) != 0)
        return -1;
    fillStyle(&style, pFontName, 14, 0xFF000000u | (uint32_t)rgb[0] << 16 | (uint32_t)rgb[1] << 8 | rgb[2]);
    result = drawLine(pHandle, &style, pText, &layer, LEGEND_X + 24, baseline);
    if (result == 0)
        showComposited(pImage, 0, &layer);
    free(layer.buffer);
    line(pImage, LEGEND_X, baseline - 5, LEGEND_X + 16, baseline - 5, rgb, 0);
    return result;
}

static const char kGeometryText[] = "Hxg \xC3\x81j\xC3\xA1";

static int geometryPicture(KQFontRenderHandle *pHandle, const KQFontRenderFontInfo *pFont, Image *pImage)
{
    static const uint8_t white[3] = {255, 255, 255};
    KQFontRenderStyle style;
    KQFontRenderSurface layer;
    KQFontRenderGlyphChain *pChain = NULL;
    int32_t width, height;
    char text[4][80];
    int result = -1;

    fillStyle(&style, pFont->familyName, 64, 0xFF404040);
    style.outlineEnable = 1;
    style.outlineWidth = 3;
    style.outlineColor = 0xFFFFC860;
    style.shadowEnable = 1;
    style.shadowOffset = 6;
    style.shadowColor = 0x60000000;
    fillImage(pImage, 0, GEOMETRY_HEIGHT, white, 0);
    if (makeLayer(&layer, WIDTH, GEOMETRY_HEIGHT, KQFontRenderFormatArgb8888) != 0)
        return -1;
    if (KQFontRenderCreateGlyphChain(pHandle, kGeometryText, (uint32_t)strlen(kGeometryText), &style, &width, &height,
                                     &pChain, NULL) != KQStatusOk)
        goto Exit;

    const KQFontRenderPoint start = {START_X, START_Y};
    KQFontRenderBox reported;
    if (KQFontRenderDrawGlyphChain(pHandle, &layer, &start, pChain, &reported) != KQStatusOk)
        goto Exit;
    showComposited(pImage, 0, &layer);

    /* The font's ascent and descent at the style's size (the font is entry 0). */
    KQFontRenderFontMetrics metrics;
    memset(&metrics, 0, sizeof metrics);
    metrics.structSize = sizeof metrics;
    if (KQFontRenderGetFontMetrics(pHandle, 0, style.size, &metrics) != KQStatusOk)
        goto Exit;
    const int32_t ascent = metrics.ascent;
    const int32_t descent = metrics.descent;
    const int32_t baseline = START_Y + metrics.baselineFromStart;
    const int32_t pen = START_X + penEnd(pChain);
    const KQFontRenderBox dirty = dirtyRectangle(pChain, &start);

    line(pImage, 8, baseline - ascent, LINES_RIGHT, baseline - ascent, kGrey, 1);
    line(pImage, 8, baseline + descent, LINES_RIGHT, baseline + descent, kGrey, 1);
    line(pImage, 8, baseline, LINES_RIGHT, baseline, kGreen, 0);
    frame(pImage, &dirty, kBlue, 1);
    frame(pImage, &reported, kMagenta, 0);
    line(pImage, pen, baseline - 12, pen, baseline + 12, kOrange, 0);
    line(pImage, START_X - 6, START_Y, START_X + 6, START_Y, kRed, 0);
    line(pImage, START_X, START_Y - 6, START_X, START_Y + 6, kRed, 0);

    snprintf(text[0], sizeof text[0], "start point (%d, %d)", (int)START_X, (int)START_Y);
    snprintf(text[1], sizeof text[1], "baseline: row %d = y - baselineShift", (int)baseline);
    snprintf(text[2], sizeof text[2], "box reported: start, %d x %d", (int)width, (int)height);
    snprintf(text[3], sizeof text[3], "pen end: x %d, right-align by it", (int)pen);
    if (legend(pHandle, pFont->familyName, pImage, 0, kRed, text[0]) == 0 &&
        legend(pHandle, pFont->familyName, pImage, 1, kGreen, text[1]) == 0 &&
        legend(pHandle, pFont->familyName, pImage, 2, kMagenta, text[2]) == 0 &&
        legend(pHandle, pFont->familyName, pImage, 3, kBlue, "pixels the drawing can write") == 0 &&
        legend(pHandle, pFont->familyName, pImage, 4, kOrange, text[3]) == 0 &&
        legend(pHandle, pFont->familyName, pImage, 5, kGrey, "ascent and descent at 64 px") == 0)
        result = 0;

Exit:
    if (pChain != NULL)
        KQFontRenderDestroyGlyphChain(pHandle, pChain);
    free(layer.buffer);
    return result;
}

static int drawingModelPicture(KQFontRenderHandle *pHandle, const char *pName, Image *pImage)
{
    static const uint8_t gap[3] = {32, 32, 36};
    const uint32_t panel1Top = LABEL_HEIGHT;
    const uint32_t panel2Top = panel1Top + PANEL_HEIGHT + LABEL_HEIGHT;
    const uint32_t zoomTop = panel2Top + PANEL_HEIGHT + LABEL_HEIGHT;
    const uint32_t lastTop = zoomTop + ZOOM_HEIGHTS + LABEL_HEIGHT;

    if (caption(pHandle, pName, pImage, 0, "1  Drawn onto an opaque background: every pixel replaced") != 0 ||
        samplePanel(pHandle, pName, pImage, panel1Top, KQFontRenderFormatArgb8888, 1) != 0 ||
        caption(pHandle, pName, pImage, panel2Top - LABEL_HEIGHT,
                "2  Drawn into a transparent layer, the display composites it over the background") != 0 ||
        samplePanel(pHandle, pName, pImage, panel2Top, KQFontRenderFormatArgb8888, 0) != 0 ||
        caption(pHandle, pName, pImage, zoomTop - LABEL_HEIGHT,
                "3  Enlarged 8 times, 1 left and 2 right: outline and shadow, then the fill alone") != 0)
        return -1;
    fillImage(pImage, zoomTop, ZOOM_HEIGHTS, gap, 0);
    for (uint32_t piece = 0; piece < 2; piece++) {
        const uint32_t top = zoomTop + piece * (ZOOM_HEIGHT + 1) * ZOOM;
        enlarge(pImage, panel1Top, kZoomPieces[piece], 0, top);
        enlarge(pImage, panel2Top, kZoomPieces[piece], WIDTH - ZOOM_WIDTH * ZOOM, top);
    }
    if (caption(pHandle, pName, pImage, lastTop - LABEL_HEIGHT,
                "4  The layer of 2 in the one-byte 2:2:2:2 format, composited") != 0 ||
        samplePanel(pHandle, pName, pImage, lastTop, KQFontRenderFormatArgb2222, 0) != 0)
        return -1;
    return 0;
}

/* The sample line drawn onto a target of format and blend, laid out like
 * samplePanel's lines. */
static int drawSampleTo(KQFontRenderHandle *pHandle, const char *pFontName, const KQFontRenderDrawTarget *pTarget)
{
    static const char *const kTexts[2] = {"Över 565", "oo"};
    static const int32_t kLefts[2] = {SAMPLE_X, PLAIN_X};
    for (int plain = 0; plain < 2; plain++) {
        KQFontRenderStyle style;
        KQFontRenderGlyphChain *pChain = NULL;
        int32_t width, height;
        sampleStyle(&style, pFontName, plain);
        if (KQFontRenderCreateGlyphChain(pHandle, kTexts[plain], (uint32_t)strlen(kTexts[plain]), &style, &width,
                                         &height, &pChain, NULL) != KQStatusOk)
            return -1;
        const KQFontRenderPoint start = {kLefts[plain], BASELINE + pChain->baselineShift};
        const KQStatus status = KQFontRenderDrawGlyphChainTo(pHandle, pTarget, pChain, &start, NULL);
        KQFontRenderDestroyGlyphChain(pHandle, pChain);
        if (status != KQStatusOk)
            return -1;
    }
    return 0;
}

/* A panel drawn into a buffer of a draw target's format and shown as a
 * display shows it: a framebuffer's pixels as they are, a premultiplied
 * layer over the background, a mask as grey. */
static int targetPanel(KQFontRenderHandle *pHandle, const char *pFontName, Image *pImage, uint32_t top,
                       uint32_t pixelFormat, uint32_t blend)
{
    const uint32_t bytesPerPixel = pixelFormat == KQFontRenderPixelRgb565 ? 2
                                   : pixelFormat == KQFontRenderPixelA8   ? 1
                                                                          : 4;
    uint8_t *pBuffer = calloc((size_t)WIDTH * PANEL_HEIGHT, bytesPerPixel);
    if (pBuffer == NULL)
        return -1;
    fillImage(pImage, top, PANEL_HEIGHT, NULL, 1);
    /* The framebuffers hold the picture below the text. */
    for (uint32_t y = 0; y < PANEL_HEIGHT; y++) {
        for (uint32_t x = 0; x < WIDTH; x++) {
            const uint8_t *pRgb = &pImage->rgb[((size_t)(top + y) * WIDTH + x) * 3];
            uint8_t *pPixel = pBuffer + ((size_t)y * WIDTH + x) * bytesPerPixel;
            if (pixelFormat == KQFontRenderPixelRgb565) {
                const uint16_t pixel = (uint16_t)((pRgb[0] >> 3) << 11 | (pRgb[1] >> 2) << 5 | pRgb[2] >> 3);
                pPixel[0] = (uint8_t)pixel;
                pPixel[1] = (uint8_t)(pixel >> 8);
            } else if (pixelFormat == KQFontRenderPixelXrgb8888) {
                pPixel[0] = pRgb[2];
                pPixel[1] = pRgb[1];
                pPixel[2] = pRgb[0];
            }
        }
    }
    const KQFontRenderDrawTarget target = {sizeof target,         pBuffer,     WIDTH, PANEL_HEIGHT,
                                           WIDTH * bytesPerPixel, pixelFormat, blend};
    const int result = drawSampleTo(pHandle, pFontName, &target);
    for (uint32_t y = 0; result == 0 && y < PANEL_HEIGHT; y++) {
        for (uint32_t x = 0; x < WIDTH; x++) {
            uint8_t *pOut = &pImage->rgb[((size_t)(top + y) * WIDTH + x) * 3];
            const uint8_t *pPixel = pBuffer + ((size_t)y * WIDTH + x) * bytesPerPixel;
            if (pixelFormat == KQFontRenderPixelRgb565) {
                const uint32_t pixel = (uint32_t)pPixel[0] | (uint32_t)pPixel[1] << 8;
                pOut[0] = (uint8_t)((pixel >> 11) * 255 / 31);
                pOut[1] = (uint8_t)(((pixel >> 5) & 63) * 255 / 63);
                pOut[2] = (uint8_t)((pixel & 31) * 255 / 31);
            } else if (pixelFormat == KQFontRenderPixelXrgb8888) {
                pOut[0] = pPixel[2];
                pOut[1] = pPixel[1];
                pOut[2] = pPixel[0];
            } else if (pixelFormat == KQFontRenderPixelA8) {
                memset(pOut, pPixel[0], 3);
            } else {
                /* A premultiplied plane: colour + below * (1 - alpha). */
                for (int c = 0; c < 3; c++)
                    pOut[c] = (uint8_t)(pPixel[2 - c] + (pOut[c] * (255 - pPixel[3]) + 127) / 255);
            }
        }
    }
    free(pBuffer);
    return result;
}

static int drawTargetsPicture(KQFontRenderHandle *pHandle, const char *pName, Image *pImage)
{
    static const struct {
        const char *pCaption;
        uint32_t pixelFormat;
        uint32_t blend;
    } kPanels[4] = {
        {"1  RGB565 framebuffer holding the picture, source-over", KQFontRenderPixelRgb565, KQFontRenderBlendOver},
        {"2  XRGB8888 framebuffer holding the picture, source-over", KQFontRenderPixelXrgb8888, KQFontRenderBlendOver},
        {"3  Transparent premultiplied ARGB layer, source-over; the display composites it",
         KQFontRenderPixelArgb8888Premultiplied, KQFontRenderBlendOver},
        {"4  A8 coverage mask, store: the alpha the 32-bit format stores", KQFontRenderPixelA8, KQFontRenderBlendStore},
    };
    for (uint32_t panel = 0; panel < 4; panel++) {
        const uint32_t top = panel * (LABEL_HEIGHT + PANEL_HEIGHT);
        if (caption(pHandle, pName, pImage, top, kPanels[panel].pCaption) != 0 ||
            targetPanel(pHandle, pName, pImage, top + LABEL_HEIGHT, kPanels[panel].pixelFormat, kPanels[panel].blend) !=
                0)
            return -1;
    }
    return 0;
}

int main(int argc, char **argv)
{
    KQFontRenderProfile profile;
    KQFontRenderHandle *pHandle = NULL;
    KQFontRenderFontInfo font;
    int32_t slotId = -1;
    Image image = {WIDTH, 0, NULL};
    unsigned char *pFontBytes = NULL;
    uint32_t fontSize = 0;
    int geometry, targets, result = 1;

    if (argc != 4 || (strcmp(argv[1], "drawing-model") != 0 && strcmp(argv[1], "geometry") != 0 &&
                      strcmp(argv[1], "draw-targets") != 0)) {
        fprintf(stderr, "usage: %s drawing-model|geometry|draw-targets FONT OUTPUT.png\n", argv[0]);
        return 2;
    }
    geometry = strcmp(argv[1], "geometry") == 0;
    targets = strcmp(argv[1], "draw-targets") == 0;
    image.height = geometry  ? GEOMETRY_HEIGHT
                   : targets ? 4 * (LABEL_HEIGHT + PANEL_HEIGHT)
                             : 3 * (LABEL_HEIGHT + PANEL_HEIGHT) + LABEL_HEIGHT + ZOOM_HEIGHTS;
    pFontBytes = readFile(argv[2], &fontSize);
    image.rgb = calloc((size_t)image.width * image.height, 3);
    if (pFontBytes == NULL || image.rgb == NULL)
        goto Exit;
    KQFontRenderInitProfile(&profile);
    if (KQFontRenderOpen(&profile, &pHandle) != KQStatusOk ||
        KQFontRenderOpenFontSlot(pHandle, pFontBytes, fontSize, &slotId) != KQStatusOk ||
        KQFontRenderGetFontInfo(pHandle, 0, &font) != KQStatusOk)
        goto Exit;
    if ((geometry  ? geometryPicture(pHandle, &font, &image)
         : targets ? drawTargetsPicture(pHandle, font.familyName, &image)
                   : drawingModelPicture(pHandle, font.familyName, &image)) == 0)
        result = writePng(argv[3], &image);

Exit:
    if (pHandle != NULL) {
        if (slotId >= 0)
            KQFontRenderCloseFontSlot(pHandle, slotId);
        KQFontRenderClose(pHandle);
    }
    free(pFontBytes);
    free(image.rgb);
    if (result != 0)
        fprintf(stderr, "%s: drawing failed\n", argv[0]);
    return result;
}
