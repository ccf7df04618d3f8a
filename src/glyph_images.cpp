// SPDX-License-Identifier: MIT
/*
 * Glyph images: from a glyph loaded in its face's slot, the fill image and
 * the stroke image that chains hold, in the one form drawing reads (8-bit
 * coverage, rows `width` bytes apart), and the glyph's advance and box.
 * The glyph cache loads glyphs and keeps copies of what is made here.
 */
#include "internal.h"
#include "testing.h"

#include FT_BITMAP_H
#include FT_GLYPH_H
#include FT_OUTLINE_H
#include FT_STROKER_H

namespace kqfr {

namespace {

constexpr uint32_t FULL_COVERAGE = 255;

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

/* The stroke image of the outline, or null when it cannot be made: a copy
 * that cannot be made fails the glyph (KQStatusError), a stroke or its
 * conversion that fails only ends the line's stroking (*pFailed set). */
KQStatus makeStrokeImage(FT_Glyph outline, FT_Stroker stroker, FT_Glyph *pStroke, bool *pFailed)
{
    FT_Glyph stroke = nullptr;
    if (FT_Glyph_Copy(outline, &stroke) != 0) {
        KQ_LOG("Cannot copy glyph\n");
        return KQStatusError;
    }
    /* FreeType strokes outlines only: a bitmap glyph stays as it is and is
     * its own stroke image.  An outline that cannot be stroked (FreeType out
     * of memory) is no stroke image: left as it is, it would draw the fill's
     * shape as the outline. */
    if (FT_Glyph_Stroke(&stroke, stroker, 1) != FT_Err_Ok && stroke->format == FT_GLYPH_FORMAT_OUTLINE) {
        KQ_LOG("Cannot stroke glyph\n");
        goto NoStroke;
    }
    if (renderCoverage(&stroke) != FT_Err_Ok) {
        KQ_LOG("Cannot get bitmap for shadow\n");
        goto NoStroke;
    }
    *pStroke = stroke;
    return KQStatusOk;

NoStroke:
    FT_Done_Glyph(stroke);
    *pFailed = true;
    return KQStatusOk;
}

/* Whole pixels of a 26.6 value, rounded down and up, without overflow at
 * the ends of FT_Pos (a hostile outline may reach them). */
FT_Pos pixelsDown(FT_Pos value26) { return value26 >> 6; }
FT_Pos pixelsUp(FT_Pos value26) { return (value26 >> 6) + ((value26 & 63) != 0 ? 1 : 0); }

/* The pixels from low to high, 0 when high is not above low; the difference
 * is taken unsigned, where it cannot overflow. */
FT_ULong spanOf(FT_Pos low, FT_Pos high)
{
    return high > low ? static_cast<FT_ULong>(high) - static_cast<FT_ULong>(low) : 0;
}

} // namespace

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

bool glyphBoxFits(const FT_BBox &box, uint32_t pixelSize)
{
    const FT_ULong size = pixelSize > 0 ? pixelSize : 1u;
    /* Past this size the bound is more than any span FT_Pos can hold. */
    if (size > ~FT_ULong{0} / MAX_GLYPH_EMS)
        return true;
    const FT_ULong limit = size * MAX_GLYPH_EMS;
    return spanOf(box.xMin, box.xMax) <= limit && spanOf(box.yMin, box.yMax) <= limit;
}

KQStatus beginStrokeLook(FT_Library library, uint32_t outlineWidth, StrokeLook *pLook)
{
    if (FT_Stroker_New(library, &pLook->stroker) != 0) {
        KQ_LOG("Couldn't get stroker\n");
        pLook->stroker = nullptr;
        return KQStatusError;
    }
    /* A 32-bit product, as the size's is. */
    /* NOLINTNEXTLINE(bugprone-misplaced-widening-cast) */
    const auto radius = static_cast<FT_Fixed>(outlineWidth * 64u);
    FT_Stroker_Set(pLook->stroker, radius, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);
    /* Plus 1, so that no stroke look is 0, the fill's. */
    pLook->look = uint64_t{static_cast<uint32_t>(radius)} + 1;
    return KQStatusOk;
}

void endStrokeLook(StrokeLook *pLook)
{
    if (pLook->stroker != nullptr)
        FT_Stroker_Done(pLook->stroker);
    pLook->stroker = nullptr;
}

KQStatus makeGlyphImages(FT_GlyphSlot slot, const FT_BBox &box, FT_Stroker stroker, GlyphImages *pImages)
{
    FT_Glyph outline = nullptr;
    pImages->fill = nullptr;
    pImages->stroke = nullptr;
    pImages->strokeFailed = false;

    if (FT_Get_Glyph(slot, &outline) != 0) {
        KQ_LOG("Cannot get glyph\n");
        return KQStatusError;
    }
    pImages->metrics.advanceX = slot->advance.x;
    pImages->metrics.box = box;

    if (FT_Glyph_Copy(outline, &pImages->fill) != 0) {
        KQ_LOG("Cannot copy glyph\n");
        goto Fail;
    }
    if (renderCoverage(&pImages->fill) != FT_Err_Ok) {
        KQ_LOG("Cannot get bitmap for glyph\n");
        goto Fail;
    }
    if (stroker != nullptr && makeStrokeImage(outline, stroker, &pImages->stroke, &pImages->strokeFailed) != KQStatusOk)
        goto Fail;
    FT_Done_Glyph(outline);
    return KQStatusOk;

Fail:
    releaseImages(pImages);
    FT_Done_Glyph(outline);
    return KQStatusError;
}

void releaseImages(GlyphImages *pImages)
{
    if (pImages->fill != nullptr)
        FT_Done_Glyph(pImages->fill);
    if (pImages->stroke != nullptr)
        FT_Done_Glyph(pImages->stroke);
    pImages->fill = nullptr;
    pImages->stroke = nullptr;
}

} // namespace kqfr
