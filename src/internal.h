// SPDX-License-Identifier: MIT
/*
 * The handle record and what the library's files share: the log and
 * argument-check helpers, and the operations that one file calls in
 * another, grouped by the file that defines them.  Nothing here is
 * exported: the shared object shows only the KQFontRender functions.
 * Operations that only their own file calls are declared in testing.h,
 * for the tests that call them directly.
 */
#ifndef KQFONTRENDER_INTERNAL_H
#define KQFONTRENDER_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_STROKER_H

#include "kqfontrender.h"
#include "kqplatform.h"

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
    kqfr::CacheEntry *pLineSize; /* the size object of the face sized now */
};

/* The shaping module's font of a face: opaque outside shaping.cpp. */
typedef struct hb_font_t hb_font_t;

/* The library instance.  Allocated and zero-filled by KQFontRenderOpen, freed
 * by KQFontRenderClose; it owns the FreeType instance and both tables.  The
 * record is the same whether the library is built with shaping or not. */
struct KQFontRenderHandle {
    KQFontRenderProfile profile;
    FT_Library library;
    int32_t slotCount; /* slot entries in use */
    KQFontRenderSlot slots[MAX_FONT_SLOTS];
    int32_t fontCount; /* font entries in use */
    KQFontRenderFontInfo fonts[MAX_FONTS];
    KQGlyphCache cache;
    /* The shaping module's font of each entry, made by its first shaped line
     * and kept until the entry is released: HarfBuzz's, which holds the
     * face's parsed tables.  A library built without shaping never makes
     * one. */
    hb_font_t *shapingFonts[MAX_FONTS];
};

namespace kqfr {

/* ---------------------------------------------------------------------------
 * Font registry (font_registry.cpp)
 * ------------------------------------------------------------------------- */

/* The first font entry in use whose family name is pName; *ppFont is null
 * and the result KQStatusNotFound when there is none. */
KQStatus findFontByName(KQFontRenderHandle *pHandle, const char *pName, KQFontRenderFontInfo **ppFont);

/* Entry fontIndex of the font table: KQStatusError (logged) for an index of
 * MAX_FONTS or more, KQStatusNotFound for a free entry. */
KQStatus fontEntryAt(KQFontRenderHandle *pHandle, uint32_t fontIndex, KQFontRenderFontInfo **ppFont);

/* The rows a chain's glyphs are moved up by: (descender + 128) / 64 of the
 * face's descender in font units, the same at every size. */
int32_t baselineShiftOf(FT_Face face);

/* ---------------------------------------------------------------------------
 * Text layout (text_layout.cpp)
 * ------------------------------------------------------------------------- */

/* The first versions of the line records end with these fields; later
 * versions append theirs.  The request's second version adds shaping. */
constexpr uint32_t LINE_REQUEST_FIRST_SIZE = offsetof(KQFontRenderLineRequest, flags) + sizeof(uint32_t);
constexpr uint32_t LINE_REQUEST_SHAPING_SIZE = offsetof(KQFontRenderLineRequest, pFeatures) + sizeof(const char *);
constexpr uint32_t LINE_RESULT_FIRST_SIZE = offsetof(KQFontRenderLineResult, glyphCount) + sizeof(uint32_t);

/* What a layout call chooses beyond the style. */
struct LineChoices {
    uint32_t fontIndex;    /* a font entry, or KQFontRenderFontByName: the style's family */
    int32_t maxWidth;      /* > 0: the longest prefix at most this wide is found */
    uint8_t cutAtMaxWidth; /* the line ends with the last character that fits */
    uint8_t shaping;       /* shaped with HarfBuzz and FriBidi */
    uint32_t direction;    /* KQFontRenderDirection... of a shaped line */
    const char *pLanguage; /* of a shaped line, or null */
    const char *pFeatures; /* of a shaped line, or null */
};

/* The choices of the core: the style's family, no fit. */
constexpr LineChoices CORE_LINE_CHOICES = {KQFontRenderFontByName,    0,       0,      0,
                                           KQFontRenderDirectionAuto, nullptr, nullptr};

/* What a layout call gives beside the chain. */
struct LineOutcome {
    int32_t width;
    int32_t height;
    uint32_t glyphCount;
    uint32_t fitBytes;
    int32_t fitWidth;
};

/* Lays pChars out as one line into pGlyphChain (supplied and not tested by
 * the caller), or only measures it for a null pGlyphChain.  *pOutcome is
 * written on KQStatusOk and KQStatusNotFound; *pCharsConsumed (may be null)
 * as KQFontRenderCreateGlyphChain documents. */
KQStatus layOutLine(KQFontRenderHandle *pHandle, const char *pChars, uint32_t length, KQFontRenderStyle *pStyle,
                    const LineChoices *pChoices, KQFontRenderGlyphChain *pGlyphChain, LineOutcome *pOutcome,
                    uint32_t *pCharsConsumed);

/* ---------------------------------------------------------------------------
 * Line breaking (line_breaking.cpp, or in a library built without it
 * line_breaking_stub.cpp)
 * ------------------------------------------------------------------------- */

/* KQFontRenderFeatureLineBreaking, or 0. */
uint32_t lineBreakingFeature();

/* ---------------------------------------------------------------------------
 * Face closing (face_closing.cpp)
 * ------------------------------------------------------------------------- */

/* Lets go of what the handle keeps of a font entry's face beside the
 * registry, which calls this before it closes the face. */
void closingFace(KQFontRenderHandle *pHandle, const KQFontRenderFontInfo *pFont);

/* ---------------------------------------------------------------------------
 * Glyph images (glyph_images.cpp)
 * ------------------------------------------------------------------------- */

/* What layout needs of a glyph besides its images: the pen advance (26.6)
 * and the control box of its outline in whole pixels. */
struct GlyphMetrics {
    FT_Pos advanceX;
    FT_BBox box;
};

/* A glyph's images as a chain holds them, and its metrics. */
struct GlyphImages {
    FT_Glyph fill;     /* an FT_BitmapGlyph of 8-bit coverage; null when only
                          the metrics were asked for */
    FT_Glyph stroke;   /* the same of the stroked outline, or null */
    bool strokeFailed; /* a stroke image was asked for and could not be made (logged) */
    GlyphMetrics metrics;
};

/* The stroke images of a line: FreeType's stroker, and the look under which
 * the glyph cache keeps what it strokes (its radius). */
struct StrokeLook {
    FT_Stroker stroker;
    uint64_t look;
};

/* Makes a stroker of radius outlineWidth pixels with round caps and joins;
 * logs "Couldn't get stroker" and fails with KQStatusError when FreeType
 * cannot. */
KQStatus beginStrokeLook(FT_Library library, uint32_t outlineWidth, StrokeLook *pLook);
void endStrokeLook(StrokeLook *pLook);

/* The control box in whole pixels of the glyph just loaded into slot, as
 * FT_Glyph_Get_CBox (FT_GLYPH_BBOX_PIXELS) gives it for the glyph taken from
 * the slot, read before anything is copied or made of it.  It is measured on
 * the outline, not on images, so that it does not depend on the stroke
 * radius; formats other than outlines and bitmaps have an empty box. */
FT_BBox loadedGlyphBox(FT_GlyphSlot slot);

/* Whether a glyph's control box, in whole pixels, is one that a face at
 * pixelSize can sensibly have: neither its width nor its height is more than
 * MAX_GLYPH_EMS em (pixelSize 0 counts as FreeType's smallest size, 1).  The
 * glyph step asks before it makes anything for a glyph, so that a hostile
 * font cannot have a line allocate images of hundreds of megabytes. */
constexpr uint32_t MAX_GLYPH_EMS = 24;
bool glyphBoxFits(const FT_BBox &box, uint32_t pixelSize);

/* Makes the images of the glyph loaded in slot, whose box loadedGlyphBox
 * measured: the fill and, with a stroker, the stroke image.  Fails with KQStatusError
 * (logged, nothing made left) when the glyph cannot be taken, copied or
 * converted to coverage; a stroke that cannot be made only sets
 * strokeFailed (logged). */
KQStatus makeGlyphImages(FT_GlyphSlot slot, const FT_BBox &box, FT_Stroker stroker, GlyphImages *pImages);

/* Releases the images (either may be null) and empties the record's. */
void releaseImages(GlyphImages *pImages);

/* ---------------------------------------------------------------------------
 * Face sizing and glyphs, through the glyph cache (glyph_cache.cpp)
 * ------------------------------------------------------------------------- */

/* A face at one pixel size, from beginSizedFace to endSizedFace: the only
 * way to ask for the size, glyph indices, kerning, metrics and images of a
 * face, with the cache on and off.  What is asked is kept in the cache
 * under this size, whatever a progress callback does to the style. */
struct SizedFace {
    KQGlyphCache *pCache;
    FT_Library library;
    FT_Face face;
    uint32_t pixelSize;
};

/* Sets the face to pixelSize pixels as layout does (through the cache's
 * size object when it is on) for a line; logs "Cannot set char size to N"
 * and fails with KQStatusError when FreeType cannot, leaving nothing to
 * end.  After KQStatusOk the caller ends the use with endSizedFace. */
KQStatus beginSizedFace(KQFontRenderHandle *pHandle, FT_Face face, uint32_t pixelSize, SizedFace *pSized);
void endSizedFace(const SizedFace *pSized);

/* FT_Get_Char_Index's glyph of code and FT_Get_Kerning's x (26.6,
 * FT_KERNING_DEFAULT) of a pair, both at the face's size: with the cache
 * on, answers kept with the size are not asked of FreeType again; a
 * kerning that FreeType fails to give is used as given and not kept. */
FT_UInt glyphIndexOf(const SizedFace *pSized, uint32_t code);
FT_Pos kerningOf(const SizedFace *pSized, FT_UInt left, FT_UInt right);

/* FT_Load_Glyph at the face's size; the first load with a size object the
 * cache made counts what FreeType keeps for it. */
FT_Error loadSizedGlyph(const SizedFace *pSized, FT_UInt glyphIndex, FT_Int32 flags);

/* What a glyph is asked for. */
struct GlyphAsk {
    FT_UInt glyphIndex;
    uint32_t code;             /* its character, for messages */
    const StrokeLook *pStroke; /* the stroke image's look, or null: the fill alone */
    bool images;               /* false: the metrics alone, for a line only measured */
};

/* The glyph's metrics and, when asked, its images, which the caller owns:
 * copies of the cache's when it holds them, else made from the glyph loaded
 * (and then offered to the cache, but for a stroke that failed).  Fails
 * with KQStatusError (logged, nothing made left) when the glyph cannot be
 * loaded or made. */
KQStatus takeGlyph(const SizedFace *pSized, const GlyphAsk *pAsk, GlyphImages *pImages);

/* Whether the cache is on (a budget that holds its table). */
bool glyphCacheOn(const KQGlyphCache *pCache);

/* Drops every entry of a face about to be closed. */
void dropFaceEntries(KQGlyphCache *pCache, FT_Face face);

/* Empties the cache and switches it off. */
void emptyCache(KQGlyphCache *pCache);

/* ---------------------------------------------------------------------------
 * Rendering (rendering.cpp).  The surface has been tested for null by the
 * exported caller.
 * ------------------------------------------------------------------------- */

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
