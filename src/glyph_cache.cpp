// SPDX-License-Identifier: MIT
/*
 * Face sizing and glyphs, and the glyph cache behind them.  Layout and the
 * metrics query ask here, with the cache on or off, for everything of a face
 * at a size: the size itself (a begin and end pair around a line), glyph
 * indices, kerning, and a glyph's metrics and images.  With the cache on,
 * the handle keeps the coverage images and metrics of glyphs laid out
 * before, and a prepared FreeType size object per face and pixel size,
 * within a byte budget, the least recently used dropped first.
 *
 * Chains never point into the cache: a hit hands out new FreeType bitmap
 * glyphs copied from the cache's records, so a chain stays what it is without
 * the cache.  The cache counts every byte it holds as an allocator hands it
 * out: its own records and table, and what FreeType allocates for its size
 * objects, counted through FreeType's memory manager while the cache makes a
 * size object and first loads a glyph with it.
 */
#include "internal.h"

#include FT_BITMAP_H
#include FT_GLYPH_H
#include FT_SIZES_H

/* The cache's side of a question is kept out of line, so that a line
 * without the cache pays for no more than FreeType's call. */
#if defined(__GNUC__)
#define KQ_OUT_OF_LINE __attribute__((noinline))
#else
#define KQ_OUT_OF_LINE
#endif

namespace kqfr {

enum class EntryKind : uint8_t { Image, Size };

/* The answers FreeType gave for a face at a size: kerning pairs and glyph
 * indices of characters, each in a table of slots a key maps to, a new
 * answer taking the place of the one before.  A kerning slot of left glyph
 * 0 is empty (a line asks no pair before its first glyph), as is a
 * character slot of code 0 and glyph index 0.  Pairs of glyph indices or
 * kerning beyond a slot's fields are asked of FreeType every time. */
struct KerningSlot {
    uint16_t left;
    uint16_t right;
    int32_t x; /* FT_Get_Kerning's x, 26.6 */
};

struct CharacterSlot {
    uint32_t code;
    FT_UInt glyphIndex;
};

/* Allocated in one block with its slots after it: the kerning slots, then
 * the character slots. */
struct LineTables {
    uint32_t kerningMask;
    uint32_t characterMask;
    KerningSlot *pKerning;
    CharacterSlot *pCharacters;
};

/* One cached item, allocated in one block with the coverage bytes of an
 * image after it. */
struct CacheEntry {
    CacheEntry *pNewer;
    CacheEntry *pOlder;
    CacheEntry *pNextInBucket;
    FT_Face face;
    uint32_t pixelSize;
    FT_UInt glyphIndex; /* images only */
    uint64_t look;      /* images only: FILL_LOOK or a stroke look */
    EntryKind kind;
    uint8_t sizePrepared; /* sizes: a glyph has been loaded with it */
    uint32_t cost;        /* bytes counted against the budget */
    FT_Size size;         /* sizes only */
    LineTables *pTables;  /* sizes only: null until a line asks for them */
    uint8_t tablesTried;  /* sizes only: the line in use has tried to make them */
    GlyphMetrics metrics; /* fill images only */
    FT_Vector imageAdvance;
    FT_Int left;
    FT_Int top;
    FT_Bitmap bitmap; /* buffer points behind the record, or is null */
};

namespace {

/* What identifies a glyph in the cache besides its look. */
struct GlyphKey {
    FT_Face face;
    uint32_t pixelSize;
    FT_UInt glyphIndex;
};

bool cacheOn(const KQGlyphCache *pCache) { return pCache->pBuckets != nullptr; }

constexpr uint64_t FILL_LOOK = 0;
constexpr FT_UInt CHARACTER_RESOLUTION = 72;
constexpr size_t WORD = sizeof(size_t);
constexpr uint32_t MIN_BUCKETS = 16;
constexpr uint32_t MAX_BUCKETS = 4096;
constexpr uint32_t BUDGET_PER_BUCKET = 512;
constexpr uint32_t WATCHED_BLOCKS = 64;
constexpr uint32_t MIN_CHARACTER_SLOTS = 16;
constexpr uint32_t MAX_CHARACTER_SLOTS = 256;
constexpr uint32_t KERNING_SLOTS_PER_CHARACTER = 8;
constexpr uint32_t BUDGET_PER_TABLE_BYTE = 32;

/* The bytes an allocator of the usual kind takes for a block of n bytes: a
 * word of its own, rounded up to two words, at least four words. */
uint32_t blockCost(size_t bytes)
{
    const size_t chunk = (bytes + WORD + 2 * WORD - 1) / (2 * WORD) * (2 * WORD);
    return static_cast<uint32_t>(chunk < 4 * WORD ? 4 * WORD : chunk);
}

uint32_t bucketsFor(uint32_t budget)
{
    uint32_t buckets = MIN_BUCKETS;
    while (buckets < MAX_BUCKETS && buckets * 2 <= budget / BUDGET_PER_BUCKET)
        buckets *= 2;
    return buckets;
}

uint32_t tableCost(uint32_t buckets) { return blockCost(buckets * sizeof(CacheBucket)); }

uint32_t hashOf(FT_Face face, uint32_t pixelSize, FT_UInt glyphIndex, uint64_t look, EntryKind kind)
{
    uint32_t hash = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(face) >> 4);
    hash = (hash ^ pixelSize) * 0x9E3779B1u;
    hash = (hash ^ glyphIndex) * 0x85EBCA77u;
    hash = (hash ^ static_cast<uint32_t>(look) ^ static_cast<uint32_t>(look >> 32)) * 0xC2B2AE3Du;
    hash ^= static_cast<uint32_t>(kind);
    return hash ^ (hash >> 15);
}

CacheEntry **bucketOf(const KQGlyphCache *pCache, const CacheEntry *pEntry)
{
    const uint32_t hash = hashOf(pEntry->face, pEntry->pixelSize, pEntry->glyphIndex, pEntry->look, pEntry->kind);
    return &pCache->pBuckets[hash & pCache->bucketMask].pFirst;
}

CacheEntry *findEntry(const KQGlyphCache *pCache, EntryKind kind, FT_Face face, uint32_t pixelSize, FT_UInt glyphIndex,
                      uint64_t look)
{
    CacheEntry *pEntry = pCache->pBuckets[hashOf(face, pixelSize, glyphIndex, look, kind) & pCache->bucketMask].pFirst;
    while (pEntry != nullptr && (pEntry->kind != kind || pEntry->face != face || pEntry->pixelSize != pixelSize ||
                                 pEntry->glyphIndex != glyphIndex || pEntry->look != look))
        pEntry = pEntry->pNextInBucket;
    return pEntry;
}

void unlinkFromList(KQGlyphCache *pCache, CacheEntry *pEntry)
{
    if (pEntry->pNewer != nullptr)
        pEntry->pNewer->pOlder = pEntry->pOlder;
    else
        pCache->pNewest = pEntry->pOlder;
    if (pEntry->pOlder != nullptr)
        pEntry->pOlder->pNewer = pEntry->pNewer;
    else
        pCache->pOldest = pEntry->pNewer;
}

void linkAsNewest(KQGlyphCache *pCache, CacheEntry *pEntry)
{
    pEntry->pNewer = nullptr;
    pEntry->pOlder = pCache->pNewest;
    if (pCache->pNewest != nullptr)
        pCache->pNewest->pNewer = pEntry;
    else
        pCache->pOldest = pEntry;
    pCache->pNewest = pEntry;
}

void touch(KQGlyphCache *pCache, CacheEntry *pEntry)
{
    if (pCache->pNewest == pEntry)
        return;
    unlinkFromList(pCache, pEntry);
    linkAsNewest(pCache, pEntry);
}

void insertEntry(KQGlyphCache *pCache, CacheEntry *pEntry)
{
    CacheEntry **ppBucket = bucketOf(pCache, pEntry);
    pEntry->pNextInBucket = *ppBucket;
    *ppBucket = pEntry;
    linkAsNewest(pCache, pEntry);
    pCache->used += pEntry->cost;
}

/* Sets the face's character size on the size object in use. */
FT_Error setCharSize(FT_Face face, uint32_t pixelSize)
{
    /* A 32-bit product, kept so: from 2^25 pixels on the size does not fit the
     * target's 32-bit 26.6 value however it is computed, and below that it
     * never wraps. */
    /* NOLINTNEXTLINE(bugprone-misplaced-widening-cast) */
    return FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(pixelSize * 64u), 0, CHARACTER_RESOLUTION);
}

/* The size object FreeType made with the face, which is the face's own. */
FT_Size defaultSizeOf(FT_Face face) { return static_cast<FT_Size>(face->sizes_list.head->data); }

/* Removes and frees one entry.  A size object that its face has in use
 * leaves the face with its own size object, which then takes the character
 * size when restoreSize is set, so that the face keeps the size of its last
 * line as it does without the cache. */
void dropEntry(KQGlyphCache *pCache, CacheEntry *pEntry, bool restoreSize)
{
    CacheEntry **ppLink = bucketOf(pCache, pEntry);
    while (*ppLink != pEntry)
        ppLink = &(*ppLink)->pNextInBucket;
    *ppLink = pEntry->pNextInBucket;
    unlinkFromList(pCache, pEntry);
    pCache->used -= pEntry->cost;
    if (pCache->pLineSize == pEntry)
        pCache->pLineSize = nullptr;

    if (pEntry->kind == EntryKind::Size) {
        if (pEntry->pTables != nullptr)
            KQFree(pEntry->pTables);
        const bool inUse = pEntry->face->size == pEntry->size;
        (void)FT_Done_Size(pEntry->size);
        if (inUse && restoreSize)
            (void)setCharSize(pEntry->face, pEntry->pixelSize);
    }
    KQFree(pEntry);
}

/* Drops the least recently used entries, all but the size object of the
 * line being laid out, until the cache holds at most limit bytes. */
void dropDownTo(KQGlyphCache *pCache, uint32_t limit)
{
    CacheEntry *pEntry = pCache->pOldest;
    while (pCache->used > limit && pEntry != nullptr) {
        CacheEntry *pNext = pEntry->pNewer;
        if (pEntry != pCache->pLineSize)
            dropEntry(pCache, pEntry, true);
        pEntry = pNext;
    }
}

void dropAll(KQGlyphCache *pCache, bool restoreSize)
{
    pCache->pLineSize = nullptr;
    while (pCache->pOldest != nullptr)
        dropEntry(pCache, pCache->pOldest, restoreSize);
}

/* Moves every entry into a new table of `buckets` buckets; false (nothing
 * changed) when it cannot be allocated. */
bool rebuildTable(KQGlyphCache *pCache, uint32_t buckets)
{
    auto *pBuckets = static_cast<CacheBucket *>(KQMalloc(buckets * sizeof(CacheBucket)));
    if (pBuckets == nullptr)
        return false;
    KQMemset(pBuckets, 0, buckets * sizeof(CacheBucket));

    if (pCache->pBuckets != nullptr) {
        pCache->used -= tableCost(pCache->bucketMask + 1);
        KQFree(pCache->pBuckets);
    }
    pCache->pBuckets = pBuckets;
    pCache->bucketMask = buckets - 1;
    pCache->used += tableCost(buckets);
    for (CacheEntry *pEntry = pCache->pOldest; pEntry != nullptr; pEntry = pEntry->pNewer) {
        CacheEntry **ppBucket = bucketOf(pCache, pEntry);
        pEntry->pNextInBucket = *ppBucket;
        *ppBucket = pEntry;
    }
    return true;
}

/* ---------------------------------------------------------------------------
 * FreeType's memory for size objects, counted as FreeType allocates it
 * ------------------------------------------------------------------------- */

/* While it watches, the handle's FreeType memory manager passes through
 * here: every block allocated is noted, every noted block freed is
 * forgotten, so that what is noted at the end is what the watched calls
 * kept.  Blocks beyond the table are counted and never forgotten. */
struct MemoryWatch {
    FT_Memory memory;
    FT_MemoryRec_ original;
    void *blocks[WATCHED_BLOCKS];
    size_t blockSizes[WATCHED_BLOCKS];
    uint32_t blockCount;
    uint32_t unforgettable;
};

void noteBlock(MemoryWatch *pWatch, void *pBlock, long size)
{
    if (pWatch->blockCount == WATCHED_BLOCKS) {
        pWatch->unforgettable += blockCost(static_cast<size_t>(size));
        return;
    }
    pWatch->blocks[pWatch->blockCount] = pBlock;
    pWatch->blockSizes[pWatch->blockCount] = static_cast<size_t>(size);
    pWatch->blockCount++;
}

bool forgetBlock(MemoryWatch *pWatch, const void *pBlock)
{
    for (uint32_t i = 0; i < pWatch->blockCount; i++) {
        if (pWatch->blocks[i] == pBlock) {
            pWatch->blockCount--;
            pWatch->blocks[i] = pWatch->blocks[pWatch->blockCount];
            pWatch->blockSizes[i] = pWatch->blockSizes[pWatch->blockCount];
            return true;
        }
    }
    return false;
}

void *watchedAlloc(FT_Memory memory, long size)
{
    auto *pWatch = static_cast<MemoryWatch *>(memory->user);
    FT_MemoryRec_ original = pWatch->original;
    void *pBlock = original.alloc(&original, size);
    if (pBlock != nullptr)
        noteBlock(pWatch, pBlock, size);
    return pBlock;
}

void watchedFree(FT_Memory memory, void *pBlock)
{
    auto *pWatch = static_cast<MemoryWatch *>(memory->user);
    FT_MemoryRec_ original = pWatch->original;
    (void)forgetBlock(pWatch, pBlock);
    original.free(&original, pBlock);
}

void *watchedRealloc(FT_Memory memory, long currentSize, long newSize, void *pBlock)
{
    auto *pWatch = static_cast<MemoryWatch *>(memory->user);
    FT_MemoryRec_ original = pWatch->original;
    void *pNewBlock = original.realloc(&original, currentSize, newSize, pBlock);
    if (pNewBlock != nullptr && forgetBlock(pWatch, pBlock))
        noteBlock(pWatch, pNewBlock, newSize);
    return pNewBlock;
}

void startWatch(MemoryWatch *pWatch, FT_Memory memory)
{
    pWatch->memory = memory;
    pWatch->original = *memory;
    pWatch->blockCount = 0;
    pWatch->unforgettable = 0;
    memory->user = pWatch;
    memory->alloc = watchedAlloc;
    memory->free = watchedFree;
    memory->realloc = watchedRealloc;
}

/* Ends the watch; the bytes of the blocks the watched calls kept. */
uint32_t stopWatch(MemoryWatch *pWatch)
{
    *pWatch->memory = pWatch->original;
    uint32_t bytes = pWatch->unforgettable;
    for (uint32_t i = 0; i < pWatch->blockCount; i++)
        bytes += blockCost(pWatch->blockSizes[i]);
    return bytes;
}

/* ---------------------------------------------------------------------------
 * Size objects and images
 * ------------------------------------------------------------------------- */

/* Without a size object of the cache's, the line takes the face's own, as
 * it does without the cache. */
FT_Error setDefaultSize(FT_Face face, uint32_t pixelSize)
{
    const FT_Error error = FT_Activate_Size(defaultSizeOf(face));
    if (error != FT_Err_Ok)
        return error;
    return setCharSize(face, pixelSize);
}

/* Makes, activates and keeps a size object for (face, pixelSize).  A size
 * that FreeType cannot set fails as without the cache, the face keeping
 * the size object it had; a size object that cannot be allocated, made or
 * activated leaves the line to the face's own, as without the cache.  Only
 * a face whose own size object FreeType refuses to activate fails where the
 * library without the cache would not. */
FT_Error addLineSize(KQGlyphCache *pCache, FT_Face face, uint32_t pixelSize)
{
    const FT_Size previous = face->size;
    FT_Size size = nullptr;
    bool activated = false;
    FT_Error error = FT_Err_Ok;
    uint32_t freeTypeBytes = 0;
    MemoryWatch watch;
    auto *pEntry = static_cast<CacheEntry *>(KQMalloc(sizeof(CacheEntry)));
    if (pEntry == nullptr)
        return setDefaultSize(face, pixelSize);
    KQMemset(pEntry, 0, sizeof(CacheEntry));

    startWatch(&watch, face->memory);
    activated = FT_New_Size(face, &size) == FT_Err_Ok && FT_Activate_Size(size) == FT_Err_Ok;
    if (activated)
        error = setCharSize(face, pixelSize);
    freeTypeBytes = stopWatch(&watch);
    if (!activated || error != FT_Err_Ok)
        goto Fail;

    pEntry->kind = EntryKind::Size;
    pEntry->face = face;
    pEntry->pixelSize = pixelSize;
    pEntry->size = size;
    pEntry->cost = blockCost(sizeof(CacheEntry)) + freeTypeBytes;
    insertEntry(pCache, pEntry);
    pCache->pLineSize = pEntry;
    dropDownTo(pCache, pCache->budget);
    return FT_Err_Ok;

Fail:
    if (size != nullptr)
        (void)FT_Done_Size(size);
    KQFree(pEntry);
    if (!activated)
        return setDefaultSize(face, pixelSize);
    (void)FT_Activate_Size(previous);
    return error;
}

/* The bytes of a coverage image's rows (its pitch is its width). */
size_t pixelBytesOf(const FT_Bitmap *pBitmap)
{
    return pBitmap->buffer == nullptr ? 0 : size_t{pBitmap->rows} * static_cast<size_t>(pBitmap->pitch);
}

/* A new bitmap glyph of library holding a copy of the entry's image; null
 * when FreeType cannot allocate it.  The pixels go into a block of the
 * face's memory manager, which is the library's, as FT_Bitmap_Copy would
 * allocate them, so that FT_Done_Glyph releases them with the glyph; the
 * cache's rows are never upside down (their pitch is their width), so the
 * bytes are copied as they lie. */
FT_Glyph copyImage(FT_Library library, const CacheEntry *pEntry)
{
    const FT_Memory memory = pEntry->face->memory;
    const size_t pixelBytes = pixelBytesOf(&pEntry->bitmap);
    uint8_t *pPixels = nullptr;
    FT_Glyph glyph = nullptr;
    if (FT_New_Glyph(library, FT_GLYPH_FORMAT_BITMAP, &glyph) != FT_Err_Ok)
        return nullptr;
    auto bitmapGlyph = reinterpret_cast<FT_BitmapGlyph>(glyph);
    glyph->advance = pEntry->imageAdvance;
    bitmapGlyph->left = pEntry->left;
    bitmapGlyph->top = pEntry->top;
    bitmapGlyph->bitmap = pEntry->bitmap;
    bitmapGlyph->bitmap.buffer = nullptr;
    if (pixelBytes == 0)
        return glyph;

    pPixels = static_cast<uint8_t *>(memory->alloc(memory, static_cast<long>(pixelBytes)));
    if (pPixels == nullptr)
        goto Fail;
    KQMemcpy(pPixels, pEntry->bitmap.buffer, pixelBytes);
    bitmapGlyph->bitmap.buffer = pPixels;
    return glyph;

Fail:
    FT_Done_Glyph(glyph);
    return nullptr;
}

/* Keeps a copy of one coverage image under (key, look) when it is not kept
 * yet and fits; returns it, or null. */
CacheEntry *keepImage(KQGlyphCache *pCache, const GlyphKey *pKey, uint64_t look, FT_Glyph image)
{
    CacheEntry *pEntry = findEntry(pCache, EntryKind::Image, pKey->face, pKey->pixelSize, pKey->glyphIndex, look);
    if (pEntry != nullptr)
        return nullptr;

    const auto bitmapGlyph = reinterpret_cast<FT_BitmapGlyph>(image);
    const FT_Bitmap *pBitmap = &bitmapGlyph->bitmap;
    const size_t pixelBytes = pixelBytesOf(pBitmap);
    const uint32_t cost = blockCost(sizeof(CacheEntry) + pixelBytes);
    if (cost > pCache->budget)
        return nullptr;
    dropDownTo(pCache, pCache->budget - cost);
    if (pCache->used > pCache->budget - cost)
        return nullptr;

    pEntry = static_cast<CacheEntry *>(KQMalloc(sizeof(CacheEntry) + pixelBytes));
    if (pEntry == nullptr)
        return nullptr;
    KQMemset(pEntry, 0, sizeof(CacheEntry));
    pEntry->kind = EntryKind::Image;
    pEntry->face = pKey->face;
    pEntry->pixelSize = pKey->pixelSize;
    pEntry->glyphIndex = pKey->glyphIndex;
    pEntry->look = look;
    pEntry->cost = cost;
    pEntry->imageAdvance = image->advance;
    pEntry->left = bitmapGlyph->left;
    pEntry->top = bitmapGlyph->top;
    pEntry->bitmap = *pBitmap;
    if (pBitmap->buffer != nullptr) {
        pEntry->bitmap.buffer = reinterpret_cast<uint8_t *>(pEntry + 1);
        KQMemcpy(pEntry->bitmap.buffer, pBitmap->buffer, pixelBytes);
    }
    insertEntry(pCache, pEntry);
    return pEntry;
}

/* ---------------------------------------------------------------------------
 * Kerning pairs and glyph indices of the line's face and size
 * ------------------------------------------------------------------------- */

/* The bytes of tables of `characterSlots` character slots. */
size_t tablesBytes(uint32_t characterSlots)
{
    return sizeof(LineTables) + size_t{characterSlots} * KERNING_SLOTS_PER_CHARACTER * sizeof(KerningSlot) +
           size_t{characterSlots} * sizeof(CharacterSlot);
}

/* The character slots of a size's tables under the budget: at most a 32nd
 * of it in all; 0 (no tables) when not even the fewest fit. */
uint32_t characterSlotsFor(uint32_t budget)
{
    uint32_t slots = 0;
    for (uint32_t n = MIN_CHARACTER_SLOTS; n <= MAX_CHARACTER_SLOTS; n *= 2)
        if (tablesBytes(n) <= budget / BUDGET_PER_TABLE_BYTE)
            slots = n;
    return slots;
}

/* Makes the tables of the line's size entry, counted in its cost; null
 * when they do not fit or cannot be allocated. */
LineTables *makeTables(KQGlyphCache *pCache, CacheEntry *pSize)
{
    const uint32_t slots = characterSlotsFor(pCache->budget);
    if (slots == 0)
        return nullptr;
    const size_t bytes = tablesBytes(slots);
    const uint32_t cost = blockCost(bytes);
    dropDownTo(pCache, pCache->budget - cost);
    if (pCache->used > pCache->budget - cost)
        return nullptr;

    auto *pTables = static_cast<LineTables *>(KQMalloc(bytes));
    if (pTables == nullptr)
        return nullptr;
    KQMemset(pTables, 0, bytes);
    const uint32_t kerningSlots = slots * KERNING_SLOTS_PER_CHARACTER;
    pTables->kerningMask = kerningSlots - 1;
    pTables->characterMask = slots - 1;
    pTables->pKerning = reinterpret_cast<KerningSlot *>(pTables + 1);
    pTables->pCharacters = reinterpret_cast<CharacterSlot *>(pTables->pKerning + kerningSlots);
    pSize->pTables = pTables;
    pSize->cost += cost;
    pCache->used += cost;
    return pTables;
}

/* The tables of the sized face when the cache is on and holds its size
 * object, made at the line's first question; null when there are none. */
LineTables *lineTablesOf(const SizedFace *pSized)
{
    KQGlyphCache *pCache = pSized->pCache;
    CacheEntry *pSize = pCache->pLineSize;
    if (pSize == nullptr || pSize->face != pSized->face || pSize->pixelSize != pSized->pixelSize)
        return nullptr;
    if (pSize->pTables != nullptr || pSize->tablesTried)
        return pSize->pTables;
    pSize->tablesTried = 1;
    return makeTables(pCache, pSize);
}

uint32_t pairSlot(FT_UInt left, FT_UInt right)
{
    uint32_t hash = (static_cast<uint32_t>(left) * 0x9E3779B1u) ^ (static_cast<uint32_t>(right) * 0x85EBCA77u);
    return hash ^ (hash >> 16);
}

uint32_t characterSlot(uint32_t code)
{
    const uint32_t hash = code * 0x9E3779B1u;
    return hash ^ (hash >> 16);
}

/* Sets the face's character size for a line as FT_Set_Char_Size does; with
 * the cache on, by activating the cache's size object for (face, size),
 * made when there is none.  The size object stays in use until the line
 * ends. */
FT_Error setLineSize(KQGlyphCache *pCache, FT_Face face, uint32_t pixelSize)
{
    if (!cacheOn(pCache))
        return setCharSize(face, pixelSize);

    CacheEntry *pEntry = findEntry(pCache, EntryKind::Size, face, pixelSize, 0, FILL_LOOK);
    if (pEntry == nullptr)
        return addLineSize(pCache, face, pixelSize);
    const FT_Error error = FT_Activate_Size(pEntry->size);
    if (error != FT_Err_Ok)
        return setDefaultSize(face, pixelSize);
    touch(pCache, pEntry);
    pEntry->tablesTried = 0;
    pCache->pLineSize = pEntry;
    return FT_Err_Ok;
}

/* FT_Load_Glyph; the first load with a size object the cache made counts
 * what FreeType keeps for the size (its hinting state). */
FT_Error loadGlyph(KQGlyphCache *pCache, FT_Face face, FT_UInt glyphIndex, FT_Int32 flags)
{
    CacheEntry *pSize = pCache->pLineSize;
    if (pSize == nullptr || pSize->sizePrepared || pSize->size != face->size)
        return FT_Load_Glyph(face, glyphIndex, flags);

    /* The first load prepares the size: TrueType runs the font's hinting
     * set-up and keeps its state with the size object. */
    MemoryWatch watch;
    startWatch(&watch, face->memory);
    const FT_Error error = FT_Load_Glyph(face, glyphIndex, flags);
    const uint32_t bytes = stopWatch(&watch);
    pSize->cost += bytes;
    pCache->used += bytes;
    pSize->sizePrepared = error == FT_Err_Ok ? 1 : 0;
    dropDownTo(pCache, pCache->budget);
    return error;
}

/* The entry of a glyph's image of one look, or null. */
CacheEntry *findImage(const SizedFace *pSized, FT_UInt glyphIndex, uint64_t look)
{
    return findEntry(pSized->pCache, EntryKind::Image, pSized->face, pSized->pixelSize, glyphIndex, look);
}

/* The cached metrics of a glyph (its fill image's entry); false when it is
 * not cached. */
bool cachedMetrics(const SizedFace *pSized, FT_UInt glyphIndex, GlyphMetrics *pMetrics)
{
    CacheEntry *pFill = findImage(pSized, glyphIndex, FILL_LOOK);
    if (pFill == nullptr)
        return false;
    touch(pSized->pCache, pFill);
    *pMetrics = pFill->metrics;
    return true;
}

/* Copies of the cached images of a glyph for a chain, which the caller
 * owns: the fill and, for a stroke look other than the fill's, the stroke
 * of that look.  False (nothing made) when one of them is not cached or
 * cannot be copied. */
bool copyCachedImages(const SizedFace *pSized, FT_UInt glyphIndex, uint64_t strokeLook, GlyphImages *pImages)
{
    KQGlyphCache *pCache = pSized->pCache;
    CacheEntry *pFill = findImage(pSized, glyphIndex, FILL_LOOK);
    CacheEntry *pStroke = nullptr;
    if (pFill == nullptr)
        return false;
    if (strokeLook != FILL_LOOK) {
        pStroke = findImage(pSized, glyphIndex, strokeLook);
        if (pStroke == nullptr)
            return false;
    }

    pImages->fill = copyImage(pSized->library, pFill);
    pImages->stroke = nullptr;
    pImages->strokeFailed = false;
    if (pImages->fill == nullptr)
        goto Fail;
    if (pStroke != nullptr) {
        pImages->stroke = copyImage(pSized->library, pStroke);
        if (pImages->stroke == nullptr)
            goto Fail;
        touch(pCache, pStroke);
    }
    touch(pCache, pFill);
    pImages->metrics = pFill->metrics;
    return true;

Fail:
    releaseImages(pImages);
    return false;
}

/* The glyph from the cache: copies of its images, or its metrics alone for
 * a line only measured; false when the cache cannot give them. */
bool takeCachedGlyph(const SizedFace *pSized, const GlyphAsk *pAsk, GlyphImages *pImages)
{
    if (!pAsk->images) {
        pImages->fill = nullptr;
        pImages->stroke = nullptr;
        pImages->strokeFailed = false;
        return cachedMetrics(pSized, pAsk->glyphIndex, &pImages->metrics);
    }
    const uint64_t strokeLook = pAsk->pStroke != nullptr ? pAsk->pStroke->look : FILL_LOOK;
    return copyCachedImages(pSized, pAsk->glyphIndex, strokeLook, pImages);
}

/* Keeps copies of a glyph's images just made: the fill with the metrics,
 * and the stroke of its look when one was made.  Nothing is kept that does
 * not fit the budget or whose record cannot be allocated. */
void keepImages(const SizedFace *pSized, const GlyphAsk *pAsk, const GlyphImages *pImages)
{
    const GlyphKey key = {pSized->face, pSized->pixelSize, pAsk->glyphIndex};
    CacheEntry *pFill = keepImage(pSized->pCache, &key, FILL_LOOK, pImages->fill);
    if (pFill != nullptr)
        pFill->metrics = pImages->metrics;
    /* A stroke image is made only with the ask's stroker. */
    if (pImages->stroke != nullptr && pAsk->pStroke != nullptr)
        (void)keepImage(pSized->pCache, &key, pAsk->pStroke->look, pImages->stroke);
}

/* Loads the glyph and makes its images; for a line only measured the fill
 * image too, so that a glyph ends it where it would end a chain, released
 * again. */
KQ_OUT_OF_LINE KQStatus makeGlyph(const SizedFace *pSized, const GlyphAsk *pAsk, GlyphImages *pImages)
{
    FT_Stroker stroker = pAsk->pStroke != nullptr ? pAsk->pStroke->stroker : nullptr;
    if (loadGlyph(pSized->pCache, pSized->face, pAsk->glyphIndex, FT_LOAD_NO_BITMAP) != FT_Err_Ok) {
        KQ_LOG("Couldn't load glyph index %lu for char 0x%lx\n", (unsigned long)pAsk->glyphIndex,
               (unsigned long)pAsk->code);
        return KQStatusError;
    }
    /* A glyph far larger than its size is refused before anything is made of
     * it, as a glyph that cannot be made. */
    const FT_BBox box = loadedGlyphBox(pSized->face->glyph);
    if (!glyphBoxFits(box, pSized->pixelSize)) {
        KQ_LOG("Glyph index %lu for char 0x%lx too large: %ld x %ld px at %lu px\n", (unsigned long)pAsk->glyphIndex,
               (unsigned long)pAsk->code, (long)(box.xMax - box.xMin), (long)(box.yMax - box.yMin),
               (unsigned long)pSized->pixelSize);
        return KQStatusError;
    }
    const KQStatus status = makeGlyphImages(pSized->face->glyph, box, stroker, pImages);
    if (status != KQStatusOk)
        return status;
    if (cacheOn(pSized->pCache))
        keepImages(pSized, pAsk, pImages);
    if (!pAsk->images)
        releaseImages(pImages);
    return KQStatusOk;
}

/* The glyph from the cache, else made and offered to it. */
KQ_OUT_OF_LINE KQStatus takeKeptGlyph(const SizedFace *pSized, const GlyphAsk *pAsk, GlyphImages *pImages)
{
    if (takeCachedGlyph(pSized, pAsk, pImages))
        return KQStatusOk;
    return makeGlyph(pSized, pAsk, pImages);
}

/* glyphIndexOf with the cache's size object in use: from its character
 * table when the code is there, else asked and kept. */
KQ_OUT_OF_LINE FT_UInt keptGlyphIndexOf(const SizedFace *pSized, uint32_t code)
{
    LineTables *pTables = lineTablesOf(pSized);
    if (pTables == nullptr)
        return FT_Get_Char_Index(pSized->face, code);
    CharacterSlot *pSlot = &pTables->pCharacters[characterSlot(code) & pTables->characterMask];
    if (pSlot->code == code && (code != 0 || pSlot->glyphIndex != 0))
        return pSlot->glyphIndex;
    const FT_UInt glyphIndex = FT_Get_Char_Index(pSized->face, code);
    pSlot->code = code;
    pSlot->glyphIndex = glyphIndex;
    return glyphIndex;
}

/* kerningOf with the cache's size object in use: from its kerning table
 * when the pair is there, else asked and, when FreeType answered, kept. */
KQ_OUT_OF_LINE FT_Pos keptKerningOf(const SizedFace *pSized, FT_UInt left, FT_UInt right)
{
    FT_Vector delta = {0, 0};
    LineTables *pTables = lineTablesOf(pSized);
    if (pTables == nullptr) {
        (void)FT_Get_Kerning(pSized->face, left, right, FT_KERNING_DEFAULT, &delta);
        return delta.x;
    }
    KerningSlot *pSlot = &pTables->pKerning[pairSlot(left, right) & pTables->kerningMask];
    if (pSlot->left == left && pSlot->right == right)
        return pSlot->x;
    const FT_Error error = FT_Get_Kerning(pSized->face, left, right, FT_KERNING_DEFAULT, &delta);
    if (error == FT_Err_Ok && left <= UINT16_MAX && right <= UINT16_MAX &&
        static_cast<FT_Pos>(static_cast<int32_t>(delta.x)) == delta.x) {
        pSlot->left = static_cast<uint16_t>(left);
        pSlot->right = static_cast<uint16_t>(right);
        pSlot->x = static_cast<int32_t>(delta.x);
    }
    return delta.x;
}

} // namespace

KQStatus beginSizedFace(KQFontRenderHandle *pHandle, FT_Face face, uint32_t pixelSize, SizedFace *pSized)
{
    pSized->pCache = &pHandle->cache;
    pSized->library = pHandle->library;
    pSized->face = face;
    pSized->pixelSize = pixelSize;
    if (setLineSize(pSized->pCache, face, pixelSize) != FT_Err_Ok) {
        KQ_LOG("Cannot set char size to %d\n", (int)pixelSize);
        return KQStatusError;
    }
    return KQStatusOk;
}

void endSizedFace(const SizedFace *pSized)
{
    KQGlyphCache *pCache = pSized->pCache;
    if (!cacheOn(pCache))
        return;
    pCache->pLineSize = nullptr;
    dropDownTo(pCache, pCache->budget);
}

FT_UInt glyphIndexOf(const SizedFace *pSized, uint32_t code)
{
    if (pSized->pCache->pLineSize == nullptr)
        return FT_Get_Char_Index(pSized->face, code);
    return keptGlyphIndexOf(pSized, code);
}

FT_Pos kerningOf(const SizedFace *pSized, FT_UInt left, FT_UInt right)
{
    if (pSized->pCache->pLineSize == nullptr) {
        FT_Vector delta = {0, 0};
        (void)FT_Get_Kerning(pSized->face, left, right, FT_KERNING_DEFAULT, &delta);
        return delta.x;
    }
    return keptKerningOf(pSized, left, right);
}

FT_Error loadSizedGlyph(const SizedFace *pSized, FT_UInt glyphIndex, FT_Int32 flags)
{
    return loadGlyph(pSized->pCache, pSized->face, glyphIndex, flags);
}

KQStatus takeGlyph(const SizedFace *pSized, const GlyphAsk *pAsk, GlyphImages *pImages)
{
    if (cacheOn(pSized->pCache))
        return takeKeptGlyph(pSized, pAsk, pImages);
    return makeGlyph(pSized, pAsk, pImages);
}

bool glyphCacheOn(const KQGlyphCache *pCache) { return cacheOn(pCache); }

void dropFaceEntries(KQGlyphCache *pCache, FT_Face face)
{
    CacheEntry *pEntry = pCache->pOldest;
    while (pEntry != nullptr) {
        CacheEntry *pNext = pEntry->pNewer;
        if (pEntry->face == face)
            dropEntry(pCache, pEntry, false);
        pEntry = pNext;
    }
}

void emptyCache(KQGlyphCache *pCache)
{
    dropAll(pCache, false);
    if (pCache->pBuckets != nullptr)
        KQFree(pCache->pBuckets);
    KQMemset(pCache, 0, sizeof(KQGlyphCache));
}

} // namespace kqfr

using namespace kqfr;

KQStatus KQFontRenderSetGlyphCache(KQFontRenderHandle *pHandle, uint32_t budgetBytes)
{
    KQ_REQUIRE(pHandle);

    KQGlyphCache *pCache = &pHandle->cache;
    const uint32_t buckets = bucketsFor(budgetBytes);
    if (budgetBytes < tableCost(buckets)) {
        dropAll(pCache, true);
        emptyCache(pCache);
        pCache->budget = budgetBytes;
        return KQStatusOk;
    }
    if (!cacheOn(pCache) || pCache->bucketMask + 1 != buckets) {
        if (!rebuildTable(pCache, buckets)) {
            KQ_LOG("Not enough memory\n");
            return KQStatusOutOfMemory;
        }
    }
    pCache->budget = budgetBytes;
    dropDownTo(pCache, budgetBytes);
    return KQStatusOk;
}
