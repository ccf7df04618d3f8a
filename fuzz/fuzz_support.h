// SPDX-License-Identifier: MIT
/* Shared pieces of the fuzz targets: a guarded surface and a checked handle. */
#ifndef KQ_FUZZ_SUPPORT_H
#define KQ_FUZZ_SUPPORT_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kqfontrender.h"
#include "kqplatform_host.h"

namespace kqfuzz {

constexpr uint8_t kGuardByte = 0xA5;
constexpr size_t kGuardSize = 64;

/* A caller surface of pitch x height pixels with guard bytes on both sides,
 * as a caller must provide it: the library may write only between them. */
struct GuardedSurface {
    std::vector<uint8_t> memory;
    KQFontRenderSurface surface;

    GuardedSurface(uint32_t width, uint32_t height, uint32_t pitch, uint32_t format)
    {
        const uint32_t bytesPerPixel = format == KQFontRenderFormatArgb8888 ? 4 : 1;
        const size_t pixelBytes = static_cast<size_t>(pitch) * height * bytesPerPixel;
        memory.assign(pixelBytes + 2 * kGuardSize, kGuardByte);
        std::memset(memory.data() + kGuardSize, 0, pixelBytes);
        surface.width = width;
        surface.height = height;
        surface.pitch = pitch;
        surface.buffer = memory.data() + kGuardSize;
        surface.bitsPerPixel = bytesPerPixel * 8;
        surface.format = format;
    }

    /* Aborts, so the fuzzer reports it, when a guard byte was written. */
    void checkGuards() const
    {
        const size_t tail = memory.size() - kGuardSize;
        for (size_t i = 0; i < kGuardSize; i++) {
            if (memory[i] != kGuardByte || memory[tail + i] != kGuardByte)
                std::abort();
        }
    }
};

/* Reads fields off the front of a fuzz input; past its end every field is 0. */
struct Reader {
    const uint8_t *pData;
    size_t size;
    uint8_t byte()
    {
        if (size == 0)
            return 0;
        size--;
        return *pData++;
    }
    int16_t signed16() { return static_cast<int16_t>(byte() | (byte() << 8)); }
};

/* A draw target's shape: pixel format and blend (values past the known
 * ones included), width, height, row padding in bytes and the buffer's
 * distance from a word boundary. */
struct TargetShape {
    uint32_t pixelFormat, blend, width, height, padding, misalignment;
};

inline uint32_t bytesPerPixelOf(uint32_t pixelFormat)
{
    static const uint32_t kBytes[] = {4, 1, 2, 4, 4, 1};
    return pixelFormat < 6 ? kBytes[pixelFormat] : 4;
}

inline TargetShape readTargetShape(Reader *pIn)
{
    TargetShape shape;
    shape.pixelFormat = pIn->byte() % 7;
    shape.blend = pIn->byte() % 3;
    shape.width = pIn->byte() % 80;
    shape.height = pIn->byte() % 48;
    const uint8_t layout = pIn->byte();
    shape.padding = layout % 8;
    shape.misalignment = (layout >> 3) % 4;
    return shape;
}

/* A colour of every alpha the draw calls tell apart: 0, 0xFF and between. */
inline uint32_t readColor(Reader *pIn)
{
    const uint8_t alpha = pIn->byte();
    return static_cast<uint32_t>(alpha) << 24 | static_cast<uint32_t>(pIn->byte()) << 8 | 0x305070u;
}

/* A draw target between guard bytes, its rows' padding filled with them. */
struct GuardedTarget {
    std::vector<uint8_t> memory;
    KQFontRenderDrawTarget target;
    size_t start;
    uint32_t rowBytes;

    explicit GuardedTarget(const TargetShape &shape)
        : start(kGuardSize + shape.misalignment), rowBytes(shape.width * bytesPerPixelOf(shape.pixelFormat))
    {
        const uint32_t stride = rowBytes + shape.padding;
        memory.assign(start + static_cast<size_t>(stride) * shape.height + kGuardSize, kGuardByte);
        for (uint32_t y = 0; y < shape.height; y++)
            std::memset(memory.data() + start + static_cast<size_t>(y) * stride, 0x33, rowBytes);
        target = {sizeof target, memory.data() + start, shape.width, shape.height,
                  stride,        shape.pixelFormat,     shape.blend};
    }

    /* Aborts when a byte outside the pixels was written. */
    void checkGuards() const
    {
        for (size_t i = 0; i < memory.size(); i++) {
            const bool inPixels = i >= start && i < memory.size() - kGuardSize && target.strideBytes != 0 &&
                                  (i - start) % target.strideBytes < rowBytes;
            if (!inPixels && memory[i] != kGuardByte)
                std::abort();
        }
    }
};

/* The bytes of a file; aborts when it cannot be read. */
inline std::vector<uint8_t> readFile(const std::string &path)
{
    FILE *pFile = std::fopen(path.c_str(), "rb");
    if (pFile == nullptr)
        std::abort();
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pFile)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(pFile);
    return bytes;
}

/* The bytes of a bundled font, such as "DejaVuSans.ttf". */
inline std::vector<uint8_t> readFont(const char *pName) { return readFile(std::string(KQ_FONT_DIR) + "/" + pName); }

/* The bytes of a font of the format fixtures, such as "blocks.pcf". */
inline std::vector<uint8_t> readFormatFont(const char *pName)
{
    return readFile(std::string(KQ_FORMAT_DIR) + "/" + pName);
}

/* Aborts when a call returned a status outside the library's five. */
inline KQStatus checkStatus(KQStatus status)
{
    switch (status) {
    case KQStatusOk:
    case KQStatusError:
    case KQStatusNotFound:
    case KQStatusInvalidParameter:
    case KQStatusOutOfMemory: return status;
    default: std::abort();
    }
}

/* Aborts when platform blocks are still live that were not before. */
inline void checkNoLeak(uint32_t blocksBefore)
{
    if (KQHostLiveBlocks() != blocksBefore)
        std::abort();
}

} // namespace kqfuzz

#endif
