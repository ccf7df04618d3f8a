// SPDX-License-Identifier: MIT
/* Font registry: font slots, the font table and the queries over it. */
#include "internal.h"
#include "testing.h"

#include FT_TRUETYPE_TABLES_H

namespace kqfr {

namespace {

/* The first version of the metrics record ends with maxAdvance; later
 * versions append their fields. */
constexpr uint32_t FONT_METRICS_FIRST_SIZE = offsetof(KQFontRenderFontMetrics, maxAdvance) + sizeof(int32_t);

uint32_t styleFlagsOf(FT_Long faceStyleFlags)
{
    if (faceStyleFlags == 0)
        return KQFontRenderStyleRegular;

    uint32_t flags = 0;
    if (faceStyleFlags & FT_STYLE_FLAG_ITALIC)
        flags = KQFontRenderStyleItalic;
    if (faceStyleFlags & FT_STYLE_FLAG_BOLD)
        flags |= KQFontRenderStyleBold;
    return flags;
}

/* FreeType selects a Unicode charmap where a face has one and otherwise
 * none, so that no character of a face with only its own encoding (a Windows
 * FNT font, a PCF or BDF font in a national charset) would have a glyph.
 * Such a face maps through its first charmap: character codes are then the
 * font's own, which the single-byte encoding passes through as they are.  A
 * charmap that cannot be selected leaves the face as FreeType opened it. */
void selectCharmap(FT_Face face)
{
    if (face->charmap == nullptr && face->num_charmaps > 0)
        (void)FT_Set_Charmap(face, face->charmaps[0]);
}

/* The font entry of a face just opened from slot slotId. */
void fontEntryOf(FT_Face face, int32_t slotId, KQFontRenderFontInfo *pFont)
{
    KQMemset(pFont, 0, sizeof(KQFontRenderFontInfo));
    pFont->familyName = face->family_name;
    pFont->styleName = face->style_name;
    pFont->styleFlags = styleFlagsOf(face->style_flags);
    pFont->fixedWidth = (face->face_flags & FT_FACE_FLAG_FIXED_WIDTH) ? 1 : 0;
    pFont->slotId = slotId;
    pFont->usageCount = 1;
    pFont->face = face;
}

/* Undoes a failed open: the slot entry, the font entries this call registered,
 * a face it opened and did not register, and the file copy (null in place). */
void rollBackOpen(KQFontRenderHandle *pHandle, int32_t slotId, const int32_t *pFontIndexes, uint32_t registered,
                  FT_Face unregisteredFace, uint8_t *pFileCopy)
{
    if (slotId >= 0)
        (void)clearSlot(pHandle, &pHandle->slots[slotId]);
    for (uint32_t i = 0; i < registered; i++)
        (void)releaseFont(pHandle, &pHandle->fonts[pFontIndexes[i]]);
    if (unregisteredFace != nullptr)
        FT_Done_Face(unregisteredFace);
    if (pFileCopy != nullptr)
        KQFree(pFileCopy);
}

/* The pixel size FreeType matches a requested size with, of one strike. */
uint32_t strikePixels(const FT_Bitmap_Size *pStrike) { return static_cast<uint32_t>((pStrike->y_ppem + 32) >> 6); }

/* Whether layout can set the face to pixelSize: a scalable face, a bitmap
 * face with a strike of that size, or any face for a pixelSize of 0. */
bool takesPixelSize(FT_Face face, uint32_t pixelSize)
{
    if (pixelSize == 0 || FT_IS_SCALABLE(face))
        return true;
    for (FT_Int i = 0; i < face->num_fixed_sizes; i++) {
        if (strikePixels(&face->available_sizes[i]) == pixelSize)
            return true;
    }
    return false;
}

bool isOfFamily(const KQFontRenderFontInfo *pEntry, const char *pFamilyName)
{
    return pEntry->inUse && pEntry->familyName != nullptr && pEntry->face != nullptr &&
           KQCompareAscii(pEntry->familyName, pFamilyName);
}

/* Says which sizes a family's faces take, for a size that none takes. */
void reportFamilySizes(const KQFontRenderHandle *pHandle, const char *pFamilyName, uint32_t pixelSize)
{
    KQ_LOG("No face of family %s takes %lu px; it has:\n", pFamilyName, (unsigned long)pixelSize);
    for (const KQFontRenderFontInfo &entry : pHandle->fonts) {
        if (!isOfFamily(&entry, pFamilyName))
            continue;
        for (FT_Int i = 0; i < entry.face->num_fixed_sizes; i++)
            KQ_LOG("%s: %lu px\n", entry.styleName != nullptr ? entry.styleName : "",
                   (unsigned long)strikePixels(&entry.face->available_sizes[i]));
    }
}

/* Rows of a 26.6 value rounded away from the baseline: up above it, down
 * below it (a depth is returned as a positive row count). */
int32_t rowsAbove(FT_Pos height) { return static_cast<int32_t>((height + 63) >> 6); }
int32_t rowsBelow(FT_Pos depth) { return rowsAbove(-depth); }

/* The rows above and below the baseline that the images of a bitmap face's
 * glyphs reach at the strike it is set to.  FreeType keeps no bounding box
 * of a bitmap face, and a strike's ascent and descent do not bound its ink
 * (accented capitals often rise above the ascent), so every glyph is loaded
 * once.  A glyph that cannot be loaded is never drawn either; with no ink at
 * all the strike's ascent and descent stand. */
void bitmapInkRowsOf(const SizedFace *pSized, int32_t *pTop, int32_t *pBottom)
{
    const FT_Face face = pSized->face;
    bool inked = false;
    for (FT_Long glyphIndex = 0; glyphIndex < face->num_glyphs; glyphIndex++) {
        if (loadSizedGlyph(pSized, static_cast<FT_UInt>(glyphIndex), FT_LOAD_DEFAULT) != 0)
            continue;
        const FT_GlyphSlot slot = face->glyph;
        if (slot->bitmap.rows == 0 || slot->bitmap.width == 0)
            continue;
        const int32_t top = slot->bitmap_top;
        const int32_t bottom = static_cast<int32_t>(slot->bitmap.rows) - top;
        if (!inked || top > *pTop)
            *pTop = top;
        if (!inked || bottom > *pBottom)
            *pBottom = bottom;
        inked = true;
    }
    if (!inked) {
        *pTop = rowsAbove(face->size->metrics.ascender);
        *pBottom = rowsBelow(face->size->metrics.descender);
    }
}

/* Hinting moves an outline's points to the pixel grid, by less than a pixel:
 * an outline glyph's ink can reach one row past its scaled box. */
constexpr int32_t HINTING_ROWS = 1;

/* The top and bottom, in font units, of what the face's lines can reach:
 * its bounding box, which holds every glyph alone, grown to the OS/2
 * clipping extents (usWinAscent, usWinDescent) where those reach further.
 * Fonts set the clipping extents to hold whole shaped lines: marks that
 * GPOS stacks on or under their base can pass the box of any one glyph. */
void lineExtentOf(FT_Face face, FT_Pos *pTop, FT_Pos *pBottom)
{
    *pTop = face->bbox.yMax;
    *pBottom = face->bbox.yMin;
    const auto *pOs2 = static_cast<const TT_OS2 *>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    if (pOs2 == nullptr)
        return;
    if (FT_Pos{pOs2->usWinAscent} > *pTop)
        *pTop = pOs2->usWinAscent;
    if (-FT_Pos{pOs2->usWinDescent} < *pBottom)
        *pBottom = -FT_Pos{pOs2->usWinDescent};
}

/* The rows above and below the baseline that the face's lines can reach at
 * the size it is set to: for an outline face its line extent scaled, with a
 * row for hinting on either side. */
void inkRowsOf(const SizedFace *pSized, int32_t *pTop, int32_t *pBottom)
{
    const FT_Face face = pSized->face;
    if (!FT_IS_SCALABLE(face)) {
        bitmapInkRowsOf(pSized, pTop, pBottom);
        return;
    }
    FT_Pos top = 0;
    FT_Pos bottom = 0;
    lineExtentOf(face, &top, &bottom);
    const FT_Fixed scale = face->size->metrics.y_scale;
    *pTop = rowsAbove(FT_MulFix(top, scale)) + HINTING_ROWS;
    *pBottom = rowsBelow(FT_MulFix(bottom, scale)) + HINTING_ROWS;
}

/* The bound printed is the number of slots, not the highest id. */
KQStatus reportSlotOutOfRange(int32_t slotId)
{
    KQ_LOG("Slot %ld out of range [0, %lu]\n", (long)slotId, (unsigned long)MAX_FONT_SLOTS);
    return KQStatusError;
}

/* Stores a copy of *pRecord in the lowest free entry of table, marks it in
 * use and counts it; false when every entry is in use. */
template <typename Entry, size_t ENTRY_COUNT>
bool takeLowestFreeEntry(Entry (&table)[ENTRY_COUNT], const Entry *pRecord, int32_t *pCount, int32_t *pIndex)
{
    for (size_t index = 0; index < ENTRY_COUNT; index++) {
        Entry *pEntry = &table[index];
        if (pEntry->inUse)
            continue;
        KQMemcpy(pEntry, pRecord, sizeof(Entry));
        pEntry->inUse = 1;
        (*pCount)++;
        *pIndex = static_cast<int32_t>(index);
        return true;
    }
    return false;
}

/* Opens the face faceIndex of the slot's bytes; only a face asked for by
 * index says which one failed. */
FT_Error openFace(FT_Library library, const KQFontRenderSlot *pSlot, FT_Long faceIndex, bool asked, FT_Face *pFace)
{
    const FT_Error error =
        FT_New_Memory_Face(library, pSlot->buffer, static_cast<FT_Long>(pSlot->size), faceIndex, pFace);
    if (error != 0) {
        if (asked)
            KQ_LOG("Couldn't load face %ld of the font\n", (long)faceIndex);
        else
            KQ_LOG("Couldn't load font\n");
        *pFace = nullptr;
    }
    return error;
}

/* Face indexes above this select named instances of a variable face in
 * FreeType, not faces of the file. */
constexpr int32_t LAST_FACE_INDEX = 0xFFFF;

/* Opens a slot as KQFontRenderOpenFontSlotEx describes: a file copy unless in
 * place, and every face of the file, or only faceIndex for an index of 0 or
 * more. */
KQStatus openFontSlot(KQFontRenderHandle *pHandle, const void *pBuffer, uint32_t size, int32_t faceIndex,
                      uint32_t flags, int32_t *pSlotID)
{
    const bool inPlace = (flags & KQFontRenderSlotInPlace) != 0;
    const bool oneFace = faceIndex >= 0;
    uint8_t *pFileCopy = nullptr;
    if (!inPlace) {
        pFileCopy = static_cast<uint8_t *>(KQMalloc(size));
        if (pFileCopy == nullptr) {
            KQ_LOG("Not enough memory!\n");
            return KQStatusOutOfMemory;
        }
    }

    int32_t slotId = -1;
    int32_t fontIndexes[MAX_FONTS];
    uint32_t registered = 0;
    FT_Face face = nullptr; /* opened and not yet registered */
    FT_Long faceCount = 0;
    KQFontRenderSlot slot;

    if (pHandle->slotCount >= MAX_FONT_SLOTS) {
        KQ_LOG("No more slots free\n");
        goto RollBack;
    }
    if (pFileCopy != nullptr)
        KQMemcpy(pFileCopy, pBuffer, size);

    KQMemset(&slot, 0, sizeof slot);
    slot.buffer = inPlace ? static_cast<const uint8_t *>(pBuffer) : pFileCopy;
    slot.fileCopy = pFileCopy;
    slot.size = size;
    if (addSlot(pHandle, &slot, &slotId) != KQStatusOk || slotId < 0) {
        KQ_LOG("Couldn't add slot\n");
        slotId = -1;
        goto RollBack;
    }

    if (faceIndex > LAST_FACE_INDEX) {
        KQ_LOG("Couldn't load face %ld of the font\n", (long)faceIndex);
        goto RollBack;
    }
    if (openFace(pHandle->library, &slot, oneFace ? faceIndex : 0, oneFace, &face) != 0)
        goto RollBack;
    faceCount = oneFace ? 1 : face->num_faces;

    for (;;) {
        if (pHandle->fontCount >= MAX_FONTS) {
            KQ_LOG("No more room for fonts\n");
            goto RollBack;
        }
        selectCharmap(face);
        KQFontRenderFontInfo font;
        fontEntryOf(face, slotId, &font);
        int32_t fontIndex = -1;
        if (addFont(pHandle, &font, &fontIndex) != KQStatusOk || fontIndex < 0) {
            KQ_LOG("Coulnd't add font\n");
            goto RollBack;
        }
        fontIndexes[registered++] = fontIndex;
        face = nullptr;

        /* A later face that does not open ends the registration; the faces
         * registered so far stay. */
        if (static_cast<FT_ULong>(registered) >= static_cast<FT_ULong>(faceCount))
            break;
        if (FT_New_Memory_Face(pHandle->library, slot.buffer, static_cast<FT_Long>(size),
                               static_cast<FT_Long>(registered), &face) != 0) {
            face = nullptr;
            break;
        }
    }

    pHandle->slots[slotId].fontCount = registered;
    *pSlotID = slotId;
    return KQStatusOk;

RollBack:
    rollBackOpen(pHandle, slotId, fontIndexes, registered, face, pFileCopy);
    return KQStatusError;
}

} // namespace

KQStatus addSlot(KQFontRenderHandle *pHandle, const KQFontRenderSlot *pSlot, int32_t *pSlotID)
{
    KQ_REQUIRE(pHandle);
    KQ_REQUIRE(pSlot);
    KQ_REQUIRE(pSlotID);

    if (!takeLowestFreeEntry(pHandle->slots, pSlot, &pHandle->slotCount, pSlotID)) {
        KQ_LOG("There are no more slots free\n");
        return KQStatusError;
    }
    return KQStatusOk;
}

KQStatus clearSlot(KQFontRenderHandle *pHandle, KQFontRenderSlot *pSlot)
{
    KQ_REQUIRE(pHandle);
    KQ_REQUIRE(pSlot);

    KQMemset(pSlot, 0, sizeof(KQFontRenderSlot));
    pHandle->slotCount--;
    return KQStatusOk;
}

KQStatus addFont(KQFontRenderHandle *pHandle, const KQFontRenderFontInfo *pFont, int32_t *pFontIndex)
{
    KQ_REQUIRE(pHandle);
    KQ_REQUIRE(pFont);
    KQ_REQUIRE(pFontIndex);

    if (!takeLowestFreeEntry(pHandle->fonts, pFont, &pHandle->fontCount, pFontIndex)) {
        KQ_LOG("There are no more fonts free\n");
        return KQStatusError;
    }
    return KQStatusOk;
}

KQStatus releaseFont(KQFontRenderHandle *pHandle, KQFontRenderFontInfo *pFont)
{
    KQ_REQUIRE(pHandle);
    KQ_REQUIRE(pFont);

    if (!pFont->inUse)
        return KQStatusError;

    if (pFont->usageCount <= 0) {
        KQ_LOG("UsageCount %ld: Nothing to release\n", (long)pFont->usageCount);
    } else if (pFont->usageCount == 1) {
        closingFace(pHandle, pFont);
        if (pFont->face != nullptr)
            FT_Done_Face(pFont->face);
        KQMemset(pFont, 0, sizeof(KQFontRenderFontInfo));
        pHandle->fontCount--;
    } else {
        KQ_LOG("Font acquired %ld times\n", (long)pFont->usageCount);
        pFont->usageCount--;
    }
    return KQStatusOk;
}

KQStatus findFontByName(KQFontRenderHandle *pHandle, const char *pName, KQFontRenderFontInfo **ppFont)
{
    KQ_REQUIRE(pHandle);
    KQ_REQUIRE(pName);
    KQ_REQUIRE(ppFont);

    for (KQFontRenderFontInfo &entry : pHandle->fonts) {
        if (entry.inUse && entry.familyName != nullptr && KQCompareAscii(entry.familyName, pName)) {
            *ppFont = &entry;
            return KQStatusOk;
        }
    }
    *ppFont = nullptr;
    return KQStatusNotFound;
}

/* The descender is in font units: the shift is the same at every size. */
int32_t baselineShiftOf(FT_Face face) { return (face->descender + 128) / 64; }

KQStatus fontEntryAt(KQFontRenderHandle *pHandle, uint32_t fontIndex, KQFontRenderFontInfo **ppFont)
{
    if (fontIndex >= MAX_FONTS) {
        KQ_LOG("Index %lu out of range [0, %lu]\n", (unsigned long)fontIndex, (unsigned long)MAX_FONTS);
        return KQStatusError;
    }
    KQFontRenderFontInfo *pEntry = &pHandle->fonts[fontIndex];
    if (!pEntry->inUse)
        return KQStatusNotFound;
    *ppFont = pEntry;
    return KQStatusOk;
}

} // namespace kqfr

using namespace kqfr;

KQStatus KQFontRenderOpenFontSlot(KQFontRenderHandle *pHandle, const void *pBuffer, uint32_t size, int32_t *pSlotID)
{
    KQ_REQUIRE(pHandle);
    KQ_REQUIRE(pBuffer);
    KQ_REQUIRE(pSlotID);

    return openFontSlot(pHandle, pBuffer, size, -1, 0, pSlotID);
}

KQStatus KQFontRenderCloseFontSlot(KQFontRenderHandle *pHandle, int32_t slotId)
{
    KQ_REQUIRE(pHandle);

    if (slotId < 0 || slotId >= MAX_FONT_SLOTS)
        return reportSlotOutOfRange(slotId);
    KQFontRenderSlot *pSlot = &pHandle->slots[slotId];
    if (!pSlot->inUse)
        return KQStatusError;

    bool staysOpen = false;
    for (KQFontRenderFontInfo &entry : pHandle->fonts) {
        if (!entry.inUse || entry.slotId != slotId)
            continue;
        (void)releaseFont(pHandle, &entry);
        if (entry.inUse)
            staysOpen = true;
    }
    if (!staysOpen) {
        if (pSlot->fileCopy != nullptr)
            KQFree(pSlot->fileCopy);
        (void)clearSlot(pHandle, pSlot);
    }
    return KQStatusOk;
}

KQStatus KQFontRenderGetSlotIDFontCount(KQFontRenderHandle *pHandle, int32_t slotId, uint32_t *pFontCount)
{
    KQ_REQUIRE(pHandle);

    /* A negative id stands for all slots. */
    if (slotId >= MAX_FONT_SLOTS)
        return reportSlotOutOfRange(slotId);
    if (pFontCount == nullptr)
        return KQStatusOk;

    if (slotId < 0)
        *pFontCount = static_cast<uint32_t>(pHandle->fontCount);
    else
        *pFontCount = pHandle->slots[slotId].fontCount;
    return KQStatusOk;
}

KQStatus KQFontRenderGetSlotIDFontInfo(KQFontRenderHandle *pHandle, int32_t slotId, KQFontRenderFontInfo *pFontInfo)
{
    KQ_REQUIRE(pHandle);
    KQ_REQUIRE(pFontInfo);

    /* A negative id stands for all slots. */
    if (slotId >= MAX_FONT_SLOTS)
        return reportSlotOutOfRange(slotId);

    KQFontRenderFontInfo *pNext = pFontInfo;
    for (const KQFontRenderFontInfo &entry : pHandle->fonts) {
        if (!entry.inUse)
            continue;
        if (slotId < 0 || entry.slotId == slotId)
            KQMemcpy(pNext++, &entry, sizeof(KQFontRenderFontInfo));
    }
    return KQStatusOk;
}

KQStatus KQFontRenderGetFontInfo(KQFontRenderHandle *pHandle, uint32_t fontIndex, KQFontRenderFontInfo *pFontInfo)
{
    KQ_REQUIRE(pHandle);
    KQ_REQUIRE(pFontInfo);

    KQFontRenderFontInfo *pEntry = nullptr;
    const KQStatus status = fontEntryAt(pHandle, fontIndex, &pEntry);
    if (status != KQStatusOk)
        return status;

    KQMemcpy(pFontInfo, pEntry, sizeof(KQFontRenderFontInfo));
    return KQStatusOk;
}

KQStatus KQFontRenderFindFont(KQFontRenderHandle *pHandle, const char *pFamilyName, uint32_t styleFlags,
                              uint32_t pixelSize, uint32_t *pFontIndex)
{
    KQ_REQUIRE(pHandle);
    KQ_REQUIRE(pFamilyName);
    KQ_REQUIRE(pFontIndex);

    bool familyFound = false;
    int32_t firstAtSize = -1;
    for (int32_t index = 0; index < MAX_FONTS; index++) {
        const KQFontRenderFontInfo *pEntry = &pHandle->fonts[index];
        if (!isOfFamily(pEntry, pFamilyName))
            continue;
        familyFound = true;
        if (!takesPixelSize(pEntry->face, pixelSize))
            continue;
        if (pEntry->styleFlags == styleFlags) {
            firstAtSize = index;
            break;
        }
        if (firstAtSize < 0)
            firstAtSize = index;
    }

    if (firstAtSize < 0) {
        if (familyFound)
            reportFamilySizes(pHandle, pFamilyName, pixelSize);
        else
            KQ_LOG("No font of family %s\n", pFamilyName);
        return KQStatusNotFound;
    }
    *pFontIndex = static_cast<uint32_t>(firstAtSize);
    return KQStatusOk;
}

KQStatus KQFontRenderGetSlotFontIndex(KQFontRenderHandle *pHandle, int32_t slotId, uint32_t ordinal,
                                      uint32_t *pFontIndex)
{
    KQ_REQUIRE(pHandle);
    KQ_REQUIRE(pFontIndex);

    /* A negative id stands for all slots, as for the other slot queries. */
    if (slotId >= MAX_FONT_SLOTS)
        return reportSlotOutOfRange(slotId);

    uint32_t seen = 0;
    for (uint32_t index = 0; index < MAX_FONTS; index++) {
        const KQFontRenderFontInfo &entry = pHandle->fonts[index];
        if (!entry.inUse || (slotId >= 0 && entry.slotId != slotId))
            continue;
        if (seen == ordinal) {
            *pFontIndex = index;
            return KQStatusOk;
        }
        seen++;
    }
    return KQStatusNotFound;
}

KQStatus KQFontRenderGetFontMetrics(KQFontRenderHandle *pHandle, uint32_t fontIndex, uint32_t pixelSize,
                                    KQFontRenderFontMetrics *pMetrics)
{
    KQ_REQUIRE(pHandle);
    KQ_REQUIRE(pMetrics);
    KQ_REQUIRE_SIZE(pMetrics, FONT_METRICS_FIRST_SIZE);

    KQFontRenderFontInfo *pEntry = nullptr;
    KQStatus status = fontEntryAt(pHandle, fontIndex, &pEntry);
    if (status != KQStatusOk)
        return status;
    if (pEntry->face == nullptr) {
        KQ_LOG("Couldn't get face for this font!\n");
        return KQStatusError;
    }
    SizedFace sized;
    status = beginSizedFace(pHandle, pEntry->face, pixelSize, &sized);
    if (status != KQStatusOk)
        return status;

    const FT_Face face = pEntry->face;
    const FT_Size_Metrics *pSize = &face->size->metrics;
    pMetrics->ascent = rowsAbove(pSize->ascender);
    pMetrics->descent = rowsBelow(pSize->descender);
    pMetrics->lineHeight = static_cast<int32_t>((pSize->height + 32) >> 6);
    inkRowsOf(&sized, &pMetrics->inkTop, &pMetrics->inkBottom);
    pMetrics->baselineFromStart = -baselineShiftOf(face);
    pMetrics->maxAdvance = static_cast<int32_t>((pSize->max_advance + 32) >> 6);
    endSizedFace(&sized);
    return KQStatusOk;
}

KQStatus KQFontRenderOpenFontSlotEx(KQFontRenderHandle *pHandle, const void *pBuffer, uint32_t size, int32_t faceIndex,
                                    uint32_t flags, int32_t *pSlotID)
{
    KQ_REQUIRE(pHandle);
    KQ_REQUIRE(pBuffer);
    KQ_REQUIRE(pSlotID);

    return openFontSlot(pHandle, pBuffer, size, faceIndex, flags, pSlotID);
}
