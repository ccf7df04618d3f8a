// SPDX-License-Identifier: MIT
/* The command line and its help. */
#include "options.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ink.h"
#include "kqfontrender.h"

namespace kqrender {

// Each line must end with a newline, the last one too: printHelp and the man page writer step one
// character past it to reach the next line or the terminating null.
const char kSynopsis[] = "kqrender [options] TEXT\n"
                         "kqrender [options] --lines FILE\n"
                         "kqrender [options] --list-faces [FILE...]\n";

// One string per paragraph, ended by the null pointer that both loops over the table stop at. A
// paragraph holds no line breaks, because printWrapped splits at spaces only and would count a
// newline as one more column.
const char *const kDescription[] = {
    "Renders TEXT as one line through the kqfontrender library into a PNG file, the way a host program "
    "draws it: the library lays the line out and draws its shadow, outline and fill into a surface. "
    "By default the picture is the line's ink with a margin of 4 pixels; --canvas draws onto a surface "
    "of a given size at a start point instead, so that strings come out with the same size and baseline.",
    "The surface holds the bytes the device stores: the library replaces pixels, with the glyph's "
    "coverage as alpha, and blends nothing, which is what an overlay plane that the display composites "
    "wants. --background paints the surface before drawing and is part of those bytes. --over composites "
    "the finished surface over an opaque colour with ordinary source-over, which shows what a viewer of "
    "the device sees.",
    "A line that stops early, at a character the font has no glyph for (a tab, for one) or whose glyph "
    "cannot be made, is drawn up to there, and the character (U+XXXX) and its byte offset are named on "
    "stderr. A failing call prints the library's own messages; warnings name options that draw less than "
    "they seem to ask for.",
    nullptr,
};

// The loops over this table stop at the null text, not at the status of -1. Statuses keep to one
// digit, which is what the column width in printHelp allows for.
const ExitStatusHelp kExitStatusHelp[] = {
    {kExitOk, "every line drawn (or measured) whole, none too wide and every line of a sheet as written; "
              "--list-faces opened every file"},
    {kExitCheckFailed, "no line cut short, but one is wider than its max width, or a line of a sheet is not drawn as "
                       "written (undecodable bytes skipped, or more glyphs than a line holds: not drawn at all)"},
    {kExitError, "error: a bad command line, a font that cannot be read or opened, a library call that failed, or an "
                 "output that cannot be written; no picture is left in a regular file"},
    {kExitCutShort, "a line was cut short: the picture or measurement shows the part before the character that stopped "
                    "it; outranks status 1"},
    {-1, nullptr},
};

const char kColorHelp[] = "COLOR is #RRGGBB (opaque), #AARRGGBB or 0xAARRGGBB.";

namespace {

// Holds for each side on its own; the canvas handler applies it to width and height separately.
constexpr uint32_t kMaxCanvasSide = 16384;
/* The largest glyph cache a sheet may be given: 1 GiB. */
constexpr uint32_t kMaxGlyphCache = 1u << 30;
// Small enough for the cast to int32_t in the --face-index handler to keep the value.
constexpr long kMaxFaceIndex = 65535;
// Applies in both directions, so a start point may lie left of or above the canvas, and the cast
// to int32_t keeps the value.
constexpr long kMaxStartCoordinate = 1000000;
// The column where the help text of an option starts; names that reach too close to it get a line
// of their own.
constexpr size_t kHelpNameColumn = 30;
// Must equal the width of what printHelp puts before a status text: two spaces, one digit and
// three spaces.
constexpr size_t kHelpStatusColumn = 6;
constexpr size_t kHelpWidth = 80;

// Reads a whole decimal number within the two limits, both included, or ends the run through fail,
// so callers use the result without a check.
long parseInteger(const char *pOption, const char *pText, long minimum, long maximum)
{
    char *pEnd = nullptr;
    errno = 0;
    const long value = std::strtol(pText, &pEnd, 10);
    // strtol itself skips leading blanks and takes a plus sign. This test refuses " 5" and "+5",
    // and with them the empty string, for which strtol would return 0 without setting errno.
    const bool digitsFirst = (*pText >= '0' && *pText <= '9') || (*pText == '-' && pText[1] >= '0' && pText[1] <= '9');
    // The end pointer catches trailing characters, as in "12px" or "0x10", where base 10 stops at
    // the x. errno catches a number too large for long, which strtol would otherwise hand back as
    // the nearest limit.
    if (!digitsFirst || *pEnd != '\0' || errno != 0 || value < minimum || value > maximum)
        fail("%s: '%s' is not a number from %ld to %ld", pOption, pText, minimum, maximum);
    return value;
}

// The minimum is unsigned, so parseInteger has refused negative numbers before the cast could turn
// them into large ones. The maximum passes through long and has to fit there.
uint32_t parseNumber(const char *pOption, const char *pText, uint32_t minimum, uint32_t maximum)
{
    return static_cast<uint32_t>(parseInteger(pOption, pText, minimum, maximum));
}

/* A word an option takes and the value it stands for. */
struct NamedValue {
    // Compared with strcmp, so the word must be typed in full and in the same case.
    const char *pName;
    uint32_t value;
};

/* The value of the word pText among names; any other word fails, naming the
 * option, what the word is (pWhat) and the words it takes (pChoices). */
template <size_t N>
uint32_t parseName(const char *pOption, const char *pText, const NamedValue (&names)[N], const char *pWhat,
                   const char *pChoices)
{
    // There is no return after the loop: fail ends the program, so a value comes back only for a
    // word in the table.
    for (const NamedValue &name : names)
        if (std::strcmp(pText, name.pName) == 0)
            return name.value;
    fail("%s: unknown %s '%s' (%s)", pOption, pWhat, pText, pChoices);
}

// Returns the colour as 0xAARRGGBB. "#336699" gives 0xFF336699, "#80336699" gives 0x80336699, and
// "0x80336699" gives the same as the latter.
uint32_t parseColor(const char *pOption, const char *pText)
{
    const bool hashForm = pText[0] == '#';
    const char *pDigits = pText;
    if (hashForm)
        pDigits += 1;
    else if (pDigits[0] == '0' && (pDigits[1] == 'x' || pDigits[1] == 'X'))
        pDigits += 2;
    // Digits without a prefix leave pDigits at pText and are refused. Six digits are taken only
    // after '#', so "0x336699" fails too. Since strtoul would stop quietly at a bad character,
    // strspn first makes sure that every character is a hex digit; this also refuses "#0x336699".
    const size_t length = std::strlen(pDigits);
    if (pDigits == pText || std::strspn(pDigits, "0123456789abcdefABCDEF") != length ||
        !(length == 8 || (hashForm && length == 6)))
        fail("%s: '%s' is not a colour (#RRGGBB, #AARRGGBB or 0xAARRGGBB)", pOption, pText);

    // At most eight hex digits get here, so the value fits in 32 bits and the cast drops nothing.
    uint32_t color = static_cast<uint32_t>(std::strtoul(pDigits, nullptr, 16));
    // Six digits carry no alpha. Without this the colour would come out fully transparent, and
    // --over would refuse #RRGGBB as not opaque.
    if (length == 6)
        color |= 0xFF000000u;
    return color;
}

/* "AxB" with the separator given, each half by parseHalf. */
template <typename Parse>
void parsePair(const char *pOption, const char *pText, char separator, Parse parseHalf)
{
    // The split is at the first separator and the rest goes on whole: "640x480x2" gives "640" and
    // "480x2", and the number parser then refuses the second half.
    const char *pSeparator = std::strchr(pText, separator);
    if (pSeparator == nullptr)
        fail("%s: '%s' has no '%c'", pOption, pText, separator);
    // The first half needs a copy to end in a null of its own. The copy lives until this function
    // returns, so parseHalf must not keep the pointer.
    const std::string first(pText, pSeparator);
    parseHalf(first.c_str(), pSeparator + 1);
}

/* The words of the options that take one. */
const NamedValue kStyles[] = {{"regular", KQFontRenderStyleRegular},
                              {"bold", KQFontRenderStyleBold},
                              {"italic", KQFontRenderStyleItalic},
                              {"bold-italic", KQFontRenderStyleBold | KQFontRenderStyleItalic}};
// parseName does not build its error text from these tables: a word added to one also has to go
// into the pChoices string and the argument text of its option.
const NamedValue kDirections[] = {{"auto", KQFontRenderDirectionAuto},
                                  {"ltr", KQFontRenderDirectionLeftToRight},
                                  {"rtl", KQFontRenderDirectionRightToLeft}};
const NamedValue kEncodings[] = {{"utf8", KQFontRenderEncodingUtf8}, {"single-byte", KQFontRenderEncodingSingleByte}};
const NamedValue kFormats[] = {{"argb8888", KQFontRenderFormatArgb8888}, {"argb2222", KQFontRenderFormatArgb2222}};

// Declared ahead because the two need each other: the --help handler in kOptions calls printHelp,
// and printHelp walks kOptions.
void printHelp(FILE *pOut);

} // namespace

// The one table behind parsing, --help and the man page, shown in this order. A row without a long
// name is a section title, and the row without help text is the end. A handler receives the
// options so far, the name as typed and the value, which is null when takesValue says no. Handlers
// run in command line order, so a repeated option overwrites its earlier value unless its handler
// collects them. Rules between options belong in checkCombination, since a handler cannot know
// what follows.
const OptionEntry kOptions[] = {
    {nullptr, nullptr, nullptr, "Font and text", nullptr},
    {"-f", "--font", "FILE",
     "font file (default: DejaVu Sans; see Default font), - for standard input; give it again for more files, such "
     "as the styles or sizes of one family; a file is read as far as its size says, a pipe until it ends, and "
     "neither past 4 GiB",
     [](Options &options, const char *, const char *pValue) {
         // Paths add up in the order given while fontPath stays at the first: "-f a.ttf -f b.ttf"
         // leaves both in the list and a.ttf in fontPath.
         options.fontPaths.push_back(pValue);
         options.fontPath = options.fontPaths.front();
     }},
    {nullptr, "--family", "NAME", "font family (default: the family of the first file's first face)",
     [](Options &options, const char *, const char *pValue) { options.family = pValue; }},
    {nullptr, "--style", "regular|bold|italic|bold-italic",
     "the family's face of that style at --size (default regular); without one, the family's first face that "
     "takes the size",
     [](Options &options, const char *pOption, const char *pValue) {
         // The word is kept next to its flags, so that a message can repeat what was typed.
         options.style = pValue;
         options.styleFlags = parseName(pOption, pValue, kStyles, "style", "regular, bold, italic or bold-italic");
     }},
    {nullptr, "--face-index", "N", "open only face N (0 for the first) of each file, such as one face of a collection",
     [](Options &options, const char *pOption, const char *pValue) {
         // Starting at 0 keeps out -1, which Library::faceIndex uses for every face.
         options.faceIndex = static_cast<int32_t>(parseInteger(pOption, pValue, 0, kMaxFaceIndex));
     }},
    {nullptr, "--in-place", nullptr, "map the font files and open them in place, without the library's copy",
     [](Options &options, const char *, const char *) { options.inPlace = true; }},
    {"-s", "--size", "PIXELS", "character size, 1 to 1000 (default 32)",
     [](Options &options, const char *pOption, const char *pValue) {
         options.size = parseNumber(pOption, pValue, 1, 1000);
     }},
    {nullptr, "--kerning", "on|off", "apply the font's kerning (default on)",
     [](Options &options, const char *, const char *pValue) {
         // Checked before the comparison below, which would otherwise take any misspelt word for
         // off.
         if (std::strcmp(pValue, "on") != 0 && std::strcmp(pValue, "off") != 0)
             fail("--kerning: '%s' is neither on nor off", pValue);
         options.kerning = std::strcmp(pValue, "on") == 0;
     }},
    {nullptr, "--encoding", "utf8|single-byte", "how TEXT's bytes are read (default utf8)",
     [](Options &options, const char *pOption, const char *pValue) {
         options.encoding = parseName(pOption, pValue, kEncodings, "encoding", "utf8 or single-byte");
     }},
    {nullptr, "--shape", nullptr,
     "shape the line with HarfBuzz and order it with FriBidi: ligatures, joined Arabic, Indic conjuncts, "
     "marks on their base, right-to-left text (UTF-8; a library built with shaping)",
     [](Options &options, const char *, const char *) { options.shape = true; }},
    {nullptr, "--direction", "ltr|rtl|auto",
     "paragraph direction of a shaped line (default auto: from its first strong letter)",
     [](Options &options, const char *pOption, const char *pValue) {
         options.direction = parseName(pOption, pValue, kDirections, "direction", "ltr, rtl or auto");
         // Records that the option was given, which the value cannot show: "--direction auto"
         // names the default, yet without --shape it is refused like any other direction.
         options.haveShapingOption = true;
     }},
    {nullptr, "--language", "TAG", "language of a shaped line, BCP 47 such as ar, hi or sr-Latn (default none)",
     [](Options &options, const char *, const char *pValue) {
         // Stored as typed; parsing does not check the tag.
         options.language = pValue;
         options.haveShapingOption = true;
     }},
    {nullptr, "--features", "LIST",
     "OpenType features of a shaped line in HarfBuzz's syntax, such as -kern,+smcp,-liga",
     [](Options &options, const char *, const char *pValue) {
         // Stored as typed, like the language. A list that starts with a hyphen, such as -kern, is
         // no problem because parseOptions takes the next argument as the value without looking at
         // it.
         options.features = pValue;
         options.haveShapingOption = true;
     }},
    {nullptr, nullptr, nullptr, "Look", nullptr},
    {nullptr, "--fill", "COLOR", "fill colour (default #FF000000); fill pixels take the glyph's coverage as alpha",
     [](Options &options, const char *pOption, const char *pValue) {
         options.fillColor = parseColor(pOption, pValue);
     }},
    {nullptr, "--outline-width", "PX", "outline width, 0 to 100, 0 for none (default 0)",
     [](Options &options, const char *pOption, const char *pValue) {
         options.outlineWidth = parseNumber(pOption, pValue, 0, 100);
     }},
    {nullptr, "--outline-color", "COLOR", "outline colour (default #FFFFFFFF)",
     [](Options &options, const char *pOption, const char *pValue) {
         options.outlineColor = parseColor(pOption, pValue);
     }},
    {nullptr, "--shadow-offset", "PX",
     "shadow shift right and down, 0 for none (default 0; drawn as at most 10); the shadow has the "
     "outline's shape and needs an outline width",
     [](Options &options, const char *pOption, const char *pValue) {
         // More is accepted here than is drawn; warnAboutStyle tells the user about the difference
         // instead of refusing the option.
         options.shadowOffset = parseNumber(pOption, pValue, 0, 1000);
     }},
    {nullptr, "--shadow-color", "COLOR", "shadow colour (default #80000000)",
     [](Options &options, const char *pOption, const char *pValue) {
         options.shadowColor = parseColor(pOption, pValue);
     }},
    {nullptr, nullptr, nullptr, "Surface", nullptr},
    {nullptr, "--format", "argb8888|argb2222",
     "surface pixel format (default argb8888); argb2222 keeps the top two bits of each channel",
     [](Options &options, const char *pOption, const char *pValue) {
         options.format = parseName(pOption, pValue, kFormats, "pixel format", "argb8888 or argb2222");
     }},
    {nullptr, "--background", "COLOR",
     "surface colour before drawing, stored as the device stores it (default #00000000)",
     [](Options &options, const char *pOption, const char *pValue) {
         options.background = parseColor(pOption, pValue);
     }},
    {nullptr, "--over", "COLOR",
     "composite the finished surface over this opaque colour (source-over): what a viewer of the device sees",
     [](Options &options, const char *pOption, const char *pValue) {
         // Any alpha is accepted at this point; checkCombination refuses a colour that is not
         // opaque.
         options.overColor = parseColor(pOption, pValue);
         options.haveOver = true;
     }},
    {nullptr, "--canvas", "WxH",
     "draw onto a surface of W by H pixels at the --at point instead of cropping to the ink; a warning says when "
     "the canvas cuts the ink off or shows none of it",
     [](Options &options, const char *pOption, const char *pValue) {
         // The halves are parsed under names of their own, so an error says whether the width or
         // the height is wrong. "640x480" gives 640 and 480; "0x480" fails on the width, whose
         // minimum is 1.
         parsePair(pOption, pValue, 'x', [&](const char *pWidth, const char *pHeight) {
             options.canvasWidth = parseNumber("--canvas width", pWidth, 1, kMaxCanvasSide);
             options.canvasHeight = parseNumber("--canvas height", pHeight, 1, kMaxCanvasSide);
         });
         // Set only after both halves have parsed; --at depends on it and --lines rules it out.
         options.haveCanvas = true;
     }},
    {nullptr, "--at", "X,Y",
     "start point on the canvas (default: x 0, y such that no glyph of the font passes the top edge: the "
     "baseline lies the font's ink top, and the outline width, below it)",
     [](Options &options, const char *pOption, const char *pValue) {
         // Either half may be negative: "-10,40" starts 10 pixels left of the canvas.
         parsePair(pOption, pValue, ',', [&](const char *pX, const char *pY) {
             options.startX =
                 static_cast<int32_t>(parseInteger("--at x", pX, -kMaxStartCoordinate, kMaxStartCoordinate));
             options.startY =
                 static_cast<int32_t>(parseInteger("--at y", pY, -kMaxStartCoordinate, kMaxStartCoordinate));
         });
         // Tells a start point that was given, 0,0 included, from the default one.
         options.haveStart = true;
     }},
    {nullptr, "--show-box", nullptr,
     "outline in magenta the box the draw call reports: the start point, the line's width and height",
     [](Options &options, const char *, const char *) { options.showBox = true; }},
    {nullptr, nullptr, nullptr, "Output", nullptr},
    {"-o", "--output", "FILE",
     "PNG file to write (default kqrender.png), - for standard output; a regular file, or the file a "
     "symbolic link names, is replaced once the picture is complete; a device or FIFO is written directly",
     [](Options &options, const char *, const char *pValue) { options.outputPath = pValue; }},
    {nullptr, "--measure", nullptr,
     "print width, height, baseline shift, glyph count, bytes consumed, status and the font's metrics "
     "(ascent, descent, line height, ink top and bottom, baseline from the start point, widest "
     "advance), and the bytes skipped as undecodable when there are any, of the line as one line of JSON instead "
     "of writing a PNG (with --lines, one line of JSON per string)",
     [](Options &options, const char *, const char *) { options.mode = Mode::Measure; }},
    {nullptr, "--max-width", "PX", "a line wider than PX pixels is too wide (exit status 1)",
     [](Options &options, const char *pOption, const char *pValue) {
         // Zero is a valid limit, so haveMaxWidth and not the number says whether there is one.
         options.maxWidth = parseNumber(pOption, pValue, 0, kMaxWidthLimit);
         options.haveMaxWidth = true;
     }},
    {nullptr, "--ellipsis", nullptr,
     "with --max-width and one TEXT (not --lines), a line wider than PX is cut to the longest start that "
     "fits with an ellipsis "
     "after it (U+2026, or \"...\" when the font lacks it or the encoding is single-byte, or none with a "
     "warning when the font lacks both) and is then not too wide; a PX narrower than the ellipsis "
     "leaves the ellipsis alone, still too wide",
     [](Options &options, const char *, const char *) { options.ellipsis = true; }},
    {nullptr, "--lines", "FILE",
     "string sheet: every line of FILE (UTF-8, - for standard input), optionally max-width<TAB>text, "
     "drawn one under another, each in a row as tall as the font's ink (from its ink top to its ink bottom, with the "
     "outline and shadow); prints each line's width and whether it fits; a line with bytes that are not UTF-8, "
     "which are skipped, or with more glyphs than a line holds, which is not drawn, is framed in orange and named "
     "as not drawn as written (exit status 1); "
     "read as the file of --font is; drawn, it is refused at the line that makes the picture more "
     "than 65535 pixels wide or high, or 2^26 in all",
     [](Options &options, const char *, const char *pValue) { options.linesPath = pValue; }},
    {nullptr, "--glyph-cache", "BYTES",
     "with --lines, lay the sheet's lines out with a glyph cache of at most BYTES bytes (0 to 1073741824; "
     "default 0, none), which keeps each glyph's images from line to line: the same pixels and figures, made "
     "faster",
     [](Options &options, const char *pOption, const char *pValue) {
         options.glyphCacheBytes = parseNumber(pOption, pValue, 0, kMaxGlyphCache);
         // Kept apart from the size because 0 is a size that may be given: "--glyph-cache 0" still
         // needs --lines.
         options.haveGlyphCache = true;
     }},
    {nullptr, "--list-faces", "[FILE...]",
     "open the files (default: the --font file) and list the font table: index, slot, family, style name, "
     "style flags, fixed width and file; a file that cannot be read or that the library refuses is named on stderr "
     "and the others are listed (exit status 2)",
     [](Options &options, const char *, const char *) { options.mode = Mode::ListFaces; }},
    {"-v", "--verbose", nullptr,
     "show the library's whole debug log on stderr (otherwise the messages of a failing call)",
     [](Options &options, const char *, const char *) { options.verbose = true; }},
    {"-h", "--help", nullptr, "show this help",
     [](Options &, const char *, const char *) {
         // Help is printed as soon as the option is met and ends the run there. A mistake earlier
         // on the line is therefore reported instead of the help, while one after it is never
         // looked at.
         printHelp(stdout);
         std::exit(kExitOk);
     }},
    {nullptr, "--version", nullptr,
     "print kqrender's version and the version of the FreeType library it runs with, then the build features "
     "(shaping, line-breaking) of the kqfontrender library it runs with",
     [](Options &options, const char *, const char *) { options.version = true; }},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

namespace {

// Everything goes to stderr, which leaves standard output to the picture or the JSON. The caller
// owns args: it starts the list, and ends it after this returns.
void printMessage(const char *pKind, const char *pFormat, va_list args)
{
    std::fputs("kqrender: ", stderr);
    std::fputs(pKind, stderr);
    std::vfprintf(stderr, pFormat, args);
    std::fputc('\n', stderr);
}

/* Prints pText from column indent on, wrapped at kHelpWidth; the first line
 * continues the current one. */
void printWrapped(FILE *pOut, const char *pText, size_t indent)
{
    // column counts what is already on the current line. While it equals indent no word has been
    // printed, so the next one gets neither a space nor a line break before it.
    size_t column = indent;
    const char *pWord = pText;
    while (*pWord != '\0') {
        const size_t length = std::strcspn(pWord, " ");
        // The 1 is the space before the word. At column 70 a word of 9 characters ends exactly at
        // 80 and stays, while one of 10 moves to the next line. A word too long for any line is
        // printed whole on its own line.
        if (column > indent && column + 1 + length > kHelpWidth) {
            // An empty string padded to the width of indent gives the blanks; an indent of 0 gives
            // none.
            std::fprintf(pOut, "\n%*s", static_cast<int>(indent), "");
            column = indent;
        } else if (column > indent) {
            std::fputc(' ', pOut);
            column++;
        }
        std::fwrite(pWord, 1, length, pOut);
        column += length;
        pWord += length;
        // Runs of spaces are skipped here and come out as one space or a line break, and spaces at
        // the end of the text vanish.
        pWord += std::strspn(pWord, " ");
    }
    std::fputc('\n', pOut);
}

// Writes to the stream it is given and returns; ending the run is left to the caller.
void printHelp(FILE *pOut)
{
    std::fputs("usage: ", pOut);
    // The precision cuts each line off before its newline. Lines after the first are indented by
    // seven spaces, the width of "usage: ".
    for (const char *pLine = kSynopsis; *pLine != '\0'; pLine += std::strcspn(pLine, "\n") + 1)
        std::fprintf(pOut, "%s%.*s\n", pLine == kSynopsis ? "" : "       ", static_cast<int>(std::strcspn(pLine, "\n")),
                     pLine);
    for (const char *const *ppParagraph = kDescription; *ppParagraph != nullptr; ppParagraph++) {
        std::fputc('\n', pOut);
        printWrapped(pOut, *ppParagraph, 0);
    }
    for (const OptionEntry *pEntry = kOptions; pEntry->pHelp != nullptr; pEntry++) {
        // Must come before optionSynopsis, which reads the long name that a section title lacks.
        if (pEntry->pLong == nullptr) {
            std::fprintf(pOut, "\n%s:\n", pEntry->pHelp);
            continue;
        }
        // The count includes the two leading spaces. "  -f, --font FILE" is 17 wide and gets 13
        // blanks to reach column 30. Up to 28 fits on the line, which leaves at least two blanks;
        // from 29 on the help text starts on the next line.
        const int written = std::fprintf(pOut, "  %s", optionSynopsis(*pEntry).c_str());
        if (static_cast<size_t>(written) + 1 >= kHelpNameColumn)
            std::fprintf(pOut, "\n%*s", static_cast<int>(kHelpNameColumn), "");
        else
            std::fprintf(pOut, "%*s", static_cast<int>(kHelpNameColumn - written), "");
        printWrapped(pOut, pEntry->pHelp, kHelpNameColumn);
    }
    std::fprintf(pOut, "\n%s\n\nExit status:\n", kColorHelp);
    for (const ExitStatusHelp *pEntry = kExitStatusHelp; pEntry->pText != nullptr; pEntry++) {
        // Fills exactly kHelpStatusColumn columns, which printWrapped takes as already written.
        std::fprintf(pOut, "  %d   ", pEntry->status);
        printWrapped(pOut, pEntry->pText, kHelpStatusColumn);
    }
    std::fputs("\nDefault font: the first of these that exists:\n", pOut);
    for (const std::string &path : defaultFontPaths())
        std::fprintf(pOut, "  %s\n", path.c_str());
}

/* An argb2222 pixel keeps the top two bits of each channel, which the picture
 * widens back to 0x00, 0x55, 0xAA or 0xFF; usedBits are the channels the
 * surface takes from the colour. */
void warnAboutLostBits(const char *pOption, uint32_t color, uint32_t usedBits)
{
    // Bits the surface does not take from the colour are copied unchanged, so they can never cause
    // a warning by themselves.
    uint32_t kept = color & ~usedBits;
    for (uint32_t shift = 0; shift < 32; shift += 8) {
        // The top two bits times 0x55 give the widened channel. For #FF336699, FF stays FF, 33
        // becomes 00, 66 becomes 55 and 99 becomes AA, so the warning shows #FF0055AA. A colour
        // made only of those four levels comes out equal and is passed over.
        if ((usedBits >> shift) & 0xFFu)
            kept |= (((color >> shift) & 0xFFu) >> 6) * 0x55u << shift;
    }
    if (kept != color)
        warn("%s #%08lX loses bits in argb2222, which keeps two bits a channel: it comes out as #%08lX", pOption,
             static_cast<unsigned long>(color), static_cast<unsigned long>(kept));
}

/* Options that draw less than they seem to ask for. */
void warnAboutStyle(const Options &options)
{
    // Both shadow warnings can appear for one command line: a large offset without an outline
    // draws nothing and is also over the limit.
    if (options.shadowOffset != 0 && options.outlineWidth == 0)
        warn("--shadow-offset %lu draws no shadow without --outline-width: the shadow has the outline's shape",
             static_cast<unsigned long>(options.shadowOffset));
    if (options.shadowOffset > kMaxShadowShift)
        warn("--shadow-offset %lu is drawn as %lu", static_cast<unsigned long>(options.shadowOffset),
             static_cast<unsigned long>(kMaxShadowShift));
    // The remaining warnings are about bits that only the two-bit format drops.
    if (options.format != KQFontRenderFormatArgb2222)
        return;
    /* Fill pixels take their alpha from the coverage, not from the colour. */
    warnAboutLostBits("--fill", options.fillColor, 0x00FFFFFF);
    // The outline and shadow colours are checked only when something is drawn with them; otherwise
    // even the default shadow colour, #80000000, would warn in every argb2222 run.
    if (options.outlineWidth != 0)
        warnAboutLostBits("--outline-color", options.outlineColor, 0xFFFFFFFF);
    if (options.shadowOffset != 0 && options.outlineWidth != 0)
        warnAboutLostBits("--shadow-color", options.shadowColor, 0xFFFFFFFF);
    // Not tied to any other option. The default #00000000 survives two bits a channel and gives no
    // warning.
    warnAboutLostBits("--background", options.background, 0xFFFFFFFF);
}

// Runs once the whole line is read, so the order of options does not matter. Each fail ends the
// run, which means that only the first broken rule is reported, in the order below.
void checkCombination(const Options &options, bool haveText)
{
    // Listing faces draws no text, so none of the rules below applies and drawing options on the
    // line are let through.
    if (options.mode == Mode::ListFaces)
        return;
    // Together with the next check this asks for exactly one source of text. haveText is used
    // because TEXT may be the empty string, while an empty linesPath counts as no sheet.
    if (!options.linesPath.empty() && haveText)
        fail("--lines takes its strings from the file: give no TEXT");
    if (options.linesPath.empty() && !haveText)
        fail("no TEXT given (see --help)");
    if (!options.linesPath.empty() && options.haveCanvas)
        fail("--canvas draws one TEXT; --lines sizes its own picture");
    if (options.haveStart && !options.haveCanvas)
        fail("--at needs --canvas");
    if (options.haveGlyphCache && options.linesPath.empty())
        fail("--glyph-cache keeps glyphs from line to line of a sheet: it needs --lines");
    if (options.ellipsis && !options.haveMaxWidth)
        fail("--ellipsis needs --max-width");
    if (options.ellipsis && !options.linesPath.empty())
        fail("--ellipsis cuts one TEXT; a sheet's lines are checked against their max widths");
    // The top byte is the alpha: "#80FFFFFF" is refused, while "#FFFFFF" passes because parseColor
    // gave it FF.
    if (options.haveOver && (options.overColor >> 24) != 0xFF)
        fail("--over: the colour must be opaque (alpha FF)");
    // One flag stands for three options, so the message names them all.
    if (options.haveShapingOption && !options.shape)
        fail("--direction, --language and --features shape the line: add --shape");
    if (options.shape && options.encoding == KQFontRenderEncodingSingleByte)
        fail("--shape reads UTF-8 text: leave out --encoding single-byte");
}

/* The entry whose short or long name pArg is, or null. */
const OptionEntry *findOption(const char *pArg)
{
    // The whole argument has to match, so "--size=32" and "-s32" are not found and end up as
    // unknown options. Section titles are skipped because strcmp cannot take their null name.
    for (const OptionEntry *pEntry = kOptions; pEntry->pHelp != nullptr; pEntry++) {
        if (pEntry->pLong == nullptr)
            continue;
        if (std::strcmp(pArg, pEntry->pLong) == 0 ||
            (pEntry->pShort != nullptr && std::strcmp(pArg, pEntry->pShort) == 0))
            return pEntry;
    }
    return nullptr;
}

/* An argument in brackets names the operands that follow the option. */
bool takesValue(const OptionEntry &entry) { return entry.pArgument != nullptr && entry.pArgument[0] != '['; }

/* An argument that is no option: a file to list after --list-faces, else the
 * one TEXT. */
void takeOperand(Options &options, const char *pArg, bool *pHaveText)
{
    // The mode is the one set so far, so this covers only operands after --list-faces. One that
    // came before it was stored as TEXT, and parseOptions moves it to the files at the end.
    if (options.mode == Mode::ListFaces) {
        options.faceFiles.push_back(pArg);
        return;
    }
    // An empty TEXT also counts as given, which is why the flag is tested and not the string.
    if (*pHaveText)
        fail("more than one TEXT given (quote the line)");
    options.text = pArg;
    *pHaveText = true;
}

} // namespace

// Never returns, and the parsers rely on that: they carry on, or leave out a return, as if the bad
// case could not get past this call. std::exit does not unwind the stack, so destructors of the
// callers' local objects do not run.
void fail(const char *pFormat, ...)
{
    va_list args;
    va_start(args, pFormat);
    printMessage("", pFormat, args);
    va_end(args);
    std::exit(kExitError);
}

// Returns to the caller and leaves the exit status alone.
void warn(const char *pFormat, ...)
{
    va_list args;
    va_start(args, pFormat);
    printMessage("warning: ", pFormat, args);
    va_end(args);
}

// Gives "-f, --font FILE", or "--shape" for an option with neither short name nor argument. The
// entry must have a long name, so callers filter out section titles first. The man page writer
// splits the result at spaces and commas.
std::string optionSynopsis(const OptionEntry &entry)
{
    std::string synopsis = entry.pShort != nullptr ? std::string(entry.pShort) + ", " : "";
    synopsis += entry.pLong;
    if (entry.pArgument != nullptr)
        synopsis += std::string(" ") + entry.pArgument;
    return synopsis;
}

// Handles the arguments from left to right, then applies what depends on the whole line. Whoever
// gets the result can rely on the combination rules, unless version is set or the mode is
// ListFaces. Errors do not come back from here, as fail ends the run.
Options parseOptions(int argc, char **argv)
{
    Options options;
    options.encoding = KQFontRenderEncodingUtf8;
    options.format = KQFontRenderFormatArgb8888;
    bool haveText = false;
    bool optionsEnded = false;
    for (int i = 1; i < argc; i++) {
        const char *pArg = argv[i];
        // After "--" nothing is looked up, so a TEXT such as "--help" can be drawn.
        const OptionEntry *pEntry = optionsEnded ? nullptr : findOption(pArg);
        if (pEntry != nullptr) {
            // Tested before the index moves on, so the value is never read from beyond the last
            // argument.
            if (takesValue(*pEntry) && i + 1 >= argc)
                fail("%s needs a value", pArg);
            // The next argument is the value whatever it looks like, which lets "--at -10,40" and
            // "--output -" work. The increment makes the loop skip it as an argument of its own.
            pEntry->handle(options, pArg, takesValue(*pEntry) ? argv[++i] : nullptr);
        } else if (!optionsEnded && std::strcmp(pArg, "--") == 0) {
            // Only the first "--" is dropped; a second one is an operand.
            optionsEnded = true;
        } else if (!optionsEnded && pArg[0] == '-' && pArg[1] != '\0') {
            // A lone "-" does not come here and is taken as an operand.
            fail("unknown option '%s' (see --help)", pArg);
        } else {
            takeOperand(options, pArg, &haveText);
        }
    }
    /* --version, like --help, answers whatever else the line asks. */
    if (options.version)
        return options;
    // "a.ttf --list-faces b.ttf" lists a.ttf and then b.ttf: the early operand was stored as TEXT
    // and goes in front to keep the order typed. There can be only one, since takeOperand refuses
    // a second before the mode changes.
    if (options.mode == Mode::ListFaces && haveText)
        options.faceFiles.insert(options.faceFiles.begin(), options.text);
    checkCombination(options, haveText);
    // Warnings come after the checks, so a command line that is refused prints its error without
    // them.
    if (options.mode != Mode::ListFaces)
        warnAboutStyle(options);
    return options;
}
} // namespace kqrender
