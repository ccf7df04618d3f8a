// SPDX-License-Identifier: MIT
/* Pictures as PNG files: the pixels as a viewer gets them, the encoding and
 * the writing to wherever the output goes. */
#ifndef KQRENDER_PNG_OUTPUT_H
#define KQRENDER_PNG_OUTPUT_H

#include <cstdint>
#include <string>
#include <vector>

#include "library.h"

namespace kqrender {

/* The picture's pixels as 8-bit RGBA rows; two-bit channels widen to 0, 0x55,
 * 0xAA and 0xFF, 16-bit ones by repeating their top bits; RGB565 and XRGB8888
 * are opaque, premultiplied colours are divided by their alpha again, and an
 * A8 mask is grey, opaque. */
std::vector<uint8_t> pictureToRgba(const Picture &picture);

/* An 8-bit RGBA picture in the picture's format: what the device's buffer
 * would hold (premultiplied where the format is, alpha dropped where it has
 * none, A8 its alpha). */
void rgbaToPicture(const std::vector<uint8_t> &rgba, Picture *pPicture);

/* A PNG file as 8-bit RGBA rows, with its size; any failure ends the run. */
std::vector<uint8_t> readPng(const std::string &path, uint32_t *pWidth, uint32_t *pHeight);

/* Source-over of every pixel onto the opaque colour 0xFFRRGGBB. */
void compositeOver(std::vector<uint8_t> &rgba, uint32_t color);

std::vector<uint8_t> encodePng(const std::vector<uint8_t> &rgba, uint32_t width, uint32_t height);

/* Writes bytes to path: "-" is standard output; a regular file, or the file a
 * symbolic link names, is replaced by rename once the bytes are complete; a
 * device or FIFO is written directly.  Any failure ends the run. */
void writeOutput(const std::string &path, const std::vector<uint8_t> &bytes);

} // namespace kqrender

#endif
