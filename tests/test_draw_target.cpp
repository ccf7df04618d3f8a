// SPDX-License-Identifier: MIT
/*
 * Drawing onto draw targets: every pixel format with the blends it takes,
 * checked against references nobody here wrote where there is one (pixman's
 * source-over composite, pass after pass and glyph after glyph) and against
 * the core's draw calls for the formats they share; and the core's drawing
 * of many chains, clipped at every edge, against the three-pass writer the
 * passes define.
 */
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pixman.h>

#include "internal.h"
#include "test_support.h"

using Bytes = std::vector<uint8_t>;
using Messages = std::vector<std::string>;

namespace {

/* The records as the 32-bit target lays them out: fields are only ever
 * appended, so these offsets stay. */
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(KQFontRenderDrawTarget, pBuffer) == 4, "draw target");
static_assert(offsetof(KQFontRenderDrawTarget, width) == 8, "draw target");
static_assert(offsetof(KQFontRenderDrawTarget, height) == 12, "draw target");
static_assert(offsetof(KQFontRenderDrawTarget, strideBytes) == 16, "draw target");
static_assert(offsetof(KQFontRenderDrawTarget, pixelFormat) == 20, "draw target");
static_assert(offsetof(KQFontRenderDrawTarget, blend) == 24, "draw target");
static_assert(sizeof(KQFontRenderDrawTarget) == 28, "draw target");
static_assert(offsetof(KQFontRenderDrawColors, fillColor) == 4, "draw colors");
static_assert(offsetof(KQFontRenderDrawColors, outlineColor) == 8, "draw colors");
static_assert(offsetof(KQFontRenderDrawColors, shadowColor) == 12, "draw colors");
static_assert(sizeof(KQFontRenderDrawColors) == 16, "draw colors");
#endif

constexpr uint32_t kStore = KQFontRenderBlendStore;
constexpr uint32_t kOver = KQFontRenderBlendOver;

struct Format {
    uint32_t format;
    const char *name;
    uint32_t bytesPerPixel;
    pixman_format_code_t pixman; /* for Over */
    bool store;                  /* Store allowed */
    bool over;                   /* Over allowed */
};

const Format kFormats[] = {
    {KQFontRenderPixelArgb8888, "argb8888", 4, PIXMAN_a8r8g8b8, true, false},
    {KQFontRenderPixelArgb2222, "argb2222", 1, PIXMAN_a8, true, false},
    {KQFontRenderPixelRgb565, "rgb565", 2, PIXMAN_r5g6b5, false, true},
    {KQFontRenderPixelXrgb8888, "xrgb8888", 4, PIXMAN_x8r8g8b8, false, true},
    {KQFontRenderPixelArgb8888Premultiplied, "argb8888-premultiplied", 4, PIXMAN_a8r8g8b8, false, true},
    {KQFontRenderPixelA8, "a8", 1, PIXMAN_a8, true, true},
};

/* Every allowed pair of a format and a blend. */
struct Combination {
    const Format *pFormat;
    uint32_t blend;
};

std::vector<Combination> allowedCombinations()
{
    std::vector<Combination> combinations;
    for (const Format &f : kFormats) {
        if (f.store)
            combinations.push_back({&f, kStore});
        if (f.over)
            combinations.push_back({&f, kOver});
    }
    return combinations;
}

std::string nameOf(const Combination &c)
{
    return std::string(c.pFormat->name) + (c.blend == kStore ? " store" : " over");
}

/* What a target is: its size, stride, format and blend. */
struct Geometry {
    uint32_t width;
    uint32_t height;
    uint32_t stride;
    uint32_t bytesPerPixel;
};

/* A target's pixels inside guard bytes, before, after and in the padding of
 * every row, that no call may touch.  The buffer starts misalignment bytes
 * past a 16-byte boundary. */
class TargetBuffer {
public:
    static constexpr uint8_t kGuard = 0x5A;
    static constexpr size_t kGuardBytes = 32;

    TargetBuffer(const Combination &c, uint32_t width, uint32_t height, uint32_t padding, size_t misalignment)
        : geometry_{width, height, width * c.pFormat->bytesPerPixel + padding, c.pFormat->bytesPerPixel},
          start_(kGuardBytes + misalignment), size_(size_t(geometry_.stride) * height),
          storage_(start_ + size_ + kGuardBytes + 16, kGuard)
    {
        target = {sizeof(KQFontRenderDrawTarget), data(), width, height, geometry_.stride, c.pFormat->format, c.blend};
        fillWithPattern(1);
    }

    /* Different bytes in every pixel; the padding keeps its guards. */
    void fillWithPattern(uint32_t seed)
    {
        for (uint32_t y = 0; y < geometry_.height; y++)
            for (uint32_t i = 0; i < geometry_.width * geometry_.bytesPerPixel; i++)
                data()[size_t(y) * geometry_.stride + i] = uint8_t((y * 131 + i) * 37 + 11 + seed * 71);
    }

    Bytes bytes() const { return Bytes(data(), data() + size_); }
    void setBytes(const Bytes &value) { std::copy(value.begin(), value.end(), data()); }
    const Geometry &geometry() const { return geometry_; }

    /* Whether every guard byte, the rows' padding included, is as it was. */
    bool guardsIntact() const
    {
        auto isGuard = [](uint8_t b) { return b == kGuard; };
        if (!std::all_of(storage_.begin(), storage_.begin() + start_, isGuard) ||
            !std::all_of(storage_.begin() + start_ + size_, storage_.end(), isGuard))
            return false;
        for (uint32_t y = 0; y < geometry_.height; y++) {
            const uint8_t *pRow = data() + size_t(y) * geometry_.stride;
            if (!std::all_of(pRow + geometry_.width * geometry_.bytesPerPixel, pRow + geometry_.stride, isGuard))
                return false;
        }
        return true;
    }

    KQFontRenderDrawTarget target{};

private:
    uint8_t *data() { return storage_.data() + start_; }
    const uint8_t *data() const { return storage_.data() + start_; }

    Geometry geometry_;
    size_t start_;
    size_t size_;
    Bytes storage_;
};

/* Where two images of a target first differ, for a readable failure. */
std::string firstDifference(const Bytes &actual, const Bytes &expected, const Geometry &g)
{
    for (size_t i = 0; i < actual.size() && i < expected.size(); i++) {
        if (actual[i] == expected[i])
            continue;
        return kqtest::format("pixel (%zu, %zu) byte %zu: 0x%02x, expected 0x%02x", (i % g.stride) / g.bytesPerPixel,
                              i / g.stride, (i % g.stride) % g.bytesPerPixel, actual[i], expected[i]);
    }
    return actual.size() == expected.size() ? "none" : "sizes differ";
}

/* The colours a chain is drawn in, in pass order. */
struct Colors {
    uint32_t shadow;
    uint32_t outline;
    uint32_t fill;
};

/* The passes a chain draws, as the core's conditions decide them. */
struct PassPlan {
    bool shadow;
    uint32_t shift;
    bool outline;
};

PassPlan passPlan(const KQFontRenderGlyphChain &c, const Colors &colors)
{
    const KQFontRenderStyle &s = c.style;
    PassPlan plan = {};
    plan.shadow = s.shadowEnable && s.shadowOffset != 0 && (colors.shadow >> 24) != 0 && c.strokeEnabled;
    plan.shift = std::min<uint32_t>(s.shadowOffset, 10);
    plan.outline = s.outlineEnable && s.outlineWidth != 0 && c.strokeEnabled;
    return plan;
}

/* Calls visit(image, x, y, color, pass) for every image the chain draws, in
 * drawing order: shadow, outline, fill, each over all glyphs; pass 0, 1, 2. */
template <class Visit>
void forEachImage(const KQFontRenderGlyphChain &c, KQFontRenderPoint start, const Colors &colors, Visit visit)
{
    const PassPlan plan = passPlan(c, colors);
    struct Pass {
        bool drawn;
        FT_Glyph const *images;
        uint32_t shift;
        uint32_t color;
    };
    const Pass passes[] = {{plan.shadow, c.strokeGlyphs, plan.shift, colors.shadow},
                           {plan.outline, c.strokeGlyphs, 0, colors.outline},
                           {true, c.fillGlyphs, 0, colors.fill}};
    for (int pass = 0; pass < 3; pass++) {
        if (!passes[pass].drawn)
            continue;
        for (uint32_t i = 0; i < c.glyphCount; i++) {
            if (passes[pass].images[i] == nullptr)
                continue;
            const auto *image = reinterpret_cast<const FT_BitmapGlyphRec *>(passes[pass].images[i]);
            const uint32_t x =
                uint32_t(start.x) + uint32_t(c.positions[i].x) + uint32_t(image->left) + passes[pass].shift;
            const uint32_t y =
                uint32_t(start.y) + uint32_t(c.positions[i].y) - uint32_t(image->top) + passes[pass].shift;
            visit(image->bitmap, x, y, passes[pass].color, pass);
        }
    }
}

/* The messages of the chain's null images, in drawing order. */
Messages nullImageMessages(const KQFontRenderGlyphChain &c, const Colors &colors)
{
    const PassPlan plan = passPlan(c, colors);
    Messages messages;
    const char *names[] = {"Shadow", "Outline", "Fill"};
    const bool drawn[] = {plan.shadow, plan.outline, true};
    FT_Glyph const *images[] = {c.strokeGlyphs, c.strokeGlyphs, c.fillGlyphs};
    for (int pass = 0; pass < 3; pass++)
        for (uint32_t i = 0; drawn[pass] && i < c.glyphCount; i++)
            if (images[pass][i] == nullptr)
                messages.push_back(kqtest::format("%sBitmap [%lu/%lu] is NULL!\n", names[pass], (unsigned long)i,
                                                  (unsigned long)c.glyphCount));
    return messages;
}

/* The straightforward writer the Store passes define: every covered pixel
 * of every image, pass after pass, glyph after glyph, row after row, tested
 * against the width and height as unsigned numbers, and written with the
 * pass colour's red, green and blue and an alpha that is the colour's
 * (shadow, outline) or the coverage (fill), combined with the stored alpha
 * (shadow, fill: OR in the 32-bit format and the mask, the larger two-bit
 * field in the one-byte format) or replacing it (outline). */
void drawThreePassStore(Bytes &bytes, const Geometry &g, uint32_t format, const KQFontRenderGlyphChain &c,
                        KQFontRenderPoint start, const Colors &colors)
{
    forEachImage(c, start, colors, [&](const FT_Bitmap &bitmap, uint32_t x0, uint32_t y0, uint32_t color, int pass) {
        for (uint32_t r = 0; r < bitmap.rows; r++) {
            for (uint32_t k = 0; k < bitmap.width; k++) {
                const uint32_t x = x0 + k;
                const uint32_t y = y0 + r;
                const uint8_t coverage = bitmap.buffer[size_t(r) * bitmap.width + k];
                if (x >= g.width || y >= g.height || coverage == 0)
                    continue;
                uint8_t *p = &bytes[size_t(y) * g.stride + size_t(x) * g.bytesPerPixel];
                const uint8_t alpha = pass == 2 ? coverage : uint8_t(color >> 24);
                const bool combine = pass != 1;
                if (format == KQFontRenderPixelArgb8888) {
                    p[0] = uint8_t(color);
                    p[1] = uint8_t(color >> 8);
                    p[2] = uint8_t(color >> 16);
                    p[3] = combine ? uint8_t(p[3] | alpha) : alpha;
                } else if (format == KQFontRenderPixelA8) {
                    p[0] = combine ? uint8_t(p[0] | alpha) : alpha;
                } else {
                    uint8_t field = alpha & 0xC0;
                    if (combine)
                        field = std::max<uint8_t>(field, p[0] & 0xC0);
                    p[0] = uint8_t(field | ((color >> 18) & 0x30) | ((color >> 12) & 0x0C) | ((color >> 6) & 0x03));
                }
            }
        }
    });
}

/* pixman's solid colour for 0xAARRGGBB: premultiplied, each channel
 * c * a / 255 rounded to the nearest. */
pixman_color_t pixmanColor(uint32_t color)
{
    const uint32_t a = color >> 24;
    auto channel = [a](uint32_t c) { return uint16_t(((c * a + 127) / 255) * 257); };
    return {channel((color >> 16) & 0xFF), channel((color >> 8) & 0xFF), channel(color & 0xFF), uint16_t(a * 257)};
}

/* A copy of a target's pixels that pixman composites onto: its rows are
 * padded to whole words, as pixman needs them. */
class PixmanCanvas {
public:
    PixmanCanvas(const Bytes &bytes, const Geometry &g, pixman_format_code_t format)
        : g_(g), rowBytes_((g.width * g.bytesPerPixel + 3) / 4 * 4),
          pixels_(std::max<size_t>(size_t(rowBytes_) * g.height / 4, 1))
    {
        for (uint32_t y = 0; y < g.height; y++)
            std::memcpy(row(y), &bytes[size_t(y) * g.stride], size_t(g.width) * g.bytesPerPixel);
        pImage_ = pixman_image_create_bits(format, int(g.width), int(g.height), pixels_.data(), int(rowBytes_));
    }
    ~PixmanCanvas() { pixman_image_unref(pImage_); }
    PixmanCanvas(const PixmanCanvas &) = delete;
    PixmanCanvas &operator=(const PixmanCanvas &) = delete;

    /* color OVER the canvas through the coverage of bitmap at (x, y); a null
     * bitmap for a mask that covers the whole rectangle (a box). */
    void composite(uint32_t color, const FT_Bitmap *pBitmap, int32_t x, int32_t y, uint32_t width, uint32_t rows)
    {
        const pixman_color_t solid = pixmanColor(color);
        pixman_image_t *pSource = pixman_image_create_solid_fill(&solid);
        pixman_image_t *pMask = nullptr;
        std::vector<uint32_t> mask;
        if (pBitmap != nullptr && width != 0 && rows != 0) {
            const uint32_t maskRow = (width + 3) / 4 * 4;
            mask.assign(size_t(maskRow) * rows / 4, 0);
            for (uint32_t r = 0; r < rows; r++)
                std::memcpy(reinterpret_cast<uint8_t *>(mask.data()) + size_t(r) * maskRow,
                            pBitmap->buffer + size_t(r) * width, width);
            pMask = pixman_image_create_bits(PIXMAN_a8, int(width), int(rows), mask.data(), int(maskRow));
        }
        if (pBitmap == nullptr || pMask != nullptr)
            pixman_image_composite32(PIXMAN_OP_OVER, pSource, pMask, pImage_, 0, 0, 0, 0, x, y, int32_t(width),
                                     int32_t(rows));
        if (pMask != nullptr)
            pixman_image_unref(pMask);
        pixman_image_unref(pSource);
    }

    /* The canvas's pixels back in a target's rows (the padding as it was). */
    void copyInto(Bytes &bytes) const
    {
        for (uint32_t y = 0; y < g_.height; y++)
            std::memcpy(&bytes[size_t(y) * g_.stride], row(y), size_t(g_.width) * g_.bytesPerPixel);
    }

private:
    uint8_t *row(uint32_t y) { return reinterpret_cast<uint8_t *>(pixels_.data()) + size_t(y) * rowBytes_; }
    const uint8_t *row(uint32_t y) const
    {
        return reinterpret_cast<const uint8_t *>(pixels_.data()) + size_t(y) * rowBytes_;
    }

    Geometry g_;
    uint32_t rowBytes_;
    std::vector<uint32_t> pixels_;
    pixman_image_t *pImage_ = nullptr;
};

/* pixman drawing the chain: a solid colour composited with PIXMAN_OP_OVER
 * through each image's coverage, in drawing order.  Images are placed at
 * their signed positions, which the chains here keep far from wrapping. */
void drawWithPixman(Bytes &bytes, const Geometry &g, pixman_format_code_t format, const KQFontRenderGlyphChain &c,
                    KQFontRenderPoint start, const Colors &colors)
{
    PixmanCanvas canvas(bytes, g, format);
    forEachImage(c, start, colors, [&](const FT_Bitmap &bitmap, uint32_t x, uint32_t y, uint32_t color, int) {
        canvas.composite(color, &bitmap, int32_t(x), int32_t(y), bitmap.width, bitmap.rows);
    });
    canvas.copyInto(bytes);
}

/* What drawing the chain onto a target holding `before` must give, by the
 * reference of its blend. */
Bytes expectedDrawing(const Combination &k, const Bytes &before, const Geometry &g, const KQFontRenderGlyphChain &c,
                      KQFontRenderPoint start, const Colors &colors)
{
    Bytes expected = before;
    if (k.blend == kStore)
        drawThreePassStore(expected, g, k.pFormat->format, c, start, colors);
    else
        drawWithPixman(expected, g, k.pFormat->pixman, c, start, colors);
    /* x8r8g8b8's byte 3 is no colour: pixman writes something there, the
     * library leaves it. */
    if (k.pFormat->format == KQFontRenderPixelXrgb8888)
        for (uint32_t y = 0; y < g.height; y++)
            for (uint32_t x = 0; x < g.width; x++)
                expected[size_t(y) * g.stride + size_t(x) * 4 + 3] = before[size_t(y) * g.stride + size_t(x) * 4 + 3];
    return expected;
}

/* What the core's KQFontRenderDrawGlyphChain writes for a target of a core
 * format or A8 (the alpha bytes of the 32-bit format), drawn with colors in
 * place of the style's: a surface over the same bytes (pitch the stride in
 * pixels, which must be whole), or for A8 a 32-bit surface whose alpha bytes
 * are the mask's. */
Bytes coreDrawing(KQFontRenderHandle *pHandle, const Combination &k, const Bytes &before, const Geometry &g,
                  const KQFontRenderGlyphChain &c, KQFontRenderPoint start, const Colors &colors)
{
    std::unique_ptr<KQFontRenderGlyphChain> restyled(new KQFontRenderGlyphChain(c));
    restyled->style.shadowColor = colors.shadow;
    restyled->style.outlineColor = colors.outline;
    restyled->style.fillColor = colors.fill;
    Bytes result = before;
    if (k.pFormat->format != KQFontRenderPixelA8) {
        const KQFontRenderSurface surface = {
            g.width, g.height, g.stride / g.bytesPerPixel, result.data(), g.bytesPerPixel * 8, k.pFormat->format};
        EXPECT_EQ(KQFontRenderDrawGlyphChain(pHandle, &surface, &start, restyled.get(), nullptr), KQStatusOk);
        return result;
    }
    Bytes wide(size_t(g.width) * g.height * 4, 0x33);
    for (uint32_t y = 0; y < g.height; y++)
        for (uint32_t x = 0; x < g.width; x++)
            wide[(size_t(y) * g.width + x) * 4 + 3] = before[size_t(y) * g.stride + x];
    const KQFontRenderSurface surface = {g.width, g.height, g.width, wide.data(), 32, KQFontRenderPixelArgb8888};
    EXPECT_EQ(KQFontRenderDrawGlyphChain(pHandle, &surface, &start, restyled.get(), nullptr), KQStatusOk);
    for (uint32_t y = 0; y < g.height; y++)
        for (uint32_t x = 0; x < g.width; x++)
            result[size_t(y) * g.stride + x] = wide[(size_t(y) * g.width + x) * 4 + 3];
    return result;
}

/* A bitmap glyph owned by the test, rows of coverage width bytes apart. */
struct HandGlyph {
    FT_BitmapGlyphRec image{};
    Bytes coverage;
};

class DrawTargetTest : public kqtest::HandleTest {
protected:
    FT_Glyph handGlyph(int left, int top, unsigned width, unsigned rows, Bytes coverage)
    {
        handGlyphs_.emplace_back(new HandGlyph);
        HandGlyph &g = *handGlyphs_.back();
        g.coverage = std::move(coverage);
        g.image.root.format = FT_GLYPH_FORMAT_BITMAP;
        g.image.left = left;
        g.image.top = top;
        g.image.bitmap.rows = rows;
        g.image.bitmap.width = width;
        g.image.bitmap.pitch = int(width);
        g.image.bitmap.buffer = g.coverage.empty() ? nullptr : g.coverage.data();
        g.image.bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
        g.image.bitmap.num_grays = 256;
        return &g.image.root;
    }

    /* A chain laid out by the library from the bundled DejaVu Sans, with
     * stroke images of radius 2; owned by the fixture. */
    KQFontRenderGlyphChain *layOut(const char *pText, uint32_t size)
    {
        if (fontSlot_ < 0) {
            font_ = kqtest::loadFont("DejaVuSans.ttf");
            fontSlot_ = kqtest::openSlot(pHandle_, font_);
        }
        KQFontRenderStyle style;
        std::memset(&style, 0, sizeof style);
        style.encoding = KQFontRenderEncodingUtf8;
        style.fontName = "DejaVu Sans";
        style.size = size;
        style.outlineEnable = 1;
        style.outlineWidth = 2;
        int32_t width = 0;
        int32_t height = 0;
        KQFontRenderGlyphChain *pChain = nullptr;
        EXPECT_EQ(KQFontRenderCreateGlyphChain(pHandle_, pText, uint32_t(std::strlen(pText)), &style, &width, &height,
                                               &pChain, nullptr),
                  KQStatusOk);
        chains_.push_back(pChain);
        return pChain;
    }

    void TearDown() override
    {
        for (KQFontRenderGlyphChain *pChain : chains_)
            EXPECT_EQ(KQFontRenderDestroyGlyphChain(pHandle_, pChain), KQStatusOk);
        kqtest::HandleTest::TearDown();
    }

    /* Draws c at start onto a target of combination k and compares every
     * byte with the reference, the core's drawing where it applies, the guards
     * and the messages; false after the first failure. */
    bool drawAndCompare(const Combination &k, TargetBuffer &t, const KQFontRenderGlyphChain &c, KQFontRenderPoint start,
                        const Colors &colors, bool givenAtDrawTime, const std::string &where)
    {
        const Bytes before = t.bytes();
        const Geometry &g = t.geometry();
        const Bytes expected = expectedDrawing(k, before, g, c, start, colors);
        const KQFontRenderDrawColors drawColors = {sizeof drawColors, colors.fill, colors.outline, colors.shadow};
        std::unique_ptr<KQFontRenderGlyphChain> drawn(new KQFontRenderGlyphChain(c));
        if (!givenAtDrawTime) {
            drawn->style.shadowColor = colors.shadow;
            drawn->style.outlineColor = colors.outline;
            drawn->style.fillColor = colors.fill;
        }
        log_.clear();

        const KQStatus status = KQFontRenderDrawGlyphChainTo(pHandle_, &t.target, drawn.get(), &start,
                                                             givenAtDrawTime ? &drawColors : nullptr);

        const Messages messages = log_.messages();
        bool same = status == KQStatusOk && t.bytes() == expected && t.guardsIntact() &&
                    messages == nullImageMessages(c, colors);
        const bool coreShares = k.blend == kStore && g.stride % g.bytesPerPixel == 0;
        const Bytes core = coreShares ? coreDrawing(pHandle_, k, before, g, c, start, colors) : expected;
        same = same && core == expected;
        if (!same)
            ADD_FAILURE() << nameOf(k) << ", " << where << ": status " << status << ", first difference "
                          << firstDifference(t.bytes(), expected, g) << ", from the core's "
                          << firstDifference(core, expected, g) << ", guards "
                          << (t.guardsIntact() ? "intact" : "written") << ", " << messages.size() << " messages";
        t.setBytes(before);
        return same;
    }

    std::vector<std::unique_ptr<HandGlyph>> handGlyphs_;

private:
    Bytes font_;
    int32_t fontSlot_ = -1;
    std::vector<KQFontRenderGlyphChain *> chains_;
};

/* Every format with every blend it takes, for each combination of passes
 * and colours whose alphas are 0, 0x80 and 0xFF, given with the chain or at
 * draw time, on targets with tight and odd strides, clipped at each edge:
 * Store byte for byte as the three-pass writer and the core's draw call,
 * Over byte for byte as pixman's composites. */
TEST_F(DrawTargetTest, FormatsBlendsAndPassesMatchTheirReferences)
{
    KQFontRenderGlyphChain *pLine = layOut("Ag yÉ", 18);
    ASSERT_NE(pLine, nullptr);
    ASSERT_TRUE(pLine->strokeEnabled);

    struct Passes {
        const char *name;
        uint8_t outline;
        uint8_t shadow;
    };
    const Passes passes[] = {{"fill", 0, 0}, {"outline", 1, 0}, {"shadow", 0, 1}, {"all three", 1, 1}};
    const Colors colorSets[] = {
        {0xFF000000, 0xFF2060C0, 0xFFF0D040},
        {0x80102030, 0x80E0C0A0, 0x80FF8000},
        {0xFF400000, 0x0080FF80, 0x00FFFFFF},
    };
    struct Start {
        const char *name;
        KQFontRenderPoint point;
    };
    const Start starts[] = {
        {"inside", {4, 3}},         {"off the left", {-9, 3}},   {"off the top", {4, -8}},
        {"off the right", {38, 3}}, {"off the bottom", {4, 14}},
    };
    struct Layout {
        uint32_t padding;
        size_t misalignment;
    };
    const Layout layouts[] = {{0, 0}, {3, 1}};

    for (const Combination &k : allowedCombinations()) {
        for (const Layout &layout : layouts) {
            TargetBuffer t(k, 61, 27, layout.padding, layout.misalignment);
            for (const Passes &p : passes) {
                std::unique_ptr<KQFontRenderGlyphChain> c(new KQFontRenderGlyphChain(*pLine));
                c->style.outlineEnable = p.outline;
                c->style.shadowEnable = p.shadow;
                c->style.shadowOffset = 3;
                for (const Colors &colors : colorSets) {
                    for (bool given : {false, true}) {
                        for (const Start &start : starts) {
                            const std::string where =
                                kqtest::format("stride %u +%zu, %s, colours 0x%08x 0x%08x 0x%08x%s, %s",
                                               t.geometry().stride, layout.misalignment, p.name, colors.shadow,
                                               colors.outline, colors.fill, given ? " at draw time" : "", start.name);
                            if (!drawAndCompare(k, t, *c, start.point, colors, given, where))
                                return;
                        }
                    }
                }
            }
        }
    }
}

/* A shadow pixel that the glyph's own outline writes over is not drawn:
 * Store outlines replace whatever they cover, Over outlines only what they
 * cover fully in an opaque colour.  Strokes whose coverage is 0, 1, 0xFE and
 * 0xFF in runs that end on and off every multiple of four, under shadows of
 * every shift from 1 to 5 (hidden rows and columns of any width), with the
 * outline drawn or not and in colours of alpha 0xFF, 0xFE and 0, next to a
 * glyph whose outline covers the first one's shadow, placed inside and across
 * every edge: every format and blend byte for byte as its reference. */
TEST_F(DrawTargetTest, ShadowsUnderTheirOutlineMatchTheirReferences)
{
    const uint8_t levels[] = {0, 1, 0xFE, 0xFF};
    auto stroke = [&](uint32_t width, uint32_t rows, uint32_t seed) {
        Bytes coverage(size_t(width) * rows);
        for (size_t i = 0; i < coverage.size(); i++)
            coverage[i] = levels[((i / (1 + (i + seed) % 6)) + seed) % 4];
        return coverage;
    };
    struct Shape {
        uint32_t width;
        uint32_t rows;
    };
    const Shape shapes[] = {{13, 9}, {8, 6}, {3, 4}, {17, 2}};
    const uint32_t outlineAlphas[] = {0xFF, 0xFE, 0x00};
    const KQFontRenderPoint starts[] = {{5, 4}, {-6, 3}, {4, -5}, {30, 4}, {5, 16}};
    const std::vector<Combination> combinations = allowedCombinations();

    uint32_t seed = 0;
    for (const Shape &shape : shapes) {
        std::unique_ptr<KQFontRenderGlyphChain> c(new KQFontRenderGlyphChain);
        std::memset(c.get(), 0, sizeof *c);
        c->glyphCount = 2;
        c->strokeEnabled = 1;
        for (uint32_t i = 0; i < c->glyphCount; i++) {
            c->strokeGlyphs[i] = handGlyph(0, 0, shape.width, shape.rows, stroke(shape.width, shape.rows, seed++));
            c->fillGlyphs[i] = handGlyph(2, -2, shape.width / 2, shape.rows / 2,
                                         Bytes(size_t(shape.width / 2) * (shape.rows / 2), 0xFF));
        }
        /* The second glyph's outline lies over the first one's shadow. */
        c->positions[0] = {0, 0};
        c->positions[1] = {int32_t(shape.width / 2) + 1, 2};
        c->style.outlineWidth = 1;
        c->style.shadowEnable = 1;
        for (uint32_t shift = 1; shift <= 5; shift++) {
            c->style.shadowOffset = shift;
            for (uint8_t outline : {1, 0}) {
                c->style.outlineEnable = outline;
                for (uint32_t outlineAlpha : outlineAlphas) {
                    const Colors colors = {0x80102030, outlineAlpha << 24 | 0x2060C0, 0xFFF0D040};
                    for (const Combination &k : combinations) {
                        TargetBuffer t(k, 37, 19, 3, 1);
                        for (const KQFontRenderPoint &start : starts) {
                            const std::string where = kqtest::format(
                                "stroke %ux%u, shift %u, outline %s in alpha 0x%02x, at (%d, %d)", shape.width,
                                shape.rows, shift, outline ? "drawn" : "off", outlineAlpha, start.x, start.y);
                            if (!drawAndCompare(k, t, *c, start, colors, false, where))
                                return;
                        }
                    }
                }
            }
        }
    }
}

/* Chains made at random: glyphs that overlap each other in every pass, out
 * of order, reaching past every edge, some images missing, coverage with
 * holes and full runs, in every look; on targets of random size, stride and
 * alignment, against the references of every format and blend.  The core's
 * draw call is compared with the three-pass writer on surfaces of the core
 * formats, whose pitch may exceed the width. */
TEST_F(DrawTargetTest, RandomChainsMatchTheirReferences)
{
    std::mt19937 random(24);
    auto randomColor = [&random](uint32_t alpha) { return alpha << 24 | (uint32_t(random()) & 0xFFFFFF); };
    auto below = [&random](uint32_t bound) { return uint32_t(random() % bound); };
    const std::vector<Combination> combinations = allowedCombinations();
    const uint32_t alphas[] = {0x00, 0x01, 0x80, 0xC0, 0xFF};

    for (int round = 0; round < 160; round++) {
        std::unique_ptr<KQFontRenderGlyphChain> c(new KQFontRenderGlyphChain);
        std::memset(c.get(), 0, sizeof *c);
        c->glyphCount = 1 + below(round % 8 == 0 ? 40 : 9);
        c->strokeEnabled = below(5) != 0;
        int32_t penX = 0;
        for (uint32_t i = 0; i < c->glyphCount; i++) {
            auto randomImage = [&](uint32_t grow) -> FT_Glyph {
                if (below(12) == 0)
                    return nullptr;
                const uint32_t width = below(10) + grow;
                const uint32_t rows = below(9) + grow;
                Bytes coverage(size_t(width) * rows);
                const uint32_t style = below(3);
                for (uint8_t &v : coverage)
                    v = style == 0   ? uint8_t(below(4) == 0 ? 0 : random())
                        : style == 1 ? 0xFF
                                     : uint8_t(below(2) * 0xFF);
                return handGlyph(int(below(5)) - 2, int(below(12)), width, rows, coverage);
            };
            c->fillGlyphs[i] = randomImage(0);
            c->strokeGlyphs[i] = randomImage(2);
            /* Mostly left to right with overlaps, sometimes back. */
            penX += int32_t(below(8)) - (below(6) == 0 ? 9 : 1);
            c->positions[i] = {penX, int32_t(below(6)) + 8};
        }
        c->style.outlineEnable = below(3) != 0;
        c->style.outlineWidth = below(4);
        c->style.shadowEnable = below(3) != 0;
        c->style.shadowOffset = below(5) == 0 ? 0xFFFFFFF0u : below(13);
        const Colors colors = {randomColor(alphas[below(5)]), randomColor(alphas[below(5)]),
                               randomColor(alphas[below(5)])};
        c->style.shadowColor = colors.shadow;
        c->style.outlineColor = colors.outline;
        c->style.fillColor = colors.fill;
        const uint32_t width = 1 + below(40);
        const uint32_t height = 1 + below(26);
        const KQFontRenderPoint start = {int32_t(below(width + 20)) - 14, int32_t(below(height + 16)) - 14};
        const uint32_t padding = below(6);
        const size_t misalignment = below(4);

        for (const Combination &k : combinations) {
            TargetBuffer t(k, width, height, padding, misalignment);
            t.fillWithPattern(uint32_t(round));
            const std::string where =
                kqtest::format("round %d: %u glyphs on %ux%u, stride %u +%zu at (%d, %d)", round, c->glyphCount, width,
                               height, t.geometry().stride, misalignment, start.x, start.y);
            if (!drawAndCompare(k, t, *c, start, colors, round % 2 == 1, where))
                return;
        }

        for (uint32_t format : {KQFontRenderFormatArgb8888, KQFontRenderFormatArgb2222}) {
            const uint32_t bytesPerPixel = format == KQFontRenderFormatArgb8888 ? 4 : 1;
            const uint32_t pitch = width + padding;
            Bytes storage(size_t(pitch) * height * bytesPerPixel + 8);
            for (size_t i = 0; i < storage.size(); i++)
                storage[i] = uint8_t(i * 53 + round);
            uint8_t *pBuffer = storage.data() + misalignment;
            const Geometry g = {width, height, pitch * bytesPerPixel, bytesPerPixel};
            const Bytes before(pBuffer, pBuffer + size_t(g.stride) * height);
            Bytes expected = before;
            drawThreePassStore(expected, g, format, *c, start, colors);
            const KQFontRenderSurface surface = {width, height, pitch, pBuffer, bytesPerPixel * 8, format};
            log_.clear();

            EXPECT_EQ(KQFontRenderDrawGlyphChain(pHandle_, &surface, &start, c.get(), nullptr), KQStatusOk);

            const Bytes drawn(pBuffer, pBuffer + size_t(g.stride) * height);
            if (drawn != expected || log_.messages() != nullImageMessages(*c, colors)) {
                ADD_FAILURE() << "round " << round << ", core draw in format " << format << ": first difference "
                              << firstDifference(drawn, expected, g);
                return;
            }
        }
    }
}

/* The combinations that no format takes, unknown values, short records and
 * strides, and null pointers: refused with their messages, nothing written. */
TEST_F(DrawTargetTest, RefusedTargetsWriteNothing)
{
    struct Case {
        const char *name;
        uint32_t structSize;
        uint32_t format;
        uint32_t blend;
        uint32_t strideLess; /* bytes below width x bytes per pixel */
        std::string message;
    };
    const uint32_t firstSize = uint32_t(offsetof(KQFontRenderDrawTarget, blend) + sizeof(uint32_t));
    const Case cases[] = {
        {"argb8888 over", sizeof(KQFontRenderDrawTarget), KQFontRenderPixelArgb8888, kOver, 0,
         "Pixel format argb8888 cannot be drawn with blend over\n"},
        {"argb2222 over", sizeof(KQFontRenderDrawTarget), KQFontRenderPixelArgb2222, kOver, 0,
         "Pixel format argb2222 cannot be drawn with blend over\n"},
        {"rgb565 store", sizeof(KQFontRenderDrawTarget), KQFontRenderPixelRgb565, kStore, 0,
         "Pixel format rgb565 cannot be drawn with blend store\n"},
        {"xrgb8888 store", sizeof(KQFontRenderDrawTarget), KQFontRenderPixelXrgb8888, kStore, 0,
         "Pixel format xrgb8888 cannot be drawn with blend store\n"},
        {"premultiplied store", sizeof(KQFontRenderDrawTarget), KQFontRenderPixelArgb8888Premultiplied, kStore, 0,
         "Pixel format argb8888-premultiplied cannot be drawn with blend store\n"},
        {"format 6", sizeof(KQFontRenderDrawTarget), 6, kOver, 0, "Unknown pixel format 6\n"},
        {"format 2^32 - 1", sizeof(KQFontRenderDrawTarget), 0xFFFFFFFF, kStore, 0, "Unknown pixel format 4294967295\n"},
        {"blend 2", sizeof(KQFontRenderDrawTarget), KQFontRenderPixelA8, 2, 0, "Unknown blend 2\n"},
        {"stride one byte short", sizeof(KQFontRenderDrawTarget), KQFontRenderPixelRgb565, kOver, 1,
         "strideBytes 19 too small for width 10 of pixel format rgb565\n"},
        {"stride 0", sizeof(KQFontRenderDrawTarget), KQFontRenderPixelArgb8888, kStore, 40,
         "strideBytes 0 too small for width 10 of pixel format argb8888\n"},
        {"structSize 0", 0, KQFontRenderPixelA8, kOver, 0,
         "structSize 0 of pTarget below " + std::to_string(firstSize) + "\n"},
        {"structSize one byte short", firstSize - 1, KQFontRenderPixelA8, kOver, 0,
         "structSize " + std::to_string(firstSize - 1) + " of pTarget below " + std::to_string(firstSize) + "\n"},
    };
    KQFontRenderGlyphChain *pLine = layOut("Ag", 12);
    ASSERT_NE(pLine, nullptr);
    Bytes pixels(10 * 4 * 6, 0xEE);
    const KQFontRenderPoint start = {1, 1};
    const KQFontRenderBox box = {0, 0, 3, 3};

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t bytesPerPixel = c.format < 6 ? kFormats[c.format].bytesPerPixel : 4;
        const KQFontRenderDrawTarget target = {c.structSize, pixels.data(), 10, 6, 10 * bytesPerPixel - c.strideLess,
                                               c.format,     c.blend};
        log_.clear();

        EXPECT_EQ(KQFontRenderDrawGlyphChainTo(pHandle_, &target, pLine, &start, nullptr), KQStatusInvalidParameter);
        EXPECT_EQ(KQFontRenderDrawBoxTo(pHandle_, &target, &box, 0xFFFFFFFF), KQStatusInvalidParameter);

        EXPECT_EQ(log_.messages(), (Messages{c.message, c.message}));
        EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](uint8_t b) { return b == 0xEE; }));
    }

    /* Null pointers in argument order, then a short colour record. */
    KQFontRenderDrawTarget target = {sizeof target, pixels.data(), 10, 6, 40, KQFontRenderPixelXrgb8888, kOver};
    KQFontRenderDrawTarget noBuffer = target;
    noBuffer.pBuffer = nullptr;
    const KQFontRenderDrawColors shortColors = {12, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    log_.clear();
    EXPECT_EQ(KQFontRenderDrawGlyphChainTo(nullptr, nullptr, nullptr, nullptr, nullptr), KQStatusInvalidParameter);
    EXPECT_EQ(KQFontRenderDrawGlyphChainTo(pHandle_, nullptr, pLine, &start, nullptr), KQStatusInvalidParameter);
    EXPECT_EQ(KQFontRenderDrawGlyphChainTo(pHandle_, &noBuffer, pLine, &start, nullptr), KQStatusInvalidParameter);
    EXPECT_EQ(KQFontRenderDrawGlyphChainTo(pHandle_, &target, nullptr, &start, nullptr), KQStatusInvalidParameter);
    EXPECT_EQ(KQFontRenderDrawGlyphChainTo(pHandle_, &target, pLine, nullptr, nullptr), KQStatusInvalidParameter);
    EXPECT_EQ(KQFontRenderDrawGlyphChainTo(pHandle_, &target, pLine, &start, &shortColors), KQStatusInvalidParameter);
    EXPECT_EQ(KQFontRenderDrawBoxTo(nullptr, &target, &box, 0), KQStatusInvalidParameter);
    EXPECT_EQ(KQFontRenderDrawBoxTo(pHandle_, nullptr, &box, 0), KQStatusInvalidParameter);
    EXPECT_EQ(KQFontRenderDrawBoxTo(pHandle_, &noBuffer, &box, 0), KQStatusInvalidParameter);
    EXPECT_EQ(KQFontRenderDrawBoxTo(pHandle_, &target, nullptr, 0), KQStatusInvalidParameter);
    EXPECT_EQ(log_.messages(), (Messages{"got NULL pointer for pHandle\n", "got NULL pointer for pTarget\n",
                                         "got NULL pointer for pTarget->pBuffer\n", "got NULL pointer for pChain\n",
                                         "got NULL pointer for pStart\n", "structSize 12 of pColors below 16\n",
                                         "got NULL pointer for pHandle\n", "got NULL pointer for pTarget\n",
                                         "got NULL pointer for pTarget->pBuffer\n", "got NULL pointer for pBox\n"}));
    EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](uint8_t b) { return b == 0xEE; }));
}

/* The box fill of a target, as KQFontRenderDrawBox visits pixels: column by
 * column up to the first pixel outside the width (not the stride) or height,
 * which is logged; each pixel stored as the core stores a box's, or the
 * colour composited over it as pixman does. */
struct BoxReference {
    Bytes bytes;
    KQStatus status = KQStatusOk;
    Messages messages;
};

BoxReference referenceBox(const Combination &k, const Bytes &before, const Geometry &g, const KQFontRenderBox &box,
                          uint32_t color)
{
    BoxReference r{before, KQStatusOk, {}};
    if (box.width == 0 || box.height == 0)
        return r; /* no pixel to visit */
    std::vector<std::pair<uint32_t, uint32_t>> written;
    for (uint32_t i = 0; i < box.width && r.status == KQStatusOk; i++) {
        for (uint32_t j = 0; j < box.height; j++) {
            const uint32_t x = uint32_t(box.x) + i;
            const uint32_t y = uint32_t(box.y) + j;
            if (x >= g.width || y >= g.height) {
                r.status = KQStatusError;
                r.messages = {"Couldn't find pixel\n",
                              kqtest::format("Wanted: [%ld, %ld], Color 0x%lx, Pixel 0x0, Alpha 0x%lx\n",
                                             (long)int32_t(x), (long)int32_t(y), (unsigned long)color,
                                             (unsigned long)(color >> 24))};
                break;
            }
            written.emplace_back(x, y);
        }
    }
    if (k.blend == kStore) {
        for (const auto &[x, y] : written) {
            uint8_t *p = &r.bytes[size_t(y) * g.stride + size_t(x) * g.bytesPerPixel];
            if (k.pFormat->format == KQFontRenderPixelArgb8888) {
                p[0] = uint8_t(color);
                p[1] = uint8_t(color >> 8);
                p[2] = uint8_t(color >> 16);
                p[3] = uint8_t(color >> 24);
            } else if (k.pFormat->format == KQFontRenderPixelA8) {
                p[0] = uint8_t(color >> 24);
            } else {
                p[0] = uint8_t(((color >> 24) & 0xC0) | ((color >> 18) & 0x30) | ((color >> 12) & 0x0C) |
                               ((color >> 6) & 0x03));
            }
        }
        return r;
    }
    PixmanCanvas canvas(r.bytes, g, k.pFormat->pixman);
    for (const auto &[x, y] : written)
        canvas.composite(color, nullptr, int32_t(x), int32_t(y), 1, 1);
    canvas.copyInto(r.bytes);
    if (k.pFormat->format == KQFontRenderPixelXrgb8888)
        for (const auto &[x, y] : written)
            r.bytes[size_t(y) * g.stride + size_t(x) * 4 + 3] = before[size_t(y) * g.stride + size_t(x) * 4 + 3];
    return r;
}

/* Boxes inside, across and far beyond every edge, of sizes from empty to
 * 2^32 - 1, in colours of alpha 0, 0x80 and 0xFF, on every format and
 * blend: the reference's bytes, status and messages, and for the core
 * formats with Store the bytes KQFontRenderDrawBox writes on a surface whose
 * pitch is the width. */
TEST_F(DrawTargetTest, BoxesMatchTheirReferences)
{
    const int32_t origins[] = {INT32_MIN, -2, 0, 1, 5, 6, 7, INT32_MAX};
    const uint32_t sizes[] = {0, 1, 3, 6, 7, 0xFFFFFFFF};
    const uint32_t colors[] = {0x00C08040, 0x80C08040, 0xFFC08040};

    for (const Combination &k : allowedCombinations()) {
        TargetBuffer t(k, 7, 5, 3, 1);
        const Geometry &g = t.geometry();
        const Bytes before = t.bytes();
        for (uint32_t color : colors) {
            for (int32_t x : origins) {
                for (int32_t y : origins) {
                    for (uint32_t width : sizes) {
                        for (uint32_t height : sizes) {
                            const KQFontRenderBox box = {x, y, width, height};
                            const BoxReference expected = referenceBox(k, before, g, box, color);
                            log_.clear();

                            const KQStatus status = KQFontRenderDrawBoxTo(pHandle_, &t.target, &box, color);

                            bool same = status == expected.status && t.bytes() == expected.bytes &&
                                        log_.messages() == expected.messages && t.guardsIntact();
                            if (same && k.blend == kStore && k.pFormat->format != KQFontRenderPixelA8) {
                                Bytes tight(size_t(g.width) * g.height * g.bytesPerPixel);
                                for (uint32_t row = 0; row < g.height; row++)
                                    std::memcpy(&tight[size_t(row) * g.width * g.bytesPerPixel],
                                                &before[size_t(row) * g.stride], size_t(g.width) * g.bytesPerPixel);
                                const KQFontRenderSurface surface = {
                                    g.width, g.height, g.width, tight.data(), g.bytesPerPixel * 8, k.pFormat->format};
                                (void)KQFontRenderDrawBox(pHandle_, &surface, &box, color);
                                for (uint32_t row = 0; row < g.height; row++)
                                    same = same && std::memcmp(&tight[size_t(row) * g.width * g.bytesPerPixel],
                                                               &expected.bytes[size_t(row) * g.stride],
                                                               size_t(g.width) * g.bytesPerPixel) == 0;
                            }
                            if (!same) {
                                ADD_FAILURE() << nameOf(k) << ", colour 0x" << std::hex << color << std::dec
                                              << ", box (" << x << ", " << y << ", " << width << ", " << height
                                              << "): status " << status << ", expected " << expected.status
                                              << ", first difference " << firstDifference(t.bytes(), expected.bytes, g);
                                return;
                            }
                            t.setBytes(before);
                        }
                    }
                }
            }
        }
    }
}

/* Drawing runs every frame: it takes no memory on any target. */
TEST_F(DrawTargetTest, DrawingAllocatesNothing)
{
    KQFontRenderGlyphChain *pLine = layOut("Ag y", 16);
    ASSERT_NE(pLine, nullptr);
    pLine->style.shadowEnable = 1;
    pLine->style.shadowOffset = 2;
    pLine->style.shadowColor = 0x80000000;
    for (const Combination &k : allowedCombinations()) {
        SCOPED_TRACE(nameOf(k));
        TargetBuffer t(k, 40, 20, 1, 0);
        const Bytes before = t.bytes();
        const KQFontRenderBox box = {30, 2, 20, 3};
        const uint32_t callsBefore = KQHostAllocationCalls();

        for (const KQFontRenderPoint start : {KQFontRenderPoint{2, 2}, KQFontRenderPoint{-9, 14}})
            EXPECT_EQ(KQFontRenderDrawGlyphChainTo(pHandle_, &t.target, pLine, &start, nullptr), KQStatusOk);
        EXPECT_EQ(KQFontRenderDrawBoxTo(pHandle_, &t.target, &box, 0xFF000000), KQStatusError);

        EXPECT_EQ(KQHostAllocationCalls(), callsBefore);
        EXPECT_NE(t.bytes(), before);
    }
}

} // namespace
