// SPDX-License-Identifier: MIT
/* Pixel addressing and writing, box filling and glyph chain drawing. */
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal.h"
#include "testing.h"
#include "test_support.h"

#include FT_GLYPH_H
#include FT_STROKER_H

using Bytes = std::vector<uint8_t>;
using Messages = std::vector<std::string>;

namespace {

constexpr uint32_t kArgb8888 = KQFontRenderFormatArgb8888;
constexpr uint32_t kArgb2222 = KQFontRenderFormatArgb2222;

uint32_t bytesPerPixel(uint32_t format) { return format == kArgb8888 ? 4 : 1; }

const char *formatName(uint32_t format) { return format == kArgb8888 ? "argb8888" : "argb2222"; }

/* The message pair of a pixel that lies outside the surface. */
Messages refusedPixel(long x, long y, uint32_t color, uint8_t alpha)
{
    char wanted[128];
    std::snprintf(wanted, sizeof wanted, "Wanted: [%ld, %ld], Color 0x%lx, Pixel 0x0, Alpha 0x%lx\n", x, y,
                  (unsigned long)color, (unsigned long)alpha);
    return {"Couldn't find pixel\n", wanted};
}

Messages operator+(Messages a, const Messages &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

/* A caller's pixel buffer inside guard bytes that no operation may touch.
 * The buffer starts misalignment bytes past a 16-byte boundary. */
class TestSurface {
public:
    static constexpr size_t kGuardBytes = 64;
    static constexpr uint8_t kGuard = 0x5A;

    TestSurface(uint32_t width, uint32_t height, uint32_t pitch, uint32_t format, size_t misalignment = 0)
        : start_(kGuardBytes + misalignment), size_(size_t(pitch) * height * bytesPerPixel(format)),
          storage_(start_ + size_ + kGuardBytes, kGuard)
    {
        surface = {width, height, pitch, storage_.data() + start_, format == kArgb8888 ? 32u : 8u, format};
        fill(0xEE);
    }
    ~TestSurface() { EXPECT_TRUE(guardsIntact()) << "a byte outside the surface's buffer was written"; }
    TestSurface(const TestSurface &) = delete;
    TestSurface &operator=(const TestSurface &) = delete;

    void fill(uint8_t value) { std::fill_n(surface.buffer, size_, value); }

    /* Different bytes everywhere, so that every stored alpha differs from its neighbours'. */
    void fillWithPattern()
    {
        for (size_t i = 0; i < size_; i++)
            surface.buffer[i] = uint8_t(i * 37 + 11);
    }

    Bytes bytes() const { return Bytes(surface.buffer, surface.buffer + size_); }

    void setBytes(const Bytes &value) { std::copy(value.begin(), value.end(), surface.buffer); }

    Bytes pixel(uint32_t x, uint32_t y) const
    {
        const uint8_t *p = surface.buffer + (size_t(y) * surface.pitch + x) * bytesPerPixel(surface.format);
        return Bytes(p, p + bytesPerPixel(surface.format));
    }

    void setPixel(uint32_t x, uint32_t y, const Bytes &value)
    {
        std::copy(value.begin(), value.end(),
                  surface.buffer + (size_t(y) * surface.pitch + x) * bytesPerPixel(surface.format));
    }

    KQFontRenderSurface surface{};

private:
    bool guardsIntact() const
    {
        auto isGuard = [](uint8_t b) { return b == kGuard; };
        return std::all_of(storage_.begin(), storage_.begin() + start_, isGuard) &&
               std::all_of(storage_.begin() + start_ + size_, storage_.end(), isGuard);
    }

    size_t start_;
    size_t size_;
    Bytes storage_;
};

/* Where two byte images first differ, for a readable failure. */
std::string firstDifference(const Bytes &actual, const Bytes &expected, const KQFontRenderSurface &surface)
{
    const size_t bpp = bytesPerPixel(surface.format);
    for (size_t i = 0; i < actual.size(); i++) {
        if (actual[i] == expected[i])
            continue;
        char text[128];
        std::snprintf(text, sizeof text, "pixel (%zu, %zu) byte %zu: 0x%02x, expected 0x%02x",
                      (i / bpp) % surface.pitch, (i / bpp) / surface.pitch, i % bpp, actual[i], expected[i]);
        return text;
    }
    return "none";
}

/* A pixel writer built from the rules alone, to compare whole operations
 * with: the address from pitch and bitsPerPixel, the bytes of each format,
 * both alpha-combine rules and the two messages of a pixel outside. */
struct ReferenceSurface {
    KQFontRenderSurface surface; /* its buffer is not used */
    Bytes bytes;                 /* the buffer's bytes from its first one */
    Messages messages;

    bool write(uint32_t x, uint32_t y, uint32_t color, uint8_t alpha, bool combineAlpha)
    {
        if (x >= surface.pitch || y >= surface.height) {
            messages = messages + refusedPixel(int32_t(x), int32_t(y), color, alpha);
            return false;
        }
        uint8_t *p = &bytes[size_t((uint64_t(y) * surface.pitch + x) * surface.bitsPerPixel / 8)];
        if (surface.format == kArgb8888) {
            const uint8_t stored = p[3];
            p[0] = uint8_t(color);
            p[1] = uint8_t(color >> 8);
            p[2] = uint8_t(color >> 16);
            p[3] = combineAlpha ? uint8_t(stored | alpha) : alpha;
        } else {
            uint8_t alphaBits = alpha & 0xC0;
            if (combineAlpha)
                alphaBits = std::max<uint8_t>(alphaBits, p[0] & 0xC0);
            p[0] = uint8_t(alphaBits | ((color >> 18) & 0x30) | ((color >> 12) & 0x0C) | ((color >> 6) & 0x03));
        }
        return true;
    }

    /* A surface whose pixels are narrower than its format's is refused. */
    bool refused()
    {
        const uint32_t bits = surface.format == kArgb8888 ? 32 : 8;
        if (surface.bitsPerPixel >= bits)
            return false;
        messages =
            messages + Messages{kqtest::format("bitsPerPixel %lu too small for format %lu\n",
                                               (unsigned long)surface.bitsPerPixel, (unsigned long)surface.format)};
        return true;
    }

    /* The box fill: column by column, each from top to bottom, ending at the
     * first pixel outside. */
    KQStatus fillBox(const KQFontRenderBox &box, uint32_t color)
    {
        if (refused())
            return KQStatusInvalidParameter;
        if (box.width == 0 || box.height == 0)
            return KQStatusOk; /* no pixel to visit */
        for (uint32_t column = 0; column < box.width; column++)
            for (uint32_t row = 0; row < box.height; row++)
                if (!write(uint32_t(box.x) + column, uint32_t(box.y) + row, color, uint8_t(color >> 24), false))
                    return KQStatusError;
        return KQStatusOk;
    }

    /* The blit: every pixel of the bitmap tested against width and height. */
    void blit(const FT_Bitmap &bitmap, uint32_t x, uint32_t y, uint32_t color, uint8_t alpha, bool constantAlpha,
              bool combineAlpha)
    {
        for (uint32_t r = 0; r < bitmap.rows; r++) {
            for (uint32_t k = 0; k < bitmap.width; k++) {
                if (x + k >= surface.width || y + r >= surface.height)
                    continue;
                const uint8_t coverage = bitmap.buffer[r * bitmap.width + k];
                if (coverage != 0)
                    (void)write(x + k, y + r, color, constantAlpha ? alpha : coverage, combineAlpha);
            }
        }
    }
};

/* Surfaces for comparing with the reference.  The storage always has four
 * bytes per pixel, so that a bitsPerPixel that does not match the format
 * stays inside it. */
struct SurfaceShape {
    const char *name;
    uint32_t width, height, pitch, format, bitsPerPixel;
};

void shapeSurface(KQFontRenderSurface *pSurface, const SurfaceShape &shape)
{
    pSurface->format = shape.format;
    pSurface->bitsPerPixel = shape.bitsPerPixel;
}

using RenderingTest = kqtest::HandleTest;

/* Fills box on s, whose bytes are reset to background first, and compares the
 * bytes, the messages and the status with the reference fill; a difference is
 * reported with where, and the result is false. */
bool drawBoxLikeTheReference(KQFontRenderHandle *pHandle, kqtest::LogCapture &log, TestSurface &s,
                             const Bytes &background, const KQFontRenderBox &box, uint32_t color,
                             const std::string &where)
{
    ReferenceSurface expected = {s.surface, background, {}};
    const KQStatus expectedStatus = expected.fillBox(box, color);
    s.setBytes(background);
    log.clear();

    const KQStatus status = KQFontRenderDrawBox(pHandle, &s.surface, &box, color);

    if (status == expectedStatus && s.bytes() == expected.bytes && log.messages() == expected.messages)
        return true;
    ADD_FAILURE() << where << ", box (" << box.x << ", " << box.y << ", " << box.width << ", " << box.height
                  << "): status " << status << ", expected " << expectedStatus << "; first difference "
                  << firstDifference(s.bytes(), expected.bytes, s.surface) << "; " << log.messages().size()
                  << " messages, expected " << expected.messages.size();
    return false;
}

/* ---------------------------------------------------------------------------
 * Pixel addressing and writing
 * ------------------------------------------------------------------------- */

TEST_F(RenderingTest, PixelBytesOfBothFormats)
{
    struct Case {
        uint32_t format;
        uint32_t color;
        uint8_t alpha;
        Bytes stored;
    };
    const Case cases[] = {
        {kArgb8888, 0x12FF8040, 0x80, {0x40, 0x80, 0xFF, 0x80}},
        {kArgb2222, 0x12FF8040, 0x80, {0xB9}},
        {kArgb8888, 0xFF00C3A5, 0x00, {0xA5, 0xC3, 0x00, 0x00}}, /* the colour's own alpha is not used */
        {kArgb2222, 0x0040C080, 0xFF, {0xDE}},                   /* A 11, R 01, G 11, B 10 */
        {kArgb2222, 0xFF3F3F3F, 0x3F, {0x00}},                   /* only the top two bits of each count */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << formatName(c.format) << " color 0x" << std::hex << c.color);
        TestSurface s(3, 2, 3, c.format);

        EXPECT_EQ(kqfr::writePixel(&s.surface, 1, 1, c.color, c.alpha, 0), KQStatusOk);

        Bytes expected(s.bytes().size(), 0xEE);
        std::copy(c.stored.begin(), c.stored.end(), expected.begin() + 4 * bytesPerPixel(c.format));
        EXPECT_EQ(s.bytes(), expected);
    }
    EXPECT_TRUE(log_.messages().empty());
}

TEST_F(RenderingTest, AlphaCombineRulesOfBothFormats)
{
    struct Case {
        const char *name;
        uint32_t format;
        Bytes before;
        uint8_t alpha;
        uint8_t combineAlpha;
        Bytes after;
    };
    /* Colour 0x00FF8040 throughout: one-byte red, green and blue bits 11 10 01 (0x39). */
    const Case cases[] = {
        {"32-bit: alphas are ORed", kArgb8888, {1, 2, 3, 0x0F}, 0xF0, 1, {0x40, 0x80, 0xFF, 0xFF}},
        {"32-bit: OR, not the larger", kArgb8888, {1, 2, 3, 0x81}, 0x42, 1, {0x40, 0x80, 0xFF, 0xC3}},
        {"32-bit: replaced without combine", kArgb8888, {1, 2, 3, 0x81}, 0x42, 0, {0x40, 0x80, 0xFF, 0x42}},
        {"one-byte: stored 11 beats new 01", kArgb2222, {0xC0}, 0x40, 1, {0xF9}},
        {"one-byte: stored 0 takes the new bits", kArgb2222, {0x00}, 0x40, 1, {0x79}},
        {"one-byte: larger, not OR (01 and 10)", kArgb2222, {0x7F}, 0x80, 1, {0xB9}},
        {"one-byte: stored 10 beats new 01", kArgb2222, {0x80}, 0x7F, 1, {0xB9}},
        {"one-byte: replaced without combine", kArgb2222, {0xFF}, 0x40, 0, {0x79}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestSurface s(2, 2, 2, c.format);
        s.setPixel(1, 0, c.before);

        EXPECT_EQ(kqfr::writePixel(&s.surface, 1, 0, 0x00FF8040, c.alpha, c.combineAlpha), KQStatusOk);

        EXPECT_EQ(s.pixel(1, 0), c.after);
        EXPECT_EQ(s.pixel(0, 0), Bytes(bytesPerPixel(c.format), 0xEE));
    }
}

TEST_F(RenderingTest, PixelAddressIsBoundedByPitchAndHeight)
{
    struct Case {
        uint32_t x;
        uint32_t y;
        long offset; /* bytes from buffer, or -1 outside */
    };
    /* width 3, height 4, pitch 5: width plays no part in addressing. */
    const Case cases32[] = {{0, 0, 0},  {2, 1, 28}, {3, 0, 12},          {4, 3, 76},
                            {5, 0, -1}, {0, 4, -1}, {0xFFFFFFFF, 0, -1}, {0, 0xFFFFFFFF, -1}};
    const Case cases8[] = {{4, 3, 19}, {3, 2, 13}, {5, 3, -1}};

    for (uint32_t format : {kArgb8888, kArgb2222}) {
        TestSurface s(3, 4, 5, format);
        for (const Case &c : format == kArgb8888 ? std::vector<Case>(std::begin(cases32), std::end(cases32))
                                                 : std::vector<Case>(std::begin(cases8), std::end(cases8))) {
            SCOPED_TRACE(testing::Message() << formatName(format) << " (" << c.x << ", " << c.y << ")");
            uint8_t sentinel = 0;
            uint8_t *pAddress = &sentinel;

            const KQStatus status = kqfr::getPixelAddress(&s.surface, c.x, c.y, &pAddress);

            if (c.offset < 0) {
                EXPECT_EQ(status, KQStatusNotFound);
                EXPECT_EQ(pAddress, &sentinel);
            } else {
                EXPECT_EQ(status, KQStatusOk);
                EXPECT_EQ(pAddress, s.surface.buffer + c.offset);
            }
        }
    }
    EXPECT_TRUE(log_.messages().empty());
}

TEST_F(RenderingTest, PixelOutsideIsRefusedWithTwoMessages)
{
    struct Case {
        uint32_t x;
        uint32_t y;
        const char *wanted;
    };
    const Case cases[] = {
        {5, 0, "Wanted: [5, 0], Color 0xdeadbeef, Pixel 0x0, Alpha 0x7f\n"},
        {0, 4, "Wanted: [0, 4], Color 0xdeadbeef, Pixel 0x0, Alpha 0x7f\n"},
        {uint32_t(-3), 2, "Wanted: [-3, 2], Color 0xdeadbeef, Pixel 0x0, Alpha 0x7f\n"},
        {1, uint32_t(INT32_MIN), "Wanted: [1, -2147483648], Color 0xdeadbeef, Pixel 0x0, Alpha 0x7f\n"},
    };
    for (uint32_t format : {kArgb8888, kArgb2222}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.wanted);
            log_.clear();
            TestSurface s(5, 4, 5, format);
            const Bytes before = s.bytes();

            EXPECT_EQ(kqfr::writePixel(&s.surface, c.x, c.y, 0xDEADBEEF, 0x7F, 1), KQStatusError);

            EXPECT_EQ(log_.messages(), (Messages{"Couldn't find pixel\n", c.wanted}));
            EXPECT_EQ(s.bytes(), before);
        }
    }
}

/* A surface of more than 4 GiB on a 64-bit host: a pixel far down it must
 * land at its own address, not at the one a 32-bit byte offset wraps to.
 * Only the two pages involved are backed by memory. */
TEST_F(RenderingTest, PixelFarDownAHugeSurfaceIsWrittenAtItsOwnAddress)
{
    if (sizeof(size_t) < 8)
        GTEST_SKIP() << "a 32-bit address space holds no surface larger than 4 GiB";

    const uint64_t rowBytes = uint64_t(4) << 20;
    const uint32_t height = 2048; /* 8 GiB in all */
    const uint32_t x = 5;
    const uint32_t y = 1025; /* starts 4100 MiB in: 4 MiB past the 4 GiB mark */
    const size_t pageSize = size_t(sysconf(_SC_PAGESIZE));

    for (uint32_t format : {kArgb8888, kArgb2222}) {
        SCOPED_TRACE(formatName(format));
        const uint32_t bpp = bytesPerPixel(format);
        const size_t length = size_t(rowBytes * height);
        void *pReserved = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        ASSERT_NE(pReserved, MAP_FAILED);
        auto *pBuffer = static_cast<uint8_t *>(pReserved);

        const size_t trueOffset = size_t(y * rowBytes + x * bpp);
        const size_t wrappedOffset = size_t(uint32_t(trueOffset)); /* row 1, column 5 */
        ASSERT_EQ(wrappedOffset, size_t(rowBytes + x * bpp));
        for (size_t offset : {trueOffset, wrappedOffset})
            ASSERT_EQ(mprotect(pBuffer + offset / pageSize * pageSize, pageSize, PROT_READ | PROT_WRITE), 0);

        const KQFontRenderSurface surface = {16, height, uint32_t(rowBytes / bpp), pBuffer, bpp * 8, format};
        uint8_t *pAddress = nullptr;
        EXPECT_EQ(kqfr::getPixelAddress(&surface, x, y, &pAddress), KQStatusOk);
        EXPECT_EQ(pAddress, pBuffer + trueOffset);
        EXPECT_EQ(kqfr::writePixel(&surface, x, y, 0x00FF8040, 0x80, 0), KQStatusOk);

        EXPECT_EQ(Bytes(pBuffer + trueOffset, pBuffer + trueOffset + bpp),
                  format == kArgb8888 ? (Bytes{0x40, 0x80, 0xFF, 0x80}) : (Bytes{0xB9}));
        EXPECT_EQ(Bytes(pBuffer + wrappedOffset, pBuffer + wrappedOffset + bpp), Bytes(bpp, 0));
        munmap(pReserved, length);
    }
}

/* ---------------------------------------------------------------------------
 * Boxes
 * ------------------------------------------------------------------------- */

TEST_F(RenderingTest, DrawBoxTestsItsPointersInOrder)
{
    TestSurface s(4, 4, 4, kArgb8888);
    const KQFontRenderBox box = {0, 0, 2, 2};
    const Bytes before = s.bytes();

    EXPECT_EQ(KQFontRenderDrawBox(nullptr, nullptr, nullptr, 0xFFFFFFFF), KQStatusInvalidParameter);
    EXPECT_EQ(KQFontRenderDrawBox(nullptr, &s.surface, &box, 0xFFFFFFFF), KQStatusInvalidParameter);
    EXPECT_EQ(KQFontRenderDrawBox(pHandle_, nullptr, nullptr, 0xFFFFFFFF), KQStatusInvalidParameter);
    EXPECT_EQ(KQFontRenderDrawBox(pHandle_, &s.surface, nullptr, 0xFFFFFFFF), KQStatusInvalidParameter);

    EXPECT_EQ(log_.messages(), (Messages{"got NULL pointer for pHandle\n", "got NULL pointer for pHandle\n",
                                         "got NULL pointer for pSurface\n", "got NULL pointer for pBox\n"}));
    EXPECT_EQ(s.bytes(), before);
}

/* Boxes on a surface of width 4, height 5 and pitch 6, filled column by
 * column: each case lists the rectangles that end up written and the pixel
 * whose refusal ends the fill. */
TEST_F(RenderingTest, DrawBoxWritesColumnByColumnUpToTheFirstPixelOutside)
{
    struct Rect {
        uint32_t x, y, width, height;
    };
    struct Case {
        const char *name;
        KQFontRenderBox box;
        std::vector<Rect> written;
        bool fails;
        long failX, failY;
    };
    const Case cases[] = {
        {"inside", {1, 1, 2, 3}, {{1, 1, 2, 3}}, false, 0, 0},
        {"past width, within pitch", {2, 0, 4, 5}, {{2, 0, 4, 5}}, false, 0, 0},
        {"the last pixel of the buffer", {5, 4, 1, 1}, {{5, 4, 1, 1}}, false, 0, 0},
        {"below the last row", {1, 3, 3, 4}, {{1, 3, 1, 2}}, true, 1, 5},
        {"past the pitch", {4, 1, 3, 2}, {{4, 1, 2, 2}}, true, 6, 1},
        {"past pitch and bottom", {5, 4, 2, 2}, {{5, 4, 1, 1}}, true, 5, 5},
        {"negative x", {-2, 1, 3, 1}, {}, true, -2, 1},
        {"negative y", {1, -1, 2, 2}, {}, true, 1, -1},
        {"width 0", {1, 1, 0, 3}, {}, false, 0, 0},
        {"height 0 and off the surface", {-5, -5, 3, 0}, {}, false, 0, 0},
    };
    const uint32_t color = 0x3CFF8040;

    for (uint32_t format : {kArgb8888, kArgb2222}) {
        /* Bytes B, G, R, A; one byte A 00 R 11 G 10 B 01.  The background 0xEE
         * has high alpha, so a combined alpha would show. */
        const Bytes boxPixel = format == kArgb8888 ? Bytes{0x40, 0x80, 0xFF, 0x3C} : Bytes{0x39};
        for (size_t misalignment : {0, 1, 2, 3}) {
            for (const Case &c : cases) {
                SCOPED_TRACE(testing::Message() << formatName(format) << " +" << misalignment << ": " << c.name);
                log_.clear();
                TestSurface s(4, 5, 6, format, misalignment);
                TestSurface expected(4, 5, 6, format);
                for (const Rect &r : c.written)
                    for (uint32_t x = r.x; x < r.x + r.width; x++)
                        for (uint32_t y = r.y; y < r.y + r.height; y++)
                            expected.setPixel(x, y, boxPixel);

                const KQStatus status = KQFontRenderDrawBox(pHandle_, &s.surface, &c.box, color);

                EXPECT_EQ(status, c.fails ? KQStatusError : KQStatusOk);
                EXPECT_EQ(s.bytes(), expected.bytes()) << firstDifference(s.bytes(), expected.bytes(), s.surface);
                EXPECT_EQ(log_.messages(), c.fails ? refusedPixel(c.failX, c.failY, color, 0x3C) : Messages{});
            }
        }
    }
}

/* Boxes at, across and far beyond every edge, of every size from empty to
 * 2^32 - 1 on each side, compared with the reference fill: the same bytes,
 * the same messages for the failing pixel and the same status.  A surface
 * whose bitsPerPixel is larger than its format's spaces its pixels apart; one
 * whose bitsPerPixel is smaller would overlap them and is refused whole. */
TEST_F(RenderingTest, DrawBoxMatchesTheColumnByColumnReference)
{
    const SurfaceShape shapes[] = {
        {"32-bit, pitch past width", 4, 5, 6, kArgb8888, 32},
        {"one-byte, pitch past width", 4, 5, 6, kArgb2222, 8},
        {"32-bit, width past pitch", 7, 3, 4, kArgb8888, 32},
        {"one-byte, width past pitch", 7, 3, 4, kArgb2222, 8},
        {"32-bit, one pixel", 1, 1, 1, kArgb8888, 32},
        {"one-byte, one pixel", 1, 1, 1, kArgb2222, 8},
        {"32-bit format, 8 bits per pixel", 4, 5, 6, kArgb8888, 8},
        {"one-byte format, 32 bits per pixel", 4, 5, 6, kArgb2222, 32},
    };
    const int32_t origins[] = {INT32_MIN, -3, -1, 0, 1, 2, 4, 5, 6, 7, INT32_MAX};
    const uint32_t sizes[] = {0, 1, 2, 5, 6, 7, 0xFFFFFFFF};
    const uint32_t color = 0x9CFF8040;

    for (const SurfaceShape &shape : shapes) {
        for (size_t misalignment : {0, 3}) {
            TestSurface s(shape.width, shape.height, shape.pitch, kArgb8888, misalignment);
            shapeSurface(&s.surface, shape);
            s.fillWithPattern();
            const Bytes background = s.bytes();
            for (int32_t x : origins) {
                for (int32_t y : origins) {
                    for (uint32_t width : sizes) {
                        for (uint32_t height : sizes) {
                            const KQFontRenderBox box = {x, y, width, height};
                            const std::string where = std::string(shape.name) + " +" + std::to_string(misalignment);
                            if (!drawBoxLikeTheReference(pHandle_, log_, s, background, box, color, where))
                                return;
                        }
                    }
                }
            }
        }
    }
}

/* Bitmaps placed all around each edge of surfaces narrower and wider than
 * their pitch, in every combination of constant alpha and alpha combining,
 * compared with the reference blit: the same bytes and the same messages for
 * pixels inside the width but past the pitch. */
TEST_F(RenderingTest, BlitMatchesThePixelByPixelReference)
{
    const SurfaceShape shapes[] = {
        {"32-bit, width equal to pitch", 6, 5, 6, kArgb8888, 32},
        {"one-byte, width equal to pitch", 6, 5, 6, kArgb2222, 8},
        {"32-bit, pitch past width", 5, 4, 7, kArgb8888, 32},
        {"one-byte, pitch past width", 5, 4, 7, kArgb2222, 8},
        {"32-bit, width past pitch", 8, 3, 5, kArgb8888, 32},
        {"one-byte, width past pitch", 8, 3, 5, kArgb2222, 8},
        {"32-bit, width 0", 0, 4, 4, kArgb8888, 32},
        {"one-byte, height 0", 4, 0, 4, kArgb2222, 8},
        {"32-bit format, 8 bits per pixel", 6, 5, 6, kArgb8888, 8},
        {"one-byte format, 32 bits per pixel", 6, 5, 6, kArgb2222, 32},
    };
    struct BitmapSize {
        uint32_t width, rows;
    };
    const BitmapSize bitmapSizes[] = {{0, 0}, {3, 0}, {1, 1}, {3, 2}, {5, 4}, {9, 7}};
    std::vector<int32_t> xs = {INT32_MIN, INT32_MAX - 2, INT32_MAX};
    for (int32_t x = -10; x <= 10; x++)
        xs.push_back(x);
    std::vector<int32_t> ys = {INT32_MIN, INT32_MAX};
    for (int32_t y = -8; y <= 8; y++)
        ys.push_back(y);
    struct Pass {
        uint8_t useConstantAlpha, combineAlpha;
    };
    const Pass passes[] = {{1, 1}, {1, 0}, {0, 1}, {0, 0}};
    const uint32_t color = 0x5AC0A060;
    const uint8_t alpha = 0x9C;

    for (const BitmapSize &size : bitmapSizes) {
        /* Coverage with holes (0) and every two-bit alpha field. */
        Bytes coverage(size_t(size.width) * size.rows);
        for (size_t i = 0; i < coverage.size(); i++)
            coverage[i] = i % 5 == 2 ? 0 : uint8_t(0x13 + i * 0x2F);
        FT_Bitmap bitmap{};
        bitmap.rows = size.rows;
        bitmap.width = size.width;
        bitmap.pitch = int(size.width);
        bitmap.buffer = coverage.empty() ? nullptr : coverage.data();
        bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
        bitmap.num_grays = 256;

        for (const SurfaceShape &shape : shapes) {
            for (size_t misalignment : {0, 1}) {
                TestSurface s(shape.width, shape.height, shape.pitch, kArgb8888, misalignment);
                shapeSurface(&s.surface, shape);
                s.fillWithPattern();
                const Bytes background = s.bytes();
                for (const Pass &pass : passes) {
                    for (int32_t x : xs) {
                        for (int32_t y : ys) {
                            ReferenceSurface expected = {s.surface, background, {}};
                            expected.blit(bitmap, uint32_t(x), uint32_t(y), color, alpha, pass.useConstantAlpha,
                                          pass.combineAlpha);
                            s.setBytes(background);
                            log_.clear();

                            kqfr::blitCoverage(&bitmap, uint32_t(x), uint32_t(y), &s.surface, color, alpha,
                                               pass.useConstantAlpha, pass.combineAlpha);

                            if (s.bytes() != expected.bytes || log_.messages() != expected.messages) {
                                ADD_FAILURE()
                                    << shape.name << " +" << misalignment << ", bitmap " << size.width << "x"
                                    << size.rows << " at (" << x << ", " << y << "), constant alpha "
                                    << int(pass.useConstantAlpha) << ", combine " << int(pass.combineAlpha)
                                    << ": first difference " << firstDifference(s.bytes(), expected.bytes, s.surface)
                                    << "; " << log_.messages().size() << " messages, expected "
                                    << expected.messages.size();
                                return;
                            }
                        }
                    }
                }
            }
        }
    }
}

/* ---------------------------------------------------------------------------
 * Glyph chains
 * ------------------------------------------------------------------------- */

/* Glyph images for the chains these tests draw: FreeType renderings of
 * DejaVu Sans, and small bitmaps made by hand where exact coverage matters. */
class DrawTest : public RenderingTest {
protected:
    void SetUp() override
    {
        RenderingTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        chain_.reset(new KQFontRenderGlyphChain);
        std::memset(chain_.get(), 0, sizeof(KQFontRenderGlyphChain));
        font_ = kqtest::loadFont("DejaVuSans.ttf");
        ASSERT_EQ(FT_New_Memory_Face(pHandle_->library, font_.data(), FT_Long(font_.size()), 0, &face_), 0);
        ASSERT_EQ(FT_Set_Char_Size(face_, 0, 18 * 64, 72, 72), 0);
        ASSERT_EQ(FT_Stroker_New(pHandle_->library, &stroker_), 0);
        FT_Stroker_Set(stroker_, 2 * 64, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);
    }
    void TearDown() override
    {
        for (FT_Glyph glyph : renderedGlyphs_)
            FT_Done_Glyph(glyph);
        if (stroker_ != nullptr)
            FT_Stroker_Done(stroker_);
        if (face_ != nullptr)
            FT_Done_Face(face_);
        RenderingTest::TearDown();
    }

    KQFontRenderGlyphChain &chain() { return *chain_; }

    /* What decides which passes drawing paints, and in which colours. */
    struct Look {
        uint8_t strokeEnabled;
        uint8_t outlineEnable;
        uint32_t outlineWidth;
        uint32_t outlineColor;
        uint8_t shadowEnable;
        uint32_t shadowOffset;
        uint32_t shadowColor;
        uint32_t fillColor;
    };

    static void giveLook(KQFontRenderGlyphChain &c, const Look &look)
    {
        c.strokeEnabled = look.strokeEnabled;
        c.style.outlineEnable = look.outlineEnable;
        c.style.outlineWidth = look.outlineWidth;
        c.style.outlineColor = look.outlineColor;
        c.style.shadowEnable = look.shadowEnable;
        c.style.shadowOffset = look.shadowOffset;
        c.style.shadowColor = look.shadowColor;
        c.style.fillColor = look.fillColor;
    }

    /* A bitmap glyph owned by the test, rows of coverage width bytes apart. */
    FT_Glyph handGlyph(int left, int top, unsigned width, unsigned rows, Bytes coverage)
    {
        handGlyphs_.emplace_back(new HandGlyph);
        HandGlyph &g = *handGlyphs_.back();
        g.coverage = std::move(coverage);
        EXPECT_EQ(g.coverage.size(), size_t(width) * rows);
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

    /* Lays text out on one line with its baseline at row `baseline` of the
     * chain, each glyph with a fill image and a stroked one. */
    void layOut(const char *text, int32_t baseline)
    {
        KQFontRenderGlyphChain &c = chain();
        int32_t penX = 0;
        for (const char *p = text; *p != '\0'; p++) {
            const uint32_t i = c.glyphCount++;
            ASSERT_EQ(FT_Load_Glyph(face_, FT_Get_Char_Index(face_, FT_ULong(uint8_t(*p))), FT_LOAD_NO_BITMAP), 0);
            c.fillGlyphs[i] = renderedGlyph(false);
            c.strokeGlyphs[i] = renderedGlyph(true);
            c.positions[i] = {penX, baseline};
            penX += int32_t(face_->glyph->advance.x >> 6);
        }
        c.strokeEnabled = 1;
        c.width = penX;
        c.height = 23;
    }

    /* Counts from composing an expected image. */
    struct Composed {
        Bytes bytes;
        long written = 0; /* covered pixel writes inside the surface */
        long clipped = 0; /* covered pixels outside width or height */
    };

    /* The image that drawing chain c at start onto a surface holding
     * `before` should give, composed pixel by pixel from the chain's bitmaps
     * and positions: passes shadow, outline, fill; covered pixels take the
     * pass colour's red, green and blue and either its alpha or the coverage;
     * alpha ORed (32-bit) or the larger kept (one-byte) where combined. */
    static Composed compose(const KQFontRenderGlyphChain &c, const KQFontRenderSurface &surface, const Bytes &before,
                            KQFontRenderPoint start)
    {
        struct Pixel {
            bool written;
            uint32_t rgb;
            uint32_t alpha; /* for the one-byte format only bits 7..6 count */
        };
        const KQFontRenderStyle &style = c.style;
        const bool wide = surface.format == kArgb8888;
        const size_t bpp = bytesPerPixel(surface.format);
        auto byteOf = [&](int64_t x, int64_t y) { return (size_t(y) * surface.pitch + size_t(x)) * bpp; };

        std::vector<Pixel> pixels(size_t(surface.width) * surface.height);
        for (uint32_t y = 0; y < surface.height; y++)
            for (uint32_t x = 0; x < surface.width; x++)
                pixels[size_t(y) * surface.width + x] = {
                    false, 0, wide ? before[byteOf(x, y) + 3] : uint32_t(before[byteOf(x, y)] & 0xC0)};

        Composed result;
        auto paint = [&](const FT_Glyph *images, int64_t shift, uint32_t color, bool constantAlpha, bool combine) {
            for (uint32_t i = 0; i < c.glyphCount; i++) {
                if (images[i] == nullptr)
                    continue;
                const auto *image = reinterpret_cast<const FT_BitmapGlyphRec *>(images[i]);
                const int64_t left = int64_t(start.x) + c.positions[i].x + image->left + shift;
                const int64_t top = int64_t(start.y) + c.positions[i].y - image->top + shift;
                for (unsigned r = 0; r < image->bitmap.rows; r++) {
                    for (unsigned k = 0; k < image->bitmap.width; k++) {
                        const uint8_t coverage = image->bitmap.buffer[r * image->bitmap.width + k];
                        if (coverage == 0)
                            continue;
                        const int64_t x = left + k;
                        const int64_t y = top + r;
                        if (x < 0 || y < 0 || x >= surface.width || y >= surface.height) {
                            result.clipped++;
                            continue;
                        }
                        Pixel &p = pixels[size_t(y) * surface.width + size_t(x)];
                        const uint32_t alpha = constantAlpha ? color >> 24 : coverage;
                        if (!combine)
                            p.alpha = alpha;
                        else
                            p.alpha = wide ? (p.alpha | alpha) : std::max(p.alpha, alpha);
                        p.rgb = color & 0xFFFFFF;
                        p.written = true;
                        result.written++;
                    }
                }
            }
        };
        if (style.shadowEnable && style.shadowOffset != 0 && (style.shadowColor >> 24) != 0 && c.strokeEnabled)
            paint(c.strokeGlyphs, std::min<uint32_t>(style.shadowOffset, 10), style.shadowColor, true, true);
        if (style.outlineEnable && style.outlineWidth != 0 && c.strokeEnabled)
            paint(c.strokeGlyphs, 0, style.outlineColor, true, false);
        paint(c.fillGlyphs, 0, style.fillColor, false, true);

        result.bytes = before;
        for (uint32_t y = 0; y < surface.height; y++) {
            for (uint32_t x = 0; x < surface.width; x++) {
                const Pixel &p = pixels[size_t(y) * surface.width + x];
                if (!p.written)
                    continue;
                uint8_t *out = &result.bytes[byteOf(x, y)];
                if (wide) {
                    out[0] = uint8_t(p.rgb);
                    out[1] = uint8_t(p.rgb >> 8);
                    out[2] = uint8_t(p.rgb >> 16);
                    out[3] = uint8_t(p.alpha);
                } else {
                    out[0] = uint8_t((p.alpha & 0xC0) | ((p.rgb >> 18) & 0x30) | ((p.rgb >> 12) & 0x0C) |
                                     ((p.rgb >> 6) & 0x03));
                }
            }
        }
        return result;
    }

    /* Draws the chain at start on s and compares every byte with the composed image. */
    void drawAndCompare(TestSurface &s, KQFontRenderPoint start, Composed *pComposed = nullptr)
    {
        const Bytes before = s.bytes();
        const Composed expected = compose(*chain_, s.surface, before, start);
        KQFontRenderBox box = {};

        EXPECT_EQ(KQFontRenderDrawGlyphChain(pHandle_, &s.surface, &start, chain_.get(), &box), KQStatusOk);

        EXPECT_EQ(s.bytes(), expected.bytes) << firstDifference(s.bytes(), expected.bytes, s.surface);
        EXPECT_EQ(box.x, start.x);
        EXPECT_EQ(box.y, start.y);
        EXPECT_EQ(box.width, uint32_t(chain().width));
        EXPECT_EQ(box.height, uint32_t(chain().height));
        if (pComposed != nullptr)
            *pComposed = expected;
    }

    FT_Face face_ = nullptr;

private:
    struct HandGlyph {
        FT_BitmapGlyphRec image{};
        Bytes coverage;
    };

    FT_Glyph renderedGlyph(bool stroked)
    {
        FT_Glyph glyph = nullptr;
        EXPECT_EQ(FT_Get_Glyph(face_->glyph, &glyph), 0);
        if (stroked) {
            EXPECT_EQ(FT_Glyph_Stroke(&glyph, stroker_, 1), 0);
        }
        EXPECT_EQ(FT_Glyph_To_Bitmap(&glyph, FT_RENDER_MODE_NORMAL, nullptr, 1), 0);
        renderedGlyphs_.push_back(glyph);
        return glyph;
    }

    std::unique_ptr<KQFontRenderGlyphChain> chain_;
    Bytes font_;
    FT_Stroker stroker_ = nullptr;
    std::vector<FT_Glyph> renderedGlyphs_;
    std::vector<std::unique_ptr<HandGlyph>> handGlyphs_;
};

TEST_F(DrawTest, DrawGlyphChainTestsItsPointersInOrder)
{
    TestSurface s(4, 4, 4, kArgb8888);
    const KQFontRenderPoint start = {0, 0};
    chain().glyphCount = 1;
    chain().fillGlyphs[0] = handGlyph(0, 0, 1, 1, {0xFF});
    KQFontRenderBox box = {1, 2, 3, 4};
    const Bytes before = s.bytes();

    EXPECT_EQ(KQFontRenderDrawGlyphChain(nullptr, &s.surface, &start, &chain(), &box), KQStatusInvalidParameter);
    EXPECT_EQ(KQFontRenderDrawGlyphChain(pHandle_, nullptr, nullptr, nullptr, &box), KQStatusInvalidParameter);
    EXPECT_EQ(KQFontRenderDrawGlyphChain(pHandle_, &s.surface, nullptr, &chain(), &box), KQStatusInvalidParameter);
    EXPECT_EQ(KQFontRenderDrawGlyphChain(pHandle_, &s.surface, &start, nullptr, &box), KQStatusInvalidParameter);

    EXPECT_EQ(log_.messages(), (Messages{"got NULL pointer for pHandle\n", "got NULL pointer for pSurface\n",
                                         "got NULL pointer for pStartPoint\n", "got NULL pointer for pGlyphChain\n"}));
    EXPECT_EQ(s.bytes(), before);
    EXPECT_EQ(box.x, 1);
    EXPECT_EQ(box.y, 2);
    EXPECT_EQ(box.width, 3u);
    EXPECT_EQ(box.height, 4u);
}

/* Chains of one hand-made glyph (or none), each drawn in the formats its
 * legends name onto zeroed surfaces, with and without a box to fill, and
 * compared with a map of the surface's pitch x height pixels: '.' is left as
 * it was, every other cell holds the bytes its legend gives.  The messages
 * and the box come out as listed. */
TEST_F(DrawTest, HandMadeChainsDrawTheirMaps)
{
    struct Image {
        int left, top;
        unsigned width, rows;
        Bytes coverage;
    };
    struct Legend {
        uint32_t format;
        std::vector<std::pair<char, Bytes>> cells;
    };
    struct Case {
        const char *name;
        uint32_t glyphCount;
        KQFontRenderGlyphPosition position;
        std::optional<Image> stroke;
        std::optional<Image> fill;
        Look look;
        int32_t width, height; /* the chain's */
        uint32_t surfaceWidth, surfaceHeight, pitch;
        KQFontRenderPoint start;
        std::vector<const char *> map;
        std::vector<Legend> legends;
        Messages messages;
    };
    const Case cases[] = {
        /* o outline, s shadow (offset 1), F fill over outline, f fill alone.  The
         * stroke's coverage varies, down to 0x01, and is 0 in one corner. */
        {"passes stack shadow, outline, fill",
         1,
         {2, 2},
         Image{0, 0, 3, 3, {0xFF, 0x01, 0x80, 0x40, 0xFF, 0xC0, 0x00, 0x20, 0xFF}},
         Image{1, -1, 4, 1, {0x40, 0x00, 0x00, 0x7F}},
         {1, 1, 1, 0xFF112233, 1, 1, 0x30AABBCC, 0x12445566},
         7,
         5,
         8,
         6,
         8,
         {0, 0},
         {"........", "........", "..ooo...", "..oFosf.", "...oos..", "....ss.."},
         {{kArgb8888,
           {{'o', {0x33, 0x22, 0x11, 0xFF}},
            {'s', {0xCC, 0xBB, 0xAA, 0x30}},
            {'F', {0x66, 0x55, 0x44, 0xFF}},
            {'f', {0x66, 0x55, 0x44, 0x7F}}}},
          {kArgb2222, {{'o', {0xC0}}, {'s', {0x2B}}, {'F', {0xD5}}, {'f', {0x55}}}}},
         {}},
        /* o outline over the shadow, s shadow; the fill image has no rows. */
        {"an outline of alpha 0 replaces the shadow under it",
         1,
         {2, 2},
         Image{0, 0, 2, 2, {0xFF, 0xFF, 0xFF, 0xFF}},
         Image{0, 0, 0, 0, {}},
         {1, 1, 2, 0x00112233, 1, 1, 0x80AABBCC, 0},
         0,
         0,
         6,
         6,
         6,
         {0, 0},
         {"......", "......", "..oo..", "..oos.", "...ss.", "......"},
         {{kArgb8888, {{'o', {0x33, 0x22, 0x11, 0x00}}, {'s', {0xCC, 0xBB, 0xAA, 0x80}}}}},
         {}},
        /* Only the part inside width and height; the columns up to the pitch stay. */
        {"a glyph past every edge is clipped silently",
         1,
         {-2, 0},
         std::nullopt,
         Image{0, 1, 8, 5, Bytes(40, 0x80)},
         {0, 0, 0, 0, 0, 0, 0, 0},
         0,
         0,
         4,
         3,
         6,
         {0, 0},
         {"xxxx..", "xxxx..", "xxxx.."},
         {{kArgb8888, {{'x', {0, 0, 0, 0x80}}}}},
         {}},
        /* x: 0x7FFFFFFF + 0x7FFFFFFF + 4 = 2; y: 0x80000000 + 0x80000000 + 3 = 3 (mod 2^32). */
        {"position sums wrap around",
         1,
         {INT32_MAX, INT32_MIN},
         std::nullopt,
         Image{4, -3, 1, 1, {0xFF}},
         {0, 0, 0, 0, 0, 0, 0, 0},
         1,
         1,
         6,
         6,
         6,
         {INT32_MAX, INT32_MIN},
         {"......", "......", "......", "..x...", "......", "......"},
         {{kArgb8888, {{'x', {0, 0, 0, 0xFF}}}}},
         {}},
        /* Images beyond glyphCount are never read. */
        {"an empty chain draws nothing and gives its box",
         0,
         {0, 0},
         Image{0, 0, 1, 1, {0xFF}},
         Image{0, 0, 1, 1, {0xFF}},
         {1, 1, 1, 0xFF000000, 1, 2, 0xFF000000, 0},
         17,
         9,
         4,
         4,
         4,
         {-3, 7},
         {"....", "....", "....", "...."},
         {{kArgb8888, {}}},
         {}},
        /* Columns inside width but at or past pitch: each refused by the pixel writer. */
        {"columns past the pitch are refused pixel by pixel",
         1,
         {0, 0},
         std::nullopt,
         Image{0, 0, 6, 1, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60}},
         {0, 0, 0, 0, 0, 0, 0, 0x12345678},
         0,
         0,
         8,
         2,
         4,
         {0, 0},
         {"1234", "...."},
         {{kArgb8888,
           {{'1', {0x78, 0x56, 0x34, 0x10}},
            {'2', {0x78, 0x56, 0x34, 0x20}},
            {'3', {0x78, 0x56, 0x34, 0x30}},
            {'4', {0x78, 0x56, 0x34, 0x40}}}}},
         refusedPixel(4, 0, 0x12345678, 0x50) + refusedPixel(5, 0, 0x12345678, 0x60)},
    };

    for (const Case &k : cases) {
        KQFontRenderGlyphChain &c = chain();
        std::memset(&c, 0, sizeof c);
        c.glyphCount = k.glyphCount;
        c.positions[0] = k.position;
        if (k.stroke)
            c.strokeGlyphs[0] =
                handGlyph(k.stroke->left, k.stroke->top, k.stroke->width, k.stroke->rows, k.stroke->coverage);
        if (k.fill)
            c.fillGlyphs[0] = handGlyph(k.fill->left, k.fill->top, k.fill->width, k.fill->rows, k.fill->coverage);
        giveLook(c, k.look);
        c.width = k.width;
        c.height = k.height;
        ASSERT_EQ(k.map.size(), k.surfaceHeight) << k.name;

        for (const Legend &legend : k.legends) {
            SCOPED_TRACE(testing::Message() << k.name << ", " << formatName(legend.format));
            TestSurface expected(k.surfaceWidth, k.surfaceHeight, k.pitch, legend.format);
            expected.fill(0);
            for (uint32_t y = 0; y < k.surfaceHeight; y++) {
                ASSERT_EQ(std::strlen(k.map[y]), k.pitch) << "row " << y;
                for (uint32_t x = 0; x < k.pitch; x++) {
                    const char cell = k.map[y][x];
                    if (cell == '.')
                        continue;
                    const auto entry = std::find_if(legend.cells.begin(), legend.cells.end(),
                                                    [cell](const auto &e) { return e.first == cell; });
                    ASSERT_NE(entry, legend.cells.end()) << "no legend for '" << cell << "'";
                    expected.setPixel(x, y, entry->second);
                }
            }
            TestSurface withBox(k.surfaceWidth, k.surfaceHeight, k.pitch, legend.format);
            TestSurface withoutBox(k.surfaceWidth, k.surfaceHeight, k.pitch, legend.format);
            withBox.fill(0);
            withoutBox.fill(0);
            KQFontRenderBox box = {};
            log_.clear();

            EXPECT_EQ(KQFontRenderDrawGlyphChain(pHandle_, &withBox.surface, &k.start, &c, &box), KQStatusOk);
            EXPECT_EQ(KQFontRenderDrawGlyphChain(pHandle_, &withoutBox.surface, &k.start, &c, nullptr), KQStatusOk);

            EXPECT_EQ(withBox.bytes(), expected.bytes())
                << firstDifference(withBox.bytes(), expected.bytes(), withBox.surface);
            EXPECT_EQ(withoutBox.bytes(), expected.bytes());
            EXPECT_EQ(log_.messages(), k.messages + k.messages);
            EXPECT_EQ(box.x, k.start.x);
            EXPECT_EQ(box.y, k.start.y);
            EXPECT_EQ(box.width, uint32_t(k.width));
            EXPECT_EQ(box.height, uint32_t(k.height));
        }
    }
}

/* A single stroke pixel at (2, 2): where, if anywhere, its shadow lands. */
TEST_F(DrawTest, ShadowShiftAndConditions)
{
    struct Case {
        const char *name;
        uint8_t shadowEnable;
        uint32_t shadowOffset;
        uint32_t shadowColor;
        uint8_t strokeEnabled;
        int shift; /* -1: no shadow */
    };
    const Case cases[] = {
        {"offset 1", 1, 1, 0xFF102030, 1, 1},
        {"offset 5", 1, 5, 0xFF102030, 1, 5},
        {"offset 10", 1, 10, 0xFF102030, 1, 10},
        {"offset 11 is drawn as 10", 1, 11, 0xFF102030, 1, 10},
        {"offset 1000 is drawn as 10", 1, 1000, 0xFF102030, 1, 10},
        {"offset -1 read as unsigned", 1, 0xFFFFFFFF, 0xFF102030, 1, 10},
        {"offset 0", 1, 0, 0xFF102030, 1, -1},
        {"disabled", 0, 3, 0xFF102030, 1, -1},
        {"shadow alpha 0", 1, 3, 0x00102030, 1, -1},
        {"shadow alpha 1", 1, 3, 0x01102030, 1, 3},
        {"no stroke images", 1, 3, 0xFF102030, 0, -1},
        {"stroke flag any nonzero value", 1, 3, 0xFF102030, 0x80, 3},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        KQFontRenderGlyphChain &c = chain();
        c.glyphCount = 1;
        c.positions[0] = {2, 2};
        c.strokeEnabled = k.strokeEnabled;
        c.strokeGlyphs[0] = handGlyph(0, 0, 1, 1, {0x01});
        c.fillGlyphs[0] = handGlyph(0, 0, 1, 1, {0x00});
        c.style.shadowEnable = k.shadowEnable;
        c.style.shadowOffset = k.shadowOffset;
        c.style.shadowColor = k.shadowColor;
        TestSurface s(16, 16, 16, kArgb8888);
        s.fill(0);
        const KQFontRenderPoint start = {0, 0};

        EXPECT_EQ(KQFontRenderDrawGlyphChain(pHandle_, &s.surface, &start, &c, nullptr), KQStatusOk);

        TestSurface expected(16, 16, 16, kArgb8888);
        expected.fill(0);
        if (k.shift >= 0)
            expected.setPixel(2 + k.shift, 2 + k.shift, {0x30, 0x20, 0x10, uint8_t(k.shadowColor >> 24)});
        EXPECT_EQ(s.bytes(), expected.bytes()) << firstDifference(s.bytes(), expected.bytes(), s.surface);
    }
    EXPECT_TRUE(log_.messages().empty());
}

TEST_F(DrawTest, NullImagesAreLoggedAndLeftOutOfTheirPassOnly)
{
    layOut("AVA", 15);
    KQFontRenderGlyphChain &c = chain();
    c.fillGlyphs[1] = nullptr;
    c.strokeGlyphs[0] = nullptr;
    c.strokeGlyphs[2] = nullptr;
    giveLook(c, {1, 1, 2, 0xFF2080F0, 1, 2, 0x80101010, 0xFFF0F0F0});

    for (uint32_t format : {kArgb8888, kArgb2222}) {
        SCOPED_TRACE(formatName(format));
        log_.clear();
        TestSurface s(48, 26, 48, format);
        s.fillWithPattern();
        Composed composed;

        drawAndCompare(s, {2, 2}, &composed);

        EXPECT_GT(composed.written, 0);
        EXPECT_EQ(log_.messages(), (Messages{"ShadowBitmap [0/3] is NULL!\n", "ShadowBitmap [2/3] is NULL!\n",
                                             "OutlineBitmap [0/3] is NULL!\n", "OutlineBitmap [2/3] is NULL!\n",
                                             "FillBitmap [1/3] is NULL!\n"}));
    }
}

/* A line of real glyphs drawn in many styles, both formats and at start points
 * inside and partly off each edge, on a surface whose pitch exceeds its width,
 * compared byte for byte with the composed image. */
TEST_F(DrawTest, DrawingMatchesTheComposedImage)
{
    layOut("Ag y", 15);
    ASSERT_FALSE(HasFatalFailure());

    struct Style {
        const char *name;
        Look look;
    };
    const Style styles[] = {
        {"fill only", {1, 0, 2, 0xFF204080, 0, 3, 0xFF000000, 0xFFF0C020}},
        {"no stroke images: fill only", {0, 1, 2, 0xFF204080, 1, 3, 0xFF000000, 0xFFF0C020}},
        {"outline", {1, 1, 2, 0xFF204080, 0, 3, 0xFF000000, 0xFFF0C020}},
        {"outline width 0: no outline", {1, 1, 0, 0xFF204080, 0, 3, 0xFF000000, 0xFFF0C020}},
        {"shadow", {1, 0, 2, 0xFF204080, 1, 3, 0x90503010, 0xFFF0C020}},
        {"shadow offset capped", {1, 0, 2, 0xFF204080, 1, 25, 0x90503010, 0xFFF0C020}},
        {"shadow offset negative", {1, 0, 2, 0xFF204080, 1, 0xFFFFFFFE, 0x90503010, 0xFFF0C020}},
        {"shadow alpha 0: no shadow", {1, 1, 2, 0xFF204080, 1, 3, 0x00503010, 0xFFF0C020}},
        {"shadow and outline", {1, 1, 2, 0x7F204080, 1, 2, 0xC0503010, 0x40F0C020}},
        {"outline alpha 0 over shadow", {1, 1, 2, 0x00204080, 1, 1, 0xC0503010, 0xFFF0C020}},
        {"fill alpha 0", {1, 1, 2, 0xFF204080, 1, 4, 0x30503010, 0x00F0C020}},
    };
    struct Start {
        const char *name;
        KQFontRenderPoint point;
        bool clips;
    };
    const Start starts[] = {
        {"inside", {3, 2}, false},        {"off the left", {-9, 2}, true},   {"off the top", {3, -9}, true},
        {"off the right", {30, 2}, true}, {"off the bottom", {3, 14}, true},
    };

    for (const Style &st : styles) {
        KQFontRenderGlyphChain &c = chain();
        giveLook(c, st.look);
        const std::unique_ptr<KQFontRenderGlyphChain> copy(new KQFontRenderGlyphChain(c));

        for (uint32_t format : {kArgb8888, kArgb2222}) {
            for (const Start &start : starts) {
                SCOPED_TRACE(testing::Message() << st.name << ", " << formatName(format) << ", " << start.name);
                TestSurface s(56, 30, 60, format);
                s.fillWithPattern();
                Composed composed;

                drawAndCompare(s, start.point, &composed);

                EXPECT_GT(composed.written, 0);
                if (start.clips) {
                    EXPECT_GT(composed.clipped, 0);
                }
            }
        }
        EXPECT_EQ(std::memcmp(copy.get(), &c, sizeof c), 0) << "drawing changed the chain";
    }
    EXPECT_TRUE(log_.messages().empty());
}

/* The fill colour's alpha byte plays no part: coverage is the alpha. */
TEST_F(DrawTest, FillAlphaByteIsIgnored)
{
    layOut("Ag", 15);
    ASSERT_FALSE(HasFatalFailure());
    for (uint32_t format : {kArgb8888, kArgb2222}) {
        SCOPED_TRACE(formatName(format));
        TestSurface opaque(40, 26, 40, format);
        TestSurface clear(40, 26, 40, format);
        const Bytes before = opaque.bytes();
        const KQFontRenderPoint start = {2, 2};

        chain().style.fillColor = 0xFF3060C0;
        EXPECT_EQ(KQFontRenderDrawGlyphChain(pHandle_, &opaque.surface, &start, &chain(), nullptr), KQStatusOk);
        chain().style.fillColor = 0x003060C0;
        EXPECT_EQ(KQFontRenderDrawGlyphChain(pHandle_, &clear.surface, &start, &chain(), nullptr), KQStatusOk);

        EXPECT_NE(opaque.bytes(), before);
        EXPECT_EQ(clear.bytes(), opaque.bytes());
    }
}

/* Drawing runs every frame on the target: it takes no memory, however the
 * chain is clipped, and neither does filling a box. */
TEST_F(DrawTest, DrawingAndBoxesAllocateNothing)
{
    layOut("Ag y", 15);
    ASSERT_FALSE(HasFatalFailure());
    KQFontRenderGlyphChain &c = chain();
    giveLook(c, {1, 1, 2, 0xFF102030, 1, 3, 0x80000000, 0xFFF0E0D0});

    for (uint32_t format : {kArgb8888, kArgb2222}) {
        SCOPED_TRACE(formatName(format));
        TestSurface s(40, 26, 44, format);
        const uint32_t callsBefore = KQHostAllocationCalls();

        for (const KQFontRenderPoint start : {KQFontRenderPoint{2, 2}, KQFontRenderPoint{-9, 20}}) {
            EXPECT_EQ(KQFontRenderDrawGlyphChain(pHandle_, &s.surface, &start, &c, nullptr), KQStatusOk);
        }
        const KQFontRenderBox box = {1, 1, 50, 5};
        EXPECT_EQ(KQFontRenderDrawBox(pHandle_, &s.surface, &box, 0xFF000000), KQStatusError);

        EXPECT_EQ(KQHostAllocationCalls(), callsBefore);
    }
}

/* A surface whose bitsPerPixel is below the bits its format writes would
 * have every pixel written over the next ones and the last ones past the
 * buffer (a 480x272 buffer of two-byte pixels drawn in the 32-bit format
 * overruns it by two bytes at its last pixel).  Both draw calls refuse it,
 * naming both values, and write nothing; at or above the format's bits the
 * surface is drawn.  The buffers are exactly pitch x height pixels of
 * bitsPerPixel, so that AddressSanitizer and valgrind see any overrun. */
TEST_F(DrawTest, SurfacesWithPixelsTooSmallForTheirFormatAreRefused)
{
    struct Case {
        uint32_t format;
        uint32_t bitsPerPixel;
        bool refused;
    };
    const Case cases[] = {
        {kArgb8888, 0, true},  {kArgb8888, 8, true},    {kArgb8888, 16, true},  {kArgb8888, 24, true},
        {kArgb8888, 31, true}, {kArgb8888, 32, false},  {kArgb8888, 64, false}, {kArgb2222, 0, true},
        {kArgb2222, 7, true},  {kArgb2222, 8, false},   {kArgb2222, 16, false}, {2, 4, true},
        {2, 8, false},         {0xFFFFFFFF, 32, false},
    };
    layOut("Ag", 15);
    ASSERT_FALSE(HasFatalFailure());
    giveLook(chain(), {1, 1, 2, 0xFF2080F0, 1, 2, 0x80101010, 0xFFF0F0F0});
    const uint32_t width = 480, height = 272;

    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << ", " << c.bitsPerPixel << " bits per pixel");
        const size_t bytes = std::max<size_t>(size_t(width) * height * c.bitsPerPixel / 8, 1);
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[bytes]);
        std::memset(buffer.get(), 0xEE, bytes);
        const KQFontRenderSurface surface = {width, height, width, buffer.get(), c.bitsPerPixel, c.format};
        const KQFontRenderBox lastPixel = {int32_t(width) - 1, int32_t(height) - 1, 1, 1};
        const KQFontRenderBox emptyBox = {0, 0, 0, 5};
        const KQFontRenderPoint start = {int32_t(width) - 20, int32_t(height) - 8};
        KQFontRenderBox drawn = {1, 2, 3, 4};
        log_.clear();

        const KQStatus boxStatus = KQFontRenderDrawBox(pHandle_, &surface, &lastPixel, 0xFF102030);
        const KQStatus emptyStatus = KQFontRenderDrawBox(pHandle_, &surface, &emptyBox, 0xFF102030);
        const KQStatus chainStatus = KQFontRenderDrawGlyphChain(pHandle_, &surface, &start, &chain(), &drawn);

        const bool untouched = std::all_of(buffer.get(), buffer.get() + bytes, [](uint8_t b) { return b == 0xEE; });
        if (c.refused) {
            const std::string message = kqtest::format("bitsPerPixel %lu too small for format %lu\n",
                                                       (unsigned long)c.bitsPerPixel, (unsigned long)c.format);
            EXPECT_EQ(boxStatus, KQStatusInvalidParameter);
            EXPECT_EQ(emptyStatus, KQStatusInvalidParameter);
            EXPECT_EQ(chainStatus, KQStatusInvalidParameter);
            EXPECT_EQ(log_.messages(), (Messages{message, message, message}));
            EXPECT_TRUE(untouched);
            EXPECT_EQ(drawn.x, 1);
            EXPECT_EQ(drawn.height, 4u);
        } else {
            EXPECT_EQ(boxStatus, KQStatusOk);
            EXPECT_EQ(emptyStatus, KQStatusOk);
            EXPECT_EQ(chainStatus, KQStatusOk);
            EXPECT_TRUE(log_.messages().empty());
            EXPECT_FALSE(untouched);
            EXPECT_EQ(drawn.x, start.x);
        }
    }
}

/* ---------------------------------------------------------------------------
 * Word and byte runs on buffers of every alignment
 * ------------------------------------------------------------------------- */

/* A row of a box is one run of bytes, or of words: whole aligned words where
 * the 32-bit buffer is aligned to four bytes, eight at a time and then the
 * rest, unaligned ones where it is not.  Rows of every length from none to
 * past four runs of eight, starting on every column of a run, at every
 * alignment of the buffer, inside the surface and reaching past its pitch,
 * against the reference fill. */
TEST_F(RenderingTest, BoxRowsOfEveryLengthAtEveryBufferAlignment)
{
    constexpr uint32_t kPitch = 41;
    const uint32_t color = 0xA5C08040;

    for (uint32_t format : {kArgb8888, kArgb2222}) {
        for (size_t misalignment : {0, 1, 2, 3}) {
            TestSurface s(37, 3, kPitch, format, misalignment);
            s.fillWithPattern();
            const Bytes background = s.bytes();
            for (int32_t x : {0, 1, 3, 8}) {
                for (uint32_t width = 0; width <= kPitch - uint32_t(x) + 1; width++) {
                    for (uint32_t height : {1u, 3u}) {
                        const KQFontRenderBox box = {x, 0, width, height};
                        const std::string where = std::string(formatName(format)) + " +" + std::to_string(misalignment);
                        if (!drawBoxLikeTheReference(pHandle_, log_, s, background, box, color, where))
                            return;
                    }
                }
            }
        }
    }
}

/* Drawing reads and writes 32-bit pixels as aligned words where the buffer is
 * aligned to four bytes and as unaligned ones where it is not; a processor
 * that refuses unaligned words, as MIPS32 does, would stop this test on the
 * wrong kind.  Every pass, at every alignment and partly off the surface,
 * gives the composed image. */
TEST_F(DrawTest, DrawingGivesTheComposedImageAtEveryBufferAlignment)
{
    layOut("Ag y", 15);
    ASSERT_FALSE(HasFatalFailure());
    KQFontRenderGlyphChain &c = chain();
    c.style.shadowEnable = 1;
    c.style.shadowOffset = 2;
    c.style.shadowColor = 0xC0503010;
    c.style.outlineEnable = 1;
    c.style.outlineWidth = 2;
    c.style.outlineColor = 0x7F204080;
    c.style.fillColor = 0xFFF0C020;

    for (uint32_t format : {kArgb8888, kArgb2222}) {
        for (size_t misalignment : {0, 1, 2, 3}) {
            for (const KQFontRenderPoint start : {KQFontRenderPoint{3, 2}, KQFontRenderPoint{-9, 14}}) {
                SCOPED_TRACE(testing::Message() << formatName(format) << " +" << misalignment << " at (" << start.x
                                                << ", " << start.y << ")");
                TestSurface s(56, 30, 60, format, misalignment);
                s.fillWithPattern();
                Composed composed;

                drawAndCompare(s, start, &composed);

                EXPECT_GT(composed.written, 0);
            }
        }
    }
    EXPECT_TRUE(log_.messages().empty());
}

/* ---------------------------------------------------------------------------
 * Glyph chains of every font format
 * ------------------------------------------------------------------------- */

/* A FreeType bitmap read as coverage by its own pixel mode, pitch and flow:
 * a set bit of a 1-bit bitmap is 255, 2- and 4-bit levels are spread over 0
 * to 255, 8-bit levels are taken as they are. */
Bytes coverageOf(const FT_Bitmap &bitmap)
{
    Bytes coverage;
    const size_t rowBytes = size_t(std::abs(bitmap.pitch));
    for (unsigned r = 0; r < bitmap.rows; r++) {
        const uint8_t *pRow = bitmap.buffer + (bitmap.pitch >= 0 ? r : bitmap.rows - 1 - r) * rowBytes;
        for (unsigned k = 0; k < bitmap.width; k++) {
            switch (bitmap.pixel_mode) {
            case FT_PIXEL_MODE_MONO: coverage.push_back(((pRow[k / 8] >> (7 - k % 8)) & 1) * 0xFF); break;
            case FT_PIXEL_MODE_GRAY2:
                coverage.push_back(uint8_t(((pRow[k / 4] >> (6 - 2 * (k % 4))) & 3) * 0x55));
                break;
            case FT_PIXEL_MODE_GRAY4:
                coverage.push_back(uint8_t(((pRow[k / 2] >> (4 - 4 * (k % 2))) & 15) * 0x11));
                break;
            case FT_PIXEL_MODE_GRAY: coverage.push_back(pRow[k]); break;
            default: ADD_FAILURE() << "no coverage in pixel mode " << int(bitmap.pixel_mode); return {};
            }
        }
    }
    return coverage;
}

/* A style for the fonts of the format tests: single bytes, a fill, and an
 * outline 1 pixel wide and a shadow 2 pixels off when asked for. */
KQFontRenderStyle formatTestStyle(const char *family, uint32_t size, bool outlineAndShadow)
{
    KQFontRenderStyle style;
    std::memset(&style, 0, sizeof style);
    style.encoding = KQFontRenderEncodingSingleByte;
    style.fontName = family;
    style.size = size;
    style.fillColor = 0xFFF0C020;
    style.outlineEnable = outlineAndShadow;
    style.outlineWidth = 1;
    style.outlineColor = 0xFF2040A0;
    style.shadowEnable = outlineAndShadow;
    style.shadowOffset = 2;
    style.shadowColor = 0x80102030;
    return style;
}

/* What FreeType does with a font and a line, as the row of the format table claims it. */
enum class Outcome {
    Drawn,        /* every glyph placed */
    GlyphRefused, /* FT_Load_Glyph refuses outlines: the line ends before its first glyph */
    SizeRefused,  /* no strike of that size: FT_Set_Char_Size fails */
};

/* The line that a font should give, laid out by the layout rules with FreeType
 * directly. */
struct ReferenceLine {
    KQStatus status = KQStatusOk;
    Messages messages;
};

/* Fonts of every format FreeType opens, laid out and drawn through the public
 * interface, against a chain made here from FreeType's own images of the same
 * glyphs, each read as coverage by its pixel mode and placed by the layout
 * rules. */
class FontFormatTest : public DrawTest {
protected:
    static constexpr uint32_t kFirstStrike = 0;
    static constexpr uint32_t kPastFirstStrike = 1;

    /* size in pixels, or the first strike's size plus kFirstStrike or kPastFirstStrike for a bitmap font. */
    uint32_t pixelSize(const Bytes &font, uint32_t size, bool strikeRelative)
    {
        if (!strikeRelative)
            return size;
        FT_Face face = nullptr;
        EXPECT_EQ(FT_New_Memory_Face(pHandle_->library, font.data(), FT_Long(font.size()), 0, &face), 0);
        if (face == nullptr)
            return 0;
        EXPECT_GT(face->num_fixed_sizes, 0);
        const uint32_t strike = face->num_fixed_sizes > 0 ? uint32_t(face->available_sizes[0].y_ppem >> 6) : 0;
        FT_Done_Face(face);
        return strike + size;
    }

    /* Lays text out in the font's first face into chain(), step by step as
     * layout does, with the status and messages layout gives. */
    ReferenceLine layOutByTheRules(const Bytes &font, const KQFontRenderStyle &style, const char *text)
    {
        ReferenceLine line;
        KQFontRenderGlyphChain &c = chain();
        std::memset(&c, 0, sizeof c);
        c.style = style;

        FT_Face face = nullptr;
        FT_Stroker stroker = nullptr;
        EXPECT_EQ(FT_New_Memory_Face(pHandle_->library, font.data(), FT_Long(font.size()), 0, &face), 0);
        EXPECT_EQ(FT_Stroker_New(pHandle_->library, &stroker), 0);
        if (face == nullptr || stroker == nullptr)
            return line;
        /* A face that FreeType gives no charmap maps through its first one. */
        if (face->charmap == nullptr && face->num_charmaps > 0) {
            EXPECT_EQ(FT_Set_Charmap(face, face->charmaps[0]), 0);
        }
        FT_Stroker_Set(stroker, FT_Fixed(style.outlineWidth) * 64, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND,
                       0);

        if (FT_Set_Char_Size(face, 0, FT_F26Dot6(style.size) * 64, 0, 72) != 0) {
            line.status = KQStatusError;
            line.messages.push_back(kqtest::format("Cannot set char size to %d\n", int(style.size)));
        } else {
            c.strokeEnabled = style.outlineEnable || style.shadowEnable;
            int32_t penX = 0;
            for (const char *p = text; *p != '\0'; p++) {
                const unsigned long code = uint8_t(*p);
                const FT_UInt index = FT_Get_Char_Index(face, code);
                if (index == 0) {
                    line.messages.push_back(
                        kqtest::format("Glyph for char 0x%lx cannot be found in this font\n", code));
                    line.status = KQStatusNotFound;
                    break;
                }
                if (FT_Load_Glyph(face, index, FT_LOAD_NO_BITMAP) != 0) {
                    line.messages.push_back(
                        kqtest::format("Couldn't load glyph index %lu for char 0x%lx\n", (unsigned long)index, code));
                    line.status = KQStatusNotFound;
                    break;
                }
                /* One glyph from the slot, copied for each image: a bitmap
                 * font's slot hands its bitmap over to the first glyph. */
                FT_Glyph glyph = nullptr;
                EXPECT_EQ(FT_Get_Glyph(face->glyph, &glyph), 0);
                const uint32_t i = c.glyphCount++;
                c.fillGlyphs[i] = freeTypeImage(glyph, nullptr);
                if (c.strokeEnabled)
                    c.strokeGlyphs[i] = freeTypeImage(glyph, stroker);
                FT_Done_Glyph(glyph);
                c.positions[i] = {penX, 0};
                penX += int32_t(face->glyph->advance.x >> 6);
            }
            c.baselineShift = (face->descender + 128) / 64;
            for (uint32_t i = 0; i < c.glyphCount; i++)
                c.positions[i].y = -c.baselineShift;
        }
        FT_Stroker_Done(stroker);
        FT_Done_Face(face);
        return line;
    }

    /* Every image of the library's chain is the reference chain's, in the
     * form drawing reads. */
    void expectImagesOfTheReference(const KQFontRenderGlyphChain &made)
    {
        const KQFontRenderGlyphChain &reference = chain();
        ASSERT_EQ(made.glyphCount, reference.glyphCount);
        EXPECT_EQ(made.strokeEnabled, reference.strokeEnabled);
        EXPECT_EQ(made.baselineShift, reference.baselineShift);
        for (uint32_t i = 0; i < made.glyphCount; i++) {
            SCOPED_TRACE(testing::Message() << "glyph " << i);
            EXPECT_EQ(made.positions[i].x, reference.positions[i].x);
            EXPECT_EQ(made.positions[i].y, reference.positions[i].y);
            expectSameImage(made.fillGlyphs[i], reference.fillGlyphs[i]);
            if (reference.strokeEnabled)
                expectSameImage(made.strokeGlyphs[i], reference.strokeGlyphs[i]);
        }
    }

private:
    /* A copy of the glyph as FreeType renders it (stroked first when a
     * stroker is given), read as coverage into a bitmap glyph of the test's. */
    FT_Glyph freeTypeImage(FT_Glyph glyph, FT_Stroker stroker)
    {
        FT_Glyph copy = nullptr;
        EXPECT_EQ(FT_Glyph_Copy(glyph, &copy), 0);
        if (copy == nullptr)
            return nullptr;
        if (stroker != nullptr)
            (void)FT_Glyph_Stroke(&copy, stroker, 1); /* a bitmap glyph stays as it is */
        EXPECT_EQ(FT_Glyph_To_Bitmap(&copy, FT_RENDER_MODE_NORMAL, nullptr, 1), 0);
        const auto *pImage = reinterpret_cast<const FT_BitmapGlyphRec *>(copy);
        FT_Glyph image =
            handGlyph(pImage->left, pImage->top, pImage->bitmap.width, pImage->bitmap.rows, coverageOf(pImage->bitmap));
        FT_Done_Glyph(copy);
        return image;
    }

    static void expectSameImage(const FT_GlyphRec_ *pMade, const FT_GlyphRec_ *pReference)
    {
        ASSERT_NE(pMade, nullptr);
        ASSERT_EQ(pMade->format, FT_GLYPH_FORMAT_BITMAP);
        const auto *pImage = reinterpret_cast<const FT_BitmapGlyphRec *>(pMade);
        const auto *pExpected = reinterpret_cast<const FT_BitmapGlyphRec *>(pReference);
        EXPECT_EQ(pImage->left, pExpected->left);
        EXPECT_EQ(pImage->top, pExpected->top);
        EXPECT_EQ(pImage->bitmap.pixel_mode, FT_PIXEL_MODE_GRAY);
        EXPECT_EQ(pImage->bitmap.width, pExpected->bitmap.width);
        EXPECT_EQ(pImage->bitmap.rows, pExpected->bitmap.rows);
        ASSERT_EQ(pImage->bitmap.pitch, int(pImage->bitmap.width));
        const size_t size = size_t(pImage->bitmap.width) * pImage->bitmap.rows;
        const Bytes made(pImage->bitmap.buffer, pImage->bitmap.buffer + size);
        EXPECT_EQ(made, coverageOf(pExpected->bitmap));
    }
};

/* Each font in both looks: the chain's status, messages and images are those
 * of the reference line, and drawing it in both formats writes exactly the
 * reference's pixels, inside the surface's guard bytes. */
TEST_F(FontFormatTest, EveryFormatDrawsFreeTypesOwnImagesOrIsRefused)
{
    struct Format {
        const char *name;
        const char *file; /* under tests/data */
        const char *family;
        uint32_t size;
        bool strikeRelative; /* size is kFirstStrike or kPastFirstStrike */
        const char *text;
        Outcome outcome;
    };
    const Format formats[] = {
        {"TrueType", "sans-subset.ttf", "DejaVu Sans", 16, false, "AVaHello", Outcome::Drawn},
        {"OpenType with CFF outlines", "formats/sans-cff.otf", "DejaVu Sans", 16, false, "AVaHello", Outcome::Drawn},
        {"Type 1", "formats/sans-type1.pfb", "DejaVu Sans", 16, false, "AVaHello", Outcome::Drawn},
        {"WOFF", "formats/sans.woff", "DejaVu Sans", 16, false, "AVaHello", Outcome::Drawn},
        {"WOFF2", "formats/sans.woff2", "DejaVu Sans", 16, false, "AVaHello", Outcome::Drawn},
        {"variable TrueType", "formats/sans-variable.ttf", "DejaVu Sans", 16, false, "AVaHello", Outcome::Drawn},
        {"PCF, rows padded to 4 bytes", "formats/blocks.pcf", "Kq Blocks", kFirstStrike, true, "AVag Va",
         Outcome::Drawn},
        {"PCF, gzip-compressed", "formats/blocks.pcf.gz", "Kq Blocks", kFirstStrike, true, "AVag Va", Outcome::Drawn},
        {"BDF, 1 bit", "formats/blocks.bdf", "Kq Blocks", kFirstStrike, true, "AVag Va", Outcome::Drawn},
        {"BDF, 2 bits", "formats/blocks-2bit.bdf", "Kq Blocks", kFirstStrike, true, "AVag Va", Outcome::Drawn},
        {"BDF, 4 bits", "formats/blocks-4bit.bdf", "Kq Blocks", kFirstStrike, true, "AVag Va", Outcome::Drawn},
        {"BDF, 8 bits", "formats/blocks-8bit.bdf", "Kq Blocks", kFirstStrike, true, "AVag Va", Outcome::Drawn},
        {"Windows FNT", "formats/blocks.fnt", "Kq Blocks", kFirstStrike, true, "AVag Va", Outcome::Drawn},
        {"sfnt with 1-bit strikes only", "formats/blocks-strikes.otb", "Kq Blocks", kFirstStrike, true, "AVag Va",
         Outcome::GlyphRefused},
        {"sfnt with 8-bit strikes only", "formats/blocks-grey-strikes.otb", "Kq Blocks", kFirstStrike, true, "AVag Va",
         Outcome::GlyphRefused},
        {"colour bitmap strikes", "formats/blocks-colour-strikes.ttf", "Kq Blocks", kFirstStrike, true, "AVag Va",
         Outcome::GlyphRefused},
        {"PCF at a size it has no strike of", "formats/blocks.pcf", "Kq Blocks", kPastFirstStrike, true, "AVag Va",
         Outcome::SizeRefused},
    };
    struct Look {
        const char *name;
        bool outlineAndShadow;
    };
    const Look looks[] = {{"fill", false}, {"outline and shadow", true}};

    for (const Format &format : formats) {
        const Bytes font = kqtest::loadFixture(format.file);
        const int32_t slotId = kqtest::openSlot(pHandle_, font);
        for (const Look &look : looks) {
            SCOPED_TRACE(testing::Message() << format.name << ", " << look.name);
            KQFontRenderStyle style = formatTestStyle(
                format.family, pixelSize(font, format.size, format.strikeRelative), look.outlineAndShadow);
            const ReferenceLine expected = layOutByTheRules(font, style, format.text);
            const uint32_t placed = chain().glyphCount;
            switch (format.outcome) {
            case Outcome::Drawn:
                EXPECT_EQ(placed, std::strlen(format.text));
                EXPECT_EQ(expected.status, KQStatusOk);
                break;
            case Outcome::GlyphRefused:
                EXPECT_EQ(placed, 0u);
                EXPECT_EQ(expected.status, KQStatusNotFound);
                break;
            case Outcome::SizeRefused: EXPECT_EQ(expected.status, KQStatusError); break;
            }

            log_.clear();
            int32_t width = -1, height = -1;
            KQFontRenderGlyphChain *pChain = nullptr;
            const KQStatus status = KQFontRenderCreateGlyphChain(
                pHandle_, format.text, uint32_t(std::strlen(format.text)), &style, &width, &height, &pChain, nullptr);

            EXPECT_EQ(status, expected.status);
            EXPECT_EQ(log_.messages(),
                      status == KQStatusError
                          ? expected.messages + Messages{"Cannot assemble glyph chain for this string\n"}
                          : expected.messages);
            if (pChain == nullptr)
                continue;
            expectImagesOfTheReference(*pChain);

            for (uint32_t pixelFormat : {kArgb8888, kArgb2222}) {
                SCOPED_TRACE(formatName(pixelFormat));
                TestSurface s(90, 32, 96, pixelFormat);
                s.fillWithPattern();
                const KQFontRenderPoint start = {3, 14};
                const Composed reference = compose(chain(), s.surface, s.bytes(), start);

                EXPECT_EQ(KQFontRenderDrawGlyphChain(pHandle_, &s.surface, &start, pChain, nullptr), KQStatusOk);

                EXPECT_EQ(s.bytes(), reference.bytes) << firstDifference(s.bytes(), reference.bytes, s.surface);
                EXPECT_EQ(reference.written > 0, format.outcome == Outcome::Drawn);
                EXPECT_EQ(reference.clipped, 0);
            }
            EXPECT_EQ(KQFontRenderDestroyGlyphChain(pHandle_, pChain), KQStatusOk);
        }
        EXPECT_EQ(KQFontRenderCloseFontSlot(pHandle_, slotId), KQStatusOk);
    }
}

/* Bitmaps in the forms FreeType's drivers hand out, made into what drawing
 * reads in place: one byte per pixel, rows width bytes apart, levels 0 to
 * 255.  A bitmap without coverage, or whose rows cannot hold its pixels, is
 * refused and left as it was; an 8-bit one that drawing reads already is not
 * touched. */
TEST_F(RenderingTest, GlyphBitmapsOfEveryPixelModeAreStoredAsCoverage)
{
    enum Result { Converted, Untouched, Refused };
    struct Case {
        const char *name;
        unsigned width, rows;
        int pitch;
        unsigned char pixelMode;
        Bytes buffer;
        Result result;
    };
    const Case cases[] = {
        {"1 bit, 9 pixels in rows of 4 bytes",
         9,
         2,
         4,
         FT_PIXEL_MODE_MONO,
         {0xFF, 0x80, 0xAA, 0xAA, 0x55, 0x00, 0xFF, 0xFF},
         Converted},
        {"1 bit, flowing up", 3, 2, -1, FT_PIXEL_MODE_MONO, {0xA0, 0x40}, Converted},
        {"2 bits", 5, 1, 2, FT_PIXEL_MODE_GRAY2, {0x1B, 0xC0}, Converted},
        {"4 bits, flowing up", 3, 2, -2, FT_PIXEL_MODE_GRAY4, {0x0F, 0x8F, 0x35, 0xAF}, Converted},
        {"8 bits, rows padded", 3, 2, 4, FT_PIXEL_MODE_GRAY, {1, 2, 3, 0xEE, 4, 5, 6, 0xEE}, Converted},
        {"8 bits, flowing up", 2, 2, -2, FT_PIXEL_MODE_GRAY, {1, 2, 3, 4}, Converted},
        {"1 bit, empty", 0, 0, 0, FT_PIXEL_MODE_MONO, {}, Converted},
        {"8 bits, rows width apart", 3, 2, 3, FT_PIXEL_MODE_GRAY, {0, 0x40, 0xFF, 0x80, 0x01, 0}, Untouched},
        {"8 bits, empty", 0, 0, 0, FT_PIXEL_MODE_GRAY, {}, Untouched},
        {"colour", 1, 2, 4, FT_PIXEL_MODE_BGRA, {0x20, 0x40, 0xFF, 0xFF, 0, 0, 0, 0}, Refused},
        {"sub-pixel", 3, 1, 3, FT_PIXEL_MODE_LCD, {0x10, 0x20, 0x30}, Refused},
        {"no pixel mode", 8, 1, 1, FT_PIXEL_MODE_NONE, {0xFF}, Refused},
        /* What a bitmap font's driver makes of a glyph whose pixel data is missing or short. */
        {"1 bit, a size but no pixel data", 9, 7, 0, FT_PIXEL_MODE_MONO, {}, Refused},
        {"8 bits, a size but no pixel data", 9, 7, 0, FT_PIXEL_MODE_GRAY, {}, Refused},
        {"2 bits, rows shorter than their pixels", 7, 2, 1, FT_PIXEL_MODE_GRAY2, {0xFF, 0xFF}, Refused},
        {"4 bits, flowing up, rows too short", 3, 2, -1, FT_PIXEL_MODE_GRAY4, {0xFF, 0xFF}, Refused},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes buffer = c.buffer;
        FT_Bitmap source{};
        source.width = c.width;
        source.rows = c.rows;
        source.pitch = c.pitch;
        source.pixel_mode = c.pixelMode;
        source.num_grays = c.pixelMode == FT_PIXEL_MODE_GRAY ? 256 : 0;
        source.buffer = buffer.empty() ? nullptr : buffer.data();
        FT_Glyph glyph = kqtest::makeBitmapGlyph(pHandle_->library, source);
        ASSERT_NE(glyph, nullptr);
        FT_Bitmap &bitmap = reinterpret_cast<FT_BitmapGlyph>(glyph)->bitmap;
        const FT_Bitmap before = bitmap;
        const unsigned conversionsBefore = kqtest::ftCalls(kqtest::FtCall::BitmapConvert);

        const FT_Error error = kqfr::storeAsCoverage(glyph);

        if (c.result == Refused) {
            EXPECT_NE(error, 0);
            EXPECT_EQ(bitmap.buffer, before.buffer);
            EXPECT_EQ(bitmap.pixel_mode, c.pixelMode);
            EXPECT_EQ(bitmap.pitch, c.pitch);
        } else {
            EXPECT_EQ(error, 0);
            EXPECT_EQ(bitmap.pixel_mode, FT_PIXEL_MODE_GRAY);
            EXPECT_EQ(bitmap.width, c.width);
            EXPECT_EQ(bitmap.rows, c.rows);
            EXPECT_EQ(bitmap.pitch, int(c.width));
            EXPECT_EQ(bitmap.num_grays, 256);
            EXPECT_EQ(Bytes(bitmap.buffer, bitmap.buffer + size_t(c.width) * c.rows), coverageOf(source));
        }
        if (c.result == Untouched) {
            EXPECT_EQ(bitmap.buffer, before.buffer);
            EXPECT_EQ(kqtest::ftCalls(kqtest::FtCall::BitmapConvert), conversionsBefore);
        }
        FT_Done_Glyph(glyph);
    }
}

/* A bitmap that cannot be converted, or that holds no pixels to convert,
 * fails its image as FreeType's own failure would: a fill image ends the line
 * before its character, a stroke image drops outline and shadow for the rest
 * of the line.  Then the chain draws what it holds. */
TEST_F(RenderingTest, FailedConversionIsTheFailureOfItsImage)
{
    struct Case {
        const char *name;
        const char *font;
        unsigned failingConversion; /* 0: none; fill and stroke images alternate */
        KQStatus status;
        uint32_t glyphCount;
        uint8_t strokeEnabled;
        const char *message;
    };
    const Case cases[] = {
        {"first fill image", "formats/blocks.pcf", 1, KQStatusNotFound, 0, 1, "Cannot get bitmap for glyph\n"},
        {"first stroke image", "formats/blocks.pcf", 2, KQStatusOk, 2, 0, "Cannot get bitmap for shadow\n"},
        {"second fill image", "formats/blocks.pcf", 3, KQStatusNotFound, 1, 1, "Cannot get bitmap for glyph\n"},
        {"second glyph without pixel data", "formats/blocks-no-pixels.bdf", 0, KQStatusNotFound, 1, 1,
         "Cannot get bitmap for glyph\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes font = kqtest::loadFixture(c.font);
        const int32_t slotId = kqtest::openSlot(pHandle_, font);
        KQFontRenderStyle style = formatTestStyle("Kq Blocks", 13, true);
        log_.clear();
        if (c.failingConversion != 0)
            kqtest::failFtCall(kqtest::FtCall::BitmapConvert, c.failingConversion);
        int32_t width = 0, height = 0;
        KQFontRenderGlyphChain *pChain = nullptr;

        EXPECT_EQ(KQFontRenderCreateGlyphChain(pHandle_, "AV", 2, &style, &width, &height, &pChain, nullptr), c.status);

        kqtest::resetFtFaults();
        EXPECT_EQ(log_.messages(), Messages{c.message});
        ASSERT_NE(pChain, nullptr);
        EXPECT_EQ(pChain->glyphCount, c.glyphCount);
        EXPECT_EQ(pChain->strokeEnabled, c.strokeEnabled);
        for (uint32_t i = 0; i < pChain->glyphCount; i++) {
            EXPECT_NE(pChain->fillGlyphs[i], nullptr) << i;
            EXPECT_EQ(pChain->strokeGlyphs[i] != nullptr, c.strokeEnabled != 0) << i;
        }
        EXPECT_EQ(pChain->fillGlyphs[pChain->glyphCount], nullptr);
        TestSurface s(24, 16, 24, kArgb8888);
        const KQFontRenderPoint start = {1, 12};
        EXPECT_EQ(KQFontRenderDrawGlyphChain(pHandle_, &s.surface, &start, pChain, nullptr), KQStatusOk);
        EXPECT_EQ(KQFontRenderDestroyGlyphChain(pHandle_, pChain), KQStatusOk);
        EXPECT_EQ(KQFontRenderCloseFontSlot(pHandle_, slotId), KQStatusOk);
    }
}

} // namespace
