// SPDX-License-Identifier: MIT
/*
 * The contenders that the benchmarks and the instruction counter run on the
 * same lines:
 *
 *   - Library: the public API, with the desktop platform stand-in;
 *   - Floor: the least work that laying out, drawing and releasing a line
 *     takes, written with FreeType directly: the same FreeType calls in the
 *     same order, a tight blit of the same coverage and a plain box fill;
 *   - memsetSurface: the limit of a box fill, memset of the surface's bytes;
 *   - SdlTtf: SDL2_ttf rendering the same lines with TTF_RenderUTF8_Blended,
 *     with its glyph cache warm, emptied before every line, or in font
 *     objects opened afresh for every line, and blitting them with alpha
 *     blending onto a 32-bit surface of the same size.
 */
#ifndef KQBENCH_CONTENDERS_H
#define KQBENCH_CONTENDERS_H

#include <cstdint>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_STROKER_H

#include "corpus.h"
#include "kqfontrender.h"

struct _TTF_Font;
struct SDL_Surface;

namespace kqbench {

class Library {
public:
    Library();
    ~Library();
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;

    KQFontRenderStyle style(Look look, uint32_t size) const;
    KQFontRenderGlyphChain *create(const std::string &line, KQFontRenderStyle *pStyle);
    void draw(const KQFontRenderGlyphChain *pChain, const KQFontRenderSurface &surface, KQFontRenderPoint start);
    void destroy(KQFontRenderGlyphChain *pChain);
    void measure(const std::string &line, KQFontRenderStyle *pStyle);
    void fillBox(const KQFontRenderSurface &surface, uint32_t color);
    /* KQFontRenderSetGlyphCache: 0 for none, as the handle starts. */
    void setGlyphCache(uint32_t budget);

private:
    KQFontRenderHandle *pHandle_ = nullptr;
    int32_t slotId_ = -1;
};

class Floor {
public:
    /* One laid-out line: what drawing and releasing it need. */
    struct Line {
        uint32_t glyphCount = 0;
        bool stroked = false;
        FT_Glyph fill[MAX_GLYPHS_PER_LINE] = {};
        FT_Glyph stroke[MAX_GLYPHS_PER_LINE] = {};
        KQFontRenderGlyphPosition positions[MAX_GLYPHS_PER_LINE] = {};
        int32_t width = 0;
        int32_t height = 0;
    };

    Floor();
    ~Floor();
    Floor(const Floor &) = delete;
    Floor &operator=(const Floor &) = delete;

    void layOut(const std::string &line, Look look, uint32_t size, Line *pLine);
    void draw(const Line &line, Look look, const KQFontRenderSurface &surface, KQFontRenderPoint start);
    void release(Line *pLine);
    void fillBox(const KQFontRenderSurface &surface, uint32_t color);

private:
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
};

/* memset of every byte of the surface with the colour's low byte: what a box
 * of the whole surface stores, at the speed of the C library's fill. */
void memsetSurface(const KQFontRenderSurface &surface, uint32_t color);

class SdlTtf {
public:
    /* Blits onto target, a 32-bit (argb8888) surface, as a host shows what
     * SDL2_ttf renders. */
    explicit SdlTtf(const KQFontRenderSurface &target);
    ~SdlTtf();
    SdlTtf(const SdlTtf &) = delete;
    SdlTtf &operator=(const SdlTtf &) = delete;

    /* Renders the line with font objects kept for look and size, whose glyph
     * caches stay warm from line to line, and blits it at start, where the
     * library draws it (the baselines differ by a few pixels). */
    void renderWarm(const std::string &line, Look look, uint32_t size, KQFontRenderPoint start);
    /* The same with the font objects' glyph caches emptied first, so that
     * every glyph is rasterised afresh, as the library does for every line. */
    void renderCold(const std::string &line, Look look, uint32_t size, KQFontRenderPoint start);
    /* The same with font objects opened from the font's bytes before the
     * line and closed after it, so that nothing is kept from line to line. */
    void renderFresh(const std::string &line, Look look, uint32_t size, KQFontRenderPoint start);

private:
    /* The plain font object, and for the outlined look a second one with
     * TTF_SetFontOutline: SDL2_ttf renders the outline as a text of its own. */
    struct Fonts {
        Look look;
        uint32_t size;
        _TTF_Font *pFill;
        _TTF_Font *pOutline;
    };
    static Fonts open(Look look, uint32_t size);
    static void close(const Fonts &fonts);
    static Fonts &find(std::vector<Fonts> *pKept, Look look, uint32_t size);
    void renderAndBlit(const Fonts &fonts, const std::string &line, KQFontRenderPoint start);

    SDL_Surface *pTarget_ = nullptr;
    std::vector<Fonts> warm_;
    std::vector<Fonts> cold_;
};

} // namespace kqbench

#endif
