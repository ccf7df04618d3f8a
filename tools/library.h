// SPDX-License-Identifier: MIT
/* kqrender's calls into the library: the handle and its log, fonts, lines
 * and drawing onto pictures that kqrender owns. */
#ifndef KQRENDER_LIBRARY_H
#define KQRENDER_LIBRARY_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kqfontrender.h"

namespace kqrender {

/* How lines are laid out: unshaped, or shaped with these choices. */
struct Shaping {
    bool shape = false;
    uint32_t direction = 0;
    std::string language;
    std::string features;
};

/* The handle, and what the library logged since the current call began. */
/* A font file mapped for a slot opened in place; unmapped once the slots are closed. */
struct Mapping {
    void *pBytes;
    size_t size;
};

struct Library {
    KQFontRenderHandle *pHandle = nullptr;
    int32_t faceIndex = -1;                      /* the face opened of each file; -1: every face */
    bool inPlace = false;                        /* files are mapped and opened without a copy */
    uint32_t fontIndex = KQFontRenderFontByName; /* the font entry lines are laid out with */
    std::vector<Mapping> mappings;
    bool verbose = false;               /* echo every message on stderr as it comes */
    std::vector<std::string> messages;  /* of the call in progress, without newlines */
    std::vector<std::string> slotFiles; /* the file each slot id was opened from */
    Shaping shaping;                    /* for every line laid out */
};

/* The most bytes a font file or a string sheet may have: the library takes
 * sizes and lengths as 32-bit counts. */
constexpr uint64_t kMaxInputBytes = UINT32_MAX;

/* The whole of a file, or of standard input for "-"; pWhat names it in
 * errors.  A file is as long as the file system says; a pipe is read until it
 * ends, and refused once it passes kMaxInputBytes. */
std::string readInput(const std::string &path, const char *pWhat);
/* The same into *pBytes, returning what went wrong, or an empty string. */
std::string tryReadInput(const std::string &path, const char *pWhat, std::string *pBytes);

/* Prints "kqrender VERSION (FreeType X.Y.Z)": this program's version and that
 * of the FreeType library the loader bound, which may be newer than the
 * headers it was built with. */
void printVersion(FILE *pOut);

void openLibrary(Library &library, bool verbose);
/* Gives the handle a glyph cache of budget bytes (KQFontRenderSetGlyphCache). */
void setGlyphCache(Library &library, uint32_t budget);
void closeLibrary(Library &library);

/* Opens a font file into the next slot and returns the slot id. */
int32_t openFontFile(Library &library, const std::string &path);
/* The same, but a file that cannot be read or that the library refuses is no
 * error: what went wrong is returned, and an empty string when *pSlotId holds
 * the new slot's id. */
std::string tryOpenFontFile(Library &library, const std::string &path, int32_t *pSlotId);

/* The family to draw in: wanted, which must be among the fonts, or else the
 * family of the slot's first face. */
std::string chooseFamily(Library &library, int32_t slotId, const std::string &wanted);

/* Chooses the family's face of styleFlags that takes size (FindFont) for
 * every line after; a family without a face at that size ends the run,
 * naming the sizes its files hold. */
void chooseFont(Library &library, const std::string &family, uint32_t styleFlags, uint32_t size);

/* Warns when --style asked for a style that the chosen face does not have:
 * the library then takes the family's first face that takes the size. */
void warnOfOtherStyle(Library &library, const std::string &family, const std::string &style, uint32_t styleFlags,
                      uint32_t size);

/* The chosen face's metrics at size. */
KQFontRenderFontMetrics chosenMetrics(Library &library, uint32_t size);

/* The font table as the queries report it, one row per entry in use. */
void printFontTable(Library &library, FILE *pOut);

/* Whether the family's glyphs are outlines, which the outline and the
 * shadow are stroked from; a bitmap font's are not. */
bool hasOutlines(Library &library, const std::string &family);

/* A sequence of bytes that layout skipped as undecodable UTF-8. */
struct SkippedBytes {
    uint32_t offset;
    uint32_t count;
};

/* One laid-out line; a line cut short holds the glyphs before its stop. */
struct Line {
    KQFontRenderGlyphChain *pChain = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t consumed = 0;
    bool cutShort = false;
    uint32_t fitBytes = 0; /* the longest start within the max width laid out with */
    int32_t fitWidth = 0;
    uint32_t stopCode = 0;             /* the character the line stopped at */
    std::string stopReason;            /* why, with the library's messages */
    std::string notes;                 /* what the library logged about a line laid out whole, such as skipped bytes */
    std::vector<SkippedBytes> skipped; /* before consumed, in order: the line is not drawn as written */
};

/* Lays out text into *pLine; with maxWidth > 0 the line's fit is found, and
 * with cut the line ends with the last character that fits.  Returns why the
 * library cannot lay it out (its messages, with what a font that cannot draw
 * at the size lacks), or an empty string when *pLine holds the line. */
std::string tryLayOutLine(Library &library, KQFontRenderStyle style, const std::string &text, Line *pLine,
                          int32_t maxWidth = 0, bool cut = false);
/* The same, but a line the library cannot lay out ends the run, naming what
 * the text is. */
Line layOutLine(Library &library, KQFontRenderStyle style, const std::string &text, const std::string &what,
                int32_t maxWidth = 0, bool cut = false);
void destroyLine(Library &library, Line &line);
/* Whether a line failed for what its text holds rather than for the font,
 * the size or the style: of the failures the library names, only a line of
 * MAX_GLYPHS_PER_LINE glyphs or more depends on the text, so the text's
 * first character laid out alone tells them apart.  text is not empty. */
bool failsForItsText(Library &library, const KQFontRenderStyle &style, const std::string &text);

/* "at byte B, U+XXXX: reason" */
std::string describeStop(const Line &line);

/* Pixels left free around a picture sized to what it shows. */
constexpr int32_t kPictureMargin = 4;

/* A surface together with the pixels it describes. */
struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t format = 0;
    std::vector<uint8_t> pixels;
};

/* The bytes, with those outside printable ASCII shown as \xNN. */
std::string printableBytes(const std::string &bytes);

/* Why a picture of that size cannot be made, or an empty string when it can. */
std::string pictureSizeFailure(uint64_t width, uint64_t height);
/* Ends the run for a size that pictureSizeFailure refuses. */
Picture makePicture(uint32_t width, uint32_t height, uint32_t format);
KQFontRenderSurface surfaceOf(Picture &picture);
void fillPicture(Library &library, Picture &picture, uint32_t color);
KQFontRenderBox drawLine(Library &library, Picture &picture, const Line &line, KQFontRenderPoint start);
/* A one-pixel frame on the edge pixels of box, as far as it lies on the picture. */
void frameBox(Library &library, Picture &picture, const KQFontRenderBox &box, uint32_t color);

} // namespace kqrender

#endif
