// SPDX-License-Identifier: MIT
/*
 * Text layout: the glyph chain operations and the one placement loop that
 * lays out every line, the core's and the additions'.
 *
 * A glyph source feeds the loop.  The character source reads the string in
 * the style's encoding, each character its own glyph, kerned by the face's
 * kern table in whole pixels: every line that is not shaped.  The shaped
 * source gives the glyphs HarfBuzz shaped, in FriBidi's visual order, at
 * HarfBuzz's advances and offsets.  The loop owns what every line does the
 * same way: the 26.6 pen, the progress reports, the glyph limit, the missing
 * glyph, the images and positions, the ink box, the unshaped line's fit and
 * the clean-up on failure.  A shaped line that ends short, a shaped line cut
 * to its fit, and a shaped prefix measured for a fit are the same loop on a
 * shorter run.
 */
#include "internal.h"
#include "shaping.h"
#include "testing.h"
#include "utf8.h"

namespace kqfr {

namespace {

constexpr int32_t INK_BOX_START = 32000;
constexpr uint32_t PERCENT_DONE = 100;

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

/* The line's ink box in whole pixels, y upward. */
struct InkBox {
    int32_t xMin;
    int32_t yMin;
    int32_t xMax;
    int32_t yMax;
};

constexpr InkBox EMPTY_INK_BOX = {INK_BOX_START, INK_BOX_START, -INK_BOX_START, -INK_BOX_START};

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

/* The pen and the glyphs' offsets are 26.6 values.  The pen is summed in 64
 * bits, unsigned where wrapping is defined, so that its whole pixels, the
 * arithmetic shift that rounds down, wrap at 2^32 pixels as every coordinate
 * does. */
int64_t movedPen(int64_t pen, FT_Pos delta)
{
    return static_cast<int64_t>(static_cast<uint64_t>(pen) + static_cast<uint64_t>(delta));
}

int32_t pixelsOf(int64_t position)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(position >> 6)));
}

/* A 26.6 value rounded down to whole pixels, still in 26.6. */
FT_Pos wholePixels(FT_Pos value) { return value & ~FT_Pos{63}; }

/* The longest prefix found so far that is at most maxWidth wide, with the
 * state the line had at its end, to cut the line back to. */
struct LineFit {
    int32_t maxWidth; /* > 0: prefixes are measured as the line goes */
    uint32_t bytes;
    int32_t width;
    uint32_t glyphCount;
    int64_t pen;
    InkBox inkBox;
};

/* Working state of one pass of the placement loop; nothing of it outlives
 * the layout call. */
struct Line {
    const SizedFace *pSized;
    const StrokeLook *pStroke;      /* the stroke images' look; null without them */
    KQFontRenderStyle *pStyle;      /* the caller's record, read throughout */
    KQFontRenderGlyphChain *pChain; /* null when the line is only measured */
    bool reportsProgress;           /* false for the prefixes a fit measures */
    int64_t pen;                    /* 26.6, from the line's start */
    uint32_t glyphCount;
    InkBox inkBox;
    uint32_t end;    /* the bytes laid out, where the loop stopped */
    bool endedShort; /* a glyph missing or that could not be made ended the line */
    LineFit fit;
};

/* A fit found: the prefix's bytes and its width. */
struct FitFound {
    uint32_t bytes;
    int32_t width;
};

/* What the next step along a source gives the loop. */
enum class Step { Glyph, Skip, NoGlyph, WrongEncoding };

/* One glyph a source gives the loop.  The 26.6 values are relative to the
 * pen: kerning moves it before the glyph, the offsets place the glyph from
 * it, advance moves it past the glyph. */
struct SourceGlyph {
    FT_UInt glyphIndex;
    uint32_t code;   /* the character (of its cluster's start), for messages */
    uint32_t offset; /* the byte where its character or cluster starts */
    FT_Pos kerning;
    FT_Pos xOffset;
    FT_Pos yOffset; /* upward */
    FT_Pos advance; /* the character source takes the glyph's own instead */
};

void initLine(Line *pLine, const SizedFace *pSized, const StrokeLook *pStroke, KQFontRenderStyle *pStyle,
              KQFontRenderGlyphChain *pChain)
{
    KQMemset(pLine, 0, sizeof *pLine);
    pLine->pSized = pSized;
    pLine->pStroke = pStroke;
    pLine->pStyle = pStyle;
    pLine->pChain = pChain;
    pLine->reportsProgress = true;
    pLine->inkBox = EMPTY_INK_BOX;
    pLine->fit.inkBox = EMPTY_INK_BOX;
}

bool wantsStroking(const KQFontRenderStyle *pStyle)
{
    return (pStyle->outlineEnable && pStyle->outlineWidth != 0) || (pStyle->shadowEnable && pStyle->shadowOffset != 0);
}

/* Reports the share done so far; true when the callback asks layout to stop. */
bool progressAborted(const KQFontRenderStyle *pStyle, uint32_t done, uint32_t total)
{
    if (pStyle->progressCallback == nullptr)
        return false;

    uint8_t abort = 0;
    pStyle->progressCallback(pStyle->callbackContext, progressPercent(done, total), &abort);
    return abort != 0;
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

/* The ink box of the glyphs placed, or an empty box at 0 before the first. */
InkBox settledInkBox(const InkBox *pInkBox)
{
    if (pInkBox->xMax < pInkBox->xMin)
        return InkBox{0, 0, 0, 0};
    return *pInkBox;
}

/* A line's width: from the ink box's left edge to the pen. */
int32_t widthOf(int64_t pen, const InkBox *pInkBox) { return wrapSubtract(pixelsOf(pen), settledInkBox(pInkBox).xMin); }

int32_t lineWidth(const Line *pLine) { return widthOf(pLine->pen, &pLine->inkBox); }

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

/* Empties the chain and the line's glyphs, for a failure or another pass. */
void emptyLine(Line *pLine)
{
    if (pLine->pChain != nullptr)
        releaseGlyphImages(pLine->pChain, 0, pLine->glyphCount);
    pLine->glyphCount = 0;
}

/* Empties the line for another pass over a shorter run: glyphs, positions,
 * pen and ink box. */
void restartLine(Line *pLine)
{
    emptyLine(pLine);
    if (pLine->pChain != nullptr)
        KQMemset(pLine->pChain->positions, 0, sizeof pLine->pChain->positions);
    pLine->pen = 0;
    pLine->inkBox = EMPTY_INK_BOX;
}

/* Measures the line as read so far, a prefix that ends at byte `position`
 * on a character boundary, and keeps it when it fits: the last prefix kept
 * is the longest. */
void trackFit(Line *pLine, uint32_t position)
{
    LineFit *pFit = &pLine->fit;
    if (pFit->maxWidth <= 0)
        return;

    const int32_t width = lineWidth(pLine);
    if (width > pFit->maxWidth)
        return;
    pFit->bytes = position;
    pFit->width = width;
    pFit->glyphCount = pLine->glyphCount;
    pFit->pen = pLine->pen;
    pFit->inkBox = pLine->inkBox;
}

/* Takes the line back to the longest prefix that fits, releasing the images
 * of the glyphs after it. */
void cutAtFit(Line *pLine)
{
    const LineFit *pFit = &pLine->fit;
    if (pLine->pChain != nullptr)
        releaseGlyphImages(pLine->pChain, pFit->glyphCount, pLine->glyphCount);
    pLine->glyphCount = pFit->glyphCount;
    pLine->pen = pFit->pen;
    pLine->inkBox = pFit->inkBox;
}

/* Takes the glyph's images (a chain's) or metrics (a line only measured)
 * and places it with its origin at glyphPen plus its offsets.  On failure
 * (logged) the glyph is not placed. */
KQStatus placeGlyph(Line *pLine, const SourceGlyph *pGlyph, int64_t glyphPen, GlyphMetrics *pMetrics)
{
    KQFontRenderGlyphChain *pChain = pLine->pChain;
    const bool stroked = pChain != nullptr && pChain->strokeEnabled;
    const GlyphAsk ask = {pGlyph->glyphIndex, pGlyph->code, stroked ? pLine->pStroke : nullptr, pChain != nullptr};
    GlyphImages images;
    if (takeGlyph(pLine->pSized, &ask, &images) != KQStatusOk)
        return KQStatusError;

    const int32_t x = pixelsOf(movedPen(glyphPen, pGlyph->xOffset));
    const int32_t y = pixelsOf(pGlyph->yOffset);
    if (pChain != nullptr) {
        const uint32_t entry = pLine->glyphCount;
        pChain->fillGlyphs[entry] = images.fill;
        pChain->strokeGlyphs[entry] = images.stroke;
        /* The glyph is still worth drawing without its stroke image; the
         * chain then draws no outline or shadow at all. */
        if (images.strokeFailed)
            pChain->strokeEnabled = 0;
        pChain->positions[entry].x = x;
        pChain->positions[entry].y = wrapSubtract(0, y);
    }
    mergeGlyphBox(&pLine->inkBox, images.metrics.box, x, y);
    *pMetrics = images.metrics;
    return KQStatusOk;
}

/* ---------------------------------------------------------------------------
 * The placement loop
 * ------------------------------------------------------------------------- */

/* Lays out the source's glyphs: a glyph missing from the font or that
 * cannot be made ends the line short before it (retrying it would fail the
 * same way); an abort, a wrong encoding or the glyph limit empties the chain
 * and fails.  pLine->end receives where the line stopped. */
template <typename Source>
KQStatus placeGlyphs(Line *pLine, Source *pSource)
{
    while (hasMore(pSource)) {
        if (pLine->reportsProgress && progressAborted(pLine->pStyle, progressDone(pSource), progressTotal(pSource))) {
            KQ_LOG("Aborting...\n");
            goto Fail;
        }

        SourceGlyph glyph;
        const Step step = nextGlyph(pLine, pSource, &glyph);
        if (step == Step::WrongEncoding)
            goto Fail;
        if (step == Step::Skip) {
            moveOn(pSource);
            trackFit(pLine, positionOf(pSource));
            continue;
        }
        if (step == Step::NoGlyph)
            KQ_LOG("Glyph for char 0x%lx cannot be found in this font\n", (unsigned long)glyph.code);

        const int64_t glyphPen = movedPen(pLine->pen, glyph.kerning);
        GlyphMetrics metrics;
        if (step == Step::NoGlyph || placeGlyph(pLine, &glyph, glyphPen, &metrics) != KQStatusOk) {
            pLine->endedShort = true;
            pLine->end = glyph.offset;
            return KQStatusOk;
        }
        pLine->pen = movedPen(glyphPen, advanceOf(pSource, &glyph, &metrics));
        notePlaced(pSource, &glyph, &metrics);

        pLine->glyphCount++;
        if (pLine->glyphCount >= MAX_GLYPHS_PER_LINE) {
            KQ_LOG("MAX_GLYPHS_PER_LINE (%lu) limit reached, exit\n", (unsigned long)MAX_GLYPHS_PER_LINE);
            goto Fail;
        }
        moveOn(pSource);
        trackFit(pLine, positionOf(pSource));
    }
    pLine->end = positionOf(pSource);
    return KQStatusOk;

Fail:
    /* The caller discards the chain on failure: it must hold no image. */
    emptyLine(pLine);
    return KQStatusError;
}

/* ---------------------------------------------------------------------------
 * The character source: every line that is not shaped
 * ------------------------------------------------------------------------- */

struct CharacterSource {
    const uint8_t *pChars;
    uint32_t length;
    uint32_t readPosition;
    uint32_t bytes;        /* of the character read last */
    FT_UInt previousIndex; /* 0 while no glyph is placed */
};

bool hasMore(const CharacterSource *pSource) { return pSource->readPosition < pSource->length; }
uint32_t progressDone(const CharacterSource *pSource) { return pSource->readPosition; }
uint32_t progressTotal(const CharacterSource *pSource) { return pSource->length; }
uint32_t positionOf(const CharacterSource *pSource) { return pSource->readPosition; }
void moveOn(CharacterSource *pSource) { pSource->readPosition += pSource->bytes; }

/* Reads the character at the read position.  pSource->bytes receives how far
 * the read position moves on: one byte, or the size that a UTF-8 first byte
 * announces, cut at the end of the string so that a sequence the string cuts
 * off never moves the read position past its length. */
Step readCharacter(const KQFontRenderStyle *pStyle, CharacterSource *pSource, uint32_t *pCode)
{
    const uint8_t firstByte = pSource->pChars[pSource->readPosition];

    if (pStyle->encoding == KQFontRenderEncodingSingleByte) {
        *pCode = firstByte;
        pSource->bytes = 1;
        return Step::Glyph;
    }
    if (pStyle->encoding != KQFontRenderEncodingUtf8) {
        KQ_LOG("Wrong encoding type\n");
        return Step::WrongEncoding;
    }
    if (!readUTF8Sequence(pSource->pChars, pSource->length, pSource->readPosition, pCode, &pSource->bytes)) {
        KQ_LOG("Couldn't convert '%c' (0x%x), UTF8Size %lu\n", (int)firstByte, (unsigned)firstByte,
               (unsigned long)getUTF8Size(firstByte));
        return Step::Skip;
    }
    return Step::Glyph;
}

/* The next character's glyph, kerned against the glyph placed before it:
 * Skip for an undecodable sequence, NoGlyph for a character the face has no
 * glyph for.  Kerning is in whole pixels, as the pen of unshaped lines has
 * always moved. */
Step nextGlyph(const Line *pLine, CharacterSource *pSource, SourceGlyph *pGlyph)
{
    const KQFontRenderStyle *pStyle = pLine->pStyle;
    *pGlyph = SourceGlyph{0, 0, pSource->readPosition, 0, 0, 0, 0};
    const Step step = readCharacter(pStyle, pSource, &pGlyph->code);
    if (step != Step::Glyph)
        return step;

    pGlyph->glyphIndex = glyphIndexOf(pLine->pSized, pGlyph->code);
    if (pGlyph->glyphIndex == 0)
        return Step::NoGlyph;
    if (pStyle->kerning && pSource->previousIndex != 0)
        pGlyph->kerning = wholePixels(kerningOf(pLine->pSized, pSource->previousIndex, pGlyph->glyphIndex));
    return Step::Glyph;
}

FT_Pos advanceOf(const CharacterSource *, const SourceGlyph *, const GlyphMetrics *pMetrics)
{
    return wholePixels(pMetrics->advanceX);
}

void notePlaced(CharacterSource *pSource, const SourceGlyph *pGlyph, const GlyphMetrics *)
{
    pSource->previousIndex = pGlyph->glyphIndex;
}

/* An unshaped line: the kerning byte written back, the characters laid out
 * with the fit measured as the line goes, and the line cut back to it. */
KQStatus layOutCharacters(Line *pLine, const uint8_t *pChars, uint32_t length, const LineChoices *pChoices,
                          FitFound *pFit)
{
    KQFontRenderStyle *pStyle = pLine->pStyle;
    if (pStyle->kerning)
        pStyle->kerning = static_cast<uint8_t>(pLine->pSized->face->face_flags & FT_FACE_FLAG_KERNING);

    pLine->fit.maxWidth = pChoices->maxWidth;
    CharacterSource source = {pChars, length, 0, 0, 0};
    const KQStatus status = placeGlyphs(pLine, &source);
    if (status != KQStatusOk)
        return status;
    if (pChoices->maxWidth <= 0) {
        *pFit = FitFound{pLine->end, lineWidth(pLine)};
        return KQStatusOk;
    }
    if (pChoices->cutAtMaxWidth)
        cutAtFit(pLine);
    *pFit = FitFound{pLine->fit.bytes, pLine->fit.width};
    return KQStatusOk;
}

/* ---------------------------------------------------------------------------
 * The shaped source: HarfBuzz's glyphs in FriBidi's visual order
 * ------------------------------------------------------------------------- */

struct ShapedSource {
    ShapingInput input; /* the run: the line's first input.length bytes */
    ShapedLine shaped;
    uint32_t next;                         /* the glyph to place next, in visual order */
    uint32_t missingCluster;               /* the first cluster without glyph, or the run's length */
    int32_t boxLefts[MAX_GLYPHS_PER_LINE]; /* of each glyph placed, for the fit */
};

bool hasMore(const ShapedSource *pSource) { return pSource->next < pSource->shaped.glyphCount; }
uint32_t progressDone(const ShapedSource *pSource) { return pSource->next; }
uint32_t progressTotal(const ShapedSource *pSource) { return pSource->shaped.glyphCount; }
uint32_t positionOf(const ShapedSource *pSource) { return pSource->input.length; }
void moveOn(ShapedSource *pSource) { pSource->next++; }

/* The character that starts the cluster at byte offset `cluster`, for messages. */
uint32_t clusterCode(const ShapingInput *pInput, uint32_t cluster)
{
    uint32_t code = 0;
    uint32_t bytes = 0;
    (void)readUTF8Sequence(pInput->pChars, pInput->length, cluster, &code, &bytes);
    return code;
}

/* Shapes the run's text into the source; the lowest cluster of a glyph 0
 * (no glyph in the font) is noted, to end the line there before anything is
 * placed. */
KQStatus shapeRun(ShapedSource *pSource, const ShapingInput *pInput)
{
    pSource->input = *pInput;
    pSource->next = 0;
    const KQStatus status = shapeLine(pInput, &pSource->shaped);
    if (status != KQStatusOk)
        return status;
    pSource->missingCluster = pInput->length;
    for (uint32_t i = 0; i < pSource->shaped.glyphCount; i++) {
        const ShapedGlyph &glyph = pSource->shaped.pGlyphs[i];
        if (glyph.glyphIndex == 0 && glyph.cluster < pSource->missingCluster)
            pSource->missingCluster = glyph.cluster;
    }
    return KQStatusOk;
}

/* The next glyph in visual order; a run with a glyph the font lacks gives
 * that glyph first, so that the line ends at the lowest such cluster. */
Step nextGlyph(const Line *, ShapedSource *pSource, SourceGlyph *pGlyph)
{
    if (pSource->missingCluster < pSource->input.length) {
        const uint32_t cluster = pSource->missingCluster;
        *pGlyph = SourceGlyph{0, clusterCode(&pSource->input, cluster), cluster, 0, 0, 0, 0};
        return Step::NoGlyph;
    }
    const ShapedGlyph &glyph = pSource->shaped.pGlyphs[pSource->next];
    *pGlyph = SourceGlyph{
        glyph.glyphIndex, clusterCode(&pSource->input, glyph.cluster), glyph.cluster, 0, glyph.xOffset, glyph.yOffset,
        glyph.xAdvance};
    return Step::Glyph;
}

FT_Pos advanceOf(const ShapedSource *, const SourceGlyph *pGlyph, const GlyphMetrics *) { return pGlyph->advance; }

void notePlaced(ShapedSource *pSource, const SourceGlyph *, const GlyphMetrics *pMetrics)
{
    pSource->boxLefts[pSource->next] = static_cast<int32_t>(pMetrics->box.xMin);
}

void releaseShapedSource(ShapedSource *pSource) { releaseShapedLine(&pSource->shaped); }

/* Lays out the run pInput names, shaped; a glyph the font lacks, or that
 * cannot be made, ends the line at its cluster, and the line before it is
 * shaped and laid out again, as HarfBuzz shapes a line's end by what
 * follows.  The source keeps the last run shaped; the caller releases it. */
KQStatus layOutShapedRun(Line *pLine, const ShapingInput *pInput, ShapedSource *pSource)
{
    ShapingInput input = *pInput;
    for (;;) {
        releaseShapedSource(pSource);
        KQStatus status = shapeRun(pSource, &input);
        if (status != KQStatusOk)
            return status;
        status = placeGlyphs(pLine, pSource);
        if (status != KQStatusOk || pLine->end == input.length)
            return status;
        restartLine(pLine);
        input.length = pLine->end;
    }
}

/* The cluster boundaries of the line before `end`, in ascending order after
 * 0, with `end` last; returns the index of `end`. */
uint32_t clusterBoundaries(const ShapedSource *pSource, uint32_t end, uint32_t *pBoundaries)
{
    uint32_t count = 1;
    pBoundaries[0] = 0;
    for (uint32_t i = 0; i < pSource->shaped.glyphCount; i++) {
        const uint32_t cluster = pSource->shaped.pGlyphs[i].cluster;
        if (cluster == 0 || cluster >= end)
            continue;
        uint32_t at = count;
        while (pBoundaries[at - 1] > cluster)
            at--;
        if (pBoundaries[at - 1] == cluster)
            continue;
        for (uint32_t j = count; j > at; j--)
            pBoundaries[j] = pBoundaries[j - 1];
        pBoundaries[at] = cluster;
        count++;
    }
    pBoundaries[count] = end;
    return count;
}

/* The width the line's own glyphs give the first `end` bytes: those of a
 * cluster before end, put side by side in their visual order, from the
 * leftmost ink to the pen, as the loop measures a line. */
int32_t widthFromLine(const ShapedSource *pSource, uint32_t end)
{
    int64_t pen = 0;
    int32_t inkLeft = INK_BOX_START;
    bool inked = false;
    for (uint32_t i = 0; i < pSource->shaped.glyphCount; i++) {
        const ShapedGlyph &glyph = pSource->shaped.pGlyphs[i];
        if (glyph.cluster >= end)
            continue;
        const int32_t left = wrapAdd(pixelsOf(movedPen(pen, glyph.xOffset)), pSource->boxLefts[i]);
        inkLeft = !inked || left < inkLeft ? left : inkLeft;
        inked = true;
        pen = movedPen(pen, glyph.xAdvance);
    }
    return inked ? wrapSubtract(pixelsOf(pen), inkLeft) : 0;
}

/* Whether the line's glyphs before `boundary` are those the prefix gets
 * laid out alone: the prefix resolves its levels and scripts alone as in the
 * line, and HarfBuzz marks no glyph of the cluster at the boundary as one
 * that a cut before it would change (a kerned pair, joined letters, a run
 * that starts there). */
bool sameAlone(const ShapedSource *pSource, uint32_t boundary)
{
    if (boundary < pSource->shaped.resolvedAloneFrom)
        return false;
    for (uint32_t i = 0; i < pSource->shaped.glyphCount; i++)
        if (pSource->shaped.pGlyphs[i].cluster == boundary && pSource->shaped.pGlyphs[i].unsafeToBreak)
            return false;
    return true;
}

/* The width of the first `end` bytes laid out as a line of their own: from
 * the line's own glyphs where they are the prefix's, else by the loop on the
 * prefix, measured only and without progress reports. */
KQStatus widthAlone(const Line *pLine, const ShapedSource *pWhole, uint32_t end, int32_t *pWidth)
{
    if (sameAlone(pWhole, end)) {
        *pWidth = widthFromLine(pWhole, end);
        return KQStatusOk;
    }
    Line prefix;
    initLine(&prefix, pLine->pSized, nullptr, pLine->pStyle, nullptr);
    prefix.reportsProgress = false;
    ShapingInput input = pWhole->input;
    input.length = end;
    ShapedSource source;
    KQMemset(&source, 0, sizeof source);
    const KQStatus status = layOutShapedRun(&prefix, &input, &source);
    releaseShapedSource(&source);
    if (status != KQStatusOk)
        return status;
    *pWidth = lineWidth(&prefix);
    return KQStatusOk;
}

/* The fit of a shaped line: the cluster boundary whose prefix, laid out as
 * a line of its own, is at most maxWidth wide while the prefix up to the
 * next boundary is wider.  Boundary indexes lo (fits: the empty prefix
 * does) and hi (does not: the whole line does not) close in on it: first
 * around the boundary the line's own glyphs suggest, by steps that double,
 * then by halves. */
KQStatus findShapedFit(const Line *pLine, const ShapedSource *pWhole, int32_t maxWidth, FitFound *pFit)
{
    const int32_t lineWidthNow = lineWidth(pLine);
    if (lineWidthNow <= maxWidth) {
        *pFit = FitFound{pLine->end, lineWidthNow};
        return KQStatusOk;
    }
    uint32_t boundaries[MAX_GLYPHS_PER_LINE + 1];
    uint32_t lo = 0;
    int32_t loWidth = 0;
    uint32_t hi = clusterBoundaries(pWhole, pLine->end, boundaries);

    uint32_t guessLo = 0;
    uint32_t guessHi = hi;
    while (guessHi - guessLo > 1) {
        const uint32_t mid = guessLo + (guessHi - guessLo) / 2;
        if (widthFromLine(pWhole, boundaries[mid]) <= maxWidth)
            guessLo = mid;
        else
            guessHi = mid;
    }

    KQStatus status = KQStatusOk;
    int32_t width = 0;
    bool upward = true;
    if (guessLo > 0) {
        status = widthAlone(pLine, pWhole, boundaries[guessLo], &width);
        if (status != KQStatusOk)
            return status;
        upward = width <= maxWidth;
        if (upward) {
            lo = guessLo;
            loWidth = width;
        } else {
            hi = guessLo;
        }
    }
    for (uint32_t step = 1; hi - lo > 1; step *= 2) {
        const uint32_t probe = upward ? (step < hi - lo ? lo + step : hi - 1) : (step < hi - lo ? hi - step : lo + 1);
        status = widthAlone(pLine, pWhole, boundaries[probe], &width);
        if (status != KQStatusOk)
            return status;
        if (width <= maxWidth) {
            lo = probe;
            loWidth = width;
            if (!upward)
                break;
        } else {
            hi = probe;
            if (upward)
                break;
        }
    }
    while (hi - lo > 1) {
        const uint32_t mid = lo + (hi - lo) / 2;
        status = widthAlone(pLine, pWhole, boundaries[mid], &width);
        if (status != KQStatusOk)
            return status;
        if (width <= maxWidth) {
            lo = mid;
            loWidth = width;
        } else {
            hi = mid;
        }
    }
    *pFit = FitFound{boundaries[lo], loWidth};
    return KQStatusOk;
}

/* A shaped line, laid out whole; with a maxWidth its fit is found, and a
 * cut line is the fit's prefix laid out again as a line of its own.  The
 * status's short line and the bytes consumed stay the whole line's. */
KQStatus layOutShaped(Line *pLine, const ShapingInput *pInput, const LineChoices *pChoices, FitFound *pFit)
{
    ShapedSource source;
    KQMemset(&source, 0, sizeof source);
    KQStatus status = layOutShapedRun(pLine, pInput, &source);
    if (status != KQStatusOk)
        goto Fail;
    *pFit = FitFound{pLine->end, lineWidth(pLine)};
    if (pChoices->maxWidth > 0) {
        status = findShapedFit(pLine, &source, pChoices->maxWidth, pFit);
        if (status != KQStatusOk)
            goto Fail;
    }
    if (pChoices->maxWidth > 0 && pChoices->cutAtMaxWidth && pFit->bytes < pLine->end) {
        const uint32_t end = pLine->end;
        const bool endedShort = pLine->endedShort;
        ShapingInput input = *pInput;
        input.length = pFit->bytes;
        restartLine(pLine);
        status = layOutShapedRun(pLine, &input, &source);
        if (status != KQStatusOk)
            goto Fail;
        pLine->end = end;
        pLine->endedShort = endedShort;
    }
    releaseShapedSource(&source);
    return KQStatusOk;

Fail:
    restartLine(pLine);
    releaseShapedSource(&source);
    return status;
}

/* ---------------------------------------------------------------------------
 * The line call
 * ------------------------------------------------------------------------- */

/* Writes what the line gives: the bytes consumed, the outcome, and the
 * chain's fields, its positions moved down by the baseline shift. */
void finishLine(const Line *pLine, const FitFound *pFit, LineOutcome *pOutcome, uint32_t *pCharsConsumed)
{
    KQFontRenderGlyphChain *pChain = pLine->pChain;
    const InkBox inkBox = settledInkBox(&pLine->inkBox);

    if (pCharsConsumed != nullptr)
        *pCharsConsumed = pLine->end;

    pOutcome->glyphCount = pLine->glyphCount;
    pOutcome->width = lineWidth(pLine);
    pOutcome->height = wrapSubtract(inkBox.yMax, inkBox.yMin);
    pOutcome->fitBytes = pFit->bytes;
    pOutcome->fitWidth = pFit->width;
    if (pChain == nullptr)
        return;

    pChain->glyphCount = pLine->glyphCount;
    pChain->originX = 0;
    pChain->originY = 0;
    pChain->width = pOutcome->width;
    pChain->height = pOutcome->height;
    pChain->baselineShift = baselineShiftOf(pLine->pSized->face);
    for (uint32_t i = 0; i < pChain->glyphCount; i++)
        pChain->positions[i].y -= pChain->baselineShift;
}

/* The font entry a layout call uses: the style's family, or the entry asked for. */
KQStatus lineFont(KQFontRenderHandle *pHandle, const KQFontRenderStyle *pStyle, uint32_t fontIndex,
                  KQFontRenderFontInfo **ppFont)
{
    if (fontIndex == KQFontRenderFontByName)
        return findFontByName(pHandle, pStyle->fontName, ppFont);
    return fontEntryAt(pHandle, fontIndex, ppFont);
}

/* Lays pChars out as one line into pGlyphChain (supplied and not tested by
 * the caller), or only measures it for a null pGlyphChain.  *pOutcome is
 * written on KQStatusOk and KQStatusNotFound; *pCharsConsumed (may be null)
 * as KQFontRenderCreateGlyphChain documents. */
KQStatus layOutLine(KQFontRenderHandle *pHandle, const char *pChars, uint32_t length, KQFontRenderStyle *pStyle,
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

    SizedFace sized;
    StrokeLook stroke = {nullptr, 0};
    Line line;
    FitFound fit = {0, 0};
    initLine(&line, &sized, nullptr, pStyle, pGlyphChain);
    bool sizeBegun = false;

    status = beginSizedFace(pHandle, pFont->face, pStyle->size, &sized);
    if (status != KQStatusOk)
        goto Exit;
    sizeBegun = true;
    /* A line only measured needs no stroke images: the radius changes no
     * width.  The shadow is drawn from the stroke images too, so their
     * radius is the outline width even when only the shadow asked for them. */
    if (pGlyphChain != nullptr && wantsStroking(pStyle)) {
        status = beginStrokeLook(pHandle->library, pStyle->outlineWidth, &stroke);
        if (status != KQStatusOk)
            goto Exit;
        line.pStroke = &stroke;
        pGlyphChain->strokeEnabled = 1;
    }

    if (pChoices->shaping) {
        const ShapingInput input = {pFont->face,
                                    reinterpret_cast<const uint8_t *>(pChars),
                                    length,
                                    static_cast<ShapeDirection>(pChoices->direction),
                                    pChoices->pLanguage,
                                    pChoices->pFeatures,
                                    pStyle->kerning != 0,
                                    &pHandle->shapingFonts[pFont - pHandle->fonts]};
        status = layOutShaped(&line, &input, pChoices, &fit);
    } else {
        status = layOutCharacters(&line, reinterpret_cast<const uint8_t *>(pChars), length, pChoices, &fit);
    }
    if (status != KQStatusOk)
        goto Exit;
    finishLine(&line, &fit, pOutcome, pCharsConsumed);
    /* A line that a glyph ended is handed out short. */
    status = line.endedShort ? KQStatusNotFound : KQStatusOk;

Exit:
    if (sizeBegun)
        endSizedFace(&sized);
    endStrokeLook(&stroke);
    if (pStyle->progressCallback != nullptr)
        pStyle->progressCallback(pStyle->callbackContext, PERCENT_DONE, nullptr);
    return status;
}

/* The shaping fields of a request whose structSize covers them. */
KQStatus readShaping(const KQFontRenderLineRequest *pRequest, LineChoices *pChoices)
{
    if (pRequest->structSize < LINE_REQUEST_SHAPING_SIZE || pRequest->shaping == KQFontRenderShapeNone)
        return KQStatusOk;
    if (pRequest->shaping != KQFontRenderShapeText) {
        KQ_LOG("Unknown shaping %lu\n", (unsigned long)pRequest->shaping);
        return KQStatusInvalidParameter;
    }
    const KQStatus status = acceptShapedLine(pRequest->direction);
    if (status != KQStatusOk)
        return status;
    pChoices->shaping = 1;
    pChoices->direction = pRequest->direction;
    pChoices->pLanguage = pRequest->pLanguage;
    pChoices->pFeatures = pRequest->pFeatures;
    return KQStatusOk;
}

} // namespace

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

KQStatus assembleGlyphChain(KQFontRenderHandle *pHandle, const char *pChars, uint32_t length, KQFontRenderStyle *pStyle,
                            KQFontRenderGlyphChain *pGlyphChain, uint32_t *pCharsConsumed)
{
    LineOutcome outcome;
    return layOutLine(pHandle, pChars, length, pStyle, &CORE_LINE_CHOICES, pGlyphChain, &outcome, pCharsConsumed);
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
    KQStatus status = readShaping(pRequest, &choices);
    if (status != KQStatusOk)
        return status;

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
    status = layOutLine(pHandle, pRequest->pChars, pRequest->length, pRequest->pStyle, &choices, pGlyphChain, &outcome,
                        &charsConsumed);
    if (status != KQStatusOk && status != KQStatusNotFound)
        goto Fail;

    pResult->width = outcome.width;
    pResult->height = outcome.height;
    pResult->charsConsumed = charsConsumed;
    pResult->fitBytes = outcome.fitBytes;
    pResult->fitWidth = outcome.fitWidth;
    pResult->glyphCount = outcome.glyphCount;
    if (ppGlyphChain != nullptr)
        *ppGlyphChain = pGlyphChain;
    return status;

Fail:
    KQ_LOG("Cannot assemble glyph chain for this string\n");
    if (pGlyphChain != nullptr)
        KQFree(pGlyphChain);
    return status;
}
