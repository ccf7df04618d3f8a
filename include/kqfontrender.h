/* SPDX-License-Identifier: MIT */
/*
 * kqfontrender: renders single lines of text into caller-owned pixel buffers.
 *
 * Order of use: fill a profile (KQFontRenderInitProfile), open a handle
 * (KQFontRenderOpen), load font files (KQFontRenderOpenFontSlot), create and
 * draw glyph chains, destroy the chains, close the slots and the handle.
 *
 * Every function returns a KQStatus; results travel through pointer
 * arguments and are written only on success.  Required pointer arguments are
 * tested first, in argument order: the first null one is logged as
 * "got NULL pointer for <name>" and KQStatusInvalidParameter is returned with
 * nothing changed.
 *
 * The library starts no thread and keeps no global state: all state lives in
 * the handle and in glyph chains.  Calls that use one handle must not overlap.
 * Layout writes to its style record (the kerning byte), so layouts that may
 * overlap, on any handles, must not share one.
 *
 * The host process provides the six platform functions of kqplatform.h.
 * Every message of the library goes to KQDBGLOG_implementation with level 1,
 * the file argument "kqfontrender" (whichever source file logs) and the line
 * of the call.  Logging is diagnostic only and never changes a result.
 */
#ifndef KQFONTRENDER_H
#define KQFONTRENDER_H

#include <stdint.h>

#if defined(__GNUC__)
#define KQFONTRENDER_API __attribute__((visibility("default")))
#else
#define KQFONTRENDER_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* FreeType objects that appear in public records; callers that do not use
 * FreeType themselves never need its headers. */
struct FT_FaceRec_;
struct FT_GlyphRec_;

/* ---------------------------------------------------------------------------
 * Status codes and constants
 * ------------------------------------------------------------------------- */

/* The 32-bit status every function returns: one of the KQStatus... values. */
typedef int32_t KQStatus;

enum {
    KQStatusOk = 6,                /* success */
    KQStatusError = 9,             /* bad version, full table, id out of range,
                                      FreeType failure and the like */
    KQStatusNotFound = 18,         /* no such item, or a line laid out in part */
    KQStatusInvalidParameter = 38, /* a required pointer argument is null */
    KQStatusOutOfMemory = 40       /* the platform allocator returned null */
};

enum {
    PROFILE_VERSION = 1,      /* the only profile version KQFontRenderOpen takes */
    MAX_FONT_SLOTS = 16,      /* font files a handle holds at once */
    MAX_FONTS = 32,           /* faces (font entries) a handle holds at once */
    MAX_GLYPHS_PER_LINE = 256 /* array length of a glyph chain; a line holds
                                 at most MAX_GLYPHS_PER_LINE - 1 glyphs */
};

/* Style flags of a font entry (KQFontRenderFontInfo.styleFlags). */
enum { KQFontRenderStyleRegular = 1, KQFontRenderStyleBold = 2, KQFontRenderStyleItalic = 4 };

/* ---------------------------------------------------------------------------
 * Profile and handle
 * ------------------------------------------------------------------------- */

/* Owned by the caller and read only during KQFontRenderOpen. */
typedef struct KQFontRenderProfile {
    uint32_t version;  /* must be PROFILE_VERSION */
    uint32_t reserved; /* set to 4 by KQFontRenderInitProfile; not read */
} KQFontRenderProfile;

/* The library instance: a FreeType instance, the slot table and the font
 * table.  Opaque to callers. */
typedef struct KQFontRenderHandle KQFontRenderHandle;

/* Fills *pProfile with its defaults (version 1, reserved 4).
 * Returns KQStatusOk or KQStatusInvalidParameter. */
KQFONTRENDER_API KQStatus KQFontRenderInitProfile(KQFontRenderProfile *pProfile);

/* Opens a handle and stores it in *ppHandle (written only on success).
 * Returns KQStatusOk; KQStatusError for a profile version other than 1 or
 * when FreeType cannot start; KQStatusOutOfMemory; KQStatusInvalidParameter. */
KQFONTRENDER_API KQStatus KQFontRenderOpen(const KQFontRenderProfile *pProfile, KQFontRenderHandle **ppHandle);

/* Closes every slot still open, in slot order, ends the FreeType instance
 * and frees the handle.  When slots are still open it first logs
 * "There are still N slots in use, release them" with their number.  Destroy
 * every glyph chain made with the handle first.  Returns KQStatusOk, or
 * KQStatusInvalidParameter for a null handle. */
KQFONTRENDER_API KQStatus KQFontRenderClose(KQFontRenderHandle *pHandle);

/* ---------------------------------------------------------------------------
 * Font files and fonts
 *
 * Formats.  A font file loads when FreeType opens it from memory: TrueType
 * and OpenType (TrueType or CFF outlines, collections, variable fonts, which
 * draw their default instance), WOFF and WOFF2, Type 1, and the bitmap
 * formats PCF (also gzip-compressed), BDF and Windows FNT.
 *  - Outline fonts draw at any size.
 *  - Bitmap fonts (PCF, BDF, FNT) draw only at the pixel sizes of their
 *    strikes; at any other size layout fails as FreeType cannot set the size.
 *    Their glyphs, 1, 2, 4 or 8 bits per pixel, become the 8-bit coverage
 *    that drawing reads: a set bit of a 1-bit glyph is full coverage, 2- and
 *    4-bit levels are spread evenly over 0 to 255.  They cannot be stroked:
 *    a glyph's stroke image is the glyph itself, so the outline lies under
 *    the fill and the shadow has the glyph's shape.
 *  - Bitmaps embedded in TrueType and OpenType fonts are never used: a font
 *    that has nothing else (bitmap-only .otb files, colour emoji fonts) lays
 *    out no glyph at any size.  At one of its strike sizes layout stops at
 *    the first character (KQStatusNotFound, no glyph, width 0); at every
 *    other size it fails with KQStatusError, as FreeType cannot set the
 *    size.
 *  - Colour glyph images are never read as coverage: a glyph that FreeType
 *    could only hand out in colour is refused like one it cannot render, and
 *    so is a bitmap glyph whose file gives it fewer pixels than its size.
 *  - Characters map through the face's Unicode charmap where it has one.
 *    A face without one (a Windows FNT font, a PCF or BDF font in a national
 *    charset) maps through its first charmap, that is by the font's own
 *    character codes: give such text in the single-byte encoding.
 * ------------------------------------------------------------------------- */

/* One face of a loaded font file: an entry of the handle's font table.  The
 * queries hand out copies of whole entries.  The names and the face belong
 * to the library and stay valid until the slot the font came from is closed
 * (or the handle is); callers never free or change them. */
typedef struct KQFontRenderFontInfo {
    uint8_t inUse;            /* 1 while the entry holds a face */
    int32_t slotId;           /* the slot whose file the face comes from */
    const char *familyName;   /* may be null */
    const char *styleName;    /* may be null */
    uint32_t styleFlags;      /* KQFontRenderStyle... bits, or 0 */
    uint8_t fixedWidth;       /* 1 for a fixed-width face */
    int32_t usageCount;       /* 1 while registered */
    struct FT_FaceRec_ *face; /* the open FreeType face */
} KQFontRenderFontInfo;

/* Copies size bytes of a font file (any format FreeType opens from memory;
 * see Formats above) into the lowest free slot and registers every face of
 * it, in face order, in the lowest free font entries.  The caller's buffer may be freed as soon as
 * the call returns.  *pSlotID receives the slot id on success only.
 * Returns KQStatusOk; KQStatusOutOfMemory when the copy cannot be allocated;
 * KQStatusError when every slot is in use, the bytes are not a font or the
 * font table fills up (a failed open leaves both tables as they were);
 * KQStatusInvalidParameter.  A later face of a collection that does not open
 * ends the registration: the faces before it stay and the call succeeds. */
KQFONTRENDER_API KQStatus KQFontRenderOpenFontSlot(KQFontRenderHandle *pHandle, const void *pBuffer, uint32_t size,
                                                   int32_t *pSlotID);

/* Releases the font entries of a slot, closing their faces, and frees the
 * slot's file copy.  Glyph chains made with its fonts stay valid.
 * Returns KQStatusOk; KQStatusError for an id outside 0..15 (logged) or a slot
 * not in use (not logged); KQStatusInvalidParameter. */
KQFONTRENDER_API KQStatus KQFontRenderCloseFontSlot(KQFontRenderHandle *pHandle, int32_t slotId);

/* Writes the number of fonts of slot slotId (0 for a free slot), or of all
 * slots for a negative id, to *pFontCount; a null pFontCount is not written.
 * Returns KQStatusOk; KQStatusError for an id of 16 or more;
 * KQStatusInvalidParameter. */
KQFONTRENDER_API KQStatus KQFontRenderGetSlotIDFontCount(KQFontRenderHandle *pHandle, int32_t slotId,
                                                         uint32_t *pFontCount);

/* Copies the font entries of slot slotId, or of all slots for a negative id,
 * in table order into the caller's array pFontInfo, which needs room for as
 * many records as KQFontRenderGetSlotIDFontCount reports for the same id.
 * Returns KQStatusOk (also when nothing matched); KQStatusError for an id of
 * 16 or more; KQStatusInvalidParameter. */
KQFONTRENDER_API KQStatus KQFontRenderGetSlotIDFontInfo(KQFontRenderHandle *pHandle, int32_t slotId,
                                                        KQFontRenderFontInfo *pFontInfo);

/* Copies font entry fontIndex into *pFontInfo.
 * Returns KQStatusOk; KQStatusNotFound for a free entry (the record left as it
 * was); KQStatusError for an index of 32 or more; KQStatusInvalidParameter. */
KQFONTRENDER_API KQStatus KQFontRenderGetFontInfo(KQFontRenderHandle *pHandle, uint32_t fontIndex,
                                                  KQFontRenderFontInfo *pFontInfo);

/* ---------------------------------------------------------------------------
 * Text style and glyph chains
 * ------------------------------------------------------------------------- */

/* String encodings (KQFontRenderStyle.encoding). */
enum {
    KQFontRenderEncodingSingleByte = 12, /* one byte is one character code 0..255 */
    KQFontRenderEncodingUtf8 = 13        /* UTF-8 sequences of 1 to 4 bytes */
};

/* Called during layout before each character with the percentage of the
 * string's bytes read so far (0..99) and a flag that the callback may set to
 * nonzero to stop layout; once more at the end with 100 and a null pAbort.
 * It must not call the library with the handle of the layout: closing the
 * font's slot, for one, frees the face that layout goes on reading. */
typedef void (*KQFontRenderProgressCallback)(uintptr_t context, uint32_t percent, uint8_t *pAbort);

/* How a string is read and how it looks.  Owned by the caller; layout reads it
 * throughout and rewrites its kerning byte (see kerning), so two layouts that
 * may run at once, even with different handles, each need their own record. */
typedef struct KQFontRenderStyle {
    uint32_t encoding;     /* KQFontRenderEncodingSingleByte or ...Utf8 */
    const char *fontName;  /* family name of a loaded font */
    uint32_t styleFlags;   /* KQFontRenderStyle... bits; informational */
    uint32_t size;         /* character size in pixels */
    uint32_t fillColor;    /* 0xAARRGGBB; drawn with coverage as alpha */
    uint8_t outlineEnable; /* draw an outline */
    uint32_t outlineWidth; /* stroke radius in pixels, also for the shadow */
    uint32_t outlineColor; /* 0xAARRGGBB */
    uint8_t shadowEnable;  /* draw a shadow */
    uint32_t shadowOffset; /* pixels right and down; drawn as at most 10 */
    uint32_t shadowColor;  /* 0xAARRGGBB; alpha 0 draws no shadow */
    uint8_t kerning;       /* nonzero: apply kerning.  Layout overwrites a
                              nonzero byte with 0x40 when the face has
                              kerning data and with 0 when it has none. */
    /* Called during layout; may be null. */
    KQFontRenderProgressCallback progressCallback;
    uintptr_t callbackContext; /* first argument of the callback */
} KQFontRenderStyle;

/* Origin of one placed glyph relative to the point the line is drawn at. */
typedef struct KQFontRenderGlyphPosition {
    int32_t x;
    int32_t y;
} KQFontRenderGlyphPosition;

/* One laid-out line: the glyph images and their positions.  Made by
 * KQFontRenderCreateGlyphChain, owned by the caller until
 * KQFontRenderDestroyGlyphChain; callers read it and never write it.  Its
 * images come from the handle's FreeType instance, so destroy every chain
 * before closing the handle.  Closing a font slot does not affect it. */
typedef struct KQFontRenderGlyphChain {
    int32_t originX;         /* 0 */
    int32_t originY;         /* 0 */
    int32_t width;           /* pen end minus the ink box's left edge */
    int32_t height;          /* ink box top minus bottom */
    KQFontRenderStyle style; /* the style as the caller gave it */
    uint32_t glyphCount;     /* glyphs placed, at most 255 */
    KQFontRenderGlyphPosition positions[MAX_GLYPHS_PER_LINE];
    struct FT_GlyphRec_ *fillGlyphs[MAX_GLYPHS_PER_LINE];   /* FT_BitmapGlyph */
    uint8_t strokeEnabled;                                  /* stroke images are drawn only when set */
    struct FT_GlyphRec_ *strokeGlyphs[MAX_GLYPHS_PER_LINE]; /* FT_BitmapGlyph or null */
    int32_t baselineShift;                                  /* (descender + 128) / 64, subtracted from each y */
} KQFontRenderGlyphChain;

/* Lays out the first length bytes of pChars (no terminator needed) in the
 * style's encoding and font as one line, and hands out the new chain in
 * *ppGlyphChain with the line's width and height in *pWidth and *pHeight.
 *
 * The font is the first loaded one whose family name equals pStyle->fontName;
 * its face keeps the character size afterwards.  pStyle stays the caller's:
 * the chain keeps a copy as given, and a nonzero kerning byte is rewritten to
 * 0x40 when the font has kerning data and to 0 when it has none.  The progress
 * callback, when set, is called before each character and once more with 100
 * and a null pAbort when layout ends (not for an empty string, nor when the
 * font is missing or unusable).  Undecodable UTF-8 sequences are logged and
 * skipped; a last sequence cut off by length is skipped the same way, and
 * reading stops at length.
 *
 * *pCharsConsumed (pCharsConsumed may be null) receives the bytes read: all
 * length bytes on KQStatusOk (0 for an empty string), the bytes before the
 * character that ended a short line; it is not written on other statuses, nor
 * when no font has the family name.
 *
 * The chain belongs to the caller on KQStatusOk and KQStatusNotFound, also
 * when it holds no glyph, and is given back with KQFontRenderDestroyGlyphChain
 * before the handle is closed.  On every other status nothing is written and
 * nothing stays allocated.
 *
 * Returns KQStatusOk for the whole string (length 0 gives an empty chain);
 * KQStatusNotFound when no font has the family name (an empty chain, width and
 * height 0) or when the line ends short: at a character the font has no glyph
 * for, or whose glyph FreeType cannot load, copy or convert to coverage, or
 * whose glyph's control box at the size is more than 24 em (24 times the
 * size, in pixels) wide or tall, as only a broken or hostile font's is (the
 * failure is logged, for that last one with "Glyph index N for char 0xC too
 * large: W x H px at S px" before any image of it is made; that character is
 * not retried and the chain holds the glyphs before it); KQStatusError when
 * the font entry has no face, FreeType cannot set the size or make a stroker,
 * the callback aborts, the encoding is neither KQFontRenderEncodingSingleByte
 * nor KQFontRenderEncodingUtf8, or the string has MAX_GLYPHS_PER_LINE glyphs
 * or more; KQStatusOutOfMemory; KQStatusInvalidParameter for a null required
 * pointer or a null fontName.
 * A stroke image that cannot be made does not fail the call: the chain then
 * draws no outline or shadow. */
KQFONTRENDER_API KQStatus KQFontRenderCreateGlyphChain(KQFontRenderHandle *pHandle, const char *pChars, uint32_t length,
                                                       KQFontRenderStyle *pStyle, int32_t *pWidth, int32_t *pHeight,
                                                       KQFontRenderGlyphChain **ppGlyphChain, uint32_t *pCharsConsumed);

/* Measures a line: lays it out as KQFontRenderCreateGlyphChain does (the whole
 * rendering work, callback and kerning write-back included), writes its width
 * and height to *pWidth and *pHeight and releases the chain again.  Returns
 * the status of the creation: on KQStatusNotFound the size is that of the
 * short line (0 and 0 when no font has the family name); on other failures
 * nothing is written.  Nothing stays allocated. */
KQFONTRENDER_API KQStatus KQFontRenderComputeCharsSize(KQFontRenderHandle *pHandle, const char *pChars, uint32_t length,
                                                       KQFontRenderStyle *pStyle, int32_t *pWidth, int32_t *pHeight);

/* Releases a chain made by KQFontRenderCreateGlyphChain with all its glyph
 * images.  The chain is invalid afterwards.  Returns KQStatusOk, or
 * KQStatusInvalidParameter for a null pointer (the chain then not released). */
KQFONTRENDER_API KQStatus KQFontRenderDestroyGlyphChain(KQFontRenderHandle *pHandle,
                                                        KQFontRenderGlyphChain *pGlyphChain);

/* ---------------------------------------------------------------------------
 * Surfaces and drawing
 * ------------------------------------------------------------------------- */

/* Pixel formats (KQFontRenderSurface.format). */
enum {
    KQFontRenderFormatArgb8888 = 0, /* bytes B, G, R, A; any alignment */
    KQFontRenderFormatArgb2222 = 1  /* one byte: A7..6 R5..4 G3..2 B1..0; any
                                       nonzero format value means this one */
};

/* A pixel buffer of the caller's.  buffer holds at least pitch * height
 * pixels of bitsPerPixel bits, and bitsPerPixel matches format (32 or 8): the
 * library tests neither. */
typedef struct KQFontRenderSurface {
    uint32_t width;        /* columns glyph drawing may write (its clip) */
    uint32_t height;       /* rows */
    uint32_t pitch;        /* pixels per row of buffer; bound of x for boxes */
    uint8_t *buffer;       /* first byte of row 0 */
    uint32_t bitsPerPixel; /* 32 or 8 */
    uint32_t format;       /* KQFontRenderFormat... */
} KQFontRenderSurface;

/* A pixel position: x columns to the right, y rows downward. */
typedef struct KQFontRenderPoint {
    int32_t x;
    int32_t y;
} KQFontRenderPoint;

/* A rectangle: its top-left pixel and its size in pixels. */
typedef struct KQFontRenderBox {
    int32_t x;
    int32_t y;
    uint32_t width;
    uint32_t height;
} KQFontRenderBox;

/* Draws a glyph chain made by KQFontRenderCreateGlyphChain with its origin at
 * *pStartPoint of *pSurface, in three passes, each over all glyphs:
 *   1. the shadow: the stroke images shifted right and down by the style's
 *      shadowOffset (read as unsigned, at most 10 pixels) in shadowColor,
 *      when shadowEnable, shadowOffset and shadowColor's alpha are nonzero
 *      and the chain has stroke images (strokeEnabled);
 *   2. the outline: the stroke images in outlineColor, when outlineEnable and
 *      outlineWidth are nonzero and the chain has stroke images;
 *   3. the fill: the fill images in fillColor.
 * A covered pixel takes the pass colour's red, green and blue.  Shadow and
 * outline pixels take their colour's alpha; fill pixels take the glyph's
 * coverage as alpha (fillColor's alpha is not used).  Shadow and fill alphas
 * accumulate on the pixel's alpha (32-bit format: bitwise OR; one-byte format:
 * the larger two-bit field); the outline's alpha replaces it.  Pixels outside
 * the surface's width and height are skipped silently; a null glyph image is
 * logged and left out of its pass.
 * The chain and *pSurface are only read, and nothing is kept after the call;
 * the pixels belong to the caller.  When pBox is not null it receives the
 * start point with the chain's width and height.
 * Returns KQStatusOk, also when pixels were clipped or refused, or
 * KQStatusInvalidParameter when pHandle, pSurface, pStartPoint or pGlyphChain
 * is null (nothing drawn, *pBox unchanged). */
KQFONTRENDER_API KQStatus KQFontRenderDrawGlyphChain(KQFontRenderHandle *pHandle, const KQFontRenderSurface *pSurface,
                                                     const KQFontRenderPoint *pStartPoint,
                                                     const KQFontRenderGlyphChain *pGlyphChain, KQFontRenderBox *pBox);

/* Fills *pBox of *pSurface with color (0xAARRGGBB): each pixel takes its red,
 * green, blue and alpha, replacing what it held.  The box is bounded by the
 * surface's pitch and height (not its width).  Pixels are written column by
 * column, each column from top to bottom; the first pixel outside the surface
 * (a negative coordinate, x at or past pitch or y at or past height) is logged
 * and ends the fill, leaving the pixels before it written.  *pBox and
 * *pSurface are only read.
 * Returns KQStatusOk when every pixel was written, also for an empty box;
 * KQStatusError when the fill ended at a pixel outside the surface;
 * KQStatusInvalidParameter when pHandle, pSurface or pBox is null. */
KQFONTRENDER_API KQStatus KQFontRenderDrawBox(KQFontRenderHandle *pHandle, const KQFontRenderSurface *pSurface,
                                              const KQFontRenderBox *pBox, uint32_t color);

/* ---------------------------------------------------------------------------
 * Additions
 *
 * Calls beside the core functions above, which they leave as they are: a face
 * chosen by family, style and size, a face's metrics without FreeType's
 * headers, font files used in place or one face at a time, and a line fitted
 * to a width in one layout.  They return the same status values.
 *
 * Records that may grow in later versions begin with structSize: the caller
 * sets it to sizeof the record it was compiled with, and the library reads and
 * writes only the fields that size covers.  A structSize below the record's
 * first version (the fields listed here) is logged as
 * "structSize N of <record> below M" and refused with KQStatusInvalidParameter,
 * nothing changed.
 * ------------------------------------------------------------------------- */

/* Stores in *pFontIndex the index of the font entry to lay a line out with:
 * among the entries in use whose family name equals pFamilyName and that can
 * take pixelSize (a scalable face, or a bitmap face with a strike of that
 * pixel size; a pixelSize of 0 takes any entry), the first in table order
 * whose styleFlags equal the asked ones, else the first of them.  Pass the
 * index to KQFontRenderLayOutLine or KQFontRenderGetFontMetrics; it stays
 * valid until the entry's slot is closed.
 * Returns KQStatusOk; KQStatusNotFound when no entry qualifies (*pFontIndex
 * untouched): "No font of family NAME" when the family is not loaded, else
 * "No face of family NAME takes N px; it has:" followed by one message
 * "STYLE: N px" per strike of each of its bitmap faces;
 * KQStatusInvalidParameter.  Nothing is allocated. */
KQFONTRENDER_API KQStatus KQFontRenderFindFont(KQFontRenderHandle *pHandle, const char *pFamilyName,
                                               uint32_t styleFlags, uint32_t pixelSize, uint32_t *pFontIndex);

/* The vertical metrics of a face at one pixel size, in whole pixels. */
typedef struct KQFontRenderFontMetrics {
    uint32_t structSize;       /* sizeof(KQFontRenderFontMetrics), set by the caller */
    int32_t ascent;            /* above the baseline: FreeType's size ascender, rounded up */
    int32_t descent;           /* below the baseline, positive: the size descender, rounded up */
    int32_t lineHeight;        /* baseline to baseline: the size height, rounded */
    int32_t inkTop;            /* rows above the baseline that bound the glyphs' fill and
                                  shaped lines' (see below) */
    int32_t inkBottom;         /* rows below the baseline that bound them */
    int32_t baselineFromStart; /* rows from a draw call's start point down to the
                                  baseline: start.y = baseline - baselineFromStart */
    int32_t maxAdvance;        /* widest advance: the size's max_advance, rounded */
} KQFontRenderFontMetrics;

/* Sets the face of font entry fontIndex to pixelSize as layout does (the face
 * keeps that size afterwards) and writes its metrics to *pMetrics.
 * inkTop and inkBottom come, for an outline face, from its bounding box grown
 * to the OS/2 clipping extents (usWinAscent, usWinDescent) where those reach
 * further, scaled to the size, rounded outward and grown by a row on each
 * side for hinting; for a bitmap face from the images of all its glyphs (each
 * loaded once).  A field inkTop + inkBottom rows tall with the baseline inkTop
 * rows below its top holds every glyph's fill (an outline adds outlineWidth
 * rows on each side, a shadow shadowOffset rows below), and the shaped lines
 * of the face where GPOS moves marks past the bounding box but, as fonts set
 * their clipping extents for, not past those.  A hinted outline glyph can
 * pass the bound where the font's hinting moves it more than a row outside
 * the bounding box, and a shaped line where marks stack higher or lower than
 * the clipping extents (a Thai tone mark over a vowel by a row or two, a dot
 * under a descender, a Tibetan stack of seven consonants; docs/geometry.md
 * has the figures).
 * baselineFromStart equals minus a chain's baselineShift for this face.
 * Returns KQStatusOk; KQStatusNotFound for a free entry (nothing written);
 * KQStatusError for an index of 32 or more ("Index N out of range [0, 32]"),
 * an entry without face ("Couldn't get face for this font!") or a size
 * FreeType cannot set ("Cannot set char size to N", such as a bitmap face
 * without that strike); KQStatusInvalidParameter for a null pointer or a
 * structSize below the first version's.  Nothing is allocated. */
KQFONTRENDER_API KQStatus KQFontRenderGetFontMetrics(KQFontRenderHandle *pHandle, uint32_t fontIndex,
                                                     uint32_t pixelSize, KQFontRenderFontMetrics *pMetrics);

/* Flags of KQFontRenderOpenFontSlotEx. */
enum {
    KQFontRenderSlotInPlace = 1 /* use the caller's bytes without copying them */
};

/* KQFontRenderOpenFontSlot with two choices:
 *  - flags KQFontRenderSlotInPlace: the file is not copied.  The caller keeps
 *    the size bytes at pBuffer readable and unchanged until the slot is closed
 *    (a mapped file, a font in flash); the library never writes them, and
 *    closing the slot (or the handle) never frees them.  Other flag bits are
 *    ignored.
 *  - faceIndex 0 or more registers only that face of the file (face 0 of a
 *    file that is not a collection); a negative faceIndex registers every
 *    face, in face order, as KQFontRenderOpenFontSlot does.
 * Failures, messages and roll back as for KQFontRenderOpenFontSlot (no
 * "Not enough memory!" in place, as nothing is copied).  A face index the
 * file does not have, or above 65535, fails with KQStatusError and
 * "Couldn't load face N of the font", leaving both tables as they were. */
KQFONTRENDER_API KQStatus KQFontRenderOpenFontSlotEx(KQFontRenderHandle *pHandle, const void *pBuffer, uint32_t size,
                                                     int32_t faceIndex, uint32_t flags, int32_t *pSlotID);

/* KQFontRenderLineRequest.fontIndex: the style's family, looked up as
 * KQFontRenderCreateGlyphChain does. */
#define KQFontRenderFontByName 0xFFFFFFFFu

/* Flags of KQFontRenderLineRequest. */
enum {
    KQFontRenderLineCutAtMaxWidth = 1 /* end the chain with the last character that fits */
};

/* KQFontRenderLineRequest.shaping. */
enum {
    KQFontRenderShapeNone = 0, /* each character its own glyph, left to right */
    KQFontRenderShapeText = 1  /* shaped with HarfBuzz, ordered with FriBidi */
};

/* KQFontRenderLineRequest.direction: the paragraph direction of a shaped line. */
enum {
    KQFontRenderDirectionAuto = 0,        /* from the first strong character; left to right without one */
    KQFontRenderDirectionLeftToRight = 1, /* left to right */
    KQFontRenderDirectionRightToLeft = 2  /* right to left */
};

/* What to lay out; owned by the caller and only read.  The fields after
 * flags came later: the library reads them only when structSize covers them,
 * so a caller compiled with the first version lays out unshaped lines. */
typedef struct KQFontRenderLineRequest {
    uint32_t structSize;       /* sizeof(KQFontRenderLineRequest), set by the caller */
    uint32_t fontIndex;        /* a font entry, or KQFontRenderFontByName */
    const char *pChars;        /* the string, in the style's encoding */
    uint32_t length;           /* its bytes; no terminator needed */
    KQFontRenderStyle *pStyle; /* as for KQFontRenderCreateGlyphChain; fontName is
                                  read only with KQFontRenderFontByName */
    int32_t maxWidth;          /* > 0: find the longest prefix this wide at most */
    uint32_t flags;            /* KQFontRenderLine... bits */
    uint32_t shaping;          /* KQFontRenderShape... */
    uint32_t direction;        /* KQFontRenderDirection...; read when shaped */
    const char *pLanguage;     /* BCP 47 ("ar", "hi", "sr-Latn"), or null; read when shaped */
    const char *pFeatures;     /* OpenType features in HarfBuzz's syntax, "kern,liga,-calt",
                                  ranges in bytes of pChars ("-liga[4:7]"), or null;
                                  read when shaped */
} KQFontRenderLineRequest;

/* What a layout gave; written by the library. */
typedef struct KQFontRenderLineResult {
    uint32_t structSize;    /* sizeof(KQFontRenderLineResult), set by the caller */
    int32_t width;          /* the line's (or the cut chain's) width */
    int32_t height;         /* the line's (or the cut chain's) height */
    uint32_t charsConsumed; /* bytes read, as KQFontRenderCreateGlyphChain reports */
    uint32_t fitBytes;      /* longest prefix ending on a character boundary whose
                               width is at most maxWidth; charsConsumed without a fit */
    int32_t fitWidth;       /* that prefix's width; width without a fit */
    uint32_t glyphCount;    /* glyphs of the line (or of the cut chain) */
} KQFontRenderLineResult;

/* Lays out pRequest->length bytes of pRequest->pChars as one line, as
 * KQFontRenderCreateGlyphChain does, with the font entry the request names.
 * With the family's first entry (KQFontRenderFontByName, or that entry's
 * index) the line is the one KQFontRenderCreateGlyphChain makes: the same
 * positions, images and baselineShift, statuses, bytes consumed, kerning
 * write-back, callbacks and messages.  An explicit fontIndex of 32 or more
 * fails with KQStatusError ("Index N out of range [0, 32]"); a free entry is
 * treated as a family that is not loaded (KQStatusNotFound, an empty line).
 *
 * The fit: with maxWidth > 0 the line is laid out once, in full, and every
 * prefix that ends on a character boundary is measured as
 * KQFontRenderComputeCharsSize would measure it alone (kerning included);
 * fitBytes and fitWidth receive the longest one whose width is at most
 * maxWidth (0 and 0 when not even the first character fits).  Prefixes end no
 * later than the line does.  With the flag KQFontRenderLineCutAtMaxWidth the
 * chain, width, height and glyphCount are those of the first fitBytes bytes,
 * as if only they had been laid out; the status and charsConsumed stay those
 * of the whole layout.
 *
 * ppGlyphChain null: measure only.  Nothing stays allocated, no stroke image
 * is made (the stroke radius changes no width) and the result is the one a
 * chain would have.  Otherwise *ppGlyphChain receives the chain on
 * KQStatusOk and KQStatusNotFound, to be released with
 * KQFontRenderDestroyGlyphChain like any other; on other statuses nothing is
 * written to it.  *pResult is written on KQStatusOk and KQStatusNotFound
 * (zeros for a family that is not loaded) and left as it was otherwise.
 *
 * Shaped lines (shaping KQFontRenderShapeText), in a library built with
 * shaping (the build option KQ_WITH_SHAPING; HarfBuzz and FriBidi):
 *  - the text is UTF-8 (single-byte text fails with KQStatusInvalidParameter
 *    and "Shaped lines are UTF-8 only"); undecodable sequences are skipped;
 *  - FriBidi resolves the embedding levels (direction Auto: from the first
 *    strong character) and orders the line's runs visually; HarfBuzz shapes
 *    each run of one level and script on the entry's face at the style's
 *    size, with pLanguage and pFeatures; the chain's glyphs run left to right
 *    as drawn, at HarfBuzz's advances and offsets rounded down to whole
 *    pixels, with images, outline, shadow, width and height as for any line;
 *  - a feature's range ("-liga[4:7]", "smcp[3]", "kern[5:]") counts bytes of
 *    pChars, as every offset of this API does: the feature applies to the
 *    characters whose first byte lies in the range, so a range that starts
 *    inside a character leaves that character out, one that ends inside it
 *    takes it in, and a range past the end selects nothing there;
 *  - the style's kerning byte is the font's kern feature: nonzero keeps it on
 *    unless pFeatures turns it off, 0 turns it off.  The byte is not
 *    rewritten;
 *  - a character the font has no glyph for (HarfBuzz's glyph 0), or whose
 *    glyph cannot be made, ends the line at its cluster: the line before it
 *    is shaped again, charsConsumed stops there and the status is
 *    KQStatusNotFound.  The glyph limit counts glyphs, not characters;
 *  - fitBytes falls on a cluster boundary (never inside a ligature or a
 *    conjunct); a prefix is measured as a line of its own would be; a cut
 *    chain is that prefix shaped alone;
 *  - the progress callback is called before each glyph with the share of
 *    the glyphs placed, and once more with 100;
 *  - an unreadable feature list fails with KQStatusInvalidParameter
 *    ("Cannot read feature '...'"), a shaping or direction value not listed
 *    here with KQStatusInvalidParameter.
 * In a library built without shaping a shaped request fails with
 * KQStatusError and "Built without shaping: the line cannot be shaped".
 *
 * Returns the statuses of KQFontRenderCreateGlyphChain, the same messages
 * included; KQStatusInvalidParameter also for a null pRequest, pResult,
 * pRequest->pChars or pRequest->pStyle, and for a structSize below the first
 * version's of either record. */
KQFONTRENDER_API KQStatus KQFontRenderLayOutLine(KQFontRenderHandle *pHandle, const KQFontRenderLineRequest *pRequest,
                                                 KQFontRenderLineResult *pResult,
                                                 KQFontRenderGlyphChain **ppGlyphChain);

/* Gives the handle a glyph cache of at most budgetBytes bytes, or with 0 (the
 * default) none: without a cache every layout sets the character size and
 * loads, renders and strokes every glyph, exactly as the functions above say.
 *
 * With a budget, the handle keeps, for each face, pixel size, glyph and look
 * (the fill, or the stroke at a radius), the glyph's coverage image and what
 * layout needs of it (its advance and control box), and a prepared FreeType
 * size object for each face and pixel size in use (FT_New_Size and
 * FT_Activate_Size instead of setting the character size on the face's own
 * one for every line).  A line of glyphs laid out before then loads and
 * renders none of them again; every result (statuses, consumed counts,
 * widths, heights, baselineShift, positions, images, drawn pixels, the
 * kerning write-back and the progress callbacks) is the one without the
 * cache.  After a line the face's size in use is the cache's size object of
 * that line's size, with the same metrics; a size object dropped while its
 * face uses it gives the face back its own, set to the same size.  A cached
 * glyph is not loaded again, so a FreeType failure that loading, rendering or
 * stroking it would meet does not occur for it: the line lays it out from the
 * cache.  Chains get copies of the cached images of their own: a chain never
 * points into the cache, and everything said of chains above stays true.
 * The cache counts on the library alone setting the faces' sizes: a caller
 * that sets a size on a face itself (KQFontRenderFontInfo.face) changes the
 * cache's size object in use, and later lines at that object's size then
 * differ from those without the cache.
 *
 * With each size object the cache also keeps FreeType's answers for that face
 * and size: the kerning of glyph pairs (FT_Get_Kerning) and the glyph index
 * of characters (FT_Get_Char_Index), in tables of a fixed number of slots
 * where a new answer replaces an older one of the same slot.  A pair or
 * character found there is not asked of FreeType again; a kerning that
 * FreeType fails to give is used as it is given, as without the cache, and
 * not kept.
 *
 * Shaped lines (KQFontRenderLayOutLine with KQFontRenderShapeText) use the
 * cache as other lines do: their glyphs' images and boxes, also those of the
 * prefixes a fit shapes again and measures, and the line's size object, from
 * which HarfBuzz reads the size.  Their kerning and glyph indices are
 * HarfBuzz's: the kerning and character tables serve unshaped lines only.  A
 * glyph that only a prefix shaped alone takes (the final form of a joined
 * letter where the prefix ends) is loaded to be measured and not kept.
 *
 * Everything the cache holds counts against the budget: its table, one record
 * per image with the image's coverage bytes, per size object its record, its
 * kerning and character tables (made at the first line that uses it, when a
 * 32nd of the budget holds them: up to 18 KB, 256 characters and 2,048
 * pairs) and the memory FreeType keeps for it, counted through FreeType's memory
 * manager while the cache makes the size object and first loads a glyph with
 * it (TrueType's hinting state is made then).  Each block counts as an
 * allocator of the usual kind hands it out: its bytes and a word, rounded up
 * to two words, at least four.  When an entry does not fit, the least
 * recently used are dropped first; an image that does not fit even in an
 * empty cache is not kept.  During a layout the size object of its line stays
 * kept, so a budget below one size object (a few kilobytes for a hinted
 * TrueType font) holds it only for the line.  A record that cannot be
 * allocated, or an image that FreeType cannot copy, is simply not cached: the
 * line is laid out as without the cache.
 *
 * Changing the budget drops the least recently used entries until the cache
 * fits it; 0 empties the cache and switches it off, and so does a budget too
 * small for the cache's table (its smallest, 16 pointers, counts 72 bytes on
 * a 32-bit machine and 144 on a 64-bit one).  Closing a font
 * slot drops its faces' entries; closing the handle empties the cache.
 *
 * Returns KQStatusOk; KQStatusOutOfMemory when the cache's new table cannot
 * be allocated (logged; the cache is left as it was);
 * KQStatusInvalidParameter for a null handle. */
KQFONTRENDER_API KQStatus KQFontRenderSetGlyphCache(KQFontRenderHandle *pHandle, uint32_t budgetBytes);

#ifdef __cplusplus
}
#endif

#endif /* KQFONTRENDER_H */
