// SPDX-License-Identifier: MIT
/* The table of shaped lines that hb-shape and fribidi answered
 * (tests/data/shaping/cases.txt, written by make_shaping_fixtures.py), read
 * by the tests of the shaped build. */
#ifndef KQ_SHAPING_CASES_H
#define KQ_SHAPING_CASES_H

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shaping.h"

namespace kqtest {

/* One line of the table with the tools' answer. */
struct ShapingCase {
    std::string name;
    std::string font;
    uint32_t size = 0;
    std::string direction;
    std::string language;
    std::string features;
    bool kerning = true;
    std::string text;
    bool rightToLeft = false; /* the paragraph direction fribidi resolved */
    std::vector<int> visual;  /* visual position -> character index, from fribidi */
    std::vector<kqfr::ShapedGlyph> glyphs;
};

inline std::string fromHex(const std::string &hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

inline void readCaseField(ShapingCase &c, const std::string &key, std::istringstream &fields)
{
    std::string value;
    if (key == "font") {
        fields >> c.font;
    } else if (key == "size") {
        fields >> c.size;
    } else if (key == "direction") {
        fields >> c.direction;
    } else if (key == "language") {
        fields >> c.language;
    } else if (key == "features") {
        fields >> value;
        c.features = value == "-" ? "" : value;
    } else if (key == "kerning") {
        int kerning = 1;
        fields >> kerning;
        c.kerning = kerning != 0;
    } else if (key == "text") {
        fields >> value;
        c.text = fromHex(value);
    } else if (key == "rtl") {
        int rightToLeft = 0;
        fields >> rightToLeft;
        c.rightToLeft = rightToLeft != 0;
    } else if (key == "visual") {
        int index = 0;
        while (fields >> index)
            c.visual.push_back(index);
    } else if (key == "glyph") {
        kqfr::ShapedGlyph g{};
        fields >> g.glyphIndex >> g.cluster >> g.xAdvance >> g.yAdvance >> g.xOffset >> g.yOffset;
        c.glyphs.push_back(g);
    }
}

inline std::vector<ShapingCase> loadShapingCases()
{
    std::ifstream in(std::string(KQ_TEST_DATA_DIR) + "/shaping/cases.txt");
    std::vector<ShapingCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        if (key == "case") {
            cases.emplace_back();
            fields >> cases.back().name;
            continue;
        }
        if (cases.empty() || key.empty() || key[0] == '#')
            continue;
        readCaseField(cases.back(), key, fields);
    }
    return cases;
}

/* The paragraph direction a case asks for, as the request's value. */
inline kqfr::ShapeDirection directionOf(const std::string &name)
{
    if (name == "ltr")
        return kqfr::ShapeDirection::LeftToRight;
    if (name == "rtl")
        return kqfr::ShapeDirection::RightToLeft;
    return kqfr::ShapeDirection::Auto;
}

} // namespace kqtest

#endif /* KQ_SHAPING_CASES_H */
