// SPDX-License-Identifier: MIT
#include "contenders.h"

#include <algorithm>
#include <cstring>

#include <SDL.h>
#include <SDL_ttf.h>

#include "kqplatform_host.h"

namespace kqbench {

/* ---------------------------------------------------------------------------
 * The library
 * ------------------------------------------------------------------------- */

Library::Library()
{
    // The profile must be initialised before it is passed to open. fail() ends the process, so a
    // Library that finishes construction has both an open handle and a loaded font slot, and the
    // other methods use them without checking.
    KQFontRenderProfile profile;
    if (KQFontRenderInitProfile(&profile) != KQStatusOk || KQFontRenderOpen(&profile, &pHandle_) != KQStatusOk)
        fail("cannot open a library handle");
    const std::vector<uint8_t> &font = fontBytes();
    if (KQFontRenderOpenFontSlot(pHandle_, font.data(), uint32_t(font.size()), &slotId_) != KQStatusOk)
        fail("cannot load the font into the library");
}

// Reverse order of the constructor: the slot was opened on the handle, so it is closed while the
// handle still exists.
Library::~Library()
{
    (void)KQFontRenderCloseFontSlot(pHandle_, slotId_);
    (void)KQFontRenderClose(pHandle_);
}

KQFontRenderStyle Library::style(Look look, uint32_t size) const { return lineStyle(look, size); }

// The returned chain belongs to the caller, who hands it back through destroy(). The line's size
// goes in as bytes, not characters, and the width and height that the call also reports are
// dropped here; measure() is the method that asks for them alone.
KQFontRenderGlyphChain *Library::create(const std::string &line, KQFontRenderStyle *pStyle)
{
    int32_t width = 0;
    int32_t height = 0;
    KQFontRenderGlyphChain *pChain = nullptr;
    if (KQFontRenderCreateGlyphChain(pHandle_, line.data(), uint32_t(line.size()), pStyle, &width, &height, &pChain,
                                     nullptr) != KQStatusOk)
        fail("cannot lay a line out");
    return pChain;
}

void Library::draw(const KQFontRenderGlyphChain *pChain, const KQFontRenderSurface &surface, KQFontRenderPoint start)
{
    (void)KQFontRenderDrawGlyphChain(pHandle_, &surface, &start, pChain, nullptr);
}

void Library::destroy(KQFontRenderGlyphChain *pChain) { (void)KQFontRenderDestroyGlyphChain(pHandle_, pChain); }

void Library::measure(const std::string &line, KQFontRenderStyle *pStyle)
{
    int32_t width = 0;
    int32_t height = 0;
    if (KQFontRenderComputeCharsSize(pHandle_, line.data(), uint32_t(line.size()), pStyle, &width, &height) !=
        KQStatusOk)
        fail("cannot measure a line");
}

void Library::fillBox(const KQFontRenderSurface &surface, uint32_t color)
{
    const KQFontRenderBox box = {0, 0, surface.width, surface.height};
    if (KQFontRenderDrawBox(pHandle_, &surface, &box, color) != KQStatusOk)
        fail("cannot fill a box");
}

void Library::setGlyphCache(uint32_t budget)
{
    if (KQFontRenderSetGlyphCache(pHandle_, budget) != KQStatusOk)
        fail("cannot set the glyph cache");
}

/* ---------------------------------------------------------------------------
 * The floor
 * ------------------------------------------------------------------------- */

namespace {

/* The corpus is well-formed UTF-8: no checks. */
uint32_t nextCode(const std::string &line, size_t *pAt)
{
    // The lead byte alone decides the length, and *pAt moves past the whole sequence before the
    // return, so the caller's loop needs no step of its own. For the bytes C3 BC, 0xC3 & 0x1F is
    // 3, shifted to 0xC0, and 0xBC & 0x3F is 0x3C, which together give 0xFC, the letter ü.
    const auto *p = reinterpret_cast<const uint8_t *>(line.data()) + *pAt;
    if (p[0] < 0x80) {
        *pAt += 1;
        return p[0];
    }
    if (p[0] < 0xE0) {
        *pAt += 2;
        return uint32_t(p[0] & 0x1F) << 6 | (p[1] & 0x3F);
    }
    if (p[0] < 0xF0) {
        *pAt += 3;
        return uint32_t(p[0] & 0x0F) << 12 | uint32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
    }
    *pAt += 4;
    return uint32_t(p[0] & 0x07) << 18 | uint32_t(p[1] & 0x3F) << 12 | uint32_t(p[2] & 0x3F) << 6 | (p[3] & 0x3F);
}

/* One coverage bitmap, clipped once, onto a surface whose width is its pitch
 * and whose buffer is aligned; everything the loops read is in locals, which
 * the pixel stores cannot alias. */
template <bool WIDE, bool CONSTANT_ALPHA, bool COMBINE_ALPHA>
void tightBlit(const FT_Bitmap &bitmap, int32_t left, int32_t top, const KQFontRenderSurface &surface, uint32_t color,
               uint8_t alpha)
{
    // Clipping in bitmap coordinates: with left = -3 the first three columns lie off the surface
    // and the loop starts at column 3.
    const int32_t firstColumn = std::max(0, -left);
    const int32_t firstRow = std::max(0, -top);
    // Computed in 64 bits because left may be negative and would wrap if mixed with unsigned
    // widths. On a 1280-pixel surface with left = 1275, a bitmap 10 wide ends at column 5. A
    // bitmap wholly outside gets an end at or below its first column, so the loops do not run.
    const int32_t endColumn = int32_t(std::min<int64_t>(bitmap.width, int64_t(surface.width) - left));
    const int32_t endRow = int32_t(std::min<int64_t>(bitmap.rows, int64_t(surface.height) - top));
    const uint8_t *const pCoverage = bitmap.buffer;
    // Rows are read as packed, one coverage byte per pixel, so the bitmaps passed in must have a
    // pitch equal to their width.
    const size_t coverageStride = bitmap.width;
    const size_t pitch = surface.pitch;
    uint8_t *const pBuffer = surface.buffer;
    const uint32_t rgb = color & 0x00FFFFFFu;
    // Packs the top two bits of red, green and blue into the low six bits of an argb2222 pixel.
    // For 0xFFF0E0C0, red F0 gives 0x30, green E0 gives 0x0C and blue C0 gives 0x03, so 0x3F; the
    // alpha bits are added per pixel.
    const uint8_t rgbBits = uint8_t(((color >> 18) & 0x30) | ((color >> 12) & 0x0C) | ((color >> 6) & 0x03));

    for (int32_t row = firstRow; row < endRow; row++) {
        const uint8_t *pCoverageRow = pCoverage + size_t(row) * coverageStride;
        // Counted in pixels, not bytes, as the surface's pitch is, so the same offset serves the
        // 32-bit and the 8-bit row pointer.
        const size_t rowStart = size_t(top + row) * pitch + size_t(left);
        uint32_t *pWideRow = reinterpret_cast<uint32_t *>(pBuffer) + rowStart;
        uint8_t *pNarrowRow = pBuffer + rowStart;
        for (int32_t column = firstColumn; column < endColumn; column++) {
            const uint8_t coverage = pCoverageRow[column];
            // Pixels without coverage must stay untouched. With a constant alpha the coverage is
            // not looked at again, so without this test the glyph's whole rectangle would be
            // painted.
            if (coverage == 0)
                continue;
            // A constant alpha makes every touched pixel equally strong, even one with coverage 1.
            // Otherwise the coverage itself is stored as the alpha, and the alpha in color plays
            // no part.
            const uint8_t a = CONSTANT_ALPHA ? alpha : coverage;
            if (WIDE) {
                // The colour replaces the old one rather than blending with it; only the alpha is
                // combined, by OR. An old alpha of 0x80 and a new one of 0x40 store 0xC0.
                const uint32_t stored = COMBINE_ALPHA ? pWideRow[column] & 0xFF000000u : 0;
                pWideRow[column] = rgb | uint32_t(a) << 24 | stored;
            } else {
                // The narrow format keeps the larger of the two alphas instead of their OR: old
                // 0x80 and new 0x40 store 0x80. Coverage below 0x40 has alpha bits of 0 but still
                // writes its colour.
                uint8_t alphaBits = a & 0xC0;
                if (COMBINE_ALPHA && (pNarrowRow[column] & 0xC0) > alphaBits)
                    alphaBits = pNarrowRow[column] & 0xC0;
                pNarrowRow[column] = alphaBits | rgbBits;
            }
        }
    }
}

template <bool CONSTANT_ALPHA, bool COMBINE_ALPHA>
void drawImages(const Floor::Line &line, const FT_Glyph *pImages, int32_t shift, uint32_t color, uint8_t alpha,
                const KQFontRenderSurface &surface, KQFontRenderPoint start)
{
    for (uint32_t i = 0; i < line.glyphCount; i++) {
        // The cast relies on every image having gone through toBitmap().
        const auto *pImage = reinterpret_cast<const FT_BitmapGlyphRec *>(pImages[i]);
        const int32_t left = start.x + line.positions[i].x + pImage->left + shift;
        // FreeType's top counts upwards from the baseline while surface rows count downwards,
        // hence the minus. With start.y 20, a position of 4 and a top of 12, the first row is 12.
        const int32_t top = start.y + line.positions[i].y - pImage->top + shift;
        // The format is tested once per glyph and becomes a template argument, which keeps the
        // test out of the pixel loops.
        if (surface.format == KQFontRenderFormatArgb8888)
            tightBlit<true, CONSTANT_ALPHA, COMBINE_ALPHA>(pImage->bitmap, left, top, surface, color, alpha);
        else
            tightBlit<false, CONSTANT_ALPHA, COMBINE_ALPHA>(pImage->bitmap, left, top, surface, color, alpha);
    }
}

FT_Glyph toBitmap(FT_Glyph glyph)
{
    // The last argument destroys the source glyph once it is converted, and the call overwrites
    // only this local pointer. The caller's own handle is dead afterwards, so it must use the
    // returned one.
    if (FT_Glyph_To_Bitmap(&glyph, FT_RENDER_MODE_NORMAL, nullptr, 1) != 0)
        fail("floor: cannot convert a glyph");
    return glyph;
}

} // namespace

Floor::Floor()
{
    // FreeType reads a memory face in place without copying it, so the bytes must outlive face_.
    // They do, because fontBytes() returns a static vector.
    const std::vector<uint8_t> &font = fontBytes();
    if (FT_Init_FreeType(&library_) != 0 ||
        FT_New_Memory_Face(library_, font.data(), FT_Long(font.size()), 0, &face_) != 0)
        fail("floor: cannot open the font");
}

Floor::~Floor()
{
    // The face goes first: shutting the library down would destroy any face still open and leave
    // face_ dangling.
    FT_Done_Face(face_);
    FT_Done_FreeType(library_);
}

/* The FreeType work of laying a line out, in the order layout does it. */
void Floor::layOut(const std::string &line, Look look, uint32_t size, Line *pLine)
{
    FT_Stroker stroker = nullptr;
    const bool kerning = FT_HAS_KERNING(face_);
    FT_UInt previous = 0;
    int32_t pen = 0;
    // Starts inside out, so that the first glyph's box replaces every edge. A line without glyphs
    // leaves xMax below xMin, which is tested after the loop.
    FT_BBox ink = {32000, 32000, -32000, -32000};

    // Sizes are in 1/64 point, and at 72 dpi a point is a pixel: size 16 becomes 1024, or 16
    // pixels per em. The zeros mean the same width and horizontal resolution as the vertical ones.
    if (FT_Set_Char_Size(face_, 0, FT_F26Dot6(size) * 64, 0, 72) != 0)
        fail("floor: cannot set the size");
    pLine->stroked = look == Look::Outlined;
    if (pLine->stroked) {
        if (FT_Stroker_New(library_, &stroker) != 0)
            fail("floor: cannot make a stroker");
        // The radius is in 1/64 pixel too: an outline width of 2 becomes 128, reaching 2 pixels to
        // either side of the contour.
        FT_Stroker_Set(stroker, FT_Fixed(kOutlineWidth) * 64, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);
    }

    // Any images from an earlier layout must have been released by now, since resetting the count
    // drops the only record of them. The arrays are not bounds-checked below, so a line may hold
    // at most MAX_GLYPHS_PER_LINE characters.
    pLine->glyphCount = 0;
    for (size_t at = 0; at < line.size();) {
        const FT_UInt index = FT_Get_Char_Index(face_, nextCode(line, &at));
        if (kerning && previous != 0) {
            FT_Vector delta;
            FT_Get_Kerning(face_, previous, index, FT_KERNING_DEFAULT, &delta);
            // Default kerning is already rounded to whole pixels in 26.6 units, so the shift loses
            // nothing: -64 moves the pen back by 1.
            pen += int32_t(delta.x >> 6);
        }
        FT_Glyph outline = nullptr;
        FT_Glyph copy = nullptr;
        // Embedded bitmaps are refused because only an outline can be stroked. The fill is made
        // from a copy, since toBitmap() consumes its argument and the original is still needed for
        // the stroke and the box.
        if (FT_Load_Glyph(face_, index, FT_LOAD_NO_BITMAP) != 0 || FT_Get_Glyph(face_->glyph, &outline) != 0 ||
            FT_Glyph_Copy(outline, &copy) != 0)
            fail("floor: cannot load a glyph");
        const uint32_t i = pLine->glyphCount++;
        pLine->fill[i] = toBitmap(copy);
        if (pLine->stroked) {
            if (FT_Glyph_Copy(outline, &copy) != 0)
                fail("floor: cannot copy a glyph");
            // Replaces copy with its stroked form and frees the unstroked one, so only the new
            // glyph is left to convert.
            FT_Glyph_Stroke(&copy, stroker, 1);
            pLine->stroke[i] = toBitmap(copy);
        }
        pLine->positions[i] = {pen, 0};

        FT_BBox box;
        // Taken from the plain outline, so the line's width and height leave out the stroke and
        // the shadow.
        FT_Glyph_Get_CBox(outline, FT_GLYPH_BBOX_PIXELS, &box);
        ink.xMin = std::min(ink.xMin, box.xMin + pen);
        ink.xMax = std::max(ink.xMax, box.xMax + pen);
        ink.yMin = std::min(ink.yMin, box.yMin);
        ink.yMax = std::max(ink.yMax, box.yMax);
        pen += int32_t(face_->glyph->advance.x >> 6);
        previous = index;
        FT_Done_Glyph(outline);
    }

    if (stroker != nullptr)
        FT_Stroker_Done(stroker);
    // An empty line ends up with width 0 and height 0 instead of the sentinel values.
    if (ink.xMax < ink.xMin)
        ink = FT_BBox{0, 0, 0, 0};
    // Only the space left of the first ink is trimmed; the last glyph's advance stays in. A pen at
    // 100 with ink from 1 gives 99.
    pLine->width = pen - int32_t(ink.xMin);
    pLine->height = int32_t(ink.yMax - ink.yMin);
    // FreeType gives this descender in font units, so the shift does not depend on the size. The
    // division truncates towards zero: a descender of -400 gives -272 / 64 = -4, and every glyph
    // moves down by 4.
    const int32_t baselineShift = (face_->descender + 128) / 64;
    for (uint32_t i = 0; i < pLine->glyphCount; i++)
        pLine->positions[i].y = -baselineShift;
}

/* Shadow, outline and fill, as the library draws them. */
void Floor::draw(const Line &line, Look look, const KQFontRenderSurface &surface, KQFontRenderPoint start)
{
    // look must be the one the line was laid out with, because the stroke images exist only for an
    // outlined layout.
    if (look == Look::Outlined) {
        drawImages<true, true>(line, line.stroke, kShadowOffset, kShadowColor, uint8_t(kShadowColor >> 24), surface,
                               start);
        // Without combining, the outline overwrites the shadow's alpha as well as its colour, so
        // it has to come after the shadow.
        drawImages<true, false>(line, line.stroke, 0, kOutlineColor, uint8_t(kOutlineColor >> 24), surface, start);
    }
    // Combining keeps the glyph edges solid over an outline: coverage 0x40 on a stored alpha of
    // 0xFF leaves 0xFF. The alpha argument of 0 is ignored, as the coverage is used.
    drawImages<false, true>(line, line.fill, 0, kFillColor, 0, surface, start);
}

void Floor::release(Line *pLine)
{
    for (uint32_t i = 0; i < pLine->glyphCount; i++) {
        FT_Done_Glyph(pLine->fill[i]);
        if (pLine->stroked)
            FT_Done_Glyph(pLine->stroke[i]);
    }
    // With the count at zero, a second release does nothing and the line can be laid out again.
    pLine->glyphCount = 0;
}

void Floor::fillBox(const KQFontRenderSurface &surface, uint32_t color)
{
    if (surface.format == KQFontRenderFormatArgb8888) {
        auto *pPixels = reinterpret_cast<uint32_t *>(surface.buffer);
        for (uint32_t row = 0; row < surface.height; row++)
            std::fill_n(pPixels + size_t(row) * surface.pitch, surface.width, color);
        return;
    }
    // The same packing as in tightBlit, with the alpha on top. For 0xC0102030 all three colour
    // channels are below 0x40 and drop to 0, leaving 0xC0.
    const auto pixel =
        uint8_t((color >> 24 & 0xC0) | (color >> 18 & 0x30) | (color >> 12 & 0x0C) | (color >> 6 & 0x03));
    for (uint32_t row = 0; row < surface.height; row++)
        std::memset(surface.buffer + size_t(row) * surface.pitch, pixel, surface.width);
}

void memsetSurface(const KQFontRenderSurface &surface, uint32_t color)
{
    const size_t bytesPerPixel = surface.format == KQFontRenderFormatArgb8888 ? 4 : 1;
    // Covers the full pitch of each row, where fillBox stops at the width. A 1280x720 surface
    // takes 3,686,400 bytes in argb8888 and 921,600 in argb2222.
    std::memset(surface.buffer, int(color & 0xFF), size_t(surface.pitch) * surface.height * bytesPerPixel);
}

/* ---------------------------------------------------------------------------
 * SDL2_ttf
 * ------------------------------------------------------------------------- */

SdlTtf::SdlTtf(const KQFontRenderSurface &target)
{
    if (TTF_Init() != 0)
        fail("cannot start SDL2_ttf");
    // SDL wraps the buffer without copying it, so the target must outlive this object. SDL wants
    // the pitch in bytes: 1280 pixels become 5120.
    pTarget_ = SDL_CreateRGBSurfaceWithFormatFrom(target.buffer, int(target.width), int(target.height), 32,
                                                  int(target.pitch * 4), SDL_PIXELFORMAT_ARGB8888);
    if (pTarget_ == nullptr)
        fail("SDL cannot wrap the target surface");
}

SdlTtf::~SdlTtf()
{
    // The fonts have to be closed before TTF_Quit shuts down the library they belong to. Freeing
    // the wrapping surface leaves the target's pixels alone.
    for (const Fonts &fonts : warm_)
        close(fonts);
    for (const Fonts &fonts : cold_)
        close(fonts);
    SDL_FreeSurface(pTarget_);
    TTF_Quit();
}

SdlTtf::Fonts SdlTtf::open(Look look, uint32_t size)
{
    const std::vector<uint8_t> &font = fontBytes();
    auto openOne = [&](int outline) {
        // The 1 hands the stream to the font, which closes it in TTF_CloseFont, so each font needs
        // a stream of its own. The stream points into fontBytes() rather than holding a copy.
        TTF_Font *pFont = TTF_OpenFontRW(SDL_RWFromConstMem(font.data(), int(font.size())), 1, int(size));
        if (pFont == nullptr)
            fail("SDL2_ttf cannot open the font");
        TTF_SetFontOutline(pFont, outline);
        return pFont;
    };
    // A null pOutline marks the plain look; close(), renderAndBlit() and renderCold() test it
    // instead of the look.
    Fonts fonts = {look, size, openOne(0), nullptr};
    if (look == Look::Outlined)
        fonts.pOutline = openOne(int(kOutlineWidth));
    return fonts;
}

void SdlTtf::close(const Fonts &fonts)
{
    TTF_CloseFont(fonts.pFill);
    if (fonts.pOutline != nullptr)
        TTF_CloseFont(fonts.pOutline);
}

SdlTtf::Fonts &SdlTtf::find(std::vector<Fonts> *pKept, Look look, uint32_t size)
{
    auto found = std::find_if(pKept->begin(), pKept->end(),
                              [&](const Fonts &fonts) { return fonts.look == look && fonts.size == size; });
    if (found != pKept->end())
        return *found;
    // The new entry may move the whole vector, so a reference from an earlier call is no longer
    // valid. Both callers finish with theirs before the next search.
    pKept->push_back(open(look, size));
    return pKept->back();
}

/* The three layers the library draws, in its order: shadow, outline, fill.
 * SDL2_ttf has no shadow; a host gets one by rendering the outline text once
 * more in the shadow colour and blitting it at the shadow offset, which with
 * a warm cache costs a render from cached glyphs (modulating the colour of
 * the outline text's surface instead makes SDL blit it through a generic
 * loop, several times slower).  An outlined text is larger by the outline
 * width on every side, so it goes that much up and to the left for its
 * strokes to centre on the fill's. */
void SdlTtf::renderAndBlit(const Fonts &fonts, const std::string &line, KQFontRenderPoint start)
{
    // SDL places a text by its top left corner, so the ascent is taken off start.y: 20 with an
    // ascent of 15 gives 5. The fill font's ascent serves all three layers, which keeps them
    // aligned.
    const int top = start.y - TTF_FontAscent(fonts.pFill);
    auto renderOne = [&](TTF_Font *pFont, uint32_t color, int x, int y) {
        const SDL_Color sdlColor = {uint8_t(color >> 16), uint8_t(color >> 8), uint8_t(color), uint8_t(color >> 24)};
        SDL_Surface *pText = TTF_RenderUTF8_Blended(pFont, line.c_str(), sdlColor);
        if (pText == nullptr)
            fail("SDL2_ttf cannot render a line");
        // A blit reads only the position from this rectangle, so the zero size does not clip the
        // text.
        SDL_Rect place = {x, y, 0, 0};
        if (SDL_SetSurfaceBlendMode(pText, SDL_BLENDMODE_BLEND) != 0 ||
            SDL_BlitSurface(pText, nullptr, pTarget_, &place) != 0)
            fail("SDL cannot blit a line");
        SDL_FreeSurface(pText);
    };
    if (fonts.pOutline != nullptr) {
        const int outline = int(kOutlineWidth);
        const int shadow = int(kShadowOffset);
        // With start.x at 8, the shadow goes to 8 - 2 + 3 = 9 and the outline to 6.
        renderOne(fonts.pOutline, kShadowColor, start.x - outline + shadow, top - outline + shadow);
        renderOne(fonts.pOutline, kOutlineColor, start.x - outline, top - outline);
    }
    renderOne(fonts.pFill, kFillColor, start.x, top);
}

void SdlTtf::renderWarm(const std::string &line, Look look, uint32_t size, KQFontRenderPoint start)
{
    renderAndBlit(find(&warm_, look, size), line, start);
}

/* Setting the size again empties a font object's glyph cache and sets the
 * face's character size, which the library also does for every line. */
void SdlTtf::renderCold(const std::string &line, Look look, uint32_t size, KQFontRenderPoint start)
{
    // Cold fonts are kept in a list apart from the warm ones, so that emptying their caches here
    // cannot slow renderWarm().
    const Fonts &fonts = find(&cold_, look, size);
    if (TTF_SetFontSize(fonts.pFill, int(size)) != 0 ||
        (fonts.pOutline != nullptr && TTF_SetFontSize(fonts.pOutline, int(size)) != 0))
        fail("SDL2_ttf cannot set the size");
    renderAndBlit(fonts, line, start);
}

/* What a host that keeps no font objects pays for a line: opening them also
 * parses the font's tables, which the library does once per slot. */
void SdlTtf::renderFresh(const std::string &line, Look look, uint32_t size, KQFontRenderPoint start)
{
    const Fonts fonts = open(look, size);
    renderAndBlit(fonts, line, start);
    close(fonts);
}

} // namespace kqbench
