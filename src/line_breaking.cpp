// SPDX-License-Identifier: MIT
/*
 * Line breaking of paragraphs (built with KQ_WITH_LINE_BREAKING).  ICU reads
 * the paragraph once: its line break iterator finds the break opportunities
 * of UAX #14, its character iterator the grapheme clusters, and both go into
 * a table of marks, one entry for each byte.  Then the lines are filled one
 * after the other: layout measures the start of the rest of the text (a line
 * measured, not drawn, with the longest prefix within the width), the line
 * ends at the last opportunity whose drawn part lies within that prefix, and
 * layout measures the drawn part for the span's width.
 *
 * ICU allocates with the C library's malloc: its allocator can only be
 * replaced for the whole process (u_setMemoryFunctions), which a library in
 * a host's process must not do.  The library's own memory here goes through
 * KQMalloc.
 */
#include "line_breaking.h"
#include "utf8.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utypes.h>

namespace kqfr {

namespace {

/* Longer text is refused: the working block stays far below 2^32 bytes and
 * the text within ICU's 32-bit signed lengths. */
constexpr uint32_t MAX_PARAGRAPH_BYTES = 1u << 24;
constexpr uint32_t MAX_LINE_GLYPHS = MAX_GLYPHS_PER_LINE - 1;
constexpr uint32_t REPLACEMENT_CHARACTER = 0xFFFD;
constexpr uint32_t LAST_CODE_POINT = 0x10FFFF;
/* Characters measured for a line beyond those its previous line took. */
constexpr uint32_t WINDOW_MARGIN = 4;

/* What the table says of a byte offset of the text (and of its end). */
enum : uint8_t {
    MARK_CHARACTER = 1,    /* a character, or an undecodable sequence, starts here */
    MARK_GLYPH = 2,        /* it decodes: layout places a glyph for it */
    MARK_SPACE = 4,        /* it is of class SP: it hangs at the end of a line */
    MARK_LINE_BREAK = 8,   /* it is of class BK, CR, LF or NL: it ends its line */
    MARK_OPPORTUNITY = 16, /* a line may break before this offset */
    MARK_MANDATORY = 32,   /* a line breaks before this offset */
    MARK_CLUSTER = 64      /* a grapheme cluster starts here */
};

static_assert(sizeof(UChar) == 2, "ICU's text is UTF-16");
static_assert(sizeof(KQFontRenderLineSpan) % sizeof(uint32_t) == 0 && alignof(KQFontRenderLineSpan) == 4,
              "spans follow the offsets in the working block");

/* The call's working memory, one block of KQMalloc's: the byte offset of
 * each of ICU's UTF-16 units (and of the end), the spans before they are
 * handed out, the UTF-16 text and the table of marks. */
struct Working {
    void *pBlock;
    uint32_t *pUnitOffsets; /* length + 1 entries */
    KQFontRenderLineSpan *pSpans;
    UChar *pUnits; /* at most length units: no sequence gives more units than bytes */
    uint8_t *pMarks;
};

/* The paragraph being broken. */
struct Paragraph {
    KQFontRenderHandle *pHandle;
    const char *pChars;
    uint32_t length;
    uint32_t end;              /* where breaking stops: length, or a character without glyph */
    const uint8_t *pMarks;     /* length + 1 entries */
    KQFontRenderStyle style;   /* the caller's, copied: measuring rewrites the kerning byte */
    LineChoices choices;       /* the request's font */
    int32_t maxWidth;          /* the lines' width */
    bool keepWords;            /* a word wider than maxWidth overflows its line */
    uint32_t windowCharacters; /* characters a line's first measure takes */
};

/* Where a line may reach from its start. */
struct LineReach {
    uint32_t end;        /* a mandatory break, the paragraph's end, or the first
                            character past the glyph limit that does not hang */
    bool endIsBreak;     /* end ends a line whatever the width (not the glyph limit) */
    uint32_t glyphLimit; /* the offset of the line's 256th glyph; end when it has fewer */
};

/* Where a line breaks. */
struct LineBreak {
    uint32_t end;      /* the span's end */
    uint32_t drawnEnd; /* the end of its drawn bytes */
    bool overflows;    /* chosen whatever its width: one cluster, or a word kept whole */
};

/* What layout measured of a stretch of the text. */
struct Measured {
    uint32_t fitEnd; /* the end of the longest prefix within the width asked for */
    int32_t width;   /* the whole stretch's width */
};

bool has(const Paragraph *pParagraph, uint32_t offset, uint8_t mark)
{
    return (pParagraph->pMarks[offset] & mark) != 0;
}

/* Whether the character at offset hangs at the end of a line. */
bool hangs(const Paragraph *pParagraph, uint32_t offset)
{
    return has(pParagraph, offset, MARK_SPACE | MARK_LINE_BREAK);
}

uint32_t nextCharacter(const Paragraph *pParagraph, uint32_t offset)
{
    do
        offset++;
    while (offset < pParagraph->length && !has(pParagraph, offset, MARK_CHARACTER));
    return offset;
}

uint32_t previousCharacter(const Paragraph *pParagraph, uint32_t offset)
{
    do
        offset--;
    while (offset > 0 && !has(pParagraph, offset, MARK_CHARACTER));
    return offset;
}

/* The end of the drawn bytes of the line [start, end): before the spaces
 * and the line break that end it.  A line break ends its line, so the
 * characters that hang all stand at its end. */
uint32_t drawnEnd(const Paragraph *pParagraph, uint32_t start, uint32_t end)
{
    while (end > start && hangs(pParagraph, previousCharacter(pParagraph, end)))
        end = previousCharacter(pParagraph, end);
    return end;
}

/* The line break class marks of a character. */
uint8_t classMarks(uint32_t code)
{
    switch (u_getIntPropertyValue(static_cast<UChar32>(code), UCHAR_LINE_BREAK)) {
    case U_LB_SPACE: return MARK_SPACE;
    case U_LB_MANDATORY_BREAK:
    case U_LB_CARRIAGE_RETURN:
    case U_LB_LINE_FEED:
    case U_LB_NEXT_LINE: return MARK_LINE_BREAK;
    default: return 0;
    }
}

/* Reads the text as layout reads it into UTF-16 for ICU and marks each
 * character; returns the number of units.  An undecodable sequence, which
 * layout skips, reads as U+FFFD, and so does a decoded value that is no
 * Unicode scalar value (layout finds no glyph for it). */
uint32_t decodeText(const Paragraph *pParagraph, Working *pWorking)
{
    const auto *pBytes = reinterpret_cast<const uint8_t *>(pParagraph->pChars);
    uint32_t units = 0;
    uint32_t bytes = 1;
    for (uint32_t offset = 0; offset < pParagraph->length; offset += bytes) {
        uint32_t code = pBytes[offset];
        bool decoded = true;
        if (pParagraph->style.encoding == KQFontRenderEncodingUtf8)
            decoded = readUTF8Sequence(pBytes, pParagraph->length, offset, &code, &bytes);
        if (!decoded || code > LAST_CODE_POINT || U_IS_SURROGATE(code))
            code = REPLACEMENT_CHARACTER;
        pWorking->pMarks[offset] = MARK_CHARACTER;
        if (decoded)
            pWorking->pMarks[offset] |= MARK_GLYPH | classMarks(code);

        if (U_IS_BMP(code)) {
            pWorking->pUnits[units] = static_cast<UChar>(code);
            pWorking->pUnitOffsets[units++] = offset;
        } else {
            pWorking->pUnits[units] = U16_LEAD(code);
            pWorking->pUnitOffsets[units++] = offset;
            pWorking->pUnits[units] = U16_TRAIL(code);
            pWorking->pUnitOffsets[units++] = offset;
        }
    }
    pWorking->pUnitOffsets[units] = pParagraph->length;
    return units;
}

/* Marks the boundaries that an ICU iterator of the given type finds. */
KQStatus markBoundaries(UBreakIteratorType type, const Working *pWorking, uint32_t units, uint8_t mark)
{
    UErrorCode error = U_ZERO_ERROR;
    UBreakIterator *pIterator = ubrk_open(type, "", pWorking->pUnits, static_cast<int32_t>(units), &error);
    if (U_FAILURE(error)) {
        KQ_LOG("Cannot find line breaks: %s\n", u_errorName(error));
        if (pIterator != nullptr)
            ubrk_close(pIterator);
        return error == U_MEMORY_ALLOCATION_ERROR ? KQStatusOutOfMemory : KQStatusError;
    }

    for (int32_t boundary = ubrk_next(pIterator); boundary != UBRK_DONE; boundary = ubrk_next(pIterator)) {
        const int32_t rule = ubrk_getRuleStatus(pIterator);
        const bool mandatory = type == UBRK_LINE && rule >= UBRK_LINE_HARD && rule < UBRK_LINE_HARD_LIMIT;
        pWorking->pMarks[pWorking->pUnitOffsets[boundary]] |= mark | (mandatory ? MARK_MANDATORY : 0);
    }
    ubrk_close(pIterator);
    return KQStatusOk;
}

/* Fills the table: the characters, then ICU's line breaks and clusters.
 * The end of the text ends the last line. */
KQStatus markParagraph(const Paragraph *pParagraph, Working *pWorking)
{
    const uint32_t units = decodeText(pParagraph, pWorking);
    pWorking->pMarks[pParagraph->length] = MARK_CHARACTER | MARK_OPPORTUNITY | MARK_MANDATORY | MARK_CLUSTER;
    const KQStatus status = markBoundaries(UBRK_LINE, pWorking, units, MARK_OPPORTUNITY);
    if (status != KQStatusOk)
        return status;
    return markBoundaries(UBRK_CHARACTER, pWorking, units, MARK_CLUSTER);
}

/* Lays the bytes [start, end) out as one line, measured only, with the
 * longest prefix at most maxWidth wide (maxWidth > 0).  A character without
 * glyph there ends the paragraph before it; so does a family that is not
 * loaded, at the start. */
KQStatus measure(Paragraph *pParagraph, uint32_t start, uint32_t end, int32_t maxWidth, Measured *pMeasured)
{
    LineChoices choices = pParagraph->choices;
    choices.maxWidth = maxWidth;
    LineOutcome outcome;
    uint32_t consumed = 0;
    const KQStatus status = layOutLine(pParagraph->pHandle, pParagraph->pChars + start, end - start, &pParagraph->style,
                                       &choices, nullptr, &outcome, &consumed);
    if (status != KQStatusOk && status != KQStatusNotFound)
        return status;

    if (status == KQStatusNotFound)
        pParagraph->end = start + consumed;
    pMeasured->fitEnd = start + outcome.fitBytes;
    pMeasured->width = outcome.width;
    return KQStatusOk;
}

/* How far the line from start may reach: to the next mandatory break, or
 * to the glyph limit and the spaces after it. */
LineReach reachOf(const Paragraph *pParagraph, uint32_t start)
{
    LineReach reach = {pParagraph->end, true, pParagraph->end};
    bool limited = false;
    uint32_t glyphs = 0;
    for (uint32_t offset = start; offset < pParagraph->end; offset = nextCharacter(pParagraph, offset)) {
        if (offset > start && has(pParagraph, offset, MARK_MANDATORY)) {
            reach.end = offset;
            break;
        }
        if (has(pParagraph, offset, MARK_GLYPH) && glyphs++ == MAX_LINE_GLYPHS) {
            limited = true;
            reach.glyphLimit = offset;
        }
        if (limited && !hangs(pParagraph, offset)) {
            reach.end = offset;
            reach.endIsBreak = false;
            break;
        }
    }
    if (!limited)
        reach.glyphLimit = reach.end;
    return reach;
}

bool isBreak(const Paragraph *pParagraph, const LineReach *pReach, uint32_t offset)
{
    return has(pParagraph, offset, MARK_OPPORTUNITY) || (offset == pReach->end && pReach->endIsBreak);
}

/* The offset count characters after start, at most limit. */
uint32_t afterCharacters(const Paragraph *pParagraph, uint32_t start, uint32_t count, uint32_t limit)
{
    uint32_t offset = start;
    for (uint32_t i = 0; i < count && offset < limit; i++)
        offset = nextCharacter(pParagraph, offset);
    return offset < limit ? offset : limit;
}

uint32_t charactersBetween(const Paragraph *pParagraph, uint32_t start, uint32_t end)
{
    uint32_t count = 0;
    for (uint32_t offset = start; offset < end; offset = nextCharacter(pParagraph, offset))
        count++;
    return count;
}

/* The end of the longest prefix of the line from start that is at most
 * maxWidth wide, measured on a window of the text that grows until the
 * width runs out inside it or it reaches as far as the line may draw.  Where
 * the width runs out, the next line's window is sized by this line's.  A
 * character without glyph met there ends the paragraph and the line's reach. */
KQStatus measureFit(Paragraph *pParagraph, uint32_t start, LineReach *pReach, uint32_t *pFitEnd)
{
    uint32_t count = pParagraph->windowCharacters;
    for (;;) {
        uint32_t limit = pReach->glyphLimit;
        if (pReach->endIsBreak && drawnEnd(pParagraph, start, pReach->end) < limit)
            limit = drawnEnd(pParagraph, start, pReach->end);
        const uint32_t windowEnd = afterCharacters(pParagraph, start, count, limit);
        const uint32_t endBefore = pParagraph->end;
        Measured measured = {0, 0};
        const KQStatus status = measure(pParagraph, start, windowEnd, pParagraph->maxWidth, &measured);
        if (status != KQStatusOk)
            return status;
        *pFitEnd = measured.fitEnd;
        if (pParagraph->end != endBefore) {
            *pReach = reachOf(pParagraph, start);
            return KQStatusOk;
        }
        if (measured.fitEnd < windowEnd) {
            pParagraph->windowCharacters =
                charactersBetween(pParagraph, start, measured.fitEnd) * 5 / 4 + WINDOW_MARGIN;
            return KQStatusOk;
        }
        if (windowEnd == limit)
            return KQStatusOk;
        count = count < MAX_PARAGRAPH_BYTES ? count * 2 : MAX_PARAGRAPH_BYTES;
    }
}

/* The last break in (start, end of reach] whose drawn part ends by bound;
 * start when there is none.  contentEnd is the drawn end of a line ending at
 * offset, kept as the scan goes. */
uint32_t lastFittingBreak(const Paragraph *pParagraph, uint32_t start, const LineReach *pReach, uint32_t bound)
{
    uint32_t found = start;
    uint32_t contentEnd = start;
    for (uint32_t offset = start; offset < pReach->end;) {
        const uint32_t next = nextCharacter(pParagraph, offset);
        if (!hangs(pParagraph, offset))
            contentEnd = next;
        if (contentEnd > bound)
            break;
        if (isBreak(pParagraph, pReach, next))
            found = next;
        offset = next;
    }
    return found;
}

/* The first break in (start, end of reach]; start when there is none. */
uint32_t firstBreak(const Paragraph *pParagraph, uint32_t start, const LineReach *pReach)
{
    for (uint32_t offset = nextCharacter(pParagraph, start); offset <= pReach->end;
         offset = nextCharacter(pParagraph, offset)) {
        if (isBreak(pParagraph, pReach, offset))
            return offset;
        if (offset == pReach->end)
            break;
    }
    return start;
}

/* A break between grapheme clusters: the last cluster boundary by bound, or
 * else the first after start (the line then overflows), never past the
 * glyph limit.  The spaces after it hang on this line, as after any break,
 * and so does a line break they lead to. */
LineBreak clusterBreak(const Paragraph *pParagraph, uint32_t start, const LineReach *pReach, uint32_t bound,
                       bool overflows)
{
    uint32_t end = start;
    for (uint32_t offset = nextCharacter(pParagraph, start); offset <= bound;
         offset = nextCharacter(pParagraph, offset)) {
        if (has(pParagraph, offset, MARK_CLUSTER))
            end = offset;
    }
    if (end == start) {
        overflows = true;
        end = nextCharacter(pParagraph, start);
        while (end < pReach->glyphLimit && !has(pParagraph, end, MARK_CLUSTER))
            end = nextCharacter(pParagraph, end);
    }
    while (end < pReach->end && hangs(pParagraph, end))
        end = nextCharacter(pParagraph, end);
    return LineBreak{end, drawnEnd(pParagraph, start, end), overflows};
}

/* Where the line from start breaks when its drawn part must end by bound:
 * at the last opportunity that allows it; else, for a word kept whole, at
 * the first opportunity within the glyph limit; else between clusters. */
LineBreak chooseBreak(const Paragraph *pParagraph, uint32_t start, const LineReach *pReach, uint32_t bound)
{
    uint32_t end = lastFittingBreak(pParagraph, start, pReach, bound);
    if (end > start)
        return LineBreak{end, drawnEnd(pParagraph, start, end), false};
    if (!pParagraph->keepWords)
        return clusterBreak(pParagraph, start, pReach, bound, false);

    end = firstBreak(pParagraph, start, pReach);
    if (end > start && drawnEnd(pParagraph, start, end) <= pReach->glyphLimit)
        return LineBreak{end, drawnEnd(pParagraph, start, end), true};
    return clusterBreak(pParagraph, start, pReach, pReach->glyphLimit, true);
}

/* Breaks the line that starts at start into *pSpan; a span of length 0
 * when the paragraph ends there.  The break's drawn part is measured for
 * the span's width; where prefixes of the text are not the narrower the
 * shorter they are (a glyph reaching left of those before it), a drawn part
 * found wider than maxWidth is given up for an earlier break. */
KQStatus breakLine(Paragraph *pParagraph, uint32_t start, KQFontRenderLineSpan *pSpan)
{
    LineReach reach = reachOf(pParagraph, start);
    uint32_t bound = start;
    KQStatus status = measureFit(pParagraph, start, &reach, &bound);
    LineBreak lineBreak = {start, start, true};
    Measured measured = {0, 0};
    while (status == KQStatusOk && pParagraph->end > start) {
        lineBreak = chooseBreak(pParagraph, start, &reach, bound);
        const uint32_t endBefore = pParagraph->end;
        status = measure(pParagraph, start, lineBreak.drawnEnd, 0, &measured);
        if (status != KQStatusOk)
            break;
        if (pParagraph->end != endBefore) {
            reach = reachOf(pParagraph, start);
            continue;
        }
        if (measured.width <= pParagraph->maxWidth || lineBreak.overflows)
            break;
        bound = lineBreak.drawnEnd - 1;
    }
    if (status != KQStatusOk)
        return status;
    if (pParagraph->end <= start)
        lineBreak = LineBreak{start, start, true};

    pSpan->structSize = sizeof(KQFontRenderLineSpan);
    pSpan->start = start;
    pSpan->length = lineBreak.end - start;
    pSpan->drawnLength = lineBreak.drawnEnd - start;
    pSpan->width = lineBreak.drawnEnd > start ? measured.width : 0;
    pSpan->direction = KQFontRenderDirectionLeftToRight;
    return KQStatusOk;
}

/* Breaks the paragraph into at most maxSpans spans.  When the last span
 * leaves text before the paragraph's end, it takes the rest of the text. */
KQStatus breakParagraph(Paragraph *pParagraph, KQFontRenderLineSpan *pSpans, uint32_t maxSpans, uint32_t *pCount)
{
    uint32_t count = 0;
    uint32_t start = 0;
    while (start < pParagraph->end) {
        KQFontRenderLineSpan *pSpan = &pSpans[count];
        const KQStatus status = breakLine(pParagraph, start, pSpan);
        if (status != KQStatusOk)
            return status;
        if (pSpan->length == 0)
            break;
        count++;
        if (count == maxSpans && start + pSpan->length < pParagraph->end)
            pSpan->length = pParagraph->length - start;
        start += pSpan->length;
        if (count == maxSpans)
            break;
    }
    *pCount = count;
    return start < pParagraph->length ? KQStatusNotFound : KQStatusOk;
}

/* Hands the spans out in records of the caller's size. */
void writeSpans(const KQFontRenderLineSpan *pSpans, uint32_t count, KQFontRenderLineSpan *pOut)
{
    const uint32_t recordSize = pOut->structSize;
    const uint32_t copied = recordSize < sizeof(KQFontRenderLineSpan) ? recordSize : sizeof(KQFontRenderLineSpan);
    auto *pRecord = reinterpret_cast<uint8_t *>(pOut);
    for (uint32_t i = 0; i < count; i++, pRecord += recordSize) {
        KQFontRenderLineSpan span = pSpans[i];
        span.structSize = recordSize;
        KQMemcpy(pRecord, &span, copied);
    }
}

KQStatus allocateWorking(uint32_t length, uint32_t spanCapacity, Working *pWorking)
{
    const uint32_t offsetBytes = (length + 1) * sizeof(uint32_t);
    const uint32_t spanBytes = spanCapacity * sizeof(KQFontRenderLineSpan);
    const uint32_t unitBytes = length * sizeof(UChar);
    const uint32_t blockBytes = offsetBytes + spanBytes + unitBytes + length + 1;
    auto *pBlock = static_cast<uint8_t *>(KQMalloc(blockBytes));
    if (pBlock == nullptr) {
        KQ_LOG("Not enough memory\n");
        return KQStatusOutOfMemory;
    }
    KQMemset(pBlock, 0, blockBytes);
    pWorking->pBlock = pBlock;
    pWorking->pUnitOffsets = reinterpret_cast<uint32_t *>(pBlock);
    pWorking->pSpans = reinterpret_cast<KQFontRenderLineSpan *>(pBlock + offsetBytes);
    pWorking->pUnits = reinterpret_cast<UChar *>(pBlock + offsetBytes + spanBytes);
    pWorking->pMarks = pBlock + offsetBytes + spanBytes + unitBytes;
    return KQStatusOk;
}

/* Marks the paragraph, breaks it and hands the spans out. */
KQStatus breakIntoSpans(Paragraph *pParagraph, Working *pWorking, KQFontRenderLineSpan *pSpans, uint32_t maxSpans,
                        uint32_t *pSpanCount)
{
    KQStatus status = markParagraph(pParagraph, pWorking);
    if (status != KQStatusOk)
        return status;

    uint32_t count = 0;
    status = breakParagraph(pParagraph, pWorking->pSpans, maxSpans, &count);
    if (status != KQStatusOk && status != KQStatusNotFound)
        return status;
    writeSpans(pWorking->pSpans, count, pSpans);
    *pSpanCount = count;
    return status;
}

/* The first measure of a line takes as many characters as fit at half an
 * em each, and a few more. */
uint32_t firstWindow(int32_t maxWidth, uint32_t size)
{
    const uint32_t halfEm = size / 2 > 0 ? size / 2 : 1;
    const uint32_t characters = static_cast<uint32_t>(maxWidth) / halfEm + WINDOW_MARGIN;
    return characters < MAX_LINE_GLYPHS ? characters : MAX_LINE_GLYPHS;
}

} // namespace

static_assert(KQFONTRENDER_HAS_LINE_BREAKING == 1, "kqfontrender_config.h says the library cannot break lines");

uint32_t lineBreakingFeature() { return KQFontRenderFeatureLineBreaking; }

} // namespace kqfr

using namespace kqfr;

KQStatus KQFontRenderBreakLines(KQFontRenderHandle *pHandle, const KQFontRenderLineRequest *pRequest,
                                KQFontRenderLineSpan *pSpans, uint32_t maxSpans, uint32_t *pSpanCount)
{
    KQStatus status = checkBreakRequest(pHandle, pRequest, pSpans, maxSpans, pSpanCount);
    if (status != KQStatusOk)
        return status;
    if (pRequest->structSize >= LINE_REQUEST_SHAPING_SIZE && pRequest->shaping == KQFontRenderShapeText) {
        KQ_LOG("Shaped paragraphs cannot be broken into lines\n");
        return KQStatusError;
    }
    const uint32_t length = pRequest->length;
    if (length == 0) {
        *pSpanCount = 0;
        return KQStatusOk;
    }
    if (length > MAX_PARAGRAPH_BYTES) {
        KQ_LOG("Paragraph too long to break: %lu bytes\n", (unsigned long)length);
        return KQStatusError;
    }
    const uint32_t encoding = pRequest->pStyle->encoding;
    if (encoding != KQFontRenderEncodingUtf8 && encoding != KQFontRenderEncodingSingleByte) {
        KQ_LOG("Wrong encoding type\n");
        return KQStatusError;
    }

    Paragraph paragraph;
    KQMemset(&paragraph, 0, sizeof paragraph);
    paragraph.pHandle = pHandle;
    paragraph.pChars = pRequest->pChars;
    paragraph.length = length;
    paragraph.end = length;
    KQMemcpy(&paragraph.style, pRequest->pStyle, sizeof(KQFontRenderStyle));
    paragraph.style.progressCallback = nullptr;
    paragraph.choices = CORE_LINE_CHOICES;
    paragraph.choices.fontIndex = pRequest->fontIndex;
    paragraph.maxWidth = pRequest->maxWidth;
    paragraph.keepWords = (pRequest->flags & KQFontRenderLineKeepWords) != 0;
    paragraph.windowCharacters = firstWindow(pRequest->maxWidth, paragraph.style.size);

    Working working;
    status = allocateWorking(length, maxSpans < length ? maxSpans : length, &working);
    if (status != KQStatusOk)
        return status;
    paragraph.pMarks = working.pMarks;
    status = breakIntoSpans(&paragraph, &working, pSpans, maxSpans, pSpanCount);
    KQFree(working.pBlock);
    return status;
}
