// SPDX-License-Identifier: MIT
/*
 * Text layout: the line calls and the glyph chain operations.  Every line
 * goes through the one placement loop (placement.h): a line that is not
 * shaped from the character source here, which reads the string in the
 * style's encoding, each character its own glyph, kerned by the face's kern
 * table in whole pixels; a shaped line from the shaping module's source.
 */
#include "internal.h"
#include "placement.h"
#include "shaping.h"
#include "testing.h"
#include "utf8.h"

namespace kqfr {

namespace {

/* A 26.6 value rounded down to whole pixels, still in 26.6. */
FT_Pos wholePixels(FT_Pos value) { return value & ~FT_Pos{63}; }

bool wantsStroking(const KQFontRenderStyle *pStyle)
{
    return (pStyle->outlineEnable && pStyle->outlineWidth != 0) || (pStyle->shadowEnable && pStyle->shadowOffset != 0);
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

/* The font entry a layout call uses, the style's family or the entry asked
 * for, with its face: KQStatusNotFound (not logged) when there is none. */
KQStatus lineFont(KQFontRenderHandle *pHandle, const KQFontRenderStyle *pStyle, uint32_t fontIndex,
                  KQFontRenderFontInfo **ppFont)
{
    const KQStatus status = fontIndex == KQFontRenderFontByName ? findFontByName(pHandle, pStyle->fontName, ppFont)
                                                                : fontEntryAt(pHandle, fontIndex, ppFont);
    if (status == KQStatusNotFound)
        return status;
    if (status != KQStatusOk) {
        KQ_LOG("Cannot get font\n");
        return status;
    }
    if ((*ppFont)->face == nullptr) {
        KQ_LOG("Couldn't get face for this font!\n");
        return KQStatusError;
    }
    return KQStatusOk;
}

/* Lays the line out with the font's face at the style's size, through the
 * character source or the shaped one, and finishes it; the progress
 * callback's closing call ends every way out. */
KQStatus layOutGlyphs(KQFontRenderHandle *pHandle, const KQFontRenderFontInfo *pFont, const char *pChars,
                      uint32_t length, KQFontRenderStyle *pStyle, const LineChoices *pChoices,
                      KQFontRenderGlyphChain *pGlyphChain, LineOutcome *pOutcome, uint32_t *pCharsConsumed)
{
    SizedFace sized;
    StrokeLook stroke = {nullptr, 0};
    Line line;
    FitFound fit = {0, 0};
    initLine(&line, &sized, nullptr, pStyle, pGlyphChain);
    bool sizeBegun = false;

    KQStatus status = beginSizedFace(pHandle, pFont->face, pStyle->size, &sized);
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
        status = layOutShaped(&line, &input, pChoices->maxWidth, pChoices->cutAtMaxWidth != 0, &fit);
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

} // namespace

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
    const KQStatus status = lineFont(pHandle, pStyle, pChoices->fontIndex, &pFont);
    if (status != KQStatusOk)
        return status;
    return layOutGlyphs(pHandle, pFont, pChars, length, pStyle, pChoices, pGlyphChain, pOutcome, pCharsConsumed);
}

namespace {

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
    /* Layout clears the chain before anything else.  Without the cache the
     * chain is cleared here as well, the core's calls staying what they have
     * always been; with it that second clearing of the chain's 4 KB, a tenth
     * of a line from the cache, is left out. */
    if (!glyphCacheOn(&pHandle->cache))
        KQMemset(pGlyphChain, 0, sizeof(KQFontRenderGlyphChain));

    const KQStatus status = assembleGlyphChain(pHandle, pChars, length, pStyle, pGlyphChain, pCharsConsumed);
    if (status != KQStatusOk && status != KQStatusNotFound)
        goto Fail;

    *pWidth = pGlyphChain->width;
    *pHeight = pGlyphChain->height;
    *ppGlyphChain = pGlyphChain;
    return status;

Fail:
    KQ_LOG("Cannot assemble glyph chain for this string\n");
    KQFree(pGlyphChain);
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
