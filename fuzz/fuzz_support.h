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
