#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Builds one small font of every format FreeType opens, for the format tests,
the CLI tests and the fuzz seed corpora, into tests/data/formats.

The generated files are committed, so the tests never run this script.  Run it
again only to change a fixture:

    /usr/bin/python3 tests/data/make_format_fixtures.py

It needs Debian's python3-fonttools, python3-brotli (WOFF2), fontforge-nox
(Type 1) and xfonts-utils (bdftopcf, fonttosfnt).

The outline fonts are DejaVu Sans cut down to the glyphs of "AVaHello".  The
bitmap fonts are drawn below in a few characters; each pixel has one of four
levels, so that 1-, 2-, 4- and 8-bit versions of the same glyphs exist.
"""

import gzip
import logging
import os
import struct
import subprocess
import sys
import tempfile
import zlib

from fontTools.designspaceLib import AxisDescriptor, DesignSpaceDocument, SourceDescriptor
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.ttLib import TTFont, newTable
from fontTools.ttLib.tables._g_l_y_f import GlyphCoordinates
from fontTools import varLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_fixtures  # noqa: E402
from make_fixtures import subsetFace, fontBytes  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "formats")

# ---------------------------------------------------------------------------
# Outline fonts

def cffFace():
    """The TrueType subset redrawn with cubic curves in a CFF table."""
    source = subsetFace("DejaVuSans.ttf")
    glyphOrder = source.getGlyphOrder()
    glyphSet = source.getGlyphSet()
    charStrings = {}
    for name in glyphOrder:
        pen = T2CharStringPen(glyphSet[name].width, glyphSet)
        glyphSet[name].draw(pen)
        charStrings[name] = pen.getCharString()

    builder = FontBuilder(source["head"].unitsPerEm, isTTF=False)
    builder.setupGlyphOrder(glyphOrder)
    builder.setupCharacterMap(source.getBestCmap())
    builder.setupCFF("DejaVuSans-CFF", {"FullName": "DejaVu Sans"}, charStrings, {})
    builder.setupHorizontalMetrics(source["hmtx"].metrics)
    hhea = source["hhea"]
    builder.setupHorizontalHeader(ascent=hhea.ascent, descent=hhea.descent)
    builder.setupNameTable({"familyName": "DejaVu Sans", "styleName": "Book"})
    os2 = source["OS/2"]
    builder.setupOS2(sTypoAscender=os2.sTypoAscender, sTypoDescender=os2.sTypoDescender,
                     usWinAscent=os2.usWinAscent, usWinDescent=os2.usWinDescent)
    builder.setupPost()
    builder.font["head"].created = builder.font["head"].modified = source["head"].created
    return builder.font


def type1Bytes(cffPath):
    """The CFF face as a Type 1 font (PFB), by fontforge."""
    with tempfile.TemporaryDirectory() as work:
        target = os.path.join(work, "face.pfb")
        environment = dict(os.environ, SOURCE_DATE_EPOCH="1262304000")
        subprocess.run(["fontforge", "-quiet", "-lang=ff", "-c", "Open($1); Generate($2)", cffPath, target],
                       check=True, env=environment, stderr=subprocess.DEVNULL)
        with open(target, "rb") as pfb:
            return pfb.read()


def widened(font, factor):
    """The same face with every simple glyph and advance stretched sideways."""
    glyf = font["glyf"]
    for name in font.getGlyphOrder():
        glyph = glyf[name]
        if glyph.numberOfContours > 0:
            glyph.coordinates = GlyphCoordinates([(round(x * factor), y) for x, y in glyph.coordinates])
            glyph.recalcBounds(glyf)
        width, lsb = font["hmtx"][name]
        font["hmtx"][name] = (round(width * factor), round(lsb * factor))
    return font


def variableFace():
    """A width axis whose far master stretches the glyphs: FreeType opens the
    default instance, whose outlines pass through the glyph variations."""
    document = DesignSpaceDocument()
    axis = AxisDescriptor()
    axis.tag, axis.name = "wdth", "Width"
    axis.minimum, axis.default, axis.maximum = 100, 100, 150
    document.addAxis(axis)
    for location, font in ((100, subsetFace("DejaVuSans.ttf")), (150, widened(subsetFace("DejaVuSans.ttf"), 1.5))):
        source = SourceDescriptor()
        source.font = font
        source.location = {"Width": location}
        document.addSource(source)
    variable, _, _ = varLib.build(document, exclude=["MVAR", "HVAR", "STAT"])
    return variable


def flavoured(font, flavor):
    font.flavor = flavor
    return font

# ---------------------------------------------------------------------------
# Bitmap fonts

# Levels: ' ' 0, '.' 1, '+' 2, '#' 3.  Each glyph: code, advance, left
# offset, offset of its bottom row from the baseline, rows from the top.
GLYPHS = [
    (0x41, 10, 0, 0, [
        "    #    ",
        "   +#+   ",
        "   # #   ",
        "  +. .+  ",
        "  #   #  ",
        " +#####+ ",
        " #     # ",
        "+.     .+",
        "#       #",
    ]),
    (0x56, 10, 0, 0, [
        "#       #",
        "+.     .+",
        " #     # ",
        " +.   .+ ",
        "  #   #  ",
        "  +. .+  ",
        "   # #   ",
        "   +#+   ",
        "    #    ",
    ]),
    (0x61, 8, 0, 0, [
        " +###+ ",
        "      #",
        " +####+",
        "#.    #",
        "#.   +#",
        " +##+.#",
    ]),
    (0x67, 8, 0, -3, [
        " +##+.#",
        "#.   +#",
        "#     #",
        "#.   +#",
        " +##+.#",
        "      #",
        "     .+",
        " +###+ ",
    ]),
    (0x20, 5, 0, 0, []),
]
LEVELS = " .+#"
ASCENT = 10
DESCENT = 3
PIXEL_SIZE = ASCENT + DESCENT
FAMILY = "Kq Blocks"


def levelsOf(rows):
    return [[LEVELS.index(cell) for cell in row] for row in rows]


def scaled(level, bitDepth):
    """A level 0..3 at the given depth: 1 bit keeps levels 2 and 3."""
    if bitDepth == 1:
        return 1 if level >= 2 else 0
    return level * ((1 << bitDepth) - 1) // 3


def packRow(values, bitDepth):
    """Pixels packed most significant bits first, padded to whole bytes."""
    bits = "".join(format(value, "0%db" % bitDepth) for value in values)
    bits += "0" * (-len(bits) % 8)
    return bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))


def bdfBytes(bitDepth):
    lines = [
        "STARTFONT 2.1",
        "FONT -kq-blocks-medium-r-normal--%d-%d-75-75-c-80-iso10646-1" % (PIXEL_SIZE, PIXEL_SIZE * 10),
        "SIZE %d 75 75%s" % (PIXEL_SIZE, "" if bitDepth == 1 else " %d" % bitDepth),
        "FONTBOUNDINGBOX 9 %d 0 %d" % (PIXEL_SIZE, -DESCENT),
        "STARTPROPERTIES 11",
        'FAMILY_NAME "%s"' % FAMILY,
        'WEIGHT_NAME "Medium"',
        'SLANT "R"',
        "PIXEL_SIZE %d" % PIXEL_SIZE,
        "POINT_SIZE %d" % (PIXEL_SIZE * 10),
        "RESOLUTION_X 75",
        "RESOLUTION_Y 75",
        "FONT_ASCENT %d" % ASCENT,
        "FONT_DESCENT %d" % DESCENT,
        'CHARSET_REGISTRY "ISO10646"',
        'CHARSET_ENCODING "1"',
        "ENDPROPERTIES",
        "CHARS %d" % len(GLYPHS),
    ]
    for code, advance, left, bottom, rows in GLYPHS:
        width = len(rows[0]) if rows else 0
        lines += [
            "STARTCHAR U+%04X" % code,
            "ENCODING %d" % code,
            "SWIDTH %d 0" % (advance * 1000 // PIXEL_SIZE),
            "DWIDTH %d 0" % advance,
            "BBX %d %d %d %d" % (width, len(rows), left, bottom),
            "BITMAP",
        ]
        lines += [packRow([scaled(v, bitDepth) for v in row], bitDepth).hex().upper() for row in levelsOf(rows)]
        lines.append("ENDCHAR")
    lines.append("ENDFONT")
    return ("\n".join(lines) + "\n").encode("ascii")


def withoutPixelData(bdf, code):
    """The glyph of code keeps its size but loses its BITMAP section, as a
    damaged file may have it."""
    lines = bdf.decode("ascii").split("\n")
    start = lines.index("ENCODING %d" % code)
    bitmap = lines.index("BITMAP", start)
    end = lines.index("ENDCHAR", bitmap)
    return "\n".join(lines[:bitmap] + lines[end:]).encode("ascii")


def fntBytes():
    """A Windows FNT 2.0 raster font of the 1-bit glyphs: every glyph is a
    cell as wide as its advance and PIXEL_SIZE rows tall, stored column strip
    by column strip, 8 pixels to a byte."""
    codes = sorted(code for code, *_ in GLYPHS)
    firstChar, lastChar = codes[0], codes[-1]
    cells = {}
    for code, advance, left, bottom, rows in GLYPHS:
        cell = [[0] * advance for _ in range(PIXEL_SIZE)]
        top = ASCENT - bottom - len(rows)
        for r, row in enumerate(levelsOf(rows)):
            for k, level in enumerate(row):
                cell[top + r][left + k] = scaled(level, 1)
        cells[code] = (advance, cell)

    headerSize = 118
    tableEntries = lastChar - firstChar + 2  # the last entry is the sentinel
    bitsOffset = headerSize + 4 * tableEntries
    table = b""
    bitmaps = b""
    for code in range(firstChar, lastChar + 2):
        advance, cell = cells.get(code, cells[0x20]) if code <= lastChar else (0, [])
        table += struct.pack("<HH", advance, bitsOffset + len(bitmaps))
        for strip in range(0, advance, 8):
            bitmaps += bytes(int("".join(str(v) for v in (row[strip:strip + 8] + [0] * 8)[:8]), 2) for row in cell)
    faceOffset = bitsOffset + len(bitmaps)
    face = FAMILY.encode("ascii") + b"\0"
    fileSize = faceOffset + len(face)
    header = struct.pack(
        "<HI60sHHHHHHHBBBHBHHBHHBBBBHIIIIB",
        0x200, fileSize, b"generated for tests", 0, PIXEL_SIZE, 72, 72, ASCENT, 0, 0,
        0, 0, 0, 400, 0, 0, PIXEL_SIZE, 0x20, 8, 10, firstChar, lastChar, 0x20 - firstChar, 0,
        sum((advance + 7) // 8 for advance, _ in cells.values()), 0, faceOffset, 0, bitsOffset, 0)
    assert len(header) == headerSize
    return header + table + bitmaps + face


def run(*command, stdin=None):
    return subprocess.run(command, input=stdin, check=True, stdout=subprocess.PIPE).stdout


def pcfBytes(bdf):
    # Rows padded to four bytes: a 9-pixel row takes 4 bytes, not 9.
    return run("bdftopcf", "-p4", stdin=bdf)


def sfntStrikes(bdf):
    """A bitmap-only sfnt (EBLC/EBDT, 1 bit per pixel) of the BDF font."""
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "face.bdf")
        target = os.path.join(work, "face.otb")
        with open(source, "wb") as out:
            out.write(bdf)
        run("fonttosfnt", "-o", target, source)
        font = TTFont(target, recalcTimestamp=False)
        # fonttosfnt stamps the time of the run; a fixed one keeps the output the same.
        font["head"].created = font["head"].modified = subsetFace("DejaVuSans.ttf")["head"].created
        return font


def levelsByGlyphName(font):
    """The drawn levels of each glyph of a font made from GLYPHS, by name."""
    names = font.getBestCmap()
    levels = {name: [] for name in font.getGlyphOrder()}
    for code, _, _, _, rows in GLYPHS:
        levels[names[code]] = levelsOf(rows)
    return levels


def restruck(font, tableTag, bitDepth, imageFormat, image):
    """The strikes of a fonttosfnt font redone in another image format:
    image(levels, metrics) gives each glyph's image data."""
    levels = levelsByGlyphName(font)
    strikeTable = font[tableTag]
    locator = font[tableTag.replace("DT", "LC")]
    for strike in locator.strikes:
        strike.bitmapSizeTable.bitDepth = bitDepth
        for subtable in strike.indexSubTables:
            subtable.imageFormat = imageFormat
    glyphClass = strikeTable.getImageFormatClass(imageFormat)
    for strike in strikeTable.strikeData:
        for name, old in list(strike.items()):
            glyph = glyphClass(b"", font)
            del glyph.data
            glyph.metrics = old.metrics
            glyph.imageData = image(levels[name], old.metrics)
            strike[name] = glyph
    return font


def greyImage(levels, metrics):
    """8 bits per pixel, byte aligned: 0 or 255."""
    return bytes(255 * scaled(level, 1) for row in levels for level in row)


def colourImage(levels, metrics):
    """A PNG of the glyph in one colour, transparent around it."""
    width, height = max(metrics.width, 1), max(metrics.height, 1)
    rgba = bytearray(width * height * 4)
    for r, row in enumerate(levels):
        for k, level in enumerate(row):
            if scaled(level, 1):
                rgba[(r * width + k) * 4:(r * width + k + 1) * 4] = b"\xff\x40\x20\xff"
    return pngBytes(width, height, bytes(rgba))


def pngBytes(width, height, rgba):
    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))
    raw = b"".join(b"\0" + rgba[y * width * 4:(y + 1) * width * 4] for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def withGreyStrikes(font):
    """The strikes stored at 8 bits per pixel (image format 1)."""
    return restruck(font, "EBDT", 8, 1, greyImage)


def withColourStrikes(font):
    """The strikes as colour PNG images (CBLC/CBDT, image format 17), as
    emoji fonts carry them."""
    tables = {tag: font[tag] for tag in ("EBLC", "EBDT")}  # the data table is read through the locator
    for strike in tables["EBDT"].strikeData:
        for glyph in strike.values():
            glyph.ensureDecompiled()
    for old, new in (("EBLC", "CBLC"), ("EBDT", "CBDT")):
        table = newTable(new)
        table.__dict__.update({key: value for key, value in tables[old].__dict__.items() if key != "tableTag"})
        table.version = 3.0
        del font[old]
        font[new] = table
    return restruck(font, "CBDT", 32, 17, colourImage)


# ---------------------------------------------------------------------------


def write(fileName, data):
    make_fixtures.write(os.path.join("formats", fileName), data)


def main():
    # The subsetter and varLib name each table they drop or skip.
    logging.getLogger("fontTools").setLevel(logging.ERROR)
    os.makedirs(OUT, exist_ok=True)
    cff = fontBytes(cffFace())
    write("sans-cff.otf", cff)
    write("sans-type1.pfb", type1Bytes(os.path.join(OUT, "sans-cff.otf")))
    write("sans.woff", fontBytes(flavoured(subsetFace("DejaVuSans.ttf"), "woff")))
    write("sans.woff2", fontBytes(flavoured(subsetFace("DejaVuSans.ttf"), "woff2")))
    write("sans-variable.ttf", fontBytes(variableFace()))

    bdf = bdfBytes(1)
    write("blocks.bdf", bdf)
    for bitDepth in (2, 4, 8):
        write("blocks-%dbit.bdf" % bitDepth, bdfBytes(bitDepth))
    write("blocks-no-pixels.bdf", withoutPixelData(bdf, 0x56))
    pcf = pcfBytes(bdf)
    write("blocks.pcf", pcf)
    write("blocks.pcf.gz", gzip.compress(pcf, 9, mtime=0))
    write("blocks.fnt", fntBytes())

    write("blocks-strikes.otb", fontBytes(sfntStrikes(bdf)))
    write("blocks-grey-strikes.otb", fontBytes(withGreyStrikes(sfntStrikes(bdf))))
    write("blocks-colour-strikes.ttf", fontBytes(withColourStrikes(sfntStrikes(bdf))))


if __name__ == "__main__":
    main()
