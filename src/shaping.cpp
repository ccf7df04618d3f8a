// SPDX-License-Identifier: MIT
/*
 * Shaping of one line: the characters are decoded, FriBidi resolves their
 * embedding levels and their visual order, the line is cut into runs of one
 * level and one script in that order, and HarfBuzz shapes each run on the
 * line's FreeType face, with the whole line as context.  The glyphs come out
 * left to right, as they are drawn.
 *
 * HarfBuzz and FriBidi allocate with the C library's malloc: neither takes an
 * allocator at run time (HarfBuzz only when it is compiled with one).  The
 * library's own memory here goes through KQMalloc.
 */
#include "shaping.h"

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

uint32_t countCharacters(const uint8_t *pChars, uint32_t length)
{
    uint32_t count = 0;
    for (uint32_t position = 0; position < length; count++)
        position += getUTF8Size(pChars[position]);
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
        pGlyph->unsafeToBreak = (hb_glyph_info_get_glyph_flags(&pInfos[i]) & HB_GLYPH_FLAG_UNSAFE_TO_BREAK) != 0;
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

KQStatus shapeRuns(Shaper *pShaper)
{
    KQStatus status = parseFeatures(pShaper);
    if (status != KQStatusOk)
        return status;
    status = startHarfBuzz(pShaper);
    if (status != KQStatusOk)
        return status;
    status = reserveGlyphs(pShaper, pShaper->text.count);
    uint32_t visual = 0;
    while (status == KQStatusOk && visual < pShaper->text.count) {
        const Run run = nextRun(&pShaper->text, &visual);
        status = shapeRun(pShaper, &run);
    }
    return status;
}

} // namespace

KQStatus shapeLine(const ShapingInput *pInput, ShapedLine *pLine)
{
    KQMemset(pLine, 0, sizeof *pLine);
    Shaper shaper;
    KQMemset(&shaper, 0, sizeof shaper);
    shaper.pInput = pInput;
    shaper.pLine = pLine;

    KQStatus status = allocateText(&shaper.text, countCharacters(pInput->pChars, pInput->length));
    if (status != KQStatusOk)
        return status;
    decodeText(&shaper.text, pInput->pChars, pInput->length);
    if (shaper.text.count != 0) {
        resolveScripts(&shaper.text);
        status = orderText(&shaper.text, pInput->direction, &pLine->rightToLeft);
        if (status == KQStatusOk)
            status = shapeRuns(&shaper);
    }

    if (shaper.pBuffer != nullptr)
        hb_buffer_destroy(shaper.pBuffer);
    if (shaper.ownsFont)
        hb_font_destroy(shaper.pFont);
    KQFree(shaper.pFeatures);
    KQFree(shaper.text.pBlock);
    if (status != KQStatusOk)
        releaseShapedLine(pLine);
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
    KQFree(pLine->pGlyphs);
    KQMemset(pLine, 0, sizeof *pLine);
}

} // namespace kqfr
