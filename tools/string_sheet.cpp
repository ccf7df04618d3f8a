// SPDX-License-Identifier: MIT
/* Line verdicts, measurements and the string sheet. */
#include "string_sheet.h"

#include <algorithm>
#include <string>
#include <vector>

namespace kqrender {

namespace {

constexpr uint32_t kFitsGuideColor = 0xFF00C000;
constexpr uint32_t kTooWideGuideColor = 0xFFFF0000;

// A sheet line with its limit already settled: its own if it has one, otherwise the one from the
// options. maxWidth counts only when haveMaxWidth is set.
struct SheetLine {
    uint32_t number;
    bool haveMaxWidth;
    uint32_t maxWidth;
    std::string text;
};

// digits must be non-empty and all decimal, as readSheet ensures, because std::stoul throws on
// anything it cannot convert.
uint32_t parseMaxWidth(const std::string &path, uint32_t lineNumber, const std::string &digits)
{
    // The length is tested first so that std::stoul never meets a number beyond its range; 99999
    // passes that test and is then refused by value.
    if (digits.size() > 5 || std::stoul(digits) > kMaxWidthLimit)
        fail("%s:%lu: the max width %s is more than %lu", path.c_str(), static_cast<unsigned long>(lineNumber),
             digits.c_str(), static_cast<unsigned long>(kMaxWidthLimit));
    return static_cast<uint32_t>(std::stoul(digits));
}

/* One string per line, "max-width<TAB>text" giving a line its own max width;
 * a line ending in CR LF loses the CR, and a byte order mark that editors
 * put before the first line is no part of it. */
std::vector<SheetLine> readSheet(const Options &options)
{
    const std::string bytes = readInput(options.linesPath, "string sheet");
    std::vector<SheetLine> lines;
    // A file shorter than three bytes compares unequal, so it is read from its start.
    size_t begin = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (begin < bytes.size()) {
        size_t end = bytes.find('\n', begin);
        if (end == std::string::npos)
            end = bytes.size();
        std::string text = bytes.substr(begin, end - begin);
        // Stepping past the newline means a final newline adds no empty line, while blank lines in
        // between are kept and counted.
        begin = end + 1;
        if (!text.empty() && text.back() == '\r')
            text.pop_back();

        SheetLine line = {static_cast<uint32_t>(lines.size() + 1), options.haveMaxWidth, options.maxWidth, text};
        // Position of the first non-digit. "120<TAB>Hello" gives 3, so the limit is 120 and the
        // text "Hello". A line that starts with a tab (0) or holds digits alone (npos) stays text
        // in full.
        const size_t digits = text.find_first_not_of("0123456789");
        if (digits != 0 && digits != std::string::npos && text[digits] == '\t') {
            line.haveMaxWidth = true;
            line.maxWidth = parseMaxWidth(options.linesPath, line.number, text.substr(0, digits));
            line.text = text.substr(digits + 1);
        }
        lines.push_back(line);
    }
    // Reached for an empty file or one with nothing but a byte order mark.
    if (lines.empty())
        fail("'%s' has no lines", options.linesPath.c_str());
    return lines;
}

// A line exactly as wide as its limit fits: with a maximum of 100, width 100 passes and 101 does
// not. The sign is tested before the cast, since a negative width would turn into a huge unsigned
// number.
bool tooWide(const Line &line, bool haveMaxWidth, uint32_t maxWidth)
{
    return haveMaxWidth && line.width > 0 && static_cast<uint32_t>(line.width) > maxWidth;
}

void printVerdict(FILE *pOut, const SheetLine &sheetLine, const Line &line)
{
    std::fprintf(pOut, "line %lu: width %ld", static_cast<unsigned long>(sheetLine.number),
                 static_cast<long>(line.width));
    if (sheetLine.haveMaxWidth)
        std::fprintf(pOut, ", max %lu", static_cast<unsigned long>(sheetLine.maxWidth));
    // Cut short is tested before too wide, the same order as in lineStatus, so the printed verdict
    // agrees with the exit status. A width of 112 against 100 ends in "too wide by 12".
    if (line.cutShort)
        std::fprintf(pOut, ": cut short %s\n", describeStop(line).c_str());
    else if (tooWide(line, sheetLine.haveMaxWidth, sheetLine.maxWidth))
        std::fprintf(pOut, ": too wide by %lu\n", static_cast<unsigned long>(line.width - sheetLine.maxWidth));
    else
        std::fputs(sheetLine.haveMaxWidth ? ": fits\n" : "\n", pOut);
}

/* Rows of one line: the stroke above and below, the shadow below. */
int32_t linePitch(const KQFontRenderStyle &style, const LineMetrics &metrics, int32_t *pBaseline)
{
    // The outline width also takes up room when only the shadow is on, provided the shadow has an
    // offset.
    const bool stroked =
        (style.outlineEnable && style.outlineWidth != 0) || (style.shadowEnable && style.shadowOffset != 0);
    const int32_t stroke = stroked ? static_cast<int32_t>(style.outlineWidth) : 0;
    const int32_t shadow = style.shadowEnable ? static_cast<int32_t>(std::min(style.shadowOffset, kMaxShadowShift)) : 0;
    *pBaseline = stroke + metrics.ascent;
    // With outline width 2, ascent 26, descent 7 and shadow offset 14, the shadow is capped at 10,
    // so the pitch is 2 + 26 + 7 + 2 + 10 = 47 and the baseline lies 28 below the row's top.
    return stroke + metrics.ascent + metrics.descent + stroke + shadow;
}

// Takes two passes: the first finds the horizontal extent shared by all rows, so that they start
// at the same x, and the second draws. sheetLines and lines must run in parallel, entry i of both
// being the same line.
void drawSheet(Library &library, const KQFontRenderStyle &style, const Options &options,
               const std::vector<SheetLine> &sheetLines, const std::vector<Line> &lines, Picture *pPicture)
{
    int32_t baseline = 0;
    const int32_t pitch = linePitch(style, fontMetrics(library, style.fontName, style.size), &baseline);
    // Both start at 0, the pen's start, so left can only go negative, for ink that reaches before
    // it.
    int32_t left = 0, right = 0;
    for (size_t i = 0; i < lines.size(); i++) {
        const Extent extent = lineExtent(*lines[i].pChain);
        left = std::min(left, extent.left);
        // The width is considered along with the ink, as a line can advance further than it draws,
        // for example with trailing spaces.
        right = std::max({right, extent.right, lines[i].width});
        // The extra pixel makes room for the guide, which stands in the column just after the last
        // one allowed.
        if (sheetLines[i].haveMaxWidth)
            right = std::max(right, static_cast<int32_t>(sheetLines[i].maxWidth) + 1);
    }
    *pPicture = makePicture(static_cast<uint32_t>(int64_t{right} - left + 2 * kPictureMargin),
                            static_cast<uint32_t>(int64_t{pitch} * lines.size() + 2 * kPictureMargin), options.format);
    fillPicture(library, *pPicture, options.background);

    for (size_t i = 0; i < lines.size(); i++) {
        const int32_t rowTop = kPictureMargin + static_cast<int32_t>(i) * pitch;
        // Subtracting left moves the leftmost ink of the sheet onto the margin: with left at -3,
        // each line starts 3 pixels right of it.
        const KQFontRenderPoint start = {kPictureMargin - left, rowTop + baseline + lines[i].pChain->baselineShift};
        drawLine(library, *pPicture, lines[i], start);
        if (sheetLines[i].haveMaxWidth) {
            const bool overflow = tooWide(lines[i], true, sheetLines[i].maxWidth);
            // One pixel wide and as tall as the row, so the guides of neighbouring rows with equal
            // limits join into one vertical line.
            const KQFontRenderBox guide = {start.x + static_cast<int32_t>(sheetLines[i].maxWidth), rowTop, 1,
                                           static_cast<uint32_t>(pitch)};
            frameBox(library, *pPicture, guide, overflow ? kTooWideGuideColor : kFitsGuideColor);
        }
    }
}

} // namespace

// A cut-short line is reported as such even if the part laid out is also too wide.
int lineStatus(const Line &line, bool haveMaxWidth, uint32_t maxWidth)
{
    if (line.cutShort)
        return kExitCutShort;
    return tooWide(line, haveMaxWidth, maxWidth) ? kExitTooWide : kExitOk;
}

// Goes by the order of this list, not by the numbers: kExitError is 2 and kExitCutShort is 3, yet
// the error wins, so a plain maximum would be wrong.
int graverStatus(int first, int second)
{
    for (int status : {kExitError, kExitCutShort, kExitTooWide}) {
        if (first == status || second == status)
            return status;
    }
    return kExitOk;
}

// Writes the object piece by piece so that optional fields can be left out. The line's text is not
// included, only numbers and fixed words, so nothing needs JSON escaping.
void printMeasurement(FILE *pOut, const Line &line, const KQFontRenderFontMetrics &metrics, uint32_t textBytes,
                      uint32_t lineNumber, bool haveMaxWidth, uint32_t maxWidth)
{
    std::fputc('{', pOut);
    if (lineNumber != 0)
        std::fprintf(pOut, "\"line\":%lu,", static_cast<unsigned long>(lineNumber));
    std::fprintf(pOut,
                 "\"width\":%ld,\"height\":%ld,\"baselineShift\":%ld,\"glyphCount\":%lu,"
                 "\"bytesConsumed\":%lu,\"bytes\":%lu,\"status\":\"%s\"",
                 static_cast<long>(line.width), static_cast<long>(line.height),
                 static_cast<long>(line.pChain->baselineShift), static_cast<unsigned long>(line.pChain->glyphCount),
                 static_cast<unsigned long>(line.consumed), static_cast<unsigned long>(textBytes),
                 line.cutShort ? "cut short" : "ok");
    std::fprintf(pOut,
                 ",\"ascent\":%ld,\"descent\":%ld,\"lineHeight\":%ld,\"inkTop\":%ld,\"inkBottom\":%ld,"
                 "\"baselineFromStart\":%ld,\"maxAdvance\":%ld",
                 static_cast<long>(metrics.ascent), static_cast<long>(metrics.descent),
                 static_cast<long>(metrics.lineHeight), static_cast<long>(metrics.inkTop),
                 static_cast<long>(metrics.inkBottom), static_cast<long>(metrics.baselineFromStart),
                 static_cast<long>(metrics.maxAdvance));
    // At least four hexadecimal digits, as code points are usually written: 0x41 prints as U+0041.
    if (line.cutShort)
        std::fprintf(pOut, ",\"stopCharacter\":\"U+%04lX\"", static_cast<unsigned long>(line.stopCode));
    if (haveMaxWidth)
        std::fprintf(pOut, ",\"maxWidth\":%lu,\"tooWide\":%s", static_cast<unsigned long>(maxWidth),
                     tooWide(line, true, maxWidth) ? "true" : "false");
    std::fputs("}\n", pOut);
}

// Each line is laid out, reported and judged in one pass, so reports follow the sheet's order. A
// cut-short or too-wide line does not stop the run; it only raises the status returned at the end.
int runSheet(Library &library, const KQFontRenderStyle &style, const Options &options, FILE *pReport, Picture *pPicture)
{
    const std::vector<SheetLine> sheetLines = readSheet(options);
    std::vector<Line> lines;
    int exitStatus = kExitOk;
    for (const SheetLine &sheetLine : sheetLines) {
        lines.push_back(
            layOutLine(library, style, sheetLine.text, "line " + std::to_string(sheetLine.number) + " of the sheet"));
        // This reference holds only until the next push_back, which may move the vector's
        // elements.
        const Line &line = lines.back();
        if (!line.notes.empty())
            warn("line %lu: %s", static_cast<unsigned long>(sheetLine.number), line.notes.c_str());
        if (options.mode == Mode::Measure)
            printMeasurement(pReport, line, chosenMetrics(library, style.size),
                             static_cast<uint32_t>(sheetLine.text.size()), sheetLine.number, sheetLine.haveMaxWidth,
                             sheetLine.maxWidth);
        else
            printVerdict(pReport, sheetLine, line);
        // Keeps the gravest status so far: a too-wide line followed by a cut-short one gives 3,
        // and a later line that fits does not lower it.
        exitStatus = graverStatus(exitStatus, lineStatus(line, sheetLine.haveMaxWidth, sheetLine.maxWidth));
    }
    // Drawing has to wait until all lines are laid out, because the picture's size depends on the
    // widest of them.
    if (options.mode == Mode::Picture)
        drawSheet(library, style, options, sheetLines, lines, pPicture);
    // The chains are released last, since drawSheet still reads them. In Measure mode the picture
    // is left untouched.
    for (Line &line : lines)
        destroyLine(library, line);
    return exitStatus;
}

} // namespace kqrender
