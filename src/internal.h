// SPDX-License-Identifier: MIT
/*
 * Internal records and operations shared by the library's modules.  Nothing
 * here is exported: the shared object shows only the KQFontRender functions.
 */
#ifndef KQFONTRENDER_INTERNAL_H
#define KQFONTRENDER_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H

#include "kqfontrender.h"
#include "kqplatform.h"
#include "utf8.h"

/* Every message names the library, not the source file, and the line of the call. */
#define KQ_LOG(...) KQDBGLOG_implementation(1, "kqfontrender", __LINE__, __VA_ARGS__)

/* The argument check of every operation: a null required pointer is logged with
 * its parameter name and the operation returns at once, having changed nothing. */
#define KQ_REQUIRE(pointer)                                \
    do {                                                   \
        if ((pointer) == nullptr) {                        \
            KQ_LOG("got NULL pointer for %s\n", #pointer); \
            return KQStatusInvalidParameter;               \
        }                                                  \
    } while (0)

/* The size check of a record that grows: a structSize below the record's
 * first version is logged and refused, having changed nothing. */
#define KQ_REQUIRE_SIZE(pRecord, firstSize)                                                            \
    do {                                                                                               \
        if ((pRecord)->structSize < (firstSize)) {                                                     \
            KQ_LOG("structSize %lu of %s below %lu\n", (unsigned long)(pRecord)->structSize, #pRecord, \
                   (unsigned long)(firstSize));                                                        \
            return KQStatusInvalidParameter;                                                           \
        }                                                                                              \
    } while (0)

/* One loaded font file. */
struct KQFontRenderSlot {
    uint8_t inUse;
    uint32_t fontCount;    /* faces registered when the slot was opened */
    const uint8_t *buffer; /* the file's bytes: fileCopy, or the caller's in place */
    uint8_t *fileCopy;     /* the library's copy, owned by the slot; null in place */
    uint32_t size;
};

namespace kqfr {
struct CacheEntry;
/* One chain of the cache's hash table. */
struct CacheBucket {
    CacheEntry *pFirst;
};
} // namespace kqfr

/* The handle's glyph cache (glyph_cache.cpp): off while budget is 0.  Every
 * entry, images and FreeType size objects alike, is on one list from the most
 * to the least recently used and in one hash table. */
struct KQGlyphCache {
    uint32_t budget; /* bytes the cache may hold; 0: no cache */
    uint32_t used;   /* bytes it holds, its table included */
    uint32_t bucketMask;
    kqfr::CacheBucket *pBuckets; /* null while the cache is off */
    kqfr::CacheEntry *pNewest;
    kqfr::CacheEntry *pOldest;
    kqfr::CacheEntry *pLineSize; /* the size object of the line being laid out */
};

/* The library instance.  Allocated and zero-filled by KQFontRenderOpen, freed
 * by KQFontRenderClose; it owns the FreeType instance and both tables. */
struct KQFontRenderHandle {
    KQFontRenderProfile profile;
    FT_Library library;
    int32_t slotCount; /* slot entries in use */
    KQFontRenderSlot slots[MAX_FONT_SLOTS];
    int32_t fontCount; /* font entries in use */
    KQFontRenderFontInfo fonts[MAX_FONTS];
    KQGlyphCache cache;
#if KQ_WITH_SHAPING
    /* HarfBuzz's font of each entry, made by its first shaped line and kept
     * until the entry is released: it holds the face's parsed tables. */
    struct hb_font_t *shapingFonts[MAX_FONTS];
#endif
};

namespace kqfr {

/* The first versions of the records that grow end with these fields; later
 * versions append theirs. */
constexpr uint32_t FONT_METRICS_FIRST_SIZE = offsetof(KQFontRenderFontMetrics, maxAdvance) + sizeof(int32_t);
constexpr uint32_t LINE_REQUEST_FIRST_SIZE = offsetof(KQFontRenderLineRequest, flags) + sizeof(uint32_t);
/* The request's second version, with the shaping fields. */
constexpr uint32_t LINE_REQUEST_SHAPING_SIZE = offsetof(KQFontRenderLineRequest, pFeatures) + sizeof(const char *);
constexpr uint32_t LINE_RESULT_FIRST_SIZE = offsetof(KQFontRenderLineResult, glyphCount) + sizeof(uint32_t);

/* Font registry: table entries of the handle. */
KQStatus addSlot(KQFontRenderHandle *pHandle, const KQFontRenderSlot *pSlot, int32_t *pSlotID);
KQStatus clearSlot(KQFontRenderHandle *pHandle, KQFontRenderSlot *pSlot);
KQStatus addFont(KQFontRenderHandle *pHandle, const KQFontRenderFontInfo *pFont, int32_t *pFontIndex);
KQStatus releaseFont(KQFontRenderHandle *pHandle, KQFontRenderFontInfo *pFont);

/* The first font entry in use whose family name is pName; *ppFont is null
 * and the result KQStatusNotFound when there is none. */
KQStatus findFontByName(KQFontRenderHandle *pHandle, const char *pName, KQFontRenderFontInfo **ppFont);

/* Entry fontIndex of the font table: KQStatusError (logged) for an index of
 * MAX_FONTS or more, KQStatusNotFound for a free entry. */
KQStatus fontEntryAt(KQFontRenderHandle *pHandle, uint32_t fontIndex, KQFontRenderFontInfo **ppFont);

/* Text layout. */

/* readPosition * 100 / length, truncated: the share of the string read, in
 * per cent, for a length that is not 0 and a read position up to it. */
uint32_t progressPercent(uint32_t readPosition, uint32_t length);

/* Makes the bitmap of a bitmap glyph an 8-bit coverage bitmap with rows
 * `width` bytes apart and levels 0 to 255, converting in place what is not;
 * a nonzero FreeType error (the glyph unchanged) for a bitmap without
 * coverage (colour, sub-pixel, none), one whose rows are shorter than their
 * pixels, or a conversion that fails. */
FT_Error storeAsCoverage(FT_Glyph glyph);

/* Sets the face to a character size of size pixels, as layout does (through
 * the glyph cache when it is on: end the use with endLine); logs and fails
 * with KQStatusError when FreeType cannot. */
KQStatus setCharacterSize(KQGlyphCache *pCache, FT_Face face, uint32_t size);

/* The rows a chain's glyphs are moved up by: (descender + 128) / 64 of the
 * face's descender in font units, the same at every size. */
int32_t baselineShiftOf(FT_Face face);

/* Whether a glyph's control box, in whole pixels, is one that a face at
 * pixelSize can sensibly have: neither its width nor its height is more than
 * MAX_GLYPH_EMS em (pixelSize 0 counts as FreeType's smallest size, 1).  The
 * glyph step asks before it makes anything for a glyph, so that a hostile
 * font cannot have a line allocate images of hundreds of megabytes. */
constexpr uint32_t MAX_GLYPH_EMS = 24;
bool glyphBoxFits(const FT_BBox &box, uint32_t pixelSize);

/* What a layout call chooses beyond the style. */
struct LineChoices {
    uint32_t fontIndex;    /* a font entry, or KQFontRenderFontByName: the style's family */
    int32_t maxWidth;      /* > 0: the longest prefix at most this wide is found */
    uint8_t cutAtMaxWidth; /* the line ends with the last character that fits */
    uint8_t shaping;       /* shaped with HarfBuzz and FriBidi (a build with shaping) */
    uint32_t direction;    /* KQFontRenderDirection... of a shaped line */
    const char *pLanguage; /* of a shaped line, or null */
    const char *pFeatures; /* of a shaped line, or null */
};

/* What a layout call gives beside the chain. */
struct LineOutcome {
    int32_t width;
    int32_t height;
    uint32_t glyphCount;
    uint32_t fitBytes;
    int32_t fitWidth;
};

/* The choices of the core: the style's family, no fit. */
constexpr LineChoices CORE_LINE_CHOICES = {KQFontRenderFontByName,    0,       0,      0,
                                           KQFontRenderDirectionAuto, nullptr, nullptr};

/* Lays pChars out into pGlyphChain (supplied and not tested by the caller)
 * with the core's choices. */
KQStatus assembleGlyphChain(KQFontRenderHandle *pHandle, const char *pChars, uint32_t length, KQFontRenderStyle *pStyle,
                            KQFontRenderGlyphChain *pGlyphChain, uint32_t *pCharsConsumed);

/* Lays pChars out as one line into pGlyphChain (supplied and not tested by
 * the caller), or only measures it for a null pGlyphChain.  *pOutcome is
 * written on KQStatusOk and KQStatusNotFound; *pCharsConsumed (may be null)
 * as KQFontRenderCreateGlyphChain documents. */
KQStatus assembleGlyphChain(KQFontRenderHandle *pHandle, const char *pChars, uint32_t length, KQFontRenderStyle *pStyle,
                            const LineChoices *pChoices, KQFontRenderGlyphChain *pGlyphChain, LineOutcome *pOutcome,
                            uint32_t *pCharsConsumed);
/* Glyph cache. */

/* What layout needs of a glyph besides its images: the pen advance (26.6)
 * and the control box of its outline in whole pixels. */
struct GlyphMetrics {
    FT_Pos advanceX;
    FT_BBox box;
};

/* The images a chain entry takes, made from the cache's copies. */
struct CachedImages {
    FT_Glyph fill;
    FT_Glyph stroke; /* null when none was asked for */
    GlyphMetrics metrics;
};

/* What identifies a glyph in the cache besides its look. */
struct GlyphKey {
    FT_Face face;
    uint32_t pixelSize;
    FT_UInt glyphIndex;
};

/* The look of a stroke image in the cache: its radius (26.6, as the stroker
 * takes it) plus 1, so that no stroke look is 0, the fill's. */
inline uint64_t strokeLookOf(FT_Fixed radius) { return uint64_t{static_cast<uint32_t>(radius)} + 1; }

/* Whether the cache is on. */
inline bool cacheOn(const KQGlyphCache *pCache) { return pCache->pBuckets != nullptr; }

/* Sets the face's character size for a line as FT_Set_Char_Size does; with
 * the cache on, by activating the cache's size object for (face, size),
 * made when there is none.  The size object stays in use until endLine. */
FT_Error setLineSize(KQGlyphCache *pCache, FT_Face face, uint32_t pixelSize);

/* FT_Load_Glyph; the first load with a size object the cache made counts
 * what FreeType keeps for the size (its hinting state). */
FT_Error loadGlyph(KQGlyphCache *pCache, FT_Face face, FT_UInt glyphIndex, FT_Int32 flags);

/* The cached metrics of a glyph (the fill image's entry); false when it is
 * not cached. */
bool cachedMetrics(KQGlyphCache *pCache, const GlyphKey *pKey, GlyphMetrics *pMetrics);

/* Copies of the cached images of a glyph for a chain: the fill and, for a
 * strokeLook other than 0, the stroke of that look.  False (nothing made) when one of
 * them is not cached or cannot be copied. */
bool takeCachedImages(KQGlyphCache *pCache, FT_Library library, const GlyphKey *pKey, uint64_t strokeLook,
                      CachedImages *pImages);

/* Keeps copies of a glyph's coverage images just made: the fill with the
 * metrics, and the stroke of strokeLook when there is one.  Nothing is kept that does not
 * fit the budget or whose record cannot be allocated. */
void keepImages(KQGlyphCache *pCache, const GlyphKey *pKey, uint64_t strokeLook, FT_Glyph fill, FT_Glyph stroke,
                const GlyphMetrics *pMetrics);

/* With the cache on, FT_Get_Kerning's x (26.6, FT_KERNING_DEFAULT) for the
 * pair (left, right) and FT_Get_Char_Index's glyph of code, for the face at
 * pixelSize, the line's size: answers kept with the line's size object are
 * not asked of FreeType again; a kerning pair FreeType fails to answer is
 * not kept. */
FT_Pos kerningOf(KQGlyphCache *pCache, FT_Face face, uint32_t pixelSize, FT_UInt left, FT_UInt right);
FT_UInt charIndexOf(KQGlyphCache *pCache, FT_Face face, uint32_t pixelSize, uint32_t code);

/* Ends a line: its size object may be dropped again, down to the budget. */
void endLine(KQGlyphCache *pCache);

/* Drops every entry of a face about to be closed. */
void dropFaceEntries(KQGlyphCache *pCache, FT_Face face);

/* Empties the cache and switches it off. */
void emptyCache(KQGlyphCache *pCache);

/* Rendering.  The surface has been tested for null by the exported caller. */

/* The first byte of pixel (x, y), or KQStatusNotFound when it lies outside. */
KQStatus getPixelAddress(const KQFontRenderSurface *pSurface, uint32_t x, uint32_t y, uint8_t **pAddress);

/* Stores one pixel: colour's red, green and blue with the given alpha. */
KQStatus writePixel(const KQFontRenderSurface *pSurface, uint32_t x, uint32_t y, uint32_t color, uint8_t alpha,
                    uint8_t combineAlpha);

/* Draws one coverage bitmap with its top-left pixel at (x, y). */
void blitCoverage(const FT_Bitmap *pBitmap, uint32_t x, uint32_t y, const KQFontRenderSurface *pSurface, uint32_t color,
                  uint8_t alpha, uint8_t useConstantAlpha, uint8_t combineAlpha);

} // namespace kqfr

#endif /* KQFONTRENDER_INTERNAL_H */
