// SPDX-License-Identifier: MIT
/*
 * UTF-8 decoding: the one reading of a sequence that layout, shaping and
 * kqrender share.  Depends on nothing but <stdint.h>, so that a program
 * beside the library can compile utf8.cpp in and read text as layout does.
 */
#ifndef KQFONTRENDER_UTF8_H
#define KQFONTRENDER_UTF8_H

#include <stdint.h>

namespace kqfr {

/* Size of the UTF-8 sequence that firstByte announces, 1 to 4. */
uint32_t getUTF8Size(uint8_t firstByte);

/* Decodes one sequence of at most budget bytes into *pCode: the bytes used
 * (1 to 6), -1 for an undecodable sequence, 0 for a budget of 0. */
int32_t decodeUTF8(const uint8_t *pChars, uint32_t *pCode, uint32_t budget);

/* The sequence at pChars[position] of a string of length bytes (position <
 * length), read as layout reads it: *pBytes receives the size its first byte
 * announces, cut at the end of the string, which is how far the read
 * position moves on whether or not it decodes.  Returns true with *pCode
 * set for a decoded sequence, false (*pCode untouched) for an undecodable
 * one. */
bool readUTF8Sequence(const uint8_t *pChars, uint32_t length, uint32_t position, uint32_t *pCode, uint32_t *pBytes);

} // namespace kqfr

#endif /* KQFONTRENDER_UTF8_H */
