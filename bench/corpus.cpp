// SPDX-License-Identifier: MIT
#include "corpus.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace kqbench {

[[noreturn]] void fail(const char *pWhat)
{
    // Exiting this way unwinds no stack, so destructors of local objects do not run. Callers can
    // rely on not getting control back and need no error path.
    std::fprintf(stderr, "kqbench: %s\n", pWhat);
    std::exit(1);
}

// kqbench builds its benchmark names from this and formatName(). Its verdict() takes a hyphen in a
// line workload for a growth run and gives it no target, so neither name should contain one.
const char *lookName(Look look) { return look == Look::Fill ? "fill" : "outlined"; }

const char *formatName(uint32_t format) { return format == KQFontRenderFormatArgb8888 ? "argb8888" : "argb2222"; }

const std::vector<std::string> &uiLines()
{
    static const std::vector<std::string> lines = {
        "Settings menu",
        "Volume: 42 %",
        "Wi-Fi connected to HomeNet",
        "Température extérieure : 21 °C",
        "Größe der Schriftart ändern",
        "Canción siguiente: Añoranza del río",
        "Press OK to continue or BACK to return",
        "Última actualización: 12/03 à 14:05",
        "Chaîne 7 : Journal télévisé de 20 h",
        "Søk etter kanaler på satellitt",
        "Lautstärke: leise · mittel · laut",
        "Download 73% complete, 2 min remaining",
        "Sous-titres : Français, Español, Português, Íslenska",
        "Recording scheduled: Mon 18:30 to 19:15, channel 4",
        "Voulez-vous vraiment supprimer cet enregistrement ?",
        "Zurück zum Hauptmenü, Übersicht und Einstellungen öffnen",
        "Network error: check the cable and try again",
        "Ajustes de imagen: brillo, contraste, nitidez y saturación",
    };
    return lines;
}

std::string lineOfGlyphs(uint32_t glyphs)
{
    // Strings rather than chars, because ü, Ä and ç take two bytes each while an entry must count
    // as one character. Sixteen glyphs give "Menü Ändern Fran", which is 18 bytes.
    static const char *const pPattern[] = {"M", "e", "n", "ü", " ", "Ä", "n", "d", "e", "r", "n", " ",
                                           "F", "r", "a", "n", "ç", "a", "i", "s", " ", "4", "2", " "};
    const size_t patternLength = sizeof pPattern / sizeof pPattern[0];
    std::string line;
    for (uint32_t i = 0; i < glyphs; i++)
        line += pPattern[i % patternLength];
    return line;
}

KQFontRenderPoint startPoint(size_t index, uint32_t size)
{
    const uint32_t lineStep = size + size / 2;
    const uint32_t rows = (kSurfaceHeight - 2 * size) / lineStep;
    return KQFontRenderPoint{8, int32_t(size + 4 + (index % rows) * lineStep)};
}

Surface::Surface(uint32_t format)
{
    const bool wide = format == KQFontRenderFormatArgb8888;
    const size_t bytes = size_t(kSurfaceWidth) * kSurfaceHeight * (wide ? 4 : 1);
    // Stored as 32-bit words so that the buffer is aligned for argb8888 access in either format;
    // the narrow one takes 230,400 words.
    storage_.assign(bytes / 4, 0);
    // The pitch is in pixels and equals the width. The buffer pointer stays valid because storage_
    // is never resized after this.
    surface_ = {kSurfaceWidth,   kSurfaceHeight, kSurfaceWidth, reinterpret_cast<uint8_t *>(storage_.data()),
                wide ? 32u : 8u, format};
}

std::vector<uint8_t> Surface::bytes() const
{
    const auto *pBytes = reinterpret_cast<const uint8_t *>(storage_.data());
    return std::vector<uint8_t>(pBytes, pBytes + storage_.size() * 4);
}

void Surface::clear() { std::fill(storage_.begin(), storage_.end(), 0u); }

const std::vector<uint8_t> &fontBytes()
{
    // Read once, on the first call, and kept for the rest of the run, so the memory faces and
    // streams opened on these bytes can go on pointing at them.
    static const std::vector<uint8_t> bytes = [] {
        std::ifstream in(KQBENCH_FONT, std::ios::binary);
        if (!in)
            fail("cannot read " KQBENCH_FONT);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    return bytes;
}

KQFontRenderStyle lineStyle(Look look, uint32_t size)
{
    // Value-initialised, so any field not set below is zero.
    KQFontRenderStyle style{};
    style.encoding = KQFontRenderEncodingUtf8;
    style.fontName = "DejaVu Sans";
    style.styleFlags = KQFontRenderStyleRegular;
    style.size = size;
    style.fillColor = kFillColor;
    // The look switches outline and shadow together. Their sizes and colours are filled in either
    // way, from the constants that Floor and SdlTtf also draw with.
    style.outlineEnable = look == Look::Outlined;
    style.outlineWidth = kOutlineWidth;
    style.outlineColor = kOutlineColor;
    style.shadowEnable = look == Look::Outlined;
    style.shadowOffset = kShadowOffset;
    style.shadowColor = kShadowColor;
    style.kerning = 1;
    return style;
}

} // namespace kqbench
