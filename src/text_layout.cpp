// SPDX-License-Identifier: MIT
/* Text layout: character decoding, glyph chain layout and the chain operations. */
#include "internal.h"
#if KQ_WITH_SHAPING
#include "shaping.h"
#endif

#include FT_BITMAP_H
#include FT_GLYPH_H
#include FT_OUTLINE_H
#include FT_STROKER_H

namespace kqfr {

namespace {

constexpr int32_t INK_BOX_START = 32000;
constexpr uint32_t PERCENT_DONE = 100;
constexpr uint32_t FULL_COVERAGE = 255;

/* The line's ink box in whole pixels, y upward. */
struct InkBox {
    int32_t xMin;
    int32_t yMin;
    int32_t xMax;
    int32_t yMax;
};

constexpr InkBox EMPTY_INK_BOX = {INK_BOX_START, INK_BOX_START, -INK_BOX_START, -INK_BOX_START};

/* The longest prefix found so far that is at most maxWidth wide, with the
 * state the line had at its end, to cut the line back to. */
struct LineFit {
    int32_t maxWidth; /* > 0: prefixes are measured */
    uint32_t bytes;
    int32_t width;
    uint32_t glyphCount;
    int32_t penX;
    InkBox inkBox;
};

/* Working state of one layout call; nothing of it outlives the call. */
struct Line {
    FT_Face face;
    FT_Stroker stroker;  /* null when no stroke images are wanted */
    uint64_t strokeLook; /* the stroke images' look in the cache */
    KQGlyphCache *pCache;
    FT_Library library;
    KQFontRenderStyle *pStyle;      /* the caller's record, read throughout */
    KQFontRenderGlyphChain *pChain; /* null when the line is only measured */
    uint32_t readPosition;
    int32_t penX;
    FT_UInt previousIndex; /* 0 while no glyph is placed */
    uint32_t glyphCount;
    InkBox inkBox;
    bool endedShort; /* a character without (usable) glyph ended the line */
    bool cutAtMaxWidth;
    LineFit fit;
};

enum class CharacterRead { Decoded, Undecodable, WrongEncoding };

/* Coordinates are 32-bit and wrap around at 2^32: a line kerned or advanced
 * past 2^31 pixels comes back at -2^31.  The sums are taken unsigned, where
 * wrapping is defined, and read back as the signed coordinate. */
int32_t wrapAdd(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

int32_t wrapSubtract(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

/* What the next step along the string gives the line loop. */
enum class Step { Glyph, Skip, NoGlyph, WrongEncoding };

/* The glyph of the next character and the bytes it takes. */
struct NextGlyph {
    uint32_t code;
    FT_UInt glyphIndex;
    uint32_t bytes;
};

bool wantsStroking(const KQFontRenderStyle *pStyle)
{
    return (pStyle->outlineEnable && pStyle->outlineWidth != 0) || (pStyle->shadowEnable && pStyle->shadowOffset != 0);
}

/* Reports the share of the string read so far; true when the callback asks
 * layout to stop. */
bool progressAborted(const KQFontRenderStyle *pStyle, uint32_t readPosition, uint32_t length)
{
    if (pStyle->progressCallback == nullptr)
        return false;

    uint8_t abort = 0;
    pStyle->progressCallback(pStyle->callbackContext, progressPercent(readPosition, length), &abort);
    return abort != 0;
}

/* Reads the character at the read position.  *pBytes receives how far the
 * read position moves on: one byte, or the size that a UTF-8 first byte
 * announces, cut at the end of the string so that a sequence the string cuts
 * off never moves the read position past its length. */
CharacterRead readCharacter(const Line *pLine, const uint8_t *pChars, uint32_t length, uint32_t *pCode,
                            uint32_t *pBytes)
{
    const uint8_t firstByte = pChars[pLine->readPosition];

    if (pLine->pStyle->encoding == KQFontRenderEncodingSingleByte) {
        *pCode = firstByte;
        *pBytes = 1;
        return CharacterRead::Decoded;
    }
    if (pLine->pStyle->encoding != KQFontRenderEncodingUtf8) {
        KQ_LOG("Wrong encoding type\n");
        return CharacterRead::WrongEncoding;
    }

    if (!readUTF8Sequence(pChars, length, pLine->readPosition, pCode, pBytes)) {
        KQ_LOG("Couldn't convert '%c' (0x%x), UTF8Size %lu\n", (int)firstByte, (unsigned)firstByte,
               (unsigned long)getUTF8Size(firstByte));
        return CharacterRead::Undecodable;
    }
    return CharacterRead::Decoded;
}

/* Reads the next character and finds its glyph: Skip for an undecodable
 * sequence, NoGlyph (logged) for a character the face has no glyph for. */
Step nextGlyph(const Line *pLine, const uint8_t *pChars, uint32_t length, NextGlyph *pNext)
{
    const CharacterRead read = readCharacter(pLine, pChars, length, &pNext->code, &pNext->bytes);
    if (read == CharacterRead::WrongEncoding)
        return Step::WrongEncoding;
    if (read == CharacterRead::Undecodable)
        return Step::Skip;

    pNext->glyphIndex = cacheOn(pLine->pCache)
                            ? charIndexOf(pLine->pCache, pLine->face, pLine->pStyle->size, pNext->code)
                            : FT_Get_Char_Index(pLine->face, pNext->code);
    if (pNext->glyphIndex == 0) {
        KQ_LOG("Glyph for char 0x%lx cannot be found in this font\n", (unsigned long)pNext->code);
        return Step::NoGlyph;
    }
    return Step::Glyph;
}

int32_t kerningBefore(const Line *pLine, FT_UInt glyphIndex)
{
    if (!pLine->pStyle->kerning || pLine->previousIndex == 0)
        return 0;

    if (cacheOn(pLine->pCache))
        return static_cast<int32_t>(
            kerningOf(pLine->pCache, pLine->face, pLine->pStyle->size, pLine->previousIndex, glyphIndex) >> 6);
    FT_Vector delta = {0, 0};
    (void)FT_Get_Kerning(pLine->face, pLine->previousIndex, glyphIndex, FT_KERNING_DEFAULT, &delta);
    return static_cast<int32_t>(delta.x >> 6);
}

/* Bits per pixel of the pixel modes that hold coverage; 0 for the others:
 * colour, sub-pixel and none, which are refused. */
uint32_t coverageBitsOf(unsigned char pixelMode)
{
    switch (pixelMode) {
    case FT_PIXEL_MODE_MONO: return 1;
    case FT_PIXEL_MODE_GRAY2: return 2;
    case FT_PIXEL_MODE_GRAY4: return 4;
    case FT_PIXEL_MODE_GRAY: return 8;
    default: return 0;
    }
}

/* Whether the bitmap holds coverage in rows of at least the bytes their
 * pixels take.  A bitmap font's driver hands out what the file says: a glyph
 * with a size but without pixel data comes with no buffer and a pitch of 0. */
bool readableAsCoverage(const FT_Bitmap *pBitmap)
{
    const uint32_t bits = coverageBitsOf(pBitmap->pixel_mode);
    if (bits == 0)
        return false;
    if (pBitmap->rows == 0 || pBitmap->width == 0)
        return true;
    const uint64_t rowBytes = (uint64_t{pBitmap->width} * bits + 7) / 8;
    const int64_t pitch = pBitmap->pitch;
    return pBitmap->buffer != nullptr && static_cast<uint64_t>(pitch < 0 ? -pitch : pitch) >= rowBytes;
}

/* Spreads the levels of a converted bitmap, 0 to num_grays - 1, over 0 to
 * 255, so that a set bit of a 1-bit bitmap is full coverage. */
void spreadLevels(FT_Bitmap *pBitmap)
{
    const uint32_t topLevel = pBitmap->num_grays - 1u;
    if (topLevel == FULL_COVERAGE)
        return;
    const size_t count = static_cast<size_t>(pBitmap->rows) * pBitmap->width;
    for (size_t i = 0; i < count; i++)
        pBitmap->buffer[i] = static_cast<uint8_t>(pBitmap->buffer[i] * FULL_COVERAGE / topLevel);
    pBitmap->num_grays = FULL_COVERAGE + 1;
}

/* Whether drawing reads the bitmap as it is: what FreeType renders from an
 * outline, the one test the images of scalable fonts take. */
bool isCoverage(const FT_Bitmap *pBitmap)
{
    return pBitmap->pixel_mode == FT_PIXEL_MODE_GRAY && pBitmap->pitch == static_cast<int>(pBitmap->width);
}

/* Replaces a copy of the glyph by its coverage image.  On failure the copy
 * is still the caller's to release. */
FT_Error renderCoverage(FT_Glyph *pGlyph)
{
    const FT_Error error = FT_Glyph_To_Bitmap(pGlyph, FT_RENDER_MODE_NORMAL, nullptr, 1);
    if (error != FT_Err_Ok)
        return error;
    if (isCoverage(&reinterpret_cast<FT_BitmapGlyph>(*pGlyph)->bitmap))
        return FT_Err_Ok;
    return storeAsCoverage(*pGlyph);
}

/* The glyph from the cache: the chain's images copied from the cache's, or
 * for a line only measured its metrics alone; false when the cache cannot
 * give them. */
bool takeFromCache(const Line *pLine, const GlyphKey *pKey, uint32_t entry, GlyphMetrics *pMetrics)
{
    KQFontRenderGlyphChain *pChain = pLine->pChain;
    if (pChain == nullptr)
        return cachedMetrics(pLine->pCache, pKey, pMetrics);
    CachedImages images;
    if (!takeCachedImages(pLine->pCache, pLine->library, pKey, pChain->strokeEnabled ? pLine->strokeLook : 0, &images))
        return false;
    pChain->fillGlyphs[entry] = images.fill;
    pChain->strokeGlyphs[entry] = images.stroke;
    *pMetrics = images.metrics;
    return true;
}

/* Takes the glyph's advance, as layout needs it besides the box measured on
 * the loaded outline, and releases the outline. */
void takeAdvance(const Line *pLine, FT_Glyph outline, GlyphMetrics *pMetrics)
{
    pMetrics->advanceX = pLine->face->glyph->advance.x;
    FT_Done_Glyph(outline);
}

/* Whole pixels of a 26.6 value, rounded down and up, without overflow at
 * the ends of FT_Pos (a hostile outline may reach them). */
FT_Pos pixelsDown(FT_Pos value26) { return value26 >> 6; }
FT_Pos pixelsUp(FT_Pos value26) { return (value26 >> 6) + ((value26 & 63) != 0 ? 1 : 0); }

/* The control box in whole pixels of the glyph just loaded into the slot,
 * as FT_Glyph_Get_CBox (FT_GLYPH_BBOX_PIXELS) gives it for the glyph taken
 * from the slot, read before anything is copied or made from it.  Other
 * formats than outlines and bitmaps have an empty box here. */
FT_BBox loadedGlyphBox(FT_GlyphSlot slot)
{
    FT_BBox box = {0, 0, 0, 0};
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        FT_Outline_Get_CBox(&slot->outline, &box);
        box = FT_BBox{pixelsDown(box.xMin), pixelsDown(box.yMin), pixelsUp(box.xMax), pixelsUp(box.yMax)};
    } else if (slot->format == FT_GLYPH_FORMAT_BITMAP) {
        box.xMin = slot->bitmap_left;
        box.xMax = box.xMin + static_cast<FT_Pos>(slot->bitmap.width);
        box.yMax = slot->bitmap_top;
        box.yMin = box.yMax - static_cast<FT_Pos>(slot->bitmap.rows);
    }
    return box;
}

/* The pixels from low to high, 0 when high is not above low; the difference
 * is taken unsigned, where it cannot overflow. */
FT_ULong spanOf(FT_Pos low, FT_Pos high)
{
    return high > low ? static_cast<FT_ULong>(high) - static_cast<FT_ULong>(low) : 0;
}

/* Measures the glyph just loaded into *pBox, and tells whether it is of a
 * size the line can take; logged when it is not.  A glyph refused here fails
 * as a glyph that cannot be made.  The box is measured on the outline, not
 * on images, so that it does not depend on the stroke radius. */
bool loadedGlyphFits(const Line *pLine, FT_UInt glyphIndex, uint32_t code, FT_BBox *pBox)
{
    *pBox = loadedGlyphBox(pLine->face->glyph);
    if (glyphBoxFits(*pBox, pLine->pStyle->size))
        return true;
    KQ_LOG("Glyph index %lu for char 0x%lx too large: %ld x %ld px at %lu px\n", (unsigned long)glyphIndex,
           (unsigned long)code, (long)(pBox->xMax - pBox->xMin), (long)(pBox->yMax - pBox->yMin),
           (unsigned long)pLine->pStyle->size);
    return false;
}

/* Stores the glyph's fill image, and its stroke image while the chain still
 * makes them, at entry `entry`, from the cache or else made from the loaded
 * glyph (and then offered to the cache).  A line only measured has no chain:
 * its fill image is made, so that a glyph ends the line where it would end a
 * chain, and released again.  *pMetrics receives what layout needs of the
 * glyph.  On failure nothing made here is left, in the chain or elsewhere. */
KQStatus makeGlyphImages(const Line *pLine, FT_UInt glyphIndex, uint32_t code, uint32_t entry, GlyphMetrics *pMetrics)
{
    KQFontRenderGlyphChain *pChain = pLine->pChain;
    const GlyphKey key = {pLine->face, pLine->pStyle->size, glyphIndex};
    if (cacheOn(pLine->pCache) && takeFromCache(pLine, &key, entry, pMetrics))
        return KQStatusOk;

    FT_Glyph outline = nullptr;
    FT_Glyph fill = nullptr;
    FT_Glyph stroke = nullptr;

    if (loadGlyph(pLine->pCache, pLine->face, glyphIndex, FT_LOAD_NO_BITMAP) != 0) {
        KQ_LOG("Couldn't load glyph index %lu for char 0x%lx\n", (unsigned long)glyphIndex, (unsigned long)code);
        return KQStatusError;
    }
    if (!loadedGlyphFits(pLine, glyphIndex, code, &pMetrics->box))
        return KQStatusError;
    if (FT_Get_Glyph(pLine->face->glyph, &outline) != 0) {
        KQ_LOG("Cannot get glyph\n");
        return KQStatusError;
    }

    if (FT_Glyph_Copy(outline, &fill) != 0) {
        KQ_LOG("Cannot copy glyph\n");
        goto Fail;
    }
    if (renderCoverage(&fill) != FT_Err_Ok) {
        FT_Done_Glyph(fill);
        KQ_LOG("Cannot get bitmap for glyph\n");
        goto Fail;
    }
    if (pChain == nullptr) {
        takeAdvance(pLine, outline, pMetrics);
        if (cacheOn(pLine->pCache))
            keepImages(pLine->pCache, &key, 0, fill, nullptr, pMetrics);
        FT_Done_Glyph(fill);
        return KQStatusOk;
    }
    pChain->fillGlyphs[entry] = fill;

    if (pChain->strokeEnabled) {
        if (FT_Glyph_Copy(outline, &stroke) != 0) {
            KQ_LOG("Cannot copy glyph\n");
            FT_Done_Glyph(fill);
            pChain->fillGlyphs[entry] = nullptr;
            goto Fail;
        }
        (void)FT_Glyph_Stroke(&stroke, pLine->stroker, 1);
        /* Without its stroke image the glyph is still worth drawing; the
         * chain then draws no outline or shadow at all. */
        if (renderCoverage(&stroke) != FT_Err_Ok) {
            FT_Done_Glyph(stroke);
            KQ_LOG("Cannot get bitmap for shadow\n");
            pChain->strokeEnabled = 0;
        } else {
            pChain->strokeGlyphs[entry] = stroke;
        }
    }

    takeAdvance(pLine, outline, pMetrics);
    if (cacheOn(pLine->pCache))
        keepImages(pLine->pCache, &key, pLine->strokeLook, fill, pChain->strokeGlyphs[entry], pMetrics);
    return KQStatusOk;

Fail:
    FT_Done_Glyph(outline);
    return KQStatusError;
}

/* Adds the glyph's box, moved by glyphX right and glyphY up, to the line's. */
void mergeGlyphBox(InkBox *pInkBox, const FT_BBox &box, int32_t glyphX, int32_t glyphY)
{
    const int32_t xMin = wrapAdd(static_cast<int32_t>(box.xMin), glyphX);
    const int32_t xMax = wrapAdd(static_cast<int32_t>(box.xMax), glyphX);
    const int32_t yMin = wrapAdd(static_cast<int32_t>(box.yMin), glyphY);
    const int32_t yMax = wrapAdd(static_cast<int32_t>(box.yMax), glyphY);
    if (xMin < pInkBox->xMin)
        pInkBox->xMin = xMin;
    if (yMin < pInkBox->yMin)
        pInkBox->yMin = yMin;
    if (xMax > pInkBox->xMax)
        pInkBox->xMax = xMax;
    if (yMax > pInkBox->yMax)
        pInkBox->yMax = yMax;
}

/* Places one glyph at the pen, kerned against the glyph before it.  On
 * failure the glyph is not placed and the pen has not moved. */
KQStatus placeGlyph(Line *pLine, FT_UInt glyphIndex, uint32_t code)
{
    const uint32_t entry = pLine->glyphCount;
    const int32_t glyphX = wrapAdd(pLine->penX, kerningBefore(pLine, glyphIndex));

    GlyphMetrics metrics;
    if (makeGlyphImages(pLine, glyphIndex, code, entry, &metrics) != KQStatusOk)
        return KQStatusError;
    if (pLine->pChain != nullptr) {
        pLine->pChain->positions[entry].x = glyphX;
        pLine->pChain->positions[entry].y = 0;
    }

    pLine->penX = wrapAdd(glyphX, static_cast<int32_t>(metrics.advanceX >> 6));
    pLine->previousIndex = glyphIndex;
    mergeGlyphBox(&pLine->inkBox, metrics.box, glyphX, 0);
    return KQStatusOk;
}

/* Releases the images of entries first to end - 1 and empties those entries. */
void releaseGlyphImages(KQFontRenderGlyphChain *pChain, uint32_t first, uint32_t end)
{
    for (uint32_t i = first; i < end; i++) {
        if (pChain->fillGlyphs[i] != nullptr)
            FT_Done_Glyph(pChain->fillGlyphs[i]);
        pChain->fillGlyphs[i] = nullptr;
        if (pChain->strokeGlyphs[i] != nullptr)
            FT_Done_Glyph(pChain->strokeGlyphs[i]);
        pChain->strokeGlyphs[i] = nullptr;
    }
}

/* The ink box of the glyphs placed, or an empty box at 0 before the first. */
InkBox settledInkBox(const InkBox *pInkBox)
{
    if (pInkBox->xMax < pInkBox->xMin)
        return InkBox{0, 0, 0, 0};
    return *pInkBox;
}

/* A line's width: from the ink box's left edge to the pen. */
int32_t lineWidth(int32_t penX, const InkBox *pInkBox) { return wrapSubtract(penX, settledInkBox(pInkBox).xMin); }

/* Measures the line as read so far, a prefix ending on a character boundary,
 * and keeps it when it fits: the last prefix kept is the longest. */
void trackFit(Line *pLine)
{
    LineFit *pFit = &pLine->fit;
    if (pFit->maxWidth <= 0)
        return;

    const int32_t width = lineWidth(pLine->penX, &pLine->inkBox);
    if (width > pFit->maxWidth)
        return;
    pFit->bytes = pLine->readPosition;
    pFit->width = width;
    pFit->glyphCount = pLine->glyphCount;
    pFit->penX = pLine->penX;
    pFit->inkBox = pLine->inkBox;
}

/* Takes the line back to the longest prefix that fits, releasing the images
 * of the glyphs after it. */
void cutAtFit(Line *pLine)
{
    const LineFit *pFit = &pLine->fit;
    if (!pLine->cutAtMaxWidth || pFit->maxWidth <= 0)
        return;

    if (pLine->pChain != nullptr)
        releaseGlyphImages(pLine->pChain, pFit->glyphCount, pLine->glyphCount);
    pLine->glyphCount = pFit->glyphCount;
    pLine->penX = pFit->penX;
    pLine->inkBox = pFit->inkBox;
}

void finishLine(const Line *pLine, LineOutcome *pOutcome, uint32_t *pCharsConsumed)
{
    KQFontRenderGlyphChain *pChain = pLine->pChain;
    const InkBox inkBox = settledInkBox(&pLine->inkBox);

    if (pCharsConsumed != nullptr)
        *pCharsConsumed = pLine->readPosition;

    pOutcome->glyphCount = pLine->glyphCount;
    pOutcome->width = lineWidth(pLine->penX, &pLine->inkBox);
    pOutcome->height = wrapSubtract(inkBox.yMax, inkBox.yMin);
    pOutcome->fitBytes = pLine->fit.maxWidth > 0 ? pLine->fit.bytes : pLine->readPosition;
    pOutcome->fitWidth = pLine->fit.maxWidth > 0 ? pLine->fit.width : pOutcome->width;
    if (pChain == nullptr)
        return;

    pChain->glyphCount = pLine->glyphCount;
    pChain->originX = 0;
    pChain->originY = 0;
    pChain->width = pOutcome->width;
    pChain->height = pOutcome->height;
    pChain->baselineShift = baselineShiftOf(pLine->face);
    for (uint32_t i = 0; i < pChain->glyphCount; i++)
        pChain->positions[i].y -= pChain->baselineShift;
}

/* The line loop and the finishing of the line.  A character without glyph,
 * or whose glyph cannot be made, ends the line short; an abort, a wrong
 * encoding or the glyph limit empties the chain and fails.  The line is
 * measured after every character for the fit. */
KQStatus layOutLine(Line *pLine, const uint8_t *pChars, uint32_t length, LineOutcome *pOutcome,
                    uint32_t *pCharsConsumed)
{
    while (pLine->readPosition < length) {
        if (progressAborted(pLine->pStyle, pLine->readPosition, length)) {
            KQ_LOG("Aborting...\n");
            goto Fail;
        }

        NextGlyph next = {0, 0, 0};
        const Step step = nextGlyph(pLine, pChars, length, &next);
        if (step == Step::WrongEncoding)
            goto Fail;
        if (step == Step::Skip) {
            pLine->readPosition += next.bytes;
            trackFit(pLine);
            continue;
        }
        /* Retrying a glyph that could not be made would fail the same way:
         * the line ends before it, as for a character without glyph. */
        if (step == Step::NoGlyph || placeGlyph(pLine, next.glyphIndex, next.code) != KQStatusOk) {
            pLine->endedShort = true;
            break;
        }

        pLine->glyphCount++;
        if (pLine->glyphCount >= MAX_GLYPHS_PER_LINE) {
            KQ_LOG("MAX_GLYPHS_PER_LINE (%lu) limit reached, exit\n", (unsigned long)MAX_GLYPHS_PER_LINE);
            goto Fail;
        }
        pLine->readPosition += next.bytes;
        trackFit(pLine);
    }

    cutAtFit(pLine);
    finishLine(pLine, pOutcome, pCharsConsumed);
    return KQStatusOk;

Fail:
    /* The caller discards the chain on failure: it must hold no image. */
    if (pLine->pChain != nullptr)
        releaseGlyphImages(pLine->pChain, 0, pLine->glyphCount);
    pLine->glyphCount = 0;
    return KQStatusError;
}

#if KQ_WITH_SHAPING
/* Whole pixels of a 26.6 value: the arithmetic shift of the unshaped pen,
 * which rounds negative values down too. */
int32_t floorPixels(int32_t value26) { return value26 >> 6; }

/* A shaped prefix measured as the unshaped line is: the 26.6 pen, summed
 * with wrap-around as the line's coordinates are, and the leftmost ink. */
struct PrefixExtent {
    int32_t pen;
    int32_t inkLeft;
};

constexpr PrefixExtent EMPTY_PREFIX = {0, INK_BOX_START};

/* Adds one glyph whose outline box starts boxXMin pixels right of its origin. */
void extendPrefix(PrefixExtent *pExtent, const ShapedGlyph &glyph, int32_t boxXMin)
{
    const int32_t left = wrapAdd(floorPixels(wrapAdd(pExtent->pen, glyph.xOffset)), boxXMin);
    pExtent->inkLeft = left < pExtent->inkLeft ? left : pExtent->inkLeft;
    pExtent->pen = wrapAdd(pExtent->pen, glyph.xAdvance);
}

/* From the leftmost ink to the pen's end; 0 without a glyph. */
int32_t prefixExtentWidth(const PrefixExtent *pExtent)
{
    if (pExtent->inkLeft == INK_BOX_START)
        return 0;
    return wrapSubtract(floorPixels(pExtent->pen), pExtent->inkLeft);
}

/* The character that starts the cluster at byte offset `cluster`, for messages. */
uint32_t clusterCode(const ShapingInput *pInput, uint32_t cluster)
{
    uint32_t code = 0;
    uint32_t bytes = 0;
    (void)readUTF8Sequence(pInput->pChars, pInput->length, cluster, &code, &bytes);
    return code;
}

/* The lowest cluster of a glyph 0 (no glyph in the font), or `length`. */
uint32_t firstMissingCluster(const ShapedLine *pShaped, uint32_t length)
{
    uint32_t end = length;
    for (uint32_t i = 0; i < pShaped->glyphCount; i++)
        if (pShaped->pGlyphs[i].glyphIndex == 0 && pShaped->pGlyphs[i].cluster < end)
            end = pShaped->pGlyphs[i].cluster;
    return end;
}

/* The fit a shaped layout found. */
struct ShapedOutcome {
    uint32_t fitBytes;
    int32_t fitWidth;
};

/* One shaped glyph's box in whole pixels relative to its origin, for the fit. */
struct GlyphSpan {
    int32_t xMin;
    int32_t xMax;
};

/* Places the shaped glyphs left to right: each at the pen plus its offset,
 * the pen moving on by its advance, in 26.6 and rounded down to whole pixels
 * as the pen of unshaped lines is.  *pFailedCluster receives the cluster of
 * a glyph that cannot be made (KQStatusNotFound); KQStatusError for an
 * abort.  pSpans (may be null) receives each glyph's box. */
KQStatus placeShapedGlyphs(Line *pLine, const ShapingInput *pInput, const ShapedLine *pShaped, GlyphSpan *pSpans,
                           uint32_t *pFailedCluster)
{
    int32_t pen = 0;
    for (uint32_t i = 0; i < pShaped->glyphCount; i++) {
        if (progressAborted(pLine->pStyle, i, pShaped->glyphCount)) {
            KQ_LOG("Aborting...\n");
            return KQStatusError;
        }
        const ShapedGlyph &glyph = pShaped->pGlyphs[i];
        const int32_t glyphX = floorPixels(wrapAdd(pen, glyph.xOffset));
        const int32_t glyphY = floorPixels(glyph.yOffset);
        GlyphMetrics metrics;
        if (makeGlyphImages(pLine, glyph.glyphIndex, clusterCode(pInput, glyph.cluster), i, &metrics) != KQStatusOk) {
            *pFailedCluster = glyph.cluster;
            return KQStatusNotFound;
        }
        if (pLine->pChain != nullptr) {
            pLine->pChain->positions[i].x = glyphX;
            pLine->pChain->positions[i].y = -glyphY;
        }
        pLine->glyphCount = i + 1;
        pen = wrapAdd(pen, glyph.xAdvance);
        mergeGlyphBox(&pLine->inkBox, metrics.box, glyphX, glyphY);
        if (pSpans != nullptr)
            pSpans[i] = GlyphSpan{static_cast<int32_t>(metrics.box.xMin), static_cast<int32_t>(metrics.box.xMax)};
    }
    pLine->penX = floorPixels(pen);
    return KQStatusOk;
}

/* Empties the chain and the line's state for another try at a shorter line. */
void restartLine(Line *pLine)
{
    if (pLine->pChain != nullptr) {
        releaseGlyphImages(pLine->pChain, 0, pLine->glyphCount);
        KQMemset(pLine->pChain->positions, 0, sizeof pLine->pChain->positions);
    }
    pLine->glyphCount = 0;
    pLine->penX = 0;
    pLine->inkBox = EMPTY_INK_BOX;
}

/* The width of the first `end` bytes as the line's own glyphs make it: those
 * of a cluster before end, put side by side in their visual order, from the
 * leftmost ink to the pen's end, as an unshaped line's width is measured. */
int32_t prefixWidth(const ShapedLine *pShaped, const GlyphSpan *pSpans, uint32_t end)
{
    PrefixExtent extent = EMPTY_PREFIX;
    for (uint32_t i = 0; i < pShaped->glyphCount; i++)
        if (pShaped->pGlyphs[i].cluster < end)
            extendPrefix(&extent, pShaped->pGlyphs[i], pSpans[i].xMin);
    return prefixExtentWidth(&extent);
}

/* Whether the line's glyphs before boundary are those the prefix gets
 * shaped alone: HarfBuzz marks the glyphs of a cluster that a cut before it
 * would change (a kerned pair, joined letters). */
bool safeToCut(const ShapedLine *pShaped, uint32_t boundary)
{
    for (uint32_t i = 0; i < pShaped->glyphCount; i++)
        if (pShaped->pGlyphs[i].cluster == boundary && pShaped->pGlyphs[i].unsafeToBreak)
            return false;
    return true;
}

/* The box of a glyph's outline in whole pixels: the cache's when it holds
 * the glyph, else measured on the glyph loaded (through the cache, which
 * counts what a first load prepares in its size object).  False when the
 * glyph cannot be loaded. */
bool outlineBoxOf(const Line *pLine, FT_UInt glyphIndex, FT_BBox *pBox)
{
    if (cacheOn(pLine->pCache)) {
        const GlyphKey key = {pLine->face, pLine->pStyle->size, glyphIndex};
        GlyphMetrics metrics;
        if (cachedMetrics(pLine->pCache, &key, &metrics)) {
            *pBox = metrics.box;
            return true;
        }
    }
    FT_Glyph outline = nullptr;
    if (loadGlyph(pLine->pCache, pLine->face, glyphIndex, FT_LOAD_NO_BITMAP) != 0 ||
        FT_Get_Glyph(pLine->face->glyph, &outline) != 0)
        return false;
    FT_Glyph_Get_CBox(outline, FT_GLYPH_BBOX_PIXELS, pBox);
    FT_Done_Glyph(outline);
    return true;
}

/* The width of the first `end` bytes shaped as a line of their own, from
 * their advances and their outlines' boxes, without images; *pWidth is left
 * alone when a glyph is missing or cannot be loaded (the prefix then does
 * not count as fitting). */
KQStatus measurePrefixAlone(const Line *pLine, const ShapingInput *pInput, uint32_t end, int32_t *pWidth)
{
    ShapingInput input = *pInput;
    input.length = end;
    ShapedLine shaped{};
    const KQStatus status = shapeLine(&input, &shaped);
    if (status != KQStatusOk)
        return status;
    PrefixExtent extent = EMPTY_PREFIX;
    bool measured = true;
    for (uint32_t i = 0; i < shaped.glyphCount && measured; i++) {
        const ShapedGlyph &glyph = shaped.pGlyphs[i];
        FT_BBox box;
        measured = glyph.glyphIndex != 0 && outlineBoxOf(pLine, glyph.glyphIndex, &box);
        if (measured)
            extendPrefix(&extent, glyph, static_cast<int32_t>(box.xMin));
    }
    if (measured)
        *pWidth = prefixExtentWidth(&extent);
    releaseShapedLine(&shaped);
    return KQStatusOk;
}

/* The longest prefix ending on a cluster boundary that is at most maxWidth
 * wide as a line of its own: its bytes, and its width.  Where the cut is
 * safe the line's own glyphs give the width; elsewhere the prefix is shaped
 * again and measured. */
KQStatus findShapedFit(const Line *pLine, const ShapingInput *pInput, const ShapedLine *pShaped,
                       const GlyphSpan *pSpans, int32_t maxWidth, ShapedOutcome *pOutcome)
{
    pOutcome->fitBytes = 0;
    pOutcome->fitWidth = 0;
    KQStatus status = KQStatusOk;
    auto consider = [&](uint32_t boundary) {
        if (status != KQStatusOk || boundary <= pOutcome->fitBytes)
            return;
        int32_t width = maxWidth + 1;
        if (boundary == pInput->length || safeToCut(pShaped, boundary))
            width = prefixWidth(pShaped, pSpans, boundary);
        else
            status = measurePrefixAlone(pLine, pInput, boundary, &width);
        if (status == KQStatusOk && width <= maxWidth) {
            pOutcome->fitBytes = boundary;
            pOutcome->fitWidth = width;
        }
    };
    consider(pInput->length);
    for (uint32_t i = 0; i < pShaped->glyphCount; i++)
        if (pShaped->pGlyphs[i].cluster != 0)
            consider(pShaped->pGlyphs[i].cluster);
    return status;
}

/* Shapes and places the first pInput->length bytes; a glyph 0 or a glyph
 * that cannot be made ends the line at its cluster, and the shorter line is
 * shaped again, as HarfBuzz shapes a line's end by what follows. */
KQStatus shapeAndPlace(Line *pLine, ShapingInput *pInput, ShapedLine *pShaped, GlyphSpan **ppSpans)
{
    for (;;) {
        KQStatus status = shapeLine(pInput, pShaped);
        if (status != KQStatusOk)
            return status;
        const uint32_t end = firstMissingCluster(pShaped, pInput->length);
        if (end < pInput->length) {
            KQ_LOG("Glyph for char 0x%lx cannot be found in this font\n", (unsigned long)clusterCode(pInput, end));
            pLine->endedShort = true;
            pInput->length = end;
            releaseShapedLine(pShaped);
            continue;
        }
        if (pShaped->glyphCount >= MAX_GLYPHS_PER_LINE) {
            KQ_LOG("MAX_GLYPHS_PER_LINE (%lu) limit reached, exit\n", (unsigned long)MAX_GLYPHS_PER_LINE);
            return KQStatusError;
        }
        if (ppSpans != nullptr) {
            *ppSpans = static_cast<GlyphSpan *>(KQMalloc((pShaped->glyphCount + 1) * sizeof(GlyphSpan)));
            if (*ppSpans == nullptr) {
                KQ_LOG("Not enough memory\n");
                return KQStatusOutOfMemory;
            }
        }
        uint32_t failedCluster = 0;
        status = placeShapedGlyphs(pLine, pInput, pShaped, ppSpans != nullptr ? *ppSpans : nullptr, &failedCluster);
        if (status != KQStatusNotFound)
            return status;
        restartLine(pLine);
        if (ppSpans != nullptr) {
            KQFree(*ppSpans);
            *ppSpans = nullptr;
        }
        pLine->endedShort = true;
        pInput->length = failedCluster;
        releaseShapedLine(pShaped);
    }
}

/* The last cluster boundary of the line before `end`, or 0. */
uint32_t boundaryBefore(const ShapedLine *pShaped, uint32_t end)
{
    uint32_t boundary = 0;
    for (uint32_t i = 0; i < pShaped->glyphCount; i++)
        if (pShaped->pGlyphs[i].cluster < end && pShaped->pGlyphs[i].cluster > boundary)
            boundary = pShaped->pGlyphs[i].cluster;
    return boundary;
}

/* Lays out the first pOutcome->fitBytes bytes again as a line of their own,
 * which HarfBuzz may shape differently at its end; while that comes out
 * wider than maxWidth, the next cluster boundary down is tried. */
KQStatus cutShapedLine(Line *pLine, const ShapingInput *pInput, const ShapedLine *pWhole, int32_t maxWidth,
                       ShapedOutcome *pOutcome)
{
    const bool endedShort = pLine->endedShort;
    ShapingInput input = *pInput;
    uint32_t candidate = pOutcome->fitBytes;
    KQStatus status = KQStatusOk;
    for (;;) {
        restartLine(pLine);
        ShapedLine cut{};
        input.length = candidate;
        status = shapeAndPlace(pLine, &input, &cut, nullptr);
        releaseShapedLine(&cut);
        if (status != KQStatusOk)
            break;
        const int32_t width = lineWidth(pLine->penX, &pLine->inkBox);
        if (width <= maxWidth || input.length == 0) {
            pOutcome->fitBytes = input.length;
            pOutcome->fitWidth = width;
            break;
        }
        candidate = boundaryBefore(pWhole, input.length);
    }
    pLine->endedShort = endedShort;
    return status;
}

/* The shaped counterpart of layOutLine: the same chain, images and ink box
 * for the glyphs HarfBuzz chose where FriBidi put them.  With a maxWidth the
 * fit is found on the line's cluster boundaries, each prefix measured with
 * the whole line's glyphs; a cut chain is the fitting prefix shaped alone. */
KQStatus layOutShapedLine(Line *pLine, const ShapingInput *pInput, LineOutcome *pOutcome, uint32_t *pCharsConsumed)
{
    ShapingInput input = *pInput;
    ShapedLine shaped{};
    GlyphSpan *pSpans = nullptr;
    ShapedOutcome outcome{};
    const int32_t maxWidth = pLine->fit.maxWidth;
    KQStatus status = shapeAndPlace(pLine, &input, &shaped, maxWidth > 0 ? &pSpans : nullptr);
    const uint32_t consumed = input.length;
    if (status == KQStatusOk && maxWidth > 0) {
        status = findShapedFit(pLine, &input, &shaped, pSpans, maxWidth, &outcome);
        if (status == KQStatusOk && pLine->cutAtMaxWidth && outcome.fitBytes < consumed)
            status = cutShapedLine(pLine, &input, &shaped, maxWidth, &outcome);
    }
    KQFree(pSpans);
    releaseShapedLine(&shaped);
    if (status != KQStatusOk) {
        restartLine(pLine);
        return status;
    }
    pLine->readPosition = consumed;
    pLine->fit.bytes = outcome.fitBytes;
    pLine->fit.width = outcome.fitWidth;
    finishLine(pLine, pOutcome, pCharsConsumed);
    return KQStatusOk;
}
#endif

/* The font entry a layout call uses: the style's family, or the entry asked for. */
KQStatus lineFont(KQFontRenderHandle *pHandle, const KQFontRenderStyle *pStyle, uint32_t fontIndex,
                  KQFontRenderFontInfo **ppFont)
{
    if (fontIndex == KQFontRenderFontByName)
        return findFontByName(pHandle, pStyle->fontName, ppFont);
    return fontEntryAt(pHandle, fontIndex, ppFont);
}

} // namespace

/* The widest glyph of Debian's fonts is 11.6 em (U+FDFD of Amiri) and the
 * tallest 6.7 em (a stretched slash of Latin Modern Math) from 8 px up;
 * rounded out to whole pixels, boxes reach 12 em at 1 and 2 px
 * (bench/README.md has the survey). */
bool glyphBoxFits(const FT_BBox &box, uint32_t pixelSize)
{
    const FT_ULong size = pixelSize > 0 ? pixelSize : 1u;
    /* Past this size the bound is more than any span FT_Pos can hold. */
    if (size > ~FT_ULong{0} / MAX_GLYPH_EMS)
        return true;
    const FT_ULong limit = size * MAX_GLYPH_EMS;
    return spanOf(box.xMin, box.xMax) <= limit && spanOf(box.yMin, box.yMax) <= limit;
}

/* The product needs up to 39 bits: readPosition * 100 overflows 32 bits for
 * strings over 42 MB.  A 64-bit division would link a library routine into
 * the shared object on a 32-bit processor; as the quotient is below 128, seven
 * steps of binary long division find it. */
uint32_t progressPercent(uint32_t readPosition, uint32_t length)
{
    uint64_t remainder = uint64_t{readPosition} * PERCENT_DONE;
    uint64_t step = uint64_t{length} << 6;
    uint32_t percent = 0;

    for (uint32_t bit = 1u << 6; bit != 0; bit >>= 1, step >>= 1) {
        if (remainder >= step) {
            remainder -= step;
            percent |= bit;
        }
    }
    return percent;
}

/* Drawing reads one coverage byte per pixel, rows `width` bytes apart: what
 * FreeType renders from an outline.  The drivers of bitmap formats (PCF, BDF,
 * Windows FNT) hand out their own bitmaps instead, 1 to 8 bits per pixel in
 * rows padded to whole bytes or more; those are converted here, in FreeType's
 * memory so that FT_Done_Glyph releases the new buffer with the glyph. */
FT_Error storeAsCoverage(FT_Glyph glyph)
{
    FT_Bitmap *pBitmap = &reinterpret_cast<FT_BitmapGlyph>(glyph)->bitmap;
    if (isCoverage(pBitmap))
        return FT_Err_Ok;
    if (!readableAsCoverage(pBitmap))
        return FT_Err_Invalid_Argument;

    FT_Bitmap coverage;
    FT_Bitmap_Init(&coverage);
    const FT_Error error = FT_Bitmap_Convert(glyph->library, pBitmap, &coverage, 1);
    if (error != FT_Err_Ok) {
        FT_Bitmap_Done(glyph->library, &coverage);
        return error;
    }
    spreadLevels(&coverage);
    FT_Bitmap_Done(glyph->library, pBitmap);
    *pBitmap = coverage;
    return FT_Err_Ok;
}

KQStatus setCharacterSize(KQGlyphCache *pCache, FT_Face face, uint32_t size)
{
    if (setLineSize(pCache, face, size) != 0) {
        KQ_LOG("Cannot set char size to %d\n", (int)size);
        return KQStatusError;
    }
    return KQStatusOk;
}

/* The descender is in font units: the shift is the same at every size. */
int32_t baselineShiftOf(FT_Face face) { return (face->descender + 128) / 64; }

KQStatus assembleGlyphChain(KQFontRenderHandle *pHandle, const char *pChars, uint32_t length, KQFontRenderStyle *pStyle,
                            const LineChoices *pChoices, KQFontRenderGlyphChain *pGlyphChain, LineOutcome *pOutcome,
                            uint32_t *pCharsConsumed)
{
    KQ_REQUIRE(pHandle);
    KQ_REQUIRE(pChars);
    KQ_REQUIRE(pStyle);

    KQMemset(pOutcome, 0, sizeof(LineOutcome));
    if (pGlyphChain != nullptr)
        KQMemset(pGlyphChain, 0, sizeof(KQFontRenderGlyphChain));
    if (pChoices->shaping && pStyle->encoding != KQFontRenderEncodingUtf8) {
        if (pStyle->encoding == KQFontRenderEncodingSingleByte) {
            KQ_LOG("Shaped lines are UTF-8 only\n");
            return KQStatusInvalidParameter;
        }
        KQ_LOG("Wrong encoding type\n");
        return KQStatusError;
    }
    if (length == 0) {
        if (pCharsConsumed != nullptr)
            *pCharsConsumed = 0;
        return KQStatusOk;
    }
    if (pGlyphChain != nullptr)
        KQMemcpy(&pGlyphChain->style, pStyle, sizeof(KQFontRenderStyle));

    KQFontRenderFontInfo *pFont = nullptr;
    KQStatus status = lineFont(pHandle, pStyle, pChoices->fontIndex, &pFont);
    if (status == KQStatusNotFound)
        return status;
    if (status != KQStatusOk) {
        KQ_LOG("Cannot get font\n");
        return status;
    }
    if (pFont->face == nullptr) {
        KQ_LOG("Couldn't get face for this font!\n");
        return KQStatusError;
    }

    Line line;
    KQMemset(&line, 0, sizeof line);
    line.face = pFont->face;
    line.pStyle = pStyle;
    line.pChain = pGlyphChain;
    line.pCache = &pHandle->cache;
    line.library = pHandle->library;
    line.inkBox = EMPTY_INK_BOX;
    line.cutAtMaxWidth = pChoices->cutAtMaxWidth != 0;
    line.fit.maxWidth = pChoices->maxWidth;
    line.fit.inkBox = EMPTY_INK_BOX;

    status = setCharacterSize(line.pCache, line.face, pStyle->size);
    if (status != KQStatusOk)
        goto CleanUp;

    /* A line only measured needs no stroke images: the radius changes no width. */
    if (pGlyphChain != nullptr && wantsStroking(pStyle)) {
        if (FT_Stroker_New(pHandle->library, &line.stroker) != 0) {
            KQ_LOG("Couldn't get stroker\n");
            status = KQStatusError;
            goto CleanUp;
        }
        /* The shadow is drawn from the stroke images too, so their radius is
         * the outline width even when only the shadow asked for them.  A 32-bit
         * product, as the size's is. */
        /* NOLINTNEXTLINE(bugprone-misplaced-widening-cast) */
        const auto radius = static_cast<FT_Fixed>(pStyle->outlineWidth * 64u);
        FT_Stroker_Set(line.stroker, radius, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);
        line.strokeLook = strokeLookOf(radius);
        pGlyphChain->strokeEnabled = 1;
    }

#if KQ_WITH_SHAPING
    if (pChoices->shaping) {
        const ShapingInput input = {line.face,
                                    reinterpret_cast<const uint8_t *>(pChars),
                                    length,
                                    static_cast<ShapeDirection>(pChoices->direction),
                                    pChoices->pLanguage,
                                    pChoices->pFeatures,
                                    pStyle->kerning != 0,
                                    &pHandle->shapingFonts[pFont - pHandle->fonts]};
        status = layOutShapedLine(&line, &input, pOutcome, pCharsConsumed);
        goto CleanUp;
    }
#endif
    if (pStyle->kerning)
        pStyle->kerning = static_cast<uint8_t>(line.face->face_flags & FT_FACE_FLAG_KERNING);

    status = layOutLine(&line, reinterpret_cast<const uint8_t *>(pChars), length, pOutcome, pCharsConsumed);

CleanUp:
    endLine(line.pCache);
    if (line.stroker != nullptr)
        FT_Stroker_Done(line.stroker);
    if (pStyle->progressCallback != nullptr)
        pStyle->progressCallback(pStyle->callbackContext, PERCENT_DONE, nullptr);
    if (status == KQStatusOk && line.endedShort)
        return KQStatusNotFound;
    return status;
}

KQStatus assembleGlyphChain(KQFontRenderHandle *pHandle, const char *pChars, uint32_t length, KQFontRenderStyle *pStyle,
                            KQFontRenderGlyphChain *pGlyphChain, uint32_t *pCharsConsumed)
{
    LineOutcome outcome;
    return assembleGlyphChain(pHandle, pChars, length, pStyle, &CORE_LINE_CHOICES, pGlyphChain, &outcome,
                              pCharsConsumed);
}

} // namespace kqfr

using namespace kqfr;

KQStatus KQFontRenderCreateGlyphChain(KQFontRenderHandle *pHandle, const char *pChars, uint32_t length,
                                      KQFontRenderStyle *pStyle, int32_t *pWidth, int32_t *pHeight,
                                      KQFontRenderGlyphChain **ppGlyphChain, uint32_t *pCharsConsumed)
{
    KQ_REQUIRE(pHandle);
    KQ_REQUIRE(pChars);
    KQ_REQUIRE(pStyle);
    KQ_REQUIRE(pWidth);
    KQ_REQUIRE(pHeight);
    KQ_REQUIRE(ppGlyphChain);

    auto *pGlyphChain = static_cast<KQFontRenderGlyphChain *>(KQMalloc(sizeof(KQFontRenderGlyphChain)));
    if (pGlyphChain == nullptr) {
        KQ_LOG("Not enough memory\n");
        return KQStatusOutOfMemory;
    }
    /* The layout clears the chain before anything else.  With the cache on
     * that clearing is the only one; without it the chain is cleared here
     * as well, the library's calls staying what they have always been. */
    if (!cacheOn(&pHandle->cache))
        KQMemset(pGlyphChain, 0, sizeof(KQFontRenderGlyphChain));

    const KQStatus status = assembleGlyphChain(pHandle, pChars, length, pStyle, pGlyphChain, pCharsConsumed);
    if (status != KQStatusOk && status != KQStatusNotFound) {
        KQ_LOG("Cannot assemble glyph chain for this string\n");
        KQFree(pGlyphChain);
        return status;
    }

    *pWidth = pGlyphChain->width;
    *pHeight = pGlyphChain->height;
    *ppGlyphChain = pGlyphChain;
    return status;
}

KQStatus KQFontRenderComputeCharsSize(KQFontRenderHandle *pHandle, const char *pChars, uint32_t length,
                                      KQFontRenderStyle *pStyle, int32_t *pWidth, int32_t *pHeight)
{
    KQ_REQUIRE(pHandle);
    KQ_REQUIRE(pChars);
    KQ_REQUIRE(pStyle);
    KQ_REQUIRE(pWidth);
    KQ_REQUIRE(pHeight);

    KQFontRenderGlyphChain *pGlyphChain = nullptr;
    const KQStatus status =
        KQFontRenderCreateGlyphChain(pHandle, pChars, length, pStyle, pWidth, pHeight, &pGlyphChain, nullptr);
    if (status == KQStatusOk)
        return KQFontRenderDestroyGlyphChain(pHandle, pGlyphChain);

    KQ_LOG("Cannot assemble glyph chain for this string\n");
    if (status == KQStatusNotFound)
        (void)KQFontRenderDestroyGlyphChain(pHandle, pGlyphChain);
    return status;
}

KQStatus KQFontRenderDestroyGlyphChain(KQFontRenderHandle *pHandle, KQFontRenderGlyphChain *pGlyphChain)
{
    KQ_REQUIRE(pHandle);
    KQ_REQUIRE(pGlyphChain);

    /* Stroke images are released whatever strokeEnabled says: a stroke bitmap
     * that failed mid-line clears it while earlier stroke images stay. */
    releaseGlyphImages(pGlyphChain, 0, pGlyphChain->glyphCount);
    KQFree(pGlyphChain);
    return KQStatusOk;
}

namespace {

/* The shaping fields of a request whose structSize covers them. */
KQStatus readShaping(const KQFontRenderLineRequest *pRequest, LineChoices *pChoices)
{
    if (pRequest->structSize < LINE_REQUEST_SHAPING_SIZE || pRequest->shaping == KQFontRenderShapeNone)
        return KQStatusOk;
    if (pRequest->shaping != KQFontRenderShapeText) {
        KQ_LOG("Unknown shaping %lu\n", (unsigned long)pRequest->shaping);
        return KQStatusInvalidParameter;
    }
#if KQ_WITH_SHAPING
    if (pRequest->direction > KQFontRenderDirectionRightToLeft) {
        KQ_LOG("Unknown direction %lu\n", (unsigned long)pRequest->direction);
        return KQStatusInvalidParameter;
    }
    pChoices->shaping = 1;
    pChoices->direction = pRequest->direction;
    pChoices->pLanguage = pRequest->pLanguage;
    pChoices->pFeatures = pRequest->pFeatures;
    return KQStatusOk;
#else
    (void)pChoices;
    KQ_LOG("Built without shaping: the line cannot be shaped\n");
    return KQStatusError;
#endif
}

} // namespace

KQStatus KQFontRenderLayOutLine(KQFontRenderHandle *pHandle, const KQFontRenderLineRequest *pRequest,
                                KQFontRenderLineResult *pResult, KQFontRenderGlyphChain **ppGlyphChain)
{
    KQ_REQUIRE(pHandle);
    KQ_REQUIRE(pRequest);
    KQ_REQUIRE(pResult);
    KQ_REQUIRE_SIZE(pRequest, LINE_REQUEST_FIRST_SIZE);
    KQ_REQUIRE_SIZE(pResult, LINE_RESULT_FIRST_SIZE);
    KQ_REQUIRE(pRequest->pChars);
    KQ_REQUIRE(pRequest->pStyle);

    LineChoices choices = {pRequest->fontIndex,
                           pRequest->maxWidth,
                           static_cast<uint8_t>((pRequest->flags & KQFontRenderLineCutAtMaxWidth) != 0),
                           0,
                           KQFontRenderDirectionAuto,
                           nullptr,
                           nullptr};
    const KQStatus shapingStatus = readShaping(pRequest, &choices);
    if (shapingStatus != KQStatusOk)
        return shapingStatus;

    KQFontRenderGlyphChain *pGlyphChain = nullptr;
    if (ppGlyphChain != nullptr) {
        pGlyphChain = static_cast<KQFontRenderGlyphChain *>(KQMalloc(sizeof(KQFontRenderGlyphChain)));
        if (pGlyphChain == nullptr) {
            KQ_LOG("Not enough memory\n");
            return KQStatusOutOfMemory;
        }
    }

    LineOutcome outcome;
    uint32_t charsConsumed = 0;
    const KQStatus status = assembleGlyphChain(pHandle, pRequest->pChars, pRequest->length, pRequest->pStyle, &choices,
                                               pGlyphChain, &outcome, &charsConsumed);
    if (status != KQStatusOk && status != KQStatusNotFound) {
        KQ_LOG("Cannot assemble glyph chain for this string\n");
        if (pGlyphChain != nullptr)
            KQFree(pGlyphChain);
        return status;
    }

    pResult->width = outcome.width;
    pResult->height = outcome.height;
    pResult->charsConsumed = charsConsumed;
    pResult->fitBytes = outcome.fitBytes;
    pResult->fitWidth = outcome.fitWidth;
    pResult->glyphCount = outcome.glyphCount;
    if (ppGlyphChain != nullptr)
        *ppGlyphChain = pGlyphChain;
    return status;
}
