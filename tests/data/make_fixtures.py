#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Builds the font fixtures of the registry and layout tests, most from the
bundled DejaVu fonts; the glyph-size fixtures are drawn here, or (the skewed
CFF font) patched from tests/data/formats/sans-cff.otf.

The generated files are committed, so the tests never run this script.  Run it
again only to change a fixture:

    /usr/bin/python3 tests/data/make_fixtures.py

It needs fontTools (Debian's python3-fonttools).  Every face is cut down to a
few glyphs so that each file stays a few kilobytes.
"""

import io
import logging
import os
import struct

from fontTools import subset
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTCollection, TTFont, newTable
from fontTools.ttLib.tables._k_e_r_n import KernTable_format_0
from fontTools.ttLib.tables._f_v_a_r import Axis, NamedInstance

HERE = os.path.dirname(os.path.abspath(__file__))
FONTS = os.path.join(HERE, "..", "..", "fonts", "dejavu")

# Enough to lay out a short word and to load a glyph from every face.
TEXT = "AVaHello"

# Name ids FreeType may take a family name from: family, typographic family
# and WWS family.
FAMILY_NAME_IDS = (1, 16, 21)


def subsetFace(fileName, text=TEXT):
    options = subset.Options()
    options.hinting = False
    options.layout_features = []
    options.notdef_outline = True
    # A fixed modification time keeps the output the same from run to run.
    font = TTFont(os.path.join(FONTS, fileName), recalcTimestamp=False)
    subsetter = subset.Subsetter(options)
    subsetter.populate(text=text)
    subsetter.subset(font)
    # The subset keeps tables FreeType does not need for these tests.
    for tag in ("FFTM", "GDEF", "GPOS", "GSUB", "MATH", "kern", "gasp"):
        if tag in font:
            del font[tag]
    return font


def fontBytes(font):
    out = io.BytesIO()
    font.save(out)
    return out.getvalue()


def collectionBytes(fonts):
    collection = TTCollection()
    collection.fonts = fonts
    out = io.BytesIO()
    collection.save(out, shareTables=True)
    return out.getvalue()


def trio():
    return [subsetFace(name) for name in ("DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf")]


# A collection starts with "ttcf", its version, the face count and one offset
# per face.
COUNT_OFFSET = 8


def faceOffsetPosition(index):
    return 12 + 4 * index


def withThirdFaceBroken(data):
    """Points the third face's offset at bytes that are no font header."""
    garbage = b"\xee" * 64
    patched = bytearray(data)
    struct.pack_into(">I", patched, faceOffsetPosition(2), len(data))
    return bytes(patched) + garbage


def withFaceCount(data, count):
    patched = bytearray(data)
    struct.pack_into(">I", patched, COUNT_OFFSET, count)
    return bytes(patched)


def withoutFamilyName(font):
    name = font["name"]
    name.names = [record for record in name.names if record.nameID not in FAMILY_NAME_IDS]
    return font


def withNamedInstances(font):
    """A weight axis with two named instances.  FreeType reports the number of
    named instances in the upper bits of style_flags, so a regular face of such
    a font has style flags that are neither bold nor italic."""
    name = font["name"]
    axis = Axis()
    axis.axisTag = "wght"
    axis.minValue, axis.defaultValue, axis.maxValue = 400.0, 400.0, 700.0
    axis.axisNameID = name.addName("Weight")
    instances = []
    for styleName, weight in (("Regular", 400.0), ("Bold", 700.0)):
        instance = NamedInstance()
        instance.subfamilyNameID = name.addName(styleName)
        instance.coordinates = {"wght": weight}
        instances.append(instance)
    fvar = newTable("fvar")
    fvar.axes = [axis]
    fvar.instances = instances
    font["fvar"] = fvar

    gvar = newTable("gvar")
    gvar.version = 1
    gvar.reserved = 0
    gvar.variations = {glyphName: [] for glyphName in font.getGlyphOrder()}
    font["gvar"] = gvar
    return font


def tableOffset(data, tag):
    numTables = struct.unpack_from(">H", data, 4)[0]
    for index in range(numTables):
        record = 12 + 16 * index
        if data[record:record + 4] == tag:
            return struct.unpack_from(">I", data, record + 8)[0]
    raise KeyError(tag)


def withBrokenGlyph(data, glyphName):
    """Gives a glyph more contours than its data holds: FreeType maps the
    character but cannot load the glyph's outline."""
    font = TTFont(io.BytesIO(data))
    glyphIndex = font.getGlyphID(glyphName)
    assert font["head"].indexToLocFormat == 0  # short offsets, in units of two bytes
    locaEntry = tableOffset(data, b"loca") + 2 * glyphIndex
    glyphOffset = tableOffset(data, b"glyf") + 2 * struct.unpack_from(">H", data, locaEntry)[0]
    patched = bytearray(data)
    struct.pack_into(">h", patched, glyphOffset, 0x7FFF)
    return bytes(patched)


def farKerning():
    """Kerning as far as a kern table reaches: +32767 units at 16 units per
    em, after every A.  Each A is an empty glyph an em wide; V is one unit
    square of ink.  At a few thousand pixels a line of A's passes 2^31
    pixels."""
    unitsPerEm = 16
    builder = FontBuilder(unitsPerEm, isTTF=True)
    builder.setupGlyphOrder([".notdef", "A", "V"])
    builder.setupCharacterMap({0x41: "A", 0x56: "V"})
    empty = TTGlyphPen(None).glyph()
    pen = TTGlyphPen(None)
    pen.moveTo((0, 0))
    pen.lineTo((0, 1))
    pen.lineTo((1, 1))
    pen.lineTo((1, 0))
    pen.closePath()
    builder.setupGlyf({".notdef": empty, "A": empty, "V": pen.glyph()})
    builder.setupHorizontalMetrics({".notdef": (unitsPerEm, 0), "A": (unitsPerEm, 0), "V": (unitsPerEm, 0)})
    builder.setupHorizontalHeader(ascent=12, descent=-4)
    builder.setupNameTable({"familyName": "Kq Far Kerning", "styleName": "Regular"})
    builder.setupOS2(sTypoAscender=12, sTypoDescender=-4, usWinAscent=12, usWinDescent=4)
    builder.setupPost()
    kerning = KernTable_format_0()
    kerning.version = 0
    kerning.coverage = 1  # horizontal kerning
    kerning.format = 0
    kerning.kernTable = {("A", "A"): 32767, ("A", "V"): 32767}
    kern = newTable("kern")
    kern.version = 0
    kern.kernTables = [kerning]
    builder.font["kern"] = kern
    # A fixed time keeps the output the same from run to run.
    builder.font["head"].created = builder.font["head"].modified = subsetFace("DejaVuSans.ttf")["head"].created
    return builder.font


def hugeGlyph():
    """A glyph as large as TrueType's coordinates reach: at 16 units per em
    the V spans 32767 units (2,048 em) both ways, so that at a few pixels its
    image would take megabytes, and at 15 px almost a gigabyte.  A is an
    ordinary glyph half an em square, so that a line can start before the
    V."""
    unitsPerEm = 16
    builder = FontBuilder(unitsPerEm, isTTF=True)
    builder.setupGlyphOrder([".notdef", "A", "V"])
    builder.setupCharacterMap({0x41: "A", 0x56: "V"})
    square = TTGlyphPen(None)
    square.moveTo((0, 0))
    square.lineTo((0, 8))
    square.lineTo((8, 8))
    square.lineTo((8, 0))
    square.closePath()
    huge = TTGlyphPen(None)
    huge.moveTo((0, 32767))
    huge.lineTo((32767, 32767))
    huge.lineTo((16383, 0))
    huge.closePath()
    builder.setupGlyf({".notdef": TTGlyphPen(None).glyph(), "A": square.glyph(), "V": huge.glyph()})
    builder.setupHorizontalMetrics({".notdef": (unitsPerEm, 0), "A": (unitsPerEm, 0), "V": (unitsPerEm, 0)})
    builder.setupHorizontalHeader(ascent=12, descent=-4)
    builder.setupNameTable({"familyName": "Kq Huge Glyph", "styleName": "Regular"})
    builder.setupOS2(sTypoAscender=12, sTypoDescender=-4, usWinAscent=12, usWinDescent=4)
    builder.setupPost()
    # A fixed time keeps the output the same from run to run.
    builder.font["head"].created = builder.font["head"].modified = subsetFace("DejaVuSans.ttf")["head"].created
    return builder.font


# The CFF fixture's FontMatrix as fontTools writes it for 2048 units per em:
# the real 0.00048828125 on the diagonal, the integer 0 (byte 0x8b) elsewhere.
CFF_FONT_MATRIX = bytes.fromhex("1ea00048828125ff 8b 8b 1ea00048828125ff 8b 8b 0c07")


def withSkewedFontMatrix(data):
    """Sets the two skew entries of the CFF font's FontMatrix to 1 (byte 0x8c),
    two bytes changed: FreeType then draws "V" at 18 px in a control box of
    26,856 x 24,609 pixels, below the 32,767 pixels its rasteriser takes, so
    that the image would be made (some 660 MB)."""
    assert data.count(CFF_FONT_MATRIX) == 1
    at = data.index(CFF_FONT_MATRIX)
    skewed = CFF_FONT_MATRIX[:8] + b"\x8c\x8c" + CFF_FONT_MATRIX[10:]
    return data[:at] + skewed + data[at + len(CFF_FONT_MATRIX):]


def hugeBitmapGlyph():
    """A bitmap font of one 2-pixel strike whose V is 64 pixels square (32
    em): a bitmap font's driver hands such a glyph out as it is, and
    converting it to 8-bit coverage would multiply it.  A is one pixel."""
    rows = ["FFFFFFFFFFFFFFFF"] * 64
    lines = [
        "STARTFONT 2.1",
        "FONT -kq-Huge Bitmap-Medium-R-Normal--2-20-75-75-C-20-ISO10646-1",
        "SIZE 2 75 75",
        "FONTBOUNDINGBOX 64 64 0 0",
        "STARTPROPERTIES 4",
        'FAMILY_NAME "Kq Huge Bitmap"',
        "PIXEL_SIZE 2",
        "FONT_ASCENT 2",
        "FONT_DESCENT 0",
        "ENDPROPERTIES",
        "CHARS 2",
        "STARTCHAR A", "ENCODING 65", "SWIDTH 1000 0", "DWIDTH 2 0", "BBX 1 1 0 0", "BITMAP", "80", "ENDCHAR",
        "STARTCHAR V", "ENCODING 86", "SWIDTH 1000 0", "DWIDTH 2 0", "BBX 64 64 0 0", "BITMAP", *rows, "ENDCHAR",
        "ENDFONT",
    ]
    return ("\n".join(lines) + "\n").encode("ascii")


def write(fileName, data):
    with open(os.path.join(HERE, fileName), "wb") as out:
        out.write(data)
    print("%-28s %7d bytes" % (fileName, len(data)))


def main():
    # The subsetter names each table it drops; the fixtures do not need them.
    logging.getLogger("fontTools").setLevel(logging.ERROR)
    write("sans-subset.ttf", fontBytes(subsetFace("DejaVuSans.ttf")))
    write("sans-bold-subset.ttf", fontBytes(subsetFace("DejaVuSans-Bold.ttf")))

    trioBytes = collectionBytes(trio())
    write("sans-trio.ttc", trioBytes)
    write("sans-trio-third-broken.ttc", withThirdFaceBroken(trioBytes))
    # Far more faces than the file has room for: FreeType refuses face 0.
    write("sans-trio-overcounted.ttc", withFaceCount(trioBytes, 0xFFFF))

    tiny = fontBytes(subsetFace("DejaVuSans.ttf", text="A"))
    write("sans-33-faces.ttc", collectionBytes([TTFont(io.BytesIO(tiny), recalcTimestamp=False) for _ in range(33)]))

    write("sans-no-family.ttf", fontBytes(withoutFamilyName(subsetFace("DejaVuSans.ttf"))))
    write("sans-broken-v.ttf", withBrokenGlyph(fontBytes(subsetFace("DejaVuSans.ttf")), "V"))
    write("sans-named-instances.ttf", fontBytes(withNamedInstances(subsetFace("DejaVuSans.ttf"))))
    write("far-kerning.ttf", fontBytes(farKerning()))
    write("huge-glyph.ttf", fontBytes(hugeGlyph()))
    write("huge-bitmap-glyph.bdf", hugeBitmapGlyph())
    with open(os.path.join(HERE, "formats", "sans-cff.otf"), "rb") as cff:
        write("sans-cff-skewed-matrix.otf", withSkewedFontMatrix(cff.read()))


if __name__ == "__main__":
    main()
