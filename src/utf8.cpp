// SPDX-License-Identifier: MIT
/* UTF-8 decoding of one sequence. */
#include "utf8.h"

namespace kqfr {

uint32_t getUTF8Size(uint8_t firstByte)
{
    if (firstByte < 0x80)
        return 1;
    if (firstByte < 0xE0)
        return 2;
    if (firstByte < 0xF0)
        return 3;
    return 4;
}

int32_t decodeUTF8(const uint8_t *pChars, uint32_t *pCode, uint32_t budget)
{
    if (budget == 0)
        return 0;

    /* The leading one bits of the first byte tell the form: none for ASCII,
     * one for a continuation byte, n for a sequence of n bytes. */
    const uint8_t firstByte = pChars[0];
    uint32_t leadingOnes = 0;
    while (leadingOnes < 8 && (firstByte & (0x80u >> leadingOnes)) != 0)
        leadingOnes++;
    if (leadingOnes == 1 || leadingOnes > 6)
        return -1;

    const uint32_t continuationBytes = leadingOnes == 0 ? 0 : leadingOnes - 1;
    if (budget - 1 < continuationBytes)
        return -1;

    uint32_t code = firstByte & (0x7Fu >> leadingOnes);
    for (uint32_t i = 1; i <= continuationBytes; i++) {
        if ((pChars[i] & 0xC0) != 0x80)
            return -1;
        code = (code << 6) + (pChars[i] & 0x3Fu);
    }
    *pCode = code;
    return static_cast<int32_t>(1 + continuationBytes);
}

/* The budget never exceeds 4 bytes, so the 5- and 6-byte forms, which need
 * more, never decode in a string. */
bool readUTF8Sequence(const uint8_t *pChars, uint32_t length, uint32_t position, uint32_t *pCode, uint32_t *pBytes)
{
    const uint32_t sequenceSize = getUTF8Size(pChars[position]);
    const uint32_t bytesLeft = length - position;
    *pBytes = sequenceSize < bytesLeft ? sequenceSize : bytesLeft;
    return decodeUTF8(&pChars[position], pCode, *pBytes) >= 0;
}

} // namespace kqfr
