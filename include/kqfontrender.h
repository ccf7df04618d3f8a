/* SPDX-License-Identifier: MIT */
/*
 * kqfontrender: renders single lines of text into caller-owned pixel buffers.
 *
 * The calls in the order a host uses them.  Each task's core call comes
 * first; the additions beside it (in the section "Additions" at the end)
 * extend it and leave it as it is.  "Allocates" names what the call leaves
 * allocated for the caller to release; the other calls keep nothing.
 *
 *   task                         call                              allocates
 *   open the library             KQFontRenderInitProfile           -
 *                                KQFontRenderOpen                  the handle
 *     what this build can do       KQFontRenderGetBuildFeatures    -
 *     keep glyphs between lines    KQFontRenderSetGlyphCache       a cache within a budget, in the handle
 *   load a font file             KQFontRenderOpenFontSlot          a copy of the file and its faces, in the handle
 *     in place, or one face        KQFontRenderOpenFontSlotEx      its faces, in the handle
 *   look at the fonts            KQFontRenderGetSlotIDFontCount    -
 *                                KQFontRenderGetSlotIDFontInfo     -
 *                                KQFontRenderGetFontInfo           -
 *     a slot's font index          KQFontRenderGetSlotFontIndex    -
 *     a face by family and size    KQFontRenderFindFont            -
 *     a face's metrics at a size   KQFontRenderGetFontMetrics      - (with a cache, a size object kept in it)
 *   lay a line out               KQFontRenderCreateGlyphChain      a chain
 *     a font index, a fit, shaping KQFontRenderLayOutLine          a chain, unless only measured
 *     a paragraph into lines       KQFontRenderBreakLines          -
 *   measure a line               KQFontRenderComputeCharsSize      -
 *   draw                         KQFontRenderDrawGlyphChain        -
 *                                KQFontRenderDrawBox               -
 *     onto framebuffers, blended   KQFontRenderDrawGlyphChainTo    -
 *                                  KQFontRenderDrawBoxTo           -
 *   release                      KQFontRenderDestroyGlyphChain     (frees a chain)
 *                                KQFontRenderCloseFontSlot         (frees a slot and its faces)
 *                                KQFontRenderClose                 (frees the handle; closes slots left open)
 *
 * A chain holds FreeType images made by its handle's FreeType instance:
 * destroy every chain before its handle is closed.  The glyph cache's
 * budgets and costs are in README.md ("Using it fast").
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

/* What this build of the library was configured with (written by its build:
 * KQFONTRENDER_HAS_SHAPING, KQFONTRENDER_HAS_LINE_BREAKING, each 0 or 1).
 * KQFontRenderGetBuildFeatures tells what the library loaded at run time
 * has; see there. */
#include "kqfontrender_config.h"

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
 * ends the registration: the faces before it stay and the call succeeds.
 * KQFontRenderGetSlotFontIndex (in the additions) gives the font index of
 * each face registered, for KQFontRenderLayOutLine and
 * KQFontRenderGetFontMetrics. */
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
 * A stroke image that cannot be made, because FreeType cannot stroke the
 * glyph's outline ("Cannot stroke glyph") or convert the stroke to coverage
 * ("Cannot get bitmap for shadow"), does not fail the call: the glyph is
 * placed with its fill alone, no stroke image is made for the rest of the
 * line, the glyphs before it keep theirs and the chain draws no outline or
 * shadow (strokeEnabled is cleared). */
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
 * pixels of bitsPerPixel bits, and bitsPerPixel matches format (32 or 8).
 * The library does not test the buffer's size.  A bitsPerPixel below the
 * bits the format writes for a pixel (32 for format 0, 8 for the one-byte
 * format) would make every pixel overrun the next: both draw calls refuse
 * such a surface with KQStatusInvalidParameter and the message
 * "bitsPerPixel N too small for format F", writing nothing.  A larger one
 * spaces the pixels further apart and is drawn as given. */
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
 * is null, or for a surface whose bitsPerPixel is too small for its format
 * (see KQFontRenderSurface; nothing drawn, *pBox unchanged). */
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
 * KQStatusInvalidParameter when pHandle, pSurface or pBox is null, or for a
 * surface whose bitsPerPixel is too small for its format (see
 * KQFontRenderSurface; nothing written). */
KQFONTRENDER_API KQStatus KQFontRenderDrawBox(KQFontRenderHandle *pHandle, const KQFontRenderSurface *pSurface,
                                              const KQFontRenderBox *pBox, uint32_t color);

/* ---------------------------------------------------------------------------
 * Additions
 *
 * Calls beside the core functions above, which they leave as they are: a face
 * chosen by family, style and size, a face's metrics without FreeType's
 * headers, font files used in place or one face at a time, the font indexes
 * of a slot, a line fitted to a width in one layout, a glyph cache, a
 * paragraph broken into lines of a width and what the library was built
 * with.  They return the same status values.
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

/* Stores in *pFontIndex the index of the font entry that slot slotId
 * registered ordinal-th (0 for its first face), counting its entries in table
 * order: the entry whose copy KQFontRenderGetSlotIDFontInfo writes to element
 * ordinal of its array for the same slot id.  A negative slotId counts the
 * entries of all slots, as the slot queries do.  Font indexes are what
 * KQFontRenderLayOutLine and KQFontRenderGetFontMetrics take; one stays valid
 * until its slot is closed.  So the faces of a file just opened are, in face
 * order:
 *     for (ordinal = 0; KQFontRenderGetSlotFontIndex(pHandle, slotId, ordinal,
 *                                                    &fontIndex) == KQStatusOk; ordinal++)
 * Returns KQStatusOk; KQStatusNotFound for an ordinal at or past the slot's
 * number of entries, which KQFontRenderGetSlotIDFontCount reports (a free
 * slot has none; *pFontIndex untouched, nothing logged); KQStatusError for a
 * slot id of 16 or more ("Slot N out of range [0, 16]");
 * KQStatusInvalidParameter for a null pHandle or pFontIndex.  Nothing is
 * allocated. */
KQFONTRENDER_API KQStatus KQFontRenderGetSlotFontIndex(KQFontRenderHandle *pHandle, int32_t slotId, uint32_t ordinal,
                                                       uint32_t *pFontIndex);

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
    KQFontRenderLineCutAtMaxWidth = 1, /* end the chain with the last character that fits */
    KQFontRenderLineKeepWords = 2      /* KQFontRenderBreakLines: a word wider than maxWidth
                                          overflows its line instead of being broken */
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
 *    KQStatusNotFound.  The glyph limit counts glyphs, not characters: the
 *    line fails when its 256th glyph is placed;
 *  - the fit: fitBytes is a cluster boundary of the line (never inside a
 *    ligature or a conjunct) whose prefix, laid out as a line of its own
 *    (with the directions, mirrored brackets and glyphs it takes alone,
 *    which may differ from those it has inside the line), is at most
 *    maxWidth wide, while the prefix up to the line's next cluster boundary,
 *    laid out alone, is wider.  fitWidth is that prefix's width alone, and a
 *    cut chain is that prefix laid out alone: the measuring call's fitBytes
 *    and fitWidth are the cutting call's chain, at every width.  Where the
 *    prefixes' widths alone grow with the prefix, the fit is the longest
 *    prefix at most maxWidth wide.  Cost: the line's own glyphs give the
 *    width of a prefix wherever they are the prefix's own (a line of one
 *    direction, cut where HarfBuzz marks the cut safe and no run starts,
 *    past its first strong character); elsewhere the fit lays prefixes out
 *    alone, measured only, around the boundary the line's glyphs suggest:
 *    two in the usual case, at most about twice the base-2 logarithm of the
 *    line's clusters;
 *  - the progress callback is called before each glyph with the share of
 *    the glyphs placed, and once more with 100 at the end; a line laid out
 *    again (after a missing glyph, or cut) reports from 0 again, and the
 *    prefixes a fit lays out alone report nothing;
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
 * points into the cache, and everything said of chains above stays true.  A
 * line's glyphs are kept under the size and stroke radius the line was laid
 * out at, whatever its progress callback does to the style meanwhile, and an
 * image made under a failure (a stroke FreeType could not make) is not kept.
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
 * glyph that only a prefix laid out alone takes (the final form of a joined
 * letter where the prefix ends) is kept as any glyph a line measures is.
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

/* One line of a paragraph, written by KQFontRenderBreakLines.  Offsets and
 * lengths count bytes of the request's pChars. */
typedef struct KQFontRenderLineSpan {
    uint32_t structSize;  /* the record's size: see KQFontRenderBreakLines */
    uint32_t start;       /* the line's first byte */
    uint32_t length;      /* its bytes, the spaces and the line break that end it included */
    uint32_t drawnLength; /* the bytes to lay out: length without those spaces and that break */
    int32_t width;        /* the width of those bytes laid out as one line */
    uint32_t direction;   /* KQFontRenderDirection...: LeftToRight for unshaped text */
} KQFontRenderLineSpan;

/* Breaks a paragraph into lines at most pRequest->maxWidth pixels wide and
 * writes one span for each line, in order, to pSpans, which has room for
 * maxSpans of them; *pSpanCount receives the number written.
 *
 * The paragraph is the request's text (pChars, length, the style's encoding),
 * measured with the request's font as KQFontRenderLayOutLine lays it out
 * (fontIndex, kerning and the glyph cache included).  Of flags only
 * KQFontRenderLineKeepWords is read, and direction, pLanguage and pFeatures
 * are not.
 * Lines break where the Unicode line breaking algorithm (UAX #14) allows, as
 * ICU's line break iterator finds the opportunities (ICU keeps a hyphen-minus
 * to a letter after it and a full stop or a comma to a digit after it, where
 * the algorithm's own tests break):
 *  - a line ends after every mandatory break: LF, VT, FF, CR, CR LF, NEL,
 *    U+2028 and U+2029;
 *  - otherwise a line takes the text up to its last opportunity whose
 *    drawnLength bytes, laid out alone, are at most maxWidth wide.  Spaces
 *    (U+0020) at the end of a line hang: they belong to its length, not to
 *    its drawnLength or width, and neither does the line break;
 *  - a word wider than maxWidth is broken between grapheme clusters, with as
 *    many clusters on each line as fit and at least one; with
 *    KQFontRenderLineKeepWords it stays whole and overflows its line;
 *  - a line holds at most MAX_GLYPHS_PER_LINE - 1 glyphs: a longer one breaks
 *    at its last opportunity before the limit, else between clusters;
 *  - no span follows the last line break, and text of length 0 has no span.
 * The spans follow each other without gap, from the first byte on; a line's
 * width exceeds maxWidth only where it is one cluster or, with
 * KQFontRenderLineKeepWords, one word.
 *
 * A character the font has no glyph for, or whose glyph FreeType cannot make,
 * ends the paragraph where a line would lay it out: the spans stop before it
 * and the status is KQStatusNotFound (no span when it is the first
 * character, or when no font has the style's family).  When maxSpans spans
 * are written and text remains after the last one, that span's length
 * reaches to the end of the text, its drawnLength and width staying those of
 * its line: the status is then KQStatusOk.
 *
 * The caller sets pSpans[0].structSize to sizeof(KQFontRenderLineSpan): the
 * library takes it as the size of each of the maxSpans records (a caller
 * compiled with another version passes its own size) and writes in each span
 * the fields that size covers, structSize included.  pSpans and *pSpanCount
 * are written on KQStatusOk and KQStatusNotFound only.
 *
 * The style is only read: the lines are measured with a copy of it, so its
 * kerning byte is not rewritten and its progress callback is not called.
 * The call allocates one block for the length of the call, about 7 bytes for
 * each byte of text and 24 for each span.  ICU allocates its iterators with
 * the C library's malloc: the library does not install an allocator of its
 * own in ICU (u_setMemoryFunctions), which would change it for the whole
 * process.
 *
 * Returns KQStatusOk; KQStatusNotFound as above; the statuses with which
 * KQFontRenderLayOutLine fails to measure a line (KQStatusError for a wrong
 * encoding, a font entry without face or a size FreeType cannot set,
 * KQStatusInvalidParameter for a null fontName), with its messages;
 * KQStatusInvalidParameter for a null pHandle, pRequest, pSpans,
 * pSpanCount, pRequest->pChars or pRequest->pStyle, a structSize below the
 * first version's of the request or of pSpans[0], maxWidth 0 or less
 * ("maxWidth N is not a width"), maxSpans 0 ("maxSpans is 0") or an unknown
 * shaping; KQStatusError for a shaped request ("Shaped paragraphs cannot be
 * broken into lines"), text longer than 2^24 bytes ("Paragraph too long to
 * break: N bytes") or an ICU failure ("Cannot find line breaks: <ICU's
 * error name>"); KQStatusOutOfMemory (ICU's memory included).
 *
 * In a library built without line breaking (the build option
 * KQ_WITH_LINE_BREAKING; ICU) the call checks its arguments as above, then
 * fails with KQStatusError and "Built without line breaking". */
KQFONTRENDER_API KQStatus KQFontRenderBreakLines(KQFontRenderHandle *pHandle, const KQFontRenderLineRequest *pRequest,
                                                 KQFontRenderLineSpan *pSpans, uint32_t maxSpans, uint32_t *pSpanCount);
/* Bits of KQFontRenderGetBuildFeatures: the build options a library was
 * built with. */
enum {
    KQFontRenderFeatureShaping = 1,     /* KQ_WITH_SHAPING: shaped lines (KQFontRenderShapeText) */
    KQFontRenderFeatureLineBreaking = 2 /* KQ_WITH_LINE_BREAKING: line breaking; clear in a build without it */
};

/* The KQFontRenderFeature... bits that the headers a program was compiled
 * with promise, from kqfontrender_config.h. */
#define KQFONTRENDER_BUILD_FEATURES                                           \
    ((KQFONTRENDER_HAS_SHAPING ? (uint32_t)KQFontRenderFeatureShaping : 0u) | \
     (KQFONTRENDER_HAS_LINE_BREAKING ? (uint32_t)KQFontRenderFeatureLineBreaking : 0u))

/* The KQFontRenderFeature... bits of the library that is running: what it was
 * built with.  The headers say what the library a program was compiled
 * against has (KQFONTRENDER_HAS_..., KQFONTRENDER_BUILD_FEATURES); the
 * dynamic loader may give the program another build at run time (one found
 * earlier on the search path, a distribution's package beside a build of
 * one's own).  A program that needs a feature checks at start-up:
 *     if ((KQFONTRENDER_BUILD_FEATURES & ~KQFontRenderGetBuildFeatures()) != 0)
 *         the library loaded lacks what the program was built for.
 * Never fails; may be called before any handle is open. */
KQFONTRENDER_API uint32_t KQFontRenderGetBuildFeatures(void);

/* ---------------------------------------------------------------------------
 * Additions: drawing onto device framebuffers
 *
 * The core draw calls store pixels for an overlay plane that the display
 * composites: colour replaced, coverage as alpha.  A draw target names the
 * pixel format of a framebuffer or a toolkit's buffer and how the text meets
 * what the buffer holds: stored as the core stores it, or blended over it.
 * docs/drawing-model.md says which to use where.
 * ------------------------------------------------------------------------- */

/* KQFontRenderDrawTarget.pixelFormat: the bytes of one pixel at increasing
 * addresses, pixels strideBytes apart in rows of width. */
enum {
    KQFontRenderPixelArgb8888 = 0,              /* the core's 32-bit format: B, G, R, A (straight alpha) */
    KQFontRenderPixelArgb2222 = 1,              /* the core's one-byte format: A7..6 R5..4 G3..2 B1..0 */
    KQFontRenderPixelRgb565 = 2,                /* 16-bit little-endian word: R 15..11, G 10..5, B 4..0 */
    KQFontRenderPixelXrgb8888 = 3,              /* B, G, R, X: byte 3 is never written */
    KQFontRenderPixelArgb8888Premultiplied = 4, /* B, G, R, A with each colour multiplied by A */
    KQFontRenderPixelA8 = 5                     /* one byte: alpha (a coverage mask) */
};

/* KQFontRenderDrawTarget.blend: how a drawn pixel meets the stored one. */
enum {
    /* The core's pixel writer with each pass's alpha rule, exactly as
     * KQFontRenderDrawGlyphChain applies it: colour replaced, alpha combined
     * (shadow, fill) or replaced (outline).  For KQFontRenderPixelArgb8888,
     * KQFontRenderPixelArgb2222 and KQFontRenderPixelA8, whose byte is what
     * the 32-bit format stores as its alpha byte. */
    KQFontRenderBlendStore = 0,
    /* Porter-Duff source-over: each pass, outline and shadow included,
     * blends its colour through its image's coverage times the colour's
     * alpha, rounded as pixman composites a solid colour with PIXMAN_OP_OVER
     * through an a8 mask, pass after pass.  For every format but
     * KQFontRenderPixelArgb8888 and KQFontRenderPixelArgb2222, whose bytes
     * are straight alpha for an overlay plane. */
    KQFontRenderBlendOver = 1
};

/* A pixel buffer of the caller's with its format and blend; only read.
 * pBuffer holds height rows of strideBytes bytes (the last row needs only
 * width pixels); strideBytes is at least width times the format's bytes per
 * pixel (4, 1, 2, 4, 4, 1) and may be any larger value, also one that
 * leaves pixels unaligned.  Drawing writes only the width x height pixels,
 * never the padding of a row. */
typedef struct KQFontRenderDrawTarget {
    uint32_t structSize;  /* sizeof(KQFontRenderDrawTarget), set by the caller */
    uint8_t *pBuffer;     /* first byte of row 0 */
    uint32_t width;       /* pixels per row that may be written */
    uint32_t height;      /* rows */
    uint32_t strideBytes; /* bytes from one row to the next */
    uint32_t pixelFormat; /* KQFontRenderPixel... */
    uint32_t blend;       /* KQFontRenderBlend... */
} KQFontRenderDrawTarget;

/* Colours to draw a chain in instead of those of its style (0xAARRGGBB):
 * a kept chain drawn highlighted needs no new layout. */
typedef struct KQFontRenderDrawColors {
    uint32_t structSize; /* sizeof(KQFontRenderDrawColors), set by the caller */
    uint32_t fillColor;
    uint32_t outlineColor;
    uint32_t shadowColor;
} KQFontRenderDrawColors;

/* Draws a chain as KQFontRenderDrawGlyphChain does, onto *pTarget: the same
 * three passes under the same conditions (the shadow's on the alpha of the
 * shadow colour drawn), the same positions and shadow shift, clipped to the
 * target's width and height the same way, the same messages for null
 * images, with the colours of *pColors or, for a null pColors, the chain's
 * style.  With KQFontRenderBlendStore every byte is the one
 * KQFontRenderDrawGlyphChain writes onto a surface of the same format and
 * pixels (for KQFontRenderPixelA8, the alpha byte of the 32-bit format);
 * with KQFontRenderBlendOver each covered pixel is the colour blended over
 * it, shadow, then outline, then fill, each over all glyphs, as three
 * separate composites of pixman round them.  The chain is only read and
 * nothing is allocated or kept.
 * Returns KQStatusOk; KQStatusInvalidParameter, nothing drawn, for a null
 * pHandle, pTarget, pTarget->pBuffer, pChain or pStart (in this order), a
 * structSize of *pTarget or *pColors below the first version's, or a target
 * the draw calls refuse:
 *  - "Unknown pixel format N" and "Unknown blend N" for values not listed;
 *  - "Pixel format NAME cannot be drawn with blend NAME" for a combination
 *    not listed (the names as in kqrender: argb8888, argb2222, rgb565,
 *    xrgb8888, argb8888-premultiplied, a8; store, over);
 *  - "strideBytes N too small for width W of pixel format NAME". */
KQFONTRENDER_API KQStatus KQFontRenderDrawGlyphChainTo(KQFontRenderHandle *pHandle,
                                                       const KQFontRenderDrawTarget *pTarget,
                                                       const KQFontRenderGlyphChain *pChain,
                                                       const KQFontRenderPoint *pStart,
                                                       const KQFontRenderDrawColors *pColors);

/* Fills *pBox of *pTarget with color (0xAARRGGBB): with
 * KQFontRenderBlendStore each pixel takes the colour with its own alpha, as
 * KQFontRenderDrawBox writes it (A8: the alpha); with KQFontRenderBlendOver
 * the colour is blended over each pixel.  Pixels are visited as
 * KQFontRenderDrawBox visits them, column by column, each from the top,
 * bounded by the target's width (not its stride) and height: the first pixel
 * outside is logged as KQFontRenderDrawBox logs it ("Couldn't find pixel",
 * then "Wanted: [X, Y], Color C, Pixel 0x0, Alpha A") and ends the fill,
 * leaving the pixels before it written.
 * Returns KQStatusOk when every pixel was written, also for an empty box;
 * KQStatusError when the fill ended at a pixel outside the target;
 * KQStatusInvalidParameter, nothing written, for a null pHandle, pTarget,
 * pTarget->pBuffer or pBox (in this order) and for the targets that
 * KQFontRenderDrawGlyphChainTo refuses, with its messages. */
KQFONTRENDER_API KQStatus KQFontRenderDrawBoxTo(KQFontRenderHandle *pHandle, const KQFontRenderDrawTarget *pTarget,
                                                const KQFontRenderBox *pBox, uint32_t color);

#ifdef __cplusplus
}
#endif

#endif /* KQFONTRENDER_H */
