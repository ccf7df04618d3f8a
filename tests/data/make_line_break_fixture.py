#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Builds line-break-boxes.ttf, the font of the line breaking conformance test.

The test lays out every line of Unicode's LineBreakTest.txt (Debian's
unicode-data) and needs a glyph for each character in it.  This font maps
exactly those characters to one glyph, a box narrower than its advance, so
that every character has ink and no stretch of text between two break
opportunities is narrower than two pixels at the test's size.

The generated file is committed, so the tests never run this script.  Run it
again only when the test file changes:

    /usr/bin/python3 tests/data/make_line_break_fixture.py

It needs fontTools (Debian's python3-fonttools).
"""

import os
import re

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

HERE = os.path.dirname(os.path.abspath(__file__))
TEST_FILE = "/usr/share/unicode/auxiliary/LineBreakTest.txt"
UNITS_PER_EM = 1000


def testCharacters():
    characters = set()
    with open(TEST_FILE, encoding="utf-8") as lines:
        for line in lines:
            body = line.split("#", 1)[0]
            characters.update(int(code, 16) for code in re.findall(r"[0-9A-F]{4,6}", body))
    return sorted(characters)


def box():
    pen = TTGlyphPen(None)
    pen.moveTo((100, 0))
    pen.lineTo((100, 700))
    pen.lineTo((900, 700))
    pen.lineTo((900, 0))
    pen.closePath()
    return pen.glyph()


def main():
    builder = FontBuilder(UNITS_PER_EM, isTTF=True)
    builder.setupGlyphOrder([".notdef", "box"])
    builder.setupCharacterMap({code: "box" for code in testCharacters()})
    builder.setupGlyf({".notdef": TTGlyphPen(None).glyph(), "box": box()})
    builder.setupHorizontalMetrics({".notdef": (UNITS_PER_EM, 0), "box": (UNITS_PER_EM, 100)})
    builder.setupHorizontalHeader(ascent=800, descent=-200)
    builder.setupNameTable({"familyName": "Kq Line Break Boxes", "styleName": "Regular"})
    builder.setupOS2(sTypoAscender=800, sTypoDescender=-200, usWinAscent=800, usWinDescent=200)
    builder.setupPost()
    builder.font["head"].created = builder.font["head"].modified = 0
    builder.save(os.path.join(HERE, "line-break-boxes.ttf"))


if __name__ == "__main__":
    main()
