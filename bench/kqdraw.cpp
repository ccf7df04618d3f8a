// SPDX-License-Identifier: MIT
/*
 * kqdraw: the instructions that drawing kept lines costs per pixel written,
 * for an instruction counter that counts only within the region marked in
 * count_region.h (bench/draw.sh runs it under callgrind on the desktop and
 * under qemu-user with the kqinsn plugin on the target):
 *
 *   kqdraw CONTENDER LOOK SIZE FORMAT BLEND [REPEATS]
 *   kqdraw frame LOOK [REPEATS]
 *
 * The UI corpus is laid out once, in DejaVu Sans at SIZE pixels in LOOK
 * (fill, or outlined: outline 2 and shadow 3), and every line drawn stacked
 * down a 1280x720 buffer of FORMAT (argb8888, argb2222, rgb565, xrgb8888,
 * argb8888-premultiplied, a8) by CONTENDER:
 *
 *   core     KQFontRenderDrawGlyphChain (argb8888 and argb2222, store)
 *   target   KQFontRenderDrawGlyphChainTo with BLEND (store or over)
 *   pixman   pixman_image_composite32 of a solid colour with PIXMAN_OP_OVER
 *            through each image's coverage (prepared as a8 images), pass
 *            after pass, glyph after glyph (over only)
 *   sdl2     SDL_BlitSurface with alpha blending of the surfaces that
 *            SDL2_ttf's TTF_RenderUTF8_Blended made of each line beforehand
 *            (its cached text), onto an SDL surface over the buffer
 *            (rgb565, argb8888, xrgb8888; over); outlined: the outline text
 *            in the shadow colour 3 pixels right and down, the outline text,
 *            the fill text
 *   memcpy   memcpy of each row of the rectangle each line writes, from a
 *            second buffer of the same format
 *
 * The batch runs once uncounted, then REPEATS times (default 3) counted.
 * Prints "pixels N": the pixels that the counted runs wrote, each pixel that
 * one of a line's drawn images covers counted once per line, the same for
 * every contender (SDL2_ttf's own glyphs are placed a little differently).
 *
 * `frame` counts a frame of a 480x272 RGB565 screen drawn with source-over:
 * the background box, 11 kept lines redrawn and a 12th laid out anew (glyph
 * cache of 1 MB, warm with every glyph of the corpus), drawn and released.
 * Prints "frames N".
 *
 * Built with KQBENCH_CORE_ONLY, against a library of before the draw
 * targets, it has the core contender alone: today's drawing, measured with
 * the same program (bench/draw.sh --baseline).
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <SDL.h>
#include <SDL_ttf.h>
#include <pixman.h>

#include "count_region.h"
#include "corpus.h"
#include "kqplatform_host.h"
#include "workloads.h"

using namespace kqbench;

namespace {

/* The pixel formats by their KQFontRenderPixel... values; the first two
 * are the core's KQFontRenderFormat... ones. */
struct FormatName {
    const char *name;
    uint32_t format;
    uint32_t bytesPerPixel;
};
const FormatName kFormats[] = {
    {"argb8888", 0, 4}, {"argb2222", 1, 1}, {"rgb565", 2, 2}, {"xrgb8888", 3, 4}, {"argb8888-premultiplied", 4, 4},
    {"a8", 5, 1},
};
constexpr uint32_t kStore = 0;
constexpr uint32_t kOver = 1;

/* A buffer of pixels, aligned to words, its rows tight. */
struct Buffer {
    std::vector<uint32_t> words;
    uint32_t width;
    uint32_t height;
    uint32_t stride;
    uint8_t *bytes() { return reinterpret_cast<uint8_t *>(words.data()); }
};

Buffer makeBuffer(uint32_t width, uint32_t height, uint32_t bytesPerPixel, uint8_t fill)
{
    Buffer b{std::vector<uint32_t>((size_t(width) * height * bytesPerPixel + 3) / 4), width, height,
             width * bytesPerPixel};
    std::memset(b.words.data(), fill, b.words.size() * 4);
    return b;
}

#ifndef KQBENCH_CORE_ONLY
KQFontRenderDrawTarget targetOf(Buffer &b, uint32_t format, uint32_t blend)
{
    return {sizeof(KQFontRenderDrawTarget), b.bytes(), b.width, b.height, b.stride, format, blend};
}
#endif

class Lines {
public:
    Lines(Look look, uint32_t size)
    {
        KQFontRenderProfile profile;
        if (KQFontRenderInitProfile(&profile) != KQStatusOk || KQFontRenderOpen(&profile, &pHandle_) != KQStatusOk)
            fail("cannot open a library handle");
        const std::vector<uint8_t> &font = fontBytes();
        if (KQFontRenderOpenFontSlot(pHandle_, font.data(), uint32_t(font.size()), &slotId_) != KQStatusOk)
            fail("cannot load the font into the library");
        style_ = lineStyle(look, size);
        for (const std::string &line : uiLines())
            chains.push_back(create(line));
    }
    ~Lines()
    {
        for (KQFontRenderGlyphChain *pChain : chains)
            destroy(pChain);
        (void)KQFontRenderCloseFontSlot(pHandle_, slotId_);
        (void)KQFontRenderClose(pHandle_);
    }
    Lines(const Lines &) = delete;
    Lines &operator=(const Lines &) = delete;

    KQFontRenderGlyphChain *create(const std::string &line)
    {
        KQFontRenderStyle style = style_;
        int32_t width = 0;
        int32_t height = 0;
        KQFontRenderGlyphChain *pChain = nullptr;
        if (KQFontRenderCreateGlyphChain(pHandle_, line.data(), uint32_t(line.size()), &style, &width, &height, &pChain,
                                         nullptr) != KQStatusOk)
            fail("cannot lay a line out");
        return pChain;
    }
    void destroy(KQFontRenderGlyphChain *pChain) { (void)KQFontRenderDestroyGlyphChain(pHandle_, pChain); }
    KQFontRenderHandle *handle() const { return pHandle_; }

    std::vector<KQFontRenderGlyphChain *> chains;

private:
    KQFontRenderHandle *pHandle_ = nullptr;
    int32_t slotId_ = -1;
    KQFontRenderStyle style_{};
};

/* The rectangle a line writes and how many of its pixels, from the chain
 * drawn by the core onto a clear 32-bit surface with every pass's colour
 * opaque: a pixel's alpha is not 0 where an image covers it. */
struct Written {
    uint32_t pixels = 0;
    uint32_t left = UINT32_MAX, top = UINT32_MAX, right = 0, bottom = 0;
};

Written writtenBy(KQFontRenderHandle *pHandle, const KQFontRenderGlyphChain *pChain, KQFontRenderPoint start)
{
    Buffer mask = makeBuffer(kSurfaceWidth, kSurfaceHeight, 4, 0);
    const KQFontRenderSurface surface = {mask.width,   mask.height, mask.width,
                                         mask.bytes(), 32,          KQFontRenderFormatArgb8888};
    auto *pOpaque = new KQFontRenderGlyphChain(*pChain);
    pOpaque->style.shadowColor = pOpaque->style.outlineColor = pOpaque->style.fillColor = 0xFFFFFFFF;
    if (KQFontRenderDrawGlyphChain(pHandle, &surface, &start, pOpaque, nullptr) != KQStatusOk)
        fail("cannot draw onto a mask");
    delete pOpaque;
    Written w;
    for (uint32_t y = 0; y < mask.height; y++) {
        for (uint32_t x = 0; x < mask.width; x++) {
            if (mask.bytes()[(size_t(y) * mask.width + x) * 4 + 3] == 0)
                continue;
            w.pixels++;
            w.left = std::min(w.left, x);
            w.right = std::max(w.right, x + 1);
            w.top = std::min(w.top, y);
            w.bottom = std::max(w.bottom, y + 1);
        }
    }
    return w;
}

int usage()
{
    std::fprintf(stderr, "usage: kqdraw core|target|pixman|sdl2|memcpy fill|outlined SIZE FORMAT store|over [REPEATS]\n"
                         "       kqdraw frame fill|outlined [REPEATS]\n");
    return 2;
}

#ifndef KQBENCH_CORE_ONLY
/* pixman's share: a8 masks of every image of a line, by pass. */
struct PixmanLine {
    struct Mask {
        pixman_image_t *pImage;
        int32_t x, y, width, rows;
    };
    std::vector<Mask> passes[3];
};

std::vector<std::vector<uint32_t>> gMaskStorage;

PixmanLine pixmanLine(const KQFontRenderGlyphChain *pChain, KQFontRenderPoint start)
{
    const KQFontRenderStyle &s = pChain->style;
    const bool drawn[3] = {s.shadowEnable && s.shadowOffset != 0 && (s.shadowColor >> 24) != 0 && pChain->strokeEnabled,
                           s.outlineEnable && s.outlineWidth != 0 && pChain->strokeEnabled, true};
    FT_Glyph const *images[3] = {pChain->strokeGlyphs, pChain->strokeGlyphs, pChain->fillGlyphs};
    const int32_t shift[3] = {int32_t(std::min<uint32_t>(s.shadowOffset, 10)), 0, 0};
    PixmanLine line;
    for (int pass = 0; pass < 3; pass++) {
        for (uint32_t i = 0; drawn[pass] && i < pChain->glyphCount; i++) {
            const auto *image = reinterpret_cast<const FT_BitmapGlyphRec *>(images[pass][i]);
            if (image == nullptr || image->bitmap.width == 0 || image->bitmap.rows == 0)
                continue;
            const uint32_t rowBytes = (image->bitmap.width + 3) / 4 * 4;
            gMaskStorage.emplace_back(size_t(rowBytes) * image->bitmap.rows / 4);
            auto *pBytes = reinterpret_cast<uint8_t *>(gMaskStorage.back().data());
            for (uint32_t r = 0; r < image->bitmap.rows; r++)
                std::memcpy(pBytes + size_t(r) * rowBytes, image->bitmap.buffer + size_t(r) * image->bitmap.width,
                            image->bitmap.width);
            pixman_image_t *pMask =
                pixman_image_create_bits(PIXMAN_a8, int(image->bitmap.width), int(image->bitmap.rows),
                                         gMaskStorage.back().data(), int(rowBytes));
            line.passes[pass].push_back({pMask, start.x + pChain->positions[i].x + image->left + shift[pass],
                                         start.y + pChain->positions[i].y - image->top + shift[pass],
                                         int32_t(image->bitmap.width), int32_t(image->bitmap.rows)});
        }
    }
    return line;
}

pixman_image_t *pixmanSolid(uint32_t color)
{
    const uint32_t a = color >> 24;
    auto channel = [a](uint32_t c) { return uint16_t(((c * a + 127) / 255) * 257); };
    const pixman_color_t solid = {channel((color >> 16) & 0xFF), channel((color >> 8) & 0xFF), channel(color & 0xFF),
                                  uint16_t(a * 257)};
    return pixman_image_create_solid_fill(&solid);
}

/* SDL2_ttf's text of a line, rendered once: the outline text in the shadow
 * and the outline colours, then the fill text, each with where it goes. */
struct SdlLine {
    struct Text {
        SDL_Surface *pSurface;
        SDL_Rect place;
    };
    std::vector<Text> texts;
};

SdlLine sdlLine(TTF_Font *pFill, TTF_Font *pOutline, const std::string &line, KQFontRenderPoint start)
{
    SdlLine result;
    const int top = start.y - TTF_FontAscent(pFill);
    auto render = [&](TTF_Font *pFont, uint32_t color, int x, int y) {
        const SDL_Color sdlColor = {uint8_t(color >> 16), uint8_t(color >> 8), uint8_t(color), uint8_t(color >> 24)};
        SDL_Surface *pText = TTF_RenderUTF8_Blended(pFont, line.c_str(), sdlColor);
        if (pText == nullptr || SDL_SetSurfaceBlendMode(pText, SDL_BLENDMODE_BLEND) != 0)
            fail("SDL2_ttf cannot render a line");
        result.texts.push_back({pText, {x, y, 0, 0}});
    };
    if (pOutline != nullptr) {
        const int outline = int(kOutlineWidth);
        const int shadow = int(kShadowOffset);
        render(pOutline, kShadowColor, start.x - outline + shadow, top - outline + shadow);
        render(pOutline, kOutlineColor, start.x - outline, top - outline);
    }
    render(pFill, kFillColor, start.x, top);
    return result;
}

/* The frame of a 480x272 RGB565 screen: 12 lines at 16 pixels, one new. */
int countFrames(Look look, int repeats)
{
    constexpr uint32_t kWidth = 480, kHeight = 272, kLines = 12, kSize = 16;
    Lines lines(look, kSize);
    if (KQFontRenderSetGlyphCache(lines.handle(), 1u << 20) != KQStatusOk)
        fail("cannot set the glyph cache");
    for (const std::string &line : uiLines())
        lines.destroy(lines.create(line));
    std::vector<std::string> fresh = newLines(size_t(repeats) + 1, 30, 7);
    Buffer screen = makeBuffer(kWidth, kHeight, 2, 0);
    const KQFontRenderDrawTarget target = targetOf(screen, KQFontRenderPixelRgb565, KQFontRenderBlendOver);
    const KQFontRenderBox background = {0, 0, kWidth, kHeight};
    size_t next = 0;
    auto frame = [&] {
        if (KQFontRenderDrawBoxTo(lines.handle(), &target, &background, 0xFF203040) != KQStatusOk)
            fail("cannot fill the background");
        for (uint32_t i = 0; i < kLines; i++) {
            const KQFontRenderPoint start = {8, int32_t(17 + i * 22)};
            KQFontRenderGlyphChain *pChain = i + 1 < kLines ? lines.chains[i] : lines.create(fresh[next++]);
            if (KQFontRenderDrawGlyphChainTo(lines.handle(), &target, pChain, &start, nullptr) != KQStatusOk)
                fail("cannot draw a line");
            if (i + 1 == kLines)
                lines.destroy(pChain);
        }
    };
    frame();
    beginCountedRegion();
    for (int i = 0; i < repeats; i++)
        frame();
    endCountedRegion();
    std::printf("frames %d\n", repeats);
    return 0;
}
#endif

} // namespace

int main(int argc, char **argv)
{
#ifndef KQBENCH_CORE_ONLY
    if (argc >= 3 && std::string(argv[1]) == "frame") {
        const std::string look = argv[2];
        if (look != "fill" && look != "outlined")
            return usage();
        return countFrames(look == "fill" ? Look::Fill : Look::Outlined, argc > 3 ? std::atoi(argv[3]) : 3);
    }
#endif
    if (argc != 6 && argc != 7)
        return usage();
    const std::string contender = argv[1];
    const std::string lookName = argv[2];
    const auto size = uint32_t(std::strtoul(argv[3], nullptr, 10));
    const FormatName *pFormat = nullptr;
    for (const FormatName &f : kFormats)
        if (f.name == std::string(argv[4]))
            pFormat = &f;
    const std::string blendName = argv[5];
    const int repeats = argc == 7 ? std::atoi(argv[6]) : 3;
    if ((lookName != "fill" && lookName != "outlined") || pFormat == nullptr || size == 0 || repeats <= 0 ||
        (blendName != "store" && blendName != "over"))
        return usage();
    const Look look = lookName == "fill" ? Look::Fill : Look::Outlined;
    const uint32_t blend = blendName == "store" ? kStore : kOver;

    Lines lines(look, size);
    std::vector<Written> written;
    uint32_t pixels = 0;
    for (size_t i = 0; i < lines.chains.size(); i++) {
        written.push_back(writtenBy(lines.handle(), lines.chains[i], startPoint(i, size)));
        pixels += written.back().pixels;
    }
    /* A mid grey background, so that source-over blends. */
    Buffer canvas = makeBuffer(kSurfaceWidth, kSurfaceHeight, pFormat->bytesPerPixel, 0x80);
    std::function<void()> run;

    if (contender == "core") {
        if (blend != kStore || pFormat->format > 1)
            return usage();
        const KQFontRenderSurface surface = {
            kSurfaceWidth, kSurfaceHeight, kSurfaceWidth, canvas.bytes(), pFormat->bytesPerPixel * 8, pFormat->format};
        run = [&lines, surface, size] {
            for (size_t i = 0; i < lines.chains.size(); i++) {
                const KQFontRenderPoint start = startPoint(i, size);
                (void)KQFontRenderDrawGlyphChain(lines.handle(), &surface, &start, lines.chains[i], nullptr);
            }
        };
#ifndef KQBENCH_CORE_ONLY
    } else if (contender == "target") {
        const KQFontRenderDrawTarget target = targetOf(canvas, pFormat->format, blend);
        run = [&lines, target, size] {
            for (size_t i = 0; i < lines.chains.size(); i++) {
                const KQFontRenderPoint start = startPoint(i, size);
                if (KQFontRenderDrawGlyphChainTo(lines.handle(), &target, lines.chains[i], &start, nullptr) !=
                    KQStatusOk)
                    fail("the target refuses the format and blend");
            }
        };
    } else if (contender == "pixman") {
        const pixman_format_code_t codes[] = {PIXMAN_a8r8g8b8, PIXMAN_a8,       PIXMAN_r5g6b5,
                                              PIXMAN_x8r8g8b8, PIXMAN_a8r8g8b8, PIXMAN_a8};
        if (blend != kOver || pFormat->format <= 1)
            return usage();
        pixman_image_t *pCanvas = pixman_image_create_bits(codes[pFormat->format], int(canvas.width),
                                                           int(canvas.height), canvas.words.data(), int(canvas.stride));
        auto *pLines = new std::vector<PixmanLine>;
        for (size_t i = 0; i < lines.chains.size(); i++)
            pLines->push_back(pixmanLine(lines.chains[i], startPoint(i, size)));
        pixman_image_t *solids[3] = {pixmanSolid(kShadowColor), pixmanSolid(kOutlineColor), pixmanSolid(kFillColor)};
        run = [pLines, pCanvas, solids] {
            for (const PixmanLine &line : *pLines)
                for (int pass = 0; pass < 3; pass++)
                    for (const PixmanLine::Mask &m : line.passes[pass])
                        pixman_image_composite32(PIXMAN_OP_OVER, solids[pass], m.pImage, pCanvas, 0, 0, 0, 0, m.x, m.y,
                                                 m.width, m.rows);
        };
    } else if (contender == "sdl2") {
        const uint32_t sdlFormats[] = {SDL_PIXELFORMAT_ARGB8888, 0, SDL_PIXELFORMAT_RGB565, SDL_PIXELFORMAT_RGB888};
        if (blend != kOver || pFormat->format > 3 || sdlFormats[pFormat->format] == 0)
            return usage();
        if (TTF_Init() != 0)
            fail("SDL2_ttf cannot start");
        const std::vector<uint8_t> &font = fontBytes();
        TTF_Font *pFill = TTF_OpenFontRW(SDL_RWFromConstMem(font.data(), int(font.size())), 1, int(size));
        TTF_Font *pOutline = look == Look::Outlined
                                 ? TTF_OpenFontRW(SDL_RWFromConstMem(font.data(), int(font.size())), 1, int(size))
                                 : nullptr;
        if (pFill == nullptr || (look == Look::Outlined && pOutline == nullptr))
            fail("SDL2_ttf cannot open the font");
        if (pOutline != nullptr)
            TTF_SetFontOutline(pOutline, int(kOutlineWidth));
        SDL_Surface *pTarget = SDL_CreateRGBSurfaceWithFormatFrom(canvas.bytes(), int(canvas.width), int(canvas.height),
                                                                  int(pFormat->bytesPerPixel * 8), int(canvas.stride),
                                                                  sdlFormats[pFormat->format]);
        if (pTarget == nullptr)
            fail("SDL cannot wrap the buffer");
        auto *pLines = new std::vector<SdlLine>;
        for (size_t i = 0; i < lines.chains.size(); i++)
            pLines->push_back(sdlLine(pFill, pOutline, uiLines()[i], startPoint(i, size)));
        run = [pLines, pTarget] {
            for (const SdlLine &line : *pLines)
                for (const SdlLine::Text &text : line.texts) {
                    SDL_Rect place = text.place;
                    if (SDL_BlitSurface(text.pSurface, nullptr, pTarget, &place) != 0)
                        fail("SDL cannot blit a line");
                }
        };
#endif
    } else if (contender == "memcpy") {
        auto *pSource = new Buffer(makeBuffer(kSurfaceWidth, kSurfaceHeight, pFormat->bytesPerPixel, 0x3C));
        const uint32_t bytesPerPixel = pFormat->bytesPerPixel;
        run = [pSource, &canvas, written, bytesPerPixel] {
            for (const Written &w : written)
                for (uint32_t y = w.top; y < w.bottom; y++) {
                    const size_t offset = size_t(y) * canvas.stride + size_t(w.left) * bytesPerPixel;
                    std::memcpy(canvas.bytes() + offset, pSource->bytes() + offset,
                                size_t(w.right - w.left) * bytesPerPixel);
                }
        };
    } else {
        return usage();
    }

    run();
    beginCountedRegion();
    for (int i = 0; i < repeats; i++)
        run();
    endCountedRegion();
    std::printf("pixels %lu\n", (unsigned long)pixels * (unsigned long)repeats);
    return 0;
}
