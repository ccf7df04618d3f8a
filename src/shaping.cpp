// SPDX-License-Identifier: MIT
/*
 * Shaping of one line: the characters are decoded, FriBidi resolves their
 * embedding levels and their visual order, the line is cut into runs of one
 * level and one script in that order, and HarfBuzz shapes each run on the
 * line's FreeType face, with the whole line as context.  The glyphs come out
 * left to right, as they are drawn, and feed the placement loop as its
 * shaped source; the fit of a shaped line is found here too.
 *
 * HarfBuzz and FriBidi allocate with the C library's malloc: neither takes an
 * allocator at run time (HarfBuzz only when it is compiled with one).  The
 * library's own memory here goes through KQMalloc.
 */
#include "shaping.h"
#include "placement.h"
#include "utf8.h"

#include <fribidi.h>
#include <hb-ft.h>
#include <hb.h>

namespace kqfr {

namespace {

/* Characters of a line past this many are refused: the working arrays'
 * size stays far below 2^32 bytes and FriBidi's int indices. */
constexpr uint32_t MAX_SHAPED_CHARACTERS = 1u << 24;
constexpr uint32_t REPLACEMENT_CHARACTER = 0xFFFD;
constexpr uint32_t LAST_CODE_POINT = 0x10FFFF;

/* The decoded line and FriBidi's view of it, in one block of KQMalloc's.
 * Arrays of count entries (offsets: count + 1) indexed by logical position;
 * visual maps visual positions to logical ones. */
struct Text {
    uint32_t count;
    hb_codepoint_t *pCodes;
    uint32_t *pOffsets; /* byte offset of each character; the length last */
    hb_script_t *pScripts;
    FriBidiCharType *pTypes;
    FriBidiBracketType *pBrackets;
    FriBidiStrIndex *pVisual;
    FriBidiLevel *pLevels;
    void *pBlock;
};

/* One run: logical positions start to start + count - 1, shaped in one
 * direction and script. */
struct Run {
    uint32_t start;
    uint32_t count;
    bool rightToLeft;
    hb_script_t script;
};

/* Working state of one call; nothing of it outlives the call. */
struct Shaper {
    const ShapingInput *pInput;
    Text text;
    hb_font_t *pFont;
    bool ownsFont; /* made for this call only */
    hb_buffer_t *pBuffer;
    hb_feature_t *pFeatures;
    uint32_t featureCount;
    hb_language_t language;
    ShapedLine *pLine;
    uint32_t capacity; /* entries of pLine->pGlyphs */
};

/* The sequences of the line, decodable or not: room for its characters. */
uint32_t countSequences(const uint8_t *pChars, uint32_t length)
{
    uint32_t count = 0;
    for (uint32_t position = 0; position < length; count++) {
        uint32_t code = 0;
        uint32_t bytes = 0;
        (void)readUTF8Sequence(pChars, length, position, &code, &bytes);
        position += bytes;
    }
    return count;
}

/* The working arrays for up to `count` characters: 4-byte entries first, the
 * one-byte levels last, so that every array is aligned. */
KQStatus allocateText(Text *pText, uint32_t count)
{
    if (count > MAX_SHAPED_CHARACTERS) {
        KQ_LOG("Line too long to shape: %lu characters\n", (unsigned long)count);
        return KQStatusError;
    }
    constexpr uint32_t WORD_ARRAYS = 6;
    static_assert(sizeof(hb_codepoint_t) == 4 && sizeof(hb_script_t) == 4 && sizeof(FriBidiCharType) == 4 &&
                      sizeof(FriBidiBracketType) == 4 && sizeof(FriBidiStrIndex) == 4,
                  "the working arrays are of 4-byte entries");
    /* Below 2^24 characters the block stays below 2^29 bytes. */
    const size_t entries = size_t{count} + 1;
    const size_t words = entries * 4;
    auto *pBlock =
        static_cast<uint8_t *>(KQMalloc(static_cast<uint32_t>(words * WORD_ARRAYS + entries * sizeof(FriBidiLevel))));
    if (pBlock == nullptr) {
        KQ_LOG("Not enough memory\n");
        return KQStatusOutOfMemory;
    }
    pText->pBlock = pBlock;
    pText->pCodes = reinterpret_cast<hb_codepoint_t *>(pBlock);
    pText->pOffsets = reinterpret_cast<uint32_t *>(pBlock + words);
    pText->pScripts = reinterpret_cast<hb_script_t *>(pBlock + words * 2);
    pText->pTypes = reinterpret_cast<FriBidiCharType *>(pBlock + words * 3);
    pText->pBrackets = reinterpret_cast<FriBidiBracketType *>(pBlock + words * 4);
    pText->pVisual = reinterpret_cast<FriBidiStrIndex *>(pBlock + words * 5);
    pText->pLevels = reinterpret_cast<FriBidiLevel *>(pBlock + words * WORD_ARRAYS);
    return KQStatusOk;
}

/* Decodes the line as layout reads it: a sequence cut off by the end or
 * undecodable is skipped.  Values no character can have become U+FFFD, as
 * neither library takes them. */
void decodeText(Text *pText, const uint8_t *pChars, uint32_t length)
{
    uint32_t count = 0;
    uint32_t position = 0;
    while (position < length) {
        uint32_t bytes = 0;
        uint32_t code = 0;
        if (readUTF8Sequence(pChars, length, position, &code, &bytes)) {
            if (code > LAST_CODE_POINT || (code >= 0xD800 && code <= 0xDFFF))
                code = REPLACEMENT_CHARACTER;
            pText->pCodes[count] = code;
            pText->pOffsets[count] = position;
            count++;
        }
        position += bytes;
    }
    pText->pOffsets[count] = length;
    pText->count = count;
}

bool isRealScript(hb_script_t script)
{
    return script != HB_SCRIPT_COMMON && script != HB_SCRIPT_INHERITED && script != HB_SCRIPT_UNKNOWN;
}

/* Each character's script, a common or inherited one (spaces, digits,
 * punctuation, marks) taking that of the nearest real script before it, or
 * after it at the start of the line.  A line without any stays common. */
void resolveScripts(Text *pText)
{
    hb_unicode_funcs_t *pUnicode = hb_unicode_funcs_get_default();
    hb_script_t current = HB_SCRIPT_COMMON;
    for (uint32_t i = 0; i < pText->count && current == HB_SCRIPT_COMMON; i++) {
        const hb_script_t script = hb_unicode_script(pUnicode, pText->pCodes[i]);
        if (isRealScript(script))
            current = script;
    }
    for (uint32_t i = 0; i < pText->count; i++) {
        const hb_script_t script = hb_unicode_script(pUnicode, pText->pCodes[i]);
        if (isRealScript(script))
            current = script;
        pText->pScripts[i] = current;
    }
}

/* The paragraph's levels and the visual order, as FriBidi resolves them. */
KQStatus orderText(Text *pText, ShapeDirection direction, uint8_t *pRightToLeft)
{
    const auto count = static_cast<FriBidiStrIndex>(pText->count);
    FriBidiParType base = FRIBIDI_PAR_ON;
    if (direction == ShapeDirection::LeftToRight)
        base = FRIBIDI_PAR_LTR;
    else if (direction == ShapeDirection::RightToLeft)
        base = FRIBIDI_PAR_RTL;

    fribidi_get_bidi_types(pText->pCodes, count, pText->pTypes);
    fribidi_get_bracket_types(pText->pCodes, count, pText->pTypes, pText->pBrackets);
    if (fribidi_get_par_embedding_levels_ex(pText->pTypes, pText->pBrackets, count, &base, pText->pLevels) == 0) {
        KQ_LOG("FriBidi cannot resolve the line's levels\n");
        return KQStatusError;
    }
    for (FriBidiStrIndex i = 0; i < count; i++)
        pText->pVisual[i] = i;
    /* Marks stay before their base in the map: HarfBuzz orders a
     * right-to-left run's glyphs itself, and mirrors its characters. */
    if (fribidi_reorder_line(0, pText->pTypes, count, 0, base, pText->pLevels, nullptr, pText->pVisual) == 0) {
        KQ_LOG("FriBidi cannot reorder the line\n");
        return KQStatusError;
    }
    *pRightToLeft = FRIBIDI_IS_RTL(base) ? 1 : 0;
    return KQStatusOk;
}

/* What ShapedLine.resolvedAloneFrom says, of the text FriBidi resolved.
 * Alone, a prefix ends its neutrals at the paragraph's direction, and with
 * direction Auto takes its own paragraph direction; neither changes a level
 * of a line whose characters all sit at the paragraph's level, once the
 * prefix holds the character that set that direction.  Scripts resolve
 * alike once the prefix holds a character of a real script. */
uint32_t resolvedAloneFrom(const Text *pText, uint8_t rightToLeft)
{
    const FriBidiLevel paragraphLevel = rightToLeft != 0 ? 1 : 0;
    hb_unicode_funcs_t *pUnicode = hb_unicode_funcs_get_default();
    uint32_t from = 0;
    bool strongSeen = false;
    bool scriptSeen = false;
    for (uint32_t i = 0; i < pText->count; i++) {
        if (pText->pLevels[i] != paragraphLevel)
            return UINT32_MAX;
        if (!strongSeen && FRIBIDI_IS_STRONG(pText->pTypes[i])) {
            strongSeen = true;
            from = pText->pOffsets[i + 1] > from ? pText->pOffsets[i + 1] : from;
        }
        if (!scriptSeen && isRealScript(hb_unicode_script(pUnicode, pText->pCodes[i]))) {
            scriptSeen = true;
            from = pText->pOffsets[i + 1] > from ? pText->pOffsets[i + 1] : from;
        }
    }
    return from;
}

/* The run that starts at visual position *pVisual, which moves past it: the
 * visual positions that follow while their logical positions step on in the
 * run's direction with the same level and script. */
Run nextRun(const Text *pText, uint32_t *pVisual)
{
    const uint32_t first = *pVisual;
    const auto logical = static_cast<uint32_t>(pText->pVisual[first]);
    const FriBidiLevel level = pText->pLevels[logical];
    const bool rightToLeft = FRIBIDI_LEVEL_IS_RTL(level);
    const hb_script_t script = pText->pScripts[logical];

    uint32_t last = first;
    while (last + 1 < pText->count) {
        const auto here = static_cast<uint32_t>(pText->pVisual[last]);
        const auto next = static_cast<uint32_t>(pText->pVisual[last + 1]);
        if (next != (rightToLeft ? here - 1 : here + 1) || pText->pLevels[next] != level ||
            pText->pScripts[next] != script)
            break;
        last++;
    }
    *pVisual = last + 1;
    const uint32_t count = last - first + 1;
    const uint32_t start = rightToLeft ? logical - (count - 1) : logical;
    return Run{start, count, rightToLeft, script};
}

/* The position of the first character that starts at or after byte offset
 * `offset` of the line, or the count of characters past the last one. */
unsigned int characterFrom(const Text *pText, unsigned int offset)
{
    uint32_t low = 0;
    uint32_t high = pText->count;
    while (low < high) {
        const uint32_t middle = low + (high - low) / 2;
        if (pText->pOffsets[middle] < offset)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

/* A feature's range counts bytes of the line, as every offset of the API
 * does, while HarfBuzz compares it with its clusters, here character
 * positions: the range becomes the characters whose first byte lies in it. */
void rangeInCharacters(const Text *pText, hb_feature_t *pFeature)
{
    if (pFeature->start != HB_FEATURE_GLOBAL_START)
        pFeature->start = characterFrom(pText, pFeature->start);
    if (pFeature->end != HB_FEATURE_GLOBAL_END)
        pFeature->end = characterFrom(pText, pFeature->end);
}

/* Parses the request's features, and turns kern off when the style asks
 * so; the style's choice comes last and so wins over the list. */
KQStatus parseFeatures(Shaper *pShaper)
{
    const char *pList = pShaper->pInput->pFeatures;
    uint32_t listed = 0;
    if (pList != nullptr && pList[0] != '\0') {
        listed = 1;
        for (const char *p = pList; *p != '\0'; p++)
            listed += *p == ',' ? 1u : 0u;
    }
    const uint32_t capacity = listed + 1;
    pShaper->pFeatures = static_cast<hb_feature_t *>(KQMalloc(capacity * sizeof(hb_feature_t)));
    if (pShaper->pFeatures == nullptr) {
        KQ_LOG("Not enough memory\n");
        return KQStatusOutOfMemory;
    }

    const char *pStart = pList;
    for (uint32_t i = 0; i < listed; i++) {
        const char *pEnd = pStart;
        while (*pEnd != ',' && *pEnd != '\0')
            pEnd++;
        const auto size = static_cast<int>(pEnd - pStart);
        if (!hb_feature_from_string(pStart, size, &pShaper->pFeatures[pShaper->featureCount])) {
            KQ_LOG("Cannot read feature '%.*s'\n", size, pStart);
            return KQStatusInvalidParameter;
        }
        rangeInCharacters(&pShaper->text, &pShaper->pFeatures[pShaper->featureCount]);
        pShaper->featureCount++;
        pStart = *pEnd == ',' ? pEnd + 1 : pEnd;
    }
    if (!pShaper->pInput->kerning) {
        pShaper->pFeatures[pShaper->featureCount] =
            hb_feature_t{HB_TAG('k', 'e', 'r', 'n'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END};
        pShaper->featureCount++;
    }
    return KQStatusOk;
}

/* Makes room for `more` glyphs after those of the line. */
KQStatus reserveGlyphs(Shaper *pShaper, uint32_t more)
{
    ShapedLine *pLine = pShaper->pLine;
    if (more <= pShaper->capacity - pLine->glyphCount)
        return KQStatusOk;
    constexpr uint32_t MAX_SHAPED_GLYPHS = MAX_SHAPED_CHARACTERS * 4;
    if (more > MAX_SHAPED_GLYPHS - pLine->glyphCount) {
        KQ_LOG("Line too long to shape: %lu glyphs\n", (unsigned long)more);
        return KQStatusError;
    }
    uint32_t capacity = pLine->glyphCount + more;
    capacity = capacity < MAX_SHAPED_GLYPHS / 2 ? capacity * 2 : MAX_SHAPED_GLYPHS;
    auto *pGlyphs = static_cast<ShapedGlyph *>(KQMalloc(capacity * sizeof(ShapedGlyph)));
    if (pGlyphs == nullptr) {
        KQ_LOG("Not enough memory\n");
        return KQStatusOutOfMemory;
    }
    if (pLine->glyphCount != 0)
        KQMemcpy(pGlyphs, pLine->pGlyphs, pLine->glyphCount * sizeof(ShapedGlyph));
    if (pLine->pGlyphs != nullptr)
        KQFree(pLine->pGlyphs);
    pLine->pGlyphs = pGlyphs;
    pShaper->capacity = capacity;
    return KQStatusOk;
}

/* Shapes one run with the rest of the line as its context and appends its
 * glyphs, which HarfBuzz gives left to right in either direction. */
KQStatus shapeRun(Shaper *pShaper, const Run *pRun)
{
    hb_buffer_t *pBuffer = pShaper->pBuffer;
    const Text *pText = &pShaper->text;

    hb_buffer_clear_contents(pBuffer);
    hb_buffer_add_codepoints(pBuffer, pText->pCodes, static_cast<int>(pText->count), pRun->start,
                             static_cast<int>(pRun->count));
    hb_buffer_set_direction(pBuffer, pRun->rightToLeft ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    if (pRun->script != HB_SCRIPT_COMMON)
        hb_buffer_set_script(pBuffer, pRun->script);
    hb_buffer_set_language(pBuffer, pShaper->language);
    auto flags = static_cast<unsigned>(HB_BUFFER_FLAG_DEFAULT);
    if (pRun->start == 0)
        flags |= HB_BUFFER_FLAG_BOT;
    if (pRun->start + pRun->count == pText->count)
        flags |= HB_BUFFER_FLAG_EOT;
    hb_buffer_set_flags(pBuffer, static_cast<hb_buffer_flags_t>(flags));
    hb_shape(pShaper->pFont, pBuffer, pShaper->pFeatures, pShaper->featureCount);
    if (!hb_buffer_allocation_successful(pBuffer)) {
        KQ_LOG("Not enough memory to shape the line\n");
        return KQStatusOutOfMemory;
    }

    unsigned int count = 0;
    const hb_glyph_info_t *pInfos = hb_buffer_get_glyph_infos(pBuffer, &count);
    const hb_glyph_position_t *pPositions = hb_buffer_get_glyph_positions(pBuffer, nullptr);
    const KQStatus status = reserveGlyphs(pShaper, count);
    if (status != KQStatusOk)
        return status;
    ShapedLine *pLine = pShaper->pLine;
    for (unsigned int i = 0; i < count; i++) {
        ShapedGlyph *pGlyph = &pLine->pGlyphs[pLine->glyphCount++];
        pGlyph->glyphIndex = pInfos[i].codepoint;
        pGlyph->cluster = pText->pOffsets[pInfos[i].cluster];
        pGlyph->xAdvance = pPositions[i].x_advance;
        pGlyph->yAdvance = pPositions[i].y_advance;
        pGlyph->xOffset = pPositions[i].x_offset;
        pGlyph->yOffset = pPositions[i].y_offset;
        /* A run shaped without the runs after it as context may end
         * otherwise: a cut where a run starts is never taken as safe. */
        const bool runStart = pRun->start != 0 && pInfos[i].cluster == pRun->start;
        pGlyph->unsafeToBreak =
            runStart || (hb_glyph_info_get_glyph_flags(&pInfos[i]) & HB_GLYPH_FLAG_UNSAFE_TO_BREAK) != 0;
    }
    return KQStatusOk;
}

/* HarfBuzz's objects for the line.  Allocation failures give its inert empty
 * objects, which are safe to destroy. */
KQStatus startHarfBuzz(Shaper *pShaper)
{
    hb_font_t **ppKept = pShaper->pInput->ppFont;
    if (ppKept != nullptr && *ppKept != nullptr) {
        /* The face may have another size since the last line. */
        hb_ft_font_changed(*ppKept);
        pShaper->pFont = *ppKept;
    } else {
        hb_font_t *pFont = hb_ft_font_create_referenced(pShaper->pInput->face);
        if (pFont == hb_font_get_empty()) {
            KQ_LOG("Not enough memory to shape the line\n");
            return KQStatusOutOfMemory;
        }
        pShaper->pFont = pFont;
        pShaper->ownsFont = ppKept == nullptr;
        if (ppKept != nullptr)
            *ppKept = pFont;
    }
    pShaper->pBuffer = hb_buffer_create();
    if (!hb_buffer_allocation_successful(pShaper->pBuffer)) {
        KQ_LOG("Not enough memory to shape the line\n");
        return KQStatusOutOfMemory;
    }
    const char *pLanguage = pShaper->pInput->pLanguage;
    pShaper->language =
        pLanguage != nullptr && pLanguage[0] != '\0' ? hb_language_from_string(pLanguage, -1) : HB_LANGUAGE_INVALID;
    return KQStatusOk;
}

/* Shapes the decoded text's runs in visual order.  What it makes belongs
 * to the shaper, which its caller releases. */
KQStatus shapeRuns(Shaper *pShaper)
{
    KQStatus status = parseFeatures(pShaper);
    if (status != KQStatusOk)
        return status;
    status = startHarfBuzz(pShaper);
    if (status != KQStatusOk)
        return status;
    status = reserveGlyphs(pShaper, pShaper->text.count);
    if (status != KQStatusOk)
        return status;
    for (uint32_t visual = 0; visual < pShaper->text.count;) {
        const Run run = nextRun(&pShaper->text, &visual);
        status = shapeRun(pShaper, &run);
        if (status != KQStatusOk)
            return status;
    }
    return KQStatusOk;
}

/* Releases the working state of one call. */
void releaseShaper(Shaper *pShaper)
{
    if (pShaper->pBuffer != nullptr)
        hb_buffer_destroy(pShaper->pBuffer);
    if (pShaper->ownsFont)
        hb_font_destroy(pShaper->pFont);
    if (pShaper->pFeatures != nullptr)
        KQFree(pShaper->pFeatures);
    if (pShaper->text.pBlock != nullptr)
        KQFree(pShaper->text.pBlock);
}

/* ---------------------------------------------------------------------------
 * The shaped source of the placement loop: the line's glyphs in visual order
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
KQStatus shapeSource(ShapedSource *pSource, const ShapingInput *pInput)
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
        KQStatus status = shapeSource(pSource, &input);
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

/* The search for a shaped line's fit over the indexes of its cluster
 * boundaries: lo's prefix fits alone (the empty prefix does), hi's does not
 * (the whole line does not). */
struct FitSearch {
    const Line *pLine;
    const ShapedSource *pWhole;
    int32_t maxWidth;
    uint32_t boundaries[MAX_GLYPHS_PER_LINE + 1];
    uint32_t lo;
    int32_t loWidth;
    uint32_t hi;
};

/* The boundary the line's own glyphs suggest: the last whose prefix they
 * make at most maxWidth wide, found by halves. */
uint32_t suggestedFit(const FitSearch *pSearch)
{
    uint32_t lo = pSearch->lo;
    uint32_t hi = pSearch->hi;
    while (hi - lo > 1) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (widthFromLine(pSearch->pWhole, pSearch->boundaries[mid]) <= pSearch->maxWidth)
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

/* Measures boundary `index`'s prefix alone and narrows the search to it:
 * *pFits tells which end moved. */
KQStatus probe(FitSearch *pSearch, uint32_t index, bool *pFits)
{
    int32_t width = 0;
    const KQStatus status = widthAlone(pSearch->pLine, pSearch->pWhole, pSearch->boundaries[index], &width);
    if (status != KQStatusOk)
        return status;
    *pFits = width <= pSearch->maxWidth;
    if (*pFits) {
        pSearch->lo = index;
        pSearch->loWidth = width;
    } else {
        pSearch->hi = index;
    }
    return KQStatusOk;
}

/* The fit of a shaped line: the cluster boundary whose prefix, laid out as
 * a line of its own, is at most maxWidth wide while the prefix up to the
 * next boundary is wider.  The search closes in on it around the boundary
 * the line's own glyphs suggest: by steps that double away from it, then
 * by halves. */
KQStatus findShapedFit(const Line *pLine, const ShapedSource *pWhole, int32_t maxWidth, FitFound *pFit)
{
    const int32_t wholeWidth = lineWidth(pLine);
    if (wholeWidth <= maxWidth) {
        *pFit = FitFound{pLine->end, wholeWidth};
        return KQStatusOk;
    }
    FitSearch search;
    search.pLine = pLine;
    search.pWhole = pWhole;
    search.maxWidth = maxWidth;
    search.lo = 0;
    search.loWidth = 0;
    search.hi = clusterBoundaries(pWhole, pLine->end, search.boundaries);

    KQStatus status = KQStatusOk;
    bool fits = true;
    const uint32_t suggested = suggestedFit(&search);
    if (suggested > 0) {
        status = probe(&search, suggested, &fits);
        if (status != KQStatusOk)
            return status;
    }
    const bool upward = fits;
    for (uint32_t step = 1; search.hi - search.lo > 1 && fits == upward; step *= 2) {
        const uint32_t room = search.hi - search.lo;
        const uint32_t index =
            upward ? search.lo + (step < room ? step : room - 1) : search.hi - (step < room ? step : room - 1);
        status = probe(&search, index, &fits);
        if (status != KQStatusOk)
            return status;
    }
    while (search.hi - search.lo > 1) {
        status = probe(&search, search.lo + (search.hi - search.lo) / 2, &fits);
        if (status != KQStatusOk)
            return status;
    }
    *pFit = FitFound{search.boundaries[search.lo], search.loWidth};
    return KQStatusOk;
}

} // namespace

static_assert(KQFONTRENDER_HAS_SHAPING == 1, "kqfontrender_config.h says the library cannot shape");

uint32_t shapingFeature() { return KQFontRenderFeatureShaping; }

KQStatus acceptShapedLine(uint32_t direction)
{
    if (direction > static_cast<uint32_t>(ShapeDirection::RightToLeft)) {
        KQ_LOG("Unknown direction %lu\n", (unsigned long)direction);
        return KQStatusInvalidParameter;
    }
    return KQStatusOk;
}

KQStatus shapeLine(const ShapingInput *pInput, ShapedLine *pLine)
{
    KQMemset(pLine, 0, sizeof *pLine);
    Shaper shaper;
    KQMemset(&shaper, 0, sizeof shaper);
    shaper.pInput = pInput;
    shaper.pLine = pLine;

    KQStatus status = allocateText(&shaper.text, countSequences(pInput->pChars, pInput->length));
    if (status != KQStatusOk)
        goto Fail;
    decodeText(&shaper.text, pInput->pChars, pInput->length);
    if (shaper.text.count != 0) {
        resolveScripts(&shaper.text);
        status = orderText(&shaper.text, pInput->direction, &pLine->rightToLeft);
        if (status != KQStatusOk)
            goto Fail;
        pLine->resolvedAloneFrom = resolvedAloneFrom(&shaper.text, pLine->rightToLeft);
        status = shapeRuns(&shaper);
        if (status != KQStatusOk)
            goto Fail;
    }
    releaseShaper(&shaper);
    return KQStatusOk;

Fail:
    releaseShaper(&shaper);
    releaseShapedLine(pLine);
    return status;
}

/* A shaped line, laid out whole; with a maxWidth its fit is found, and a
 * cut line is the fit's prefix laid out again as a line of its own.  The
 * status's short line and the bytes consumed stay the whole line's. */
KQStatus layOutShaped(Line *pLine, const ShapingInput *pInput, int32_t maxWidth, bool cutAtMaxWidth, FitFound *pFit)
{
    ShapedSource source;
    KQMemset(&source, 0, sizeof source);
    KQStatus status = layOutShapedRun(pLine, pInput, &source);
    if (status != KQStatusOk)
        goto Fail;
    *pFit = FitFound{pLine->end, lineWidth(pLine)};
    if (maxWidth > 0) {
        status = findShapedFit(pLine, &source, maxWidth, pFit);
        if (status != KQStatusOk)
            goto Fail;
    }
    if (maxWidth > 0 && cutAtMaxWidth && pFit->bytes < pLine->end) {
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

void releaseShapingFont(hb_font_t **ppFont)
{
    if (*ppFont != nullptr)
        hb_font_destroy(*ppFont);
    *ppFont = nullptr;
}

void releaseShapedLine(ShapedLine *pLine)
{
    if (pLine->pGlyphs != nullptr)
        KQFree(pLine->pGlyphs);
    KQMemset(pLine, 0, sizeof *pLine);
}

} // namespace kqfr
