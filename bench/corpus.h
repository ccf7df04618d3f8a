// SPDX-License-Identifier: MIT
/*
 * What every benchmark program draws: the UI corpus and the growth lines,
 * the two looks and their style, the font, and the 1280x720 surface.
 */
#ifndef KQBENCH_CORPUS_H
#define KQBENCH_CORPUS_H

#include <cstdint>
#include <string>
#include <vector>

#include "kqfontrender.h"

namespace kqbench {

constexpr uint32_t kSurfaceWidth = 1280;
constexpr uint32_t kSurfaceHeight = 720;
constexpr uint32_t kOutlineWidth = 2;
constexpr uint32_t kShadowOffset = 3;

/* Fill only, or fill with an outline of 2 pixels and a shadow of 3. */
enum class Look { Fill, Outlined };
const char *lookName(Look look);
const char *formatName(uint32_t format);

/* UI-like lines of 10 to 60 characters, ASCII and Latin-1 letters, in UTF-8. */
const std::vector<std::string> &uiLines();

/* A line of exactly `glyphs` characters, each with a glyph in the font. */
std::string lineOfGlyphs(uint32_t glyphs);

/* Where line `index` of a batch is drawn: stacked down a 1280x720 surface. */
KQFontRenderPoint startPoint(size_t index, uint32_t size);

/* A 1280x720 surface of either format, buffer aligned and owned here. */
class Surface {
public:
    explicit Surface(uint32_t format);
    Surface(const Surface &) = delete;
    Surface &operator=(const Surface &) = delete;

    const KQFontRenderSurface &get() const { return surface_; }
    std::vector<uint8_t> bytes() const;
    void clear();

private:
    std::vector<uint32_t> storage_;
    KQFontRenderSurface surface_{};
};

/* The bytes of fonts/dejavu/DejaVuSans.ttf. */
const std::vector<uint8_t> &fontBytes();

/* Colours of every contender. */
constexpr uint32_t kFillColor = 0xFFF0E0C0;
constexpr uint32_t kOutlineColor = 0xFF202830;
constexpr uint32_t kShadowColor = 0x80000000;
constexpr uint32_t kBoxColor = 0xC0102030;

/* The library's style of a line in this look and size: DejaVu Sans, UTF-8,
 * with kerning. */
KQFontRenderStyle lineStyle(Look look, uint32_t size);

/* Prints "kqbench: WHAT" and ends the program. */
[[noreturn]] void fail(const char *pWhat);

} // namespace kqbench

#endif
