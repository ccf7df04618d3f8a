#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Writes the expected results of the shaping tests into tests/data/shaping/.

The reference is Debian's command-line tools, not the library: `fribidi`
(libfribidi-bin) gives each line's embedding levels and visual order, and
`hb-shape` (libharfbuzz-bin) shapes each run of the line in that order, with
the FreeType font functions at the same size, on the installed font files
(fonts-noto-core, fonts-urw-base35, fonts-freefont-ttf, fonts-dejavu-core,
fonts-lohit-deva, fonts-material-design-icons-iconfont, fonts-linuxlibertine).
hb-shape gets no ppem, as HarfBuzz's FreeType integration sets none on the
fonts it makes (hb_ft_font_changed sets the scale only) and hb-view draws
without one: with a ppem HarfBuzz reads anchors that name an outline point
from that point instead of their coordinates, which moves Noto Nastaliq
Urdu's dots and joins by up to 7 px at 24 px.  A feature range counts bytes
of the line, as the library takes it; hb-shape runs with UTF-8 clusters, so
it reads the range the same way, and each such case is checked against
hb-shape's character clusters with the range turned into the characters it
covers.  The generated file
is committed, so the tests, also those on the target, never run the tools.
Run it again only to change a case or after those packages change:

    /usr/bin/python3 tests/data/make_shaping_fixtures.py

A run is a stretch of the line in one embedding level and one script, as the
library cuts it: a character of the common or inherited script (spaces,
digits, punctuation, marks) takes the script of the nearest letter before it,
or after it at the start of the line.  The scripts of the table's characters
come from the few Unicode ranges below; a character outside them stops the
script, so that a new case cannot be shaped with a guessed script.
"""

import json
import os
import re
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "shaping", "cases.txt")

NOTO = "/usr/share/fonts/truetype/noto/"
LIBERTINE = "/usr/share/fonts/opentype/linux-libertine/LinLibertine_R.otf"
CASES = [
    # name, font, size, text, direction, language, features, kerning
    ("gpos-kerning", NOTO + "NotoSans-Regular.ttf", 24, "AVATAR To", "auto", "en", "", 1),
    ("gpos-kerning-off", NOTO + "NotoSans-Regular.ttf", 24, "AVATAR To", "auto", "en", "", 0),
    ("gpos-kerning-feature-off", NOTO + "NotoSans-Regular.ttf", 24, "AVATAR To", "auto", "en", "-kern", 1),
    ("cff-gpos-kerning", "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf", 24, "AVATAR To Wa",
     "auto", "en", "", 1),
    ("ligature", "/usr/share/fonts/truetype/freefont/FreeSerif.ttf", 32, "ffi office", "auto", "en", "", 1),
    ("ligature-off", "/usr/share/fonts/truetype/freefont/FreeSerif.ttf", 32, "ffi office", "auto", "en",
     "-liga", 1),
    ("icon-ligature", "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf", 32,
     "home", "auto", "en", "", 1),
    ("arabic-joined", NOTO + "NotoNaskhArabic-Regular.ttf", 24, "مرحبا بالعالم", "auto", "ar", "", 1),
    ("arabic-dejavu", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 20, "سلام عليكم", "auto", "ar", "", 1),
    ("devanagari-conjuncts", "/usr/share/fonts/truetype/lohit-devanagari/Lohit-Devanagari.ttf", 24,
     "क्षत्रिय हिन्दी", "auto", "hi", "", 1),
    ("devanagari-noto", NOTO + "NotoSansDevanagari-Regular.ttf", 24, "किताब प्रिय", "auto", "hi", "", 1),
    ("combining-marks", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 24, "e\u0301a\u0300 n\u0303o\u0308",
     "auto", "en", "", 1),
    # Noto Sans Hebrew has no digits: DejaVu Sans has both.
    ("hebrew-digits", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 24, "שלום 123 עולם", "auto", "he", "", 1),
    ("hebrew-noto", NOTO + "NotoSansHebrew-Regular.ttf", 24, "שָׁלוֹם עוֹלָם", "auto", "he", "", 1),
    ("hebrew-in-latin", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 20, "abc שָלום 12", "ltr", "en", "", 1),
    ("latin-forced-rtl", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 20, "abc 12!", "rtl", "en", "", 1),
    ("arabic-forced-ltr", NOTO + "NotoNaskhArabic-Regular.ttf", 24, "مرحبا ١٢٣", "ltr", "ar", "", 1),
    # Anchors of outline points: placed from their coordinates, without a ppem.
    ("nastaliq", NOTO + "NotoNastaliqUrdu-Regular.ttf", 24, "خوش آمدید پاکستان", "auto", "ur", "", 1),
    # Feature ranges in bytes: "é" takes bytes 0 and 1, the f's 3, 4, 7 and 8.
    ("feature-range-bytes", LIBERTINE, 24, "é ffi ffi", "auto", "en", "-liga[4:7]", 1),
    ("feature-range-ends-inside-a-character", LIBERTINE, 24, "é ffi ffi", "auto", "en", "smcp[0:1]", 1),
    ("feature-range-starts-inside-a-character", LIBERTINE, 24, "é ffi ffi", "auto", "en", "smcp[1:5]", 1),
    ("feature-range-past-the-end", LIBERTINE, 24, "é ffi ffi", "auto", "en", "-liga[8:100]", 1),
    ("feature-range-beyond-the-end", LIBERTINE, 24, "é ffi ffi", "auto", "en", "-liga[20:30]", 1),
]

# (first, last, script) for the characters of the table; None: common or inherited.
RANGES = [
    (0x0000, 0x0040, None), (0x0041, 0x005A, "Latn"), (0x005B, 0x0060, None), (0x0061, 0x007A, "Latn"),
    (0x007B, 0x00BF, None), (0x00C0, 0x024F, "Latn"), (0x0300, 0x036F, None),
    (0x0591, 0x05C7, "Hebr"), (0x05D0, 0x05F4, "Hebr"),
    (0x060C, 0x060C, None), (0x061B, 0x061F, None), (0x0621, 0x063F, "Arab"), (0x0640, 0x0640, None),
    (0x0641, 0x064A, "Arab"), (0x064B, 0x0655, None), (0x0660, 0x0669, None), (0x066E, 0x06D3, "Arab"),
    (0x0900, 0x0963, "Deva"), (0x0964, 0x0965, None), (0x0966, 0x097F, "Deva"),
]


def scriptOf(char):
    code = ord(char)
    for first, last, script in RANGES:
        if first <= code <= last:
            return script
    raise SystemExit(f"no script known for U+{code:04X}: add its range")


def resolvedScripts(text):
    scripts = [scriptOf(c) for c in text]
    current = next((s for s in scripts if s), None)
    resolved = []
    for script in scripts:
        current = script or current
        resolved.append(current)
    return resolved


def bidi(text, direction):
    args = ["fribidi", "--nopad", "--nobreak", "--novisual", "--basedir", "--vtol", "--levels"]
    args += {"auto": [], "ltr": ["--ltr"], "rtl": ["--rtl"]}[direction]
    out = subprocess.run(args, input=text + "\n", capture_output=True, text=True, check=True).stdout.split("\n")
    return out[0].endswith("R"), [int(v) for v in out[1].split()], [int(v) for v in out[2].split()]


def runs(text, direction):
    """The line's runs in visual order: (start, end, rightToLeft, script)."""
    rightToLeft, visual, levels = bidi(text, direction)
    scripts = resolvedScripts(text)
    found = []
    start = 0
    for i in range(1, len(text) + 1):
        if i == len(text) or levels[i] != levels[start] or scripts[i] != scripts[start]:
            found.append((start, i, levels[start] % 2 == 1, scripts[start]))
            start = i
    ltov = {logical: position for position, logical in enumerate(visual)}
    found.sort(key=lambda run: min(ltov[i] for i in range(run[0], run[1])))
    return rightToLeft, visual, found


RANGE = re.compile(r"\[(\d*)(:?)(\d*)\]")


def inCharacters(features, text):
    """The features with each byte range turned into the characters whose
    first byte lies in it."""
    starts = [len(text[:i].encode("utf-8")) for i in range(len(text))]

    def character(offset):
        return sum(1 for start in starts if start < offset)

    def convert(match):
        first, colon, last = match.groups()
        begin = int(first) if first else 0
        end = (int(last) if last else None) if colon else begin + 1
        return "[%d:%s]" % (character(begin), "" if end is None else character(end))

    return RANGE.sub(convert, features)


def hbShape(case, run, features, utf8Clusters):
    name, font, size, text, direction, language, _, kerning = case
    start, end, rightToLeft, script = run
    if not kerning:
        features = (features + "," if features else "") + "-kern"
    args = ["hb-shape", "--font-funcs=ft", f"--font-size={size * 64}", "--no-glyph-names", "--output-format=json",
            "--direction=" + ("rtl" if rightToLeft else "ltr"), "--language=" + language,
            "--text-before=" + text[:start], "--text-after=" + text[end:], "--features=" + features]
    if utf8Clusters:
        args.append("--utf8-clusters")
    if script:
        args.append("--script=" + script)
    if start == 0:
        args.append("--bot")
    if end == len(text):
        args.append("--eot")
    args += [font, text[start:end]]
    return json.loads(subprocess.run(args, capture_output=True, text=True, check=True).stdout)


def shapeRun(case, run, runCount):
    text, features = case[3], case[6]
    glyphs = hbShape(case, run, features, True)
    if RANGE.search(features):
        # hb-shape counts a range from the start of the run it shapes.
        if runCount != 1:
            raise SystemExit(f"{case[0]}: feature ranges are checked on lines of one run only")
        byCharacter = hbShape(case, run, inCharacters(features, text), False)
        if [(g["g"], g["ax"], g["dx"], g["dy"]) for g in glyphs] != \
                [(g["g"], g["ax"], g["dx"], g["dy"]) for g in byCharacter]:
            raise SystemExit(f"{case[0]}: the byte range selects other glyphs than its characters")
    base = len(text[:run[0]].encode("utf-8"))
    return [(g["g"], g["cl"] + base, g["ax"], g["ay"], g["dx"], g["dy"]) for g in glyphs]


def main():
    lines = []
    for case in CASES:
        name, font, size, text, direction, language, features, kerning = case
        rightToLeft, visual, found = runs(text, direction)
        lines += [f"case {name}", f"font {font}", f"size {size}", f"direction {direction}",
                  f"language {language}", f"features {features or '-'}", f"kerning {kerning}",
                  "text " + text.encode("utf-8").hex(), f"rtl {int(rightToLeft)}", "visual " + " ".join(str(v) for v in visual)]
        for run in found:
            for glyph in shapeRun(case, run, len(found)):
                lines.append("glyph " + " ".join(str(v) for v in glyph))
        lines.append("end")
    os.makedirs(os.path.dirname(OUT), exist_ok=True)
    with open(OUT, "w", encoding="utf-8") as out:
        out.write("# Written by tests/data/make_shaping_fixtures.py from hb-shape and fribidi; do not edit.\n")
        out.write("\n".join(lines) + "\n")


main()
