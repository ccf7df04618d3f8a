// SPDX-License-Identifier: MIT
/* Pixel addressing and writing, box filling and glyph chain drawing. */
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal.h"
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

    /* The box fill: column by column, each from top to bottom, ending at the
     * first pixel outside. */
    KQStatus fillBox(const KQFontRenderBox &box, uint32_t color)
    {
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
 * the same messages for the failing pixel and the same status.  Surfaces
 * whose bitsPerPixel does not match the format have overlapping pixels,
 * where the column order decides the bytes. */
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
                            ReferenceSurface expected = {s.surface, background, {}};
                            const KQStatus expectedStatus = expected.fillBox(box, color);
                            s.setBytes(background);
                            log_.clear();

                            const KQStatus status = KQFontRenderDrawBox(pHandle_, &s.surface, &box, color);

                            if (status != expectedStatus || s.bytes() != expected.bytes ||
                                log_.messages() != expected.messages) {
                                ADD_FAILURE()
                                    << shape.name << " +" << misalignment << ", box (" << x << ", " << y << ", "
                                    << width << ", " << height << "): status " << status << ", expected "
                                    << expectedStatus << "; first difference "
                                    << firstDifference(s.bytes(), expected.bytes, s.surface) << "; "
                                    << log_.messages().size() << " messages, expected " << expected.messages.size();
                                return;
                            }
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

    /* The image that drawing the chain at start onto a surface holding
     * `before` should give, composed pixel by pixel from the chain's bitmaps
     * and positions: passes shadow, outline, fill; covered pixels take the
     * pass colour's red, green and blue and either its alpha or the coverage;
     * alpha ORed (32-bit) or the larger kept (one-byte) where combined. */
    Composed compose(const KQFontRenderSurface &surface, const Bytes &before, KQFontRenderPoint start) const
    {
        struct Pixel {
            bool written;
            uint32_t rgb;
            uint32_t alpha; /* for the one-byte format only bits 7..6 count */
        };
        const KQFontRenderGlyphChain &c = *chain_;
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
        const Composed expected = compose(s.surface, before, start);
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

/* One glyph with all three passes, checked against a hand-drawn map:
 * o outline, s shadow (offset 1), F fill over outline, f fill alone.  The
 * stroke's coverage varies, down to 0x01, and is 0 in one corner. */
TEST_F(DrawTest, PassesStackShadowOutlineFill)
{
    KQFontRenderGlyphChain &c = chain();
    c.glyphCount = 1;
    c.positions[0] = {2, 2};
    c.strokeEnabled = 1;
    c.strokeGlyphs[0] = handGlyph(0, 0, 3, 3, {0xFF, 0x01, 0x80, 0x40, 0xFF, 0xC0, 0x00, 0x20, 0xFF});
    c.fillGlyphs[0] = handGlyph(1, -1, 4, 1, {0x40, 0x00, 0x00, 0x7F});
    c.style.shadowEnable = 1;
    c.style.shadowOffset = 1;
    c.style.shadowColor = 0x30AABBCC;
    c.style.outlineEnable = 1;
    c.style.outlineWidth = 1;
    c.style.outlineColor = 0xFF112233;
    c.style.fillColor = 0x12445566;
    c.width = 7;
    c.height = 5;
    /* One row of the surface a line. */
    // clang-format off
    const char *map[] = {
        "........",
        "........",
        "..ooo...",
        "..oFosf.",
        "...oos..",
        "....ss..",
    };
    // clang-format on
    struct Format {
        uint32_t format;
        Bytes background, o, s, F, f;
        const Bytes &of(char cell) const
        {
            switch (cell) {
            case 'o': return o;
            case 's': return s;
            case 'F': return F;
            case 'f': return f;
            default: return background;
            }
        }
    };
    const Format formats[] = {
        {kArgb8888,
         {0, 0, 0, 0},
         {0x33, 0x22, 0x11, 0xFF},
         {0xCC, 0xBB, 0xAA, 0x30},
         {0x66, 0x55, 0x44, 0xFF},
         {0x66, 0x55, 0x44, 0x7F}},
        {kArgb2222, {0x00}, {0xC0}, {0x2B}, {0xD5}, {0x55}},
    };
    for (const Format &f : formats) {
        SCOPED_TRACE(formatName(f.format));
        TestSurface s(8, 6, 8, f.format);
        s.fill(0);
        const KQFontRenderPoint start = {0, 0};

        EXPECT_EQ(KQFontRenderDrawGlyphChain(pHandle_, &s.surface, &start, &c, nullptr), KQStatusOk);

        for (uint32_t y = 0; y < 6; y++) {
            for (uint32_t x = 0; x < 8; x++) {
                const char cell = map[y][x];
                EXPECT_EQ(s.pixel(x, y), f.of(cell)) << "at (" << x << ", " << y << ") '" << cell << "'";
            }
        }
    }
    EXPECT_TRUE(log_.messages().empty());
}

/* The outline replaces the alpha the shadow left, even with alpha 0, and a
 * fill image without rows draws nothing. */
TEST_F(DrawTest, OutlineWithAlphaZeroReplacesTheShadowUnderIt)
{
    KQFontRenderGlyphChain &c = chain();
    c.glyphCount = 1;
    c.positions[0] = {2, 2};
    c.strokeEnabled = 1;
    c.strokeGlyphs[0] = handGlyph(0, 0, 2, 2, {0xFF, 0xFF, 0xFF, 0xFF});
    c.fillGlyphs[0] = handGlyph(0, 0, 0, 0, {});
    c.style.shadowEnable = 1;
    c.style.shadowOffset = 1;
    c.style.shadowColor = 0x80AABBCC;
    c.style.outlineEnable = 1;
    c.style.outlineWidth = 2;
    c.style.outlineColor = 0x00112233;
    TestSurface s(6, 6, 6, kArgb8888);
    s.fill(0);
    const KQFontRenderPoint start = {0, 0};

    EXPECT_EQ(KQFontRenderDrawGlyphChain(pHandle_, &s.surface, &start, &c, nullptr), KQStatusOk);

    const Bytes outline = {0x33, 0x22, 0x11, 0x00};
    const Bytes shadow = {0xCC, 0xBB, 0xAA, 0x80};
    EXPECT_EQ(s.pixel(3, 3), outline); /* outline over shadow */
    EXPECT_EQ(s.pixel(2, 2), outline);
    EXPECT_EQ(s.pixel(4, 4), shadow);
    EXPECT_EQ(s.pixel(4, 3), shadow);
    EXPECT_EQ(s.pixel(1, 1), Bytes(4, 0));
    EXPECT_TRUE(log_.messages().empty());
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

/* Glyphs reaching past every edge: only the part inside width and height is
 * drawn, the columns between width and pitch stay as they were, and nothing
 * is logged. */
TEST_F(DrawTest, GlyphsAreClippedToWidthAndHeightSilently)
{
    KQFontRenderGlyphChain &c = chain();
    c.glyphCount = 1;
    c.positions[0] = {-2, 0};
    c.fillGlyphs[0] = handGlyph(0, 1, 8, 5, Bytes(40, 0x80));
    TestSurface s(4, 3, 6, kArgb8888);
    s.fill(0);
    const KQFontRenderPoint start = {0, 0};

    EXPECT_EQ(KQFontRenderDrawGlyphChain(pHandle_, &s.surface, &start, &c, nullptr), KQStatusOk);

    for (uint32_t y = 0; y < 3; y++) {
        for (uint32_t x = 0; x < 6; x++) {
            const Bytes want = x < 4 ? Bytes{0, 0, 0, 0x80} : Bytes(4, 0);
            EXPECT_EQ(s.pixel(x, y), want) << "at (" << x << ", " << y << ")";
        }
    }
    EXPECT_TRUE(log_.messages().empty());
}

/* Sums beyond the 32-bit range wrap around rather than overflow. */
TEST_F(DrawTest, PositionSumsWrapAround)
{
    KQFontRenderGlyphChain &c = chain();
    c.glyphCount = 1;
    c.positions[0] = {INT32_MAX, INT32_MIN};
    c.fillGlyphs[0] = handGlyph(4, -3, 1, 1, {0xFF});
    c.width = 1;
    c.height = 1;
    TestSurface s(6, 6, 6, kArgb8888);
    s.fill(0);
    const KQFontRenderPoint start = {INT32_MAX, INT32_MIN};
    KQFontRenderBox box = {};

    EXPECT_EQ(KQFontRenderDrawGlyphChain(pHandle_, &s.surface, &start, &c, &box), KQStatusOk);

    /* x: 0x7FFFFFFF + 0x7FFFFFFF + 4 = 2; y: 0x80000000 + 0x80000000 + 3 = 3 (mod 2^32). */
    TestSurface expected(6, 6, 6, kArgb8888);
    expected.fill(0);
    expected.setPixel(2, 3, {0, 0, 0, 0xFF});
    EXPECT_EQ(s.bytes(), expected.bytes()) << firstDifference(s.bytes(), expected.bytes(), s.surface);
    EXPECT_EQ(box.x, INT32_MAX);
    EXPECT_EQ(box.y, INT32_MIN);
}

TEST_F(DrawTest, NullImagesAreLoggedAndLeftOutOfTheirPassOnly)
{
    layOut("AVA", 15);
    KQFontRenderGlyphChain &c = chain();
    c.fillGlyphs[1] = nullptr;
    c.strokeGlyphs[0] = nullptr;
    c.strokeGlyphs[2] = nullptr;
    c.style.shadowEnable = 1;
    c.style.shadowOffset = 2;
    c.style.shadowColor = 0x80101010;
    c.style.outlineEnable = 1;
    c.style.outlineWidth = 2;
    c.style.outlineColor = 0xFF2080F0;
    c.style.fillColor = 0xFFF0F0F0;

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

TEST_F(DrawTest, EmptyChainDrawsNothingAndGivesItsBox)
{
    KQFontRenderGlyphChain &c = chain();
    c.fillGlyphs[0] = handGlyph(0, 0, 1, 1, {0xFF}); /* beyond glyphCount: never read */
    c.strokeGlyphs[0] = handGlyph(0, 0, 1, 1, {0xFF});
    c.strokeEnabled = 1;
    c.style.shadowEnable = 1;
    c.style.shadowOffset = 2;
    c.style.shadowColor = 0xFF000000;
    c.style.outlineEnable = 1;
    c.style.outlineWidth = 1;
    c.style.outlineColor = 0xFF000000;
    c.width = 17;
    c.height = 9;
    TestSurface s(4, 4, 4, kArgb8888);
    const Bytes before = s.bytes();
    const KQFontRenderPoint start = {-3, 7};
    KQFontRenderBox box = {};

    EXPECT_EQ(KQFontRenderDrawGlyphChain(pHandle_, &s.surface, &start, &c, &box), KQStatusOk);
    EXPECT_EQ(KQFontRenderDrawGlyphChain(pHandle_, &s.surface, &start, &c, nullptr), KQStatusOk);

    EXPECT_EQ(s.bytes(), before);
    EXPECT_TRUE(log_.messages().empty());
    EXPECT_EQ(box.x, -3);
    EXPECT_EQ(box.y, 7);
    EXPECT_EQ(box.width, 17u);
    EXPECT_EQ(box.height, 9u);
}

/* Columns inside width but at or past pitch: each is refused by the pixel
 * writer with its messages, the rest is drawn, and the call succeeds. */
TEST_F(DrawTest, WidthBeyondPitchIsRefusedPixelByPixel)
{
    KQFontRenderGlyphChain &c = chain();
    c.glyphCount = 1;
    c.fillGlyphs[0] = handGlyph(0, 0, 6, 1, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60});
    c.style.fillColor = 0x12345678;
    TestSurface s(8, 2, 4, kArgb8888);
    s.fill(0);
    const KQFontRenderPoint start = {0, 0};

    EXPECT_EQ(KQFontRenderDrawGlyphChain(pHandle_, &s.surface, &start, &c, nullptr), KQStatusOk);

    for (uint32_t x = 0; x < 4; x++)
        EXPECT_EQ(s.pixel(x, 0), (Bytes{0x78, 0x56, 0x34, uint8_t(0x10 * (x + 1))})) << "column " << x;
    for (uint32_t x = 0; x < 4; x++)
        EXPECT_EQ(s.pixel(x, 1), Bytes(4, 0)) << "column " << x << " of row 1";
    EXPECT_EQ(log_.messages(), refusedPixel(4, 0, 0x12345678, 0x50) + refusedPixel(5, 0, 0x12345678, 0x60));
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
        uint8_t strokeEnabled;
        uint8_t outlineEnable;
        uint32_t outlineWidth;
        uint32_t outlineColor;
        uint8_t shadowEnable;
        uint32_t shadowOffset;
        uint32_t shadowColor;
        uint32_t fillColor;
    };
    const Style styles[] = {
        {"fill only", 1, 0, 2, 0xFF204080, 0, 3, 0xFF000000, 0xFFF0C020},
        {"no stroke images: fill only", 0, 1, 2, 0xFF204080, 1, 3, 0xFF000000, 0xFFF0C020},
        {"outline", 1, 1, 2, 0xFF204080, 0, 3, 0xFF000000, 0xFFF0C020},
        {"outline width 0: no outline", 1, 1, 0, 0xFF204080, 0, 3, 0xFF000000, 0xFFF0C020},
        {"shadow", 1, 0, 2, 0xFF204080, 1, 3, 0x90503010, 0xFFF0C020},
        {"shadow offset capped", 1, 0, 2, 0xFF204080, 1, 25, 0x90503010, 0xFFF0C020},
        {"shadow offset negative", 1, 0, 2, 0xFF204080, 1, 0xFFFFFFFE, 0x90503010, 0xFFF0C020},
        {"shadow alpha 0: no shadow", 1, 1, 2, 0xFF204080, 1, 3, 0x00503010, 0xFFF0C020},
        {"shadow and outline", 1, 1, 2, 0x7F204080, 1, 2, 0xC0503010, 0x40F0C020},
        {"outline alpha 0 over shadow", 1, 1, 2, 0x00204080, 1, 1, 0xC0503010, 0xFFF0C020},
        {"fill alpha 0", 1, 1, 2, 0xFF204080, 1, 4, 0x30503010, 0x00F0C020},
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
        c.strokeEnabled = st.strokeEnabled;
        c.style.outlineEnable = st.outlineEnable;
        c.style.outlineWidth = st.outlineWidth;
        c.style.outlineColor = st.outlineColor;
        c.style.shadowEnable = st.shadowEnable;
        c.style.shadowOffset = st.shadowOffset;
        c.style.shadowColor = st.shadowColor;
        c.style.fillColor = st.fillColor;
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
    c.style.shadowEnable = 1;
    c.style.shadowOffset = 3;
    c.style.shadowColor = 0x80000000;
    c.style.outlineEnable = 1;
    c.style.outlineWidth = 2;
    c.style.outlineColor = 0xFF102030;
    c.style.fillColor = 0xFFF0E0D0;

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
                        ReferenceSurface expected = {s.surface, background, {}};
                        const KQStatus expectedStatus = expected.fillBox(box, color);
                        s.setBytes(background);
                        log_.clear();

                        const KQStatus status = KQFontRenderDrawBox(pHandle_, &s.surface, &box, color);

                        if (status != expectedStatus || s.bytes() != expected.bytes ||
                            log_.messages() != expected.messages) {
                            ADD_FAILURE()
                                << formatName(format) << " +" << misalignment << ", box (" << x << ", 0, " << width
                                << ", " << height << "): status " << status << ", expected " << expectedStatus
                                << "; first difference " << firstDifference(s.bytes(), expected.bytes, s.surface)
                                << "; " << log_.messages().size() << " messages, expected " << expected.messages.size();
                            return;
                        }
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

} // namespace
