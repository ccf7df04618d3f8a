// SPDX-License-Identifier: MIT
/* Line verdicts, measurements and the string sheet. */
#include "string_sheet.h"

#include <algorithm>
#include <string>
#include <vector>

#include "ink.h"

namespace kqrender {

namespace {

// Colours are 0xAARRGGBB. The guide is the column at a line's max width: green when the line's
// width stays within it, red when it goes past.
constexpr uint32_t kFitsGuideColor = 0xFF00C000;
constexpr uint32_t kTooWideGuideColor = 0xFFFF0000;
/* The frame of a row whose line is not drawn as written. */
constexpr uint32_t kNotAsWrittenColor = 0xFFFF8000;

// number counts from 1 and includes empty lines. maxWidth means something only while haveMaxWidth
// is true, and text no longer holds a max-width prefix.
struct SheetLine {
    uint32_t number;
    bool haveMaxWidth;
    uint32_t maxWidth;
    std::string text;
};

/* A sheet's line as laid out: a line the library could not lay out for what
 * its text holds has no chain, and failure says why. */
struct SheetEntry {
    // Points into the vector that runSheet reads the sheet into, so that vector must outlive the
    // entries and must not grow or shrink while they exist.
    const SheetLine *pSource;
    Line line;
    std::string failure;
};

// digits must be one or more decimal digits, as readSheet makes sure, or std::stoul would throw.
uint32_t parseMaxWidth(const std::string &path, uint32_t lineNumber, const std::string &digits)
{
    // The length is tested first: five digits reach 99999 at most, so std::stoul never sees a
    // number too large for its type.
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
    // compare takes fewer than three bytes without throwing, so a very short input is simply found
    // to have no mark.
    size_t begin = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    // A line feed ends a line rather than starting another: "a\n" gives one line, "a\n\nb" gives
    // three, the middle one empty. A last line without a line feed counts too.
    while (begin < bytes.size()) {
        size_t end = bytes.find('\n', begin);
        if (end == std::string::npos)
            end = bytes.size();
        std::string text = bytes.substr(begin, end - begin);
        begin = end + 1;
        if (!text.empty() && text.back() == '\r')
            text.pop_back();

        // The max width from the options holds unless the line brings its own.
        SheetLine line = {static_cast<uint32_t>(lines.size() + 1), options.haveMaxWidth, options.maxWidth, text};
        const size_t digits = text.find_first_not_of("0123456789");
        // The prefix needs at least one digit and a tab directly after the digits. "120\tHello"
        // gives max width 120 and the text "Hello"; "120" alone, "12 a\tb" and "\tHello" are text
        // as a whole.
        if (digits != 0 && digits != std::string::npos && text[digits] == '\t') {
            line.haveMaxWidth = true;
            line.maxWidth = parseMaxWidth(options.linesPath, line.number, text.substr(0, digits));
            line.text = text.substr(digits + 1);
        }
        lines.push_back(line);
    }
    // Only an input that is empty, or holds nothing but the byte order mark, gets here; a single
    // line feed already makes one empty line.
    if (lines.empty())
        fail("'%s' has no lines", options.linesPath.c_str());
    return lines;
}

/* A failure that the font, the size or the style causes would fail every
 * line, and ends the run; a line too long for the library is marked and the
 * sheet goes on. */
SheetEntry layOutSheetLine(Library &library, const KQFontRenderStyle &style, const SheetLine &sheetLine)
{
    SheetEntry entry = {&sheetLine, Line(), ""};
    entry.failure = tryLayOutLine(library, style, sheetLine.text, &entry.line);
    if (entry.failure.empty()) {
        if (!entry.line.notes.empty())
            warn("line %lu: %s", static_cast<unsigned long>(sheetLine.number), entry.line.notes.c_str());
        return entry;
    }
    // A second question to the library tells the two kinds of failure apart, and is asked only
    // once laying out has failed.
    if (!failsForItsText(library, style, sheetLine.text))
        fail("cannot lay out line %lu of the sheet: %s", static_cast<unsigned long>(sheetLine.number),
             entry.failure.c_str());
    // The entry goes back with its failure text set. That text is what laidOut tests, so the later
    // steps know there is no chain to read, draw or destroy.
    std::fprintf(stderr, "kqrender: cannot lay out line %lu of the sheet: %s\n",
                 static_cast<unsigned long>(sheetLine.number), entry.failure.c_str());
    return entry;
}

bool laidOut(const SheetEntry &entry) { return entry.failure.empty(); }

// A width equal to the max width still fits. The test for a positive width comes before the cast,
// since a width of -1 would turn into 4294967295 and count as too wide.
bool tooWide(const Line &line, bool haveMaxWidth, uint32_t maxWidth)
{
    return haveMaxWidth && line.width > 0 && static_cast<uint32_t>(line.width) > maxWidth;
}

/* Whether the picture shows the line as its text reads. */
bool drawnAsWritten(const SheetEntry &entry) { return laidOut(entry) && entry.line.skipped.empty(); }

int entryStatus(const SheetEntry &entry)
{
    if (!laidOut(entry))
        return kExitCheckFailed;
    const int status = lineStatus(entry.line, entry.pSource->haveMaxWidth, entry.pSource->maxWidth);
    // Skipped bytes only worsen a line that is otherwise fine; a line cut short keeps its own,
    // graver status.
    return status == kExitOk && !drawnAsWritten(entry) ? kExitCheckFailed : status;
}

/* "bytes 4 to 7 (\xFF\xFE u), byte 12 (\xE2)" of the skipped sequences. */
std::string describeSkipped(const std::string &text, const std::vector<SkippedBytes> &skipped)
{
    std::string description;
    // Offsets count from the start of the text that was laid out, after any max-width prefix and
    // its tab, not from the start of the line in the file.
    for (const SkippedBytes &bytes : skipped) {
        description += description.empty() ? "" : ", ";
        description += bytes.count == 1 ? "byte " + std::to_string(bytes.offset)
                                        : "bytes " + std::to_string(bytes.offset) + " to " +
                                              std::to_string(bytes.offset + bytes.count - 1);
        description += " (" + printableBytes(text.substr(bytes.offset, bytes.count)) + ")";
    }
    return description;
}

void printVerdict(FILE *pOut, const SheetEntry &entry)
{
    const SheetLine &sheetLine = *entry.pSource;
    const Line &line = entry.line;
    if (!laidOut(entry)) {
        std::fprintf(pOut, "line %lu: not laid out: %s\n", static_cast<unsigned long>(sheetLine.number),
                     entry.failure.c_str());
        return;
    }
    std::fprintf(pOut, "line %lu: width %ld", static_cast<unsigned long>(sheetLine.number),
                 static_cast<long>(line.width));
    if (sheetLine.haveMaxWidth)
        std::fprintf(pOut, ", max %lu", static_cast<unsigned long>(sheetLine.maxWidth));
    std::string verdict;
    // Being cut short takes precedence over the width. The subtraction is unsigned and cannot
    // wrap, because tooWide has just shown the width to be the larger number.
    if (line.cutShort)
        verdict = "cut short " + describeStop(line);
    else if (tooWide(line, sheetLine.haveMaxWidth, sheetLine.maxWidth))
        verdict = "too wide by " + std::to_string(line.width - sheetLine.maxWidth);
    if (!line.skipped.empty())
        verdict += (verdict.empty() ? "" : "; ") + std::string("not drawn as written: undecodable ") +
                   describeSkipped(sheetLine.text, line.skipped) + " skipped";
    // Without a max width there is nothing to fit, so a line with no trouble prints its width
    // alone.
    if (verdict.empty() && sheetLine.haveMaxWidth)
        verdict = "fits";
    std::fprintf(pOut, "%s%s\n", verdict.empty() ? "" : ": ", verdict.c_str());
}

/* The rows of the sheet's lines: each holds the font's ink field (inkTop
 * above the baseline, inkBottom below) and what the drawing of the lines
 * reaches past it. */
struct SheetRows {
    // Height of one row; rows follow each other without a gap.
    int32_t pitch;
    int32_t baseline; /* rows from a row's top to its baseline */
};

// With a reach of 2 above and 1 below, inkTop 20 and inkBottom 6, the pitch is 29 and the baseline
// lies 22 rows down.
SheetRows sheetRows(const KQFontRenderFontMetrics &metrics, const Reach &reach)
{
    return SheetRows{reach.above + metrics.inkTop + metrics.inkBottom + reach.below, reach.above + metrics.inkTop};
}

/* What the drawn lines of a sheet take: the columns left and right of their
 * start point, the rows past the font's ink field, and how many lines. */
struct SheetExtent {
    // Never above 0, while right is never below 0, as both start at 0 and only move outwards.
    int32_t left = 0;
    int32_t right = 0;
    Reach reach;
    size_t lines = 0;
};

// Widens the sheet's extent by one line. Its results are final only after the last line, and
// drawSheet relies on them for every row.
void addLine(SheetExtent &sheet, const SheetEntry &entry, bool outlineGlyphs)
{
    // A line that could not be laid out is counted as well, because drawSheet gives every entry a
    // row by its index.
    sheet.lines++;
    if (!laidOut(entry))
        return;
    const Extent extent = lineExtent(*entry.line.pChain);
    sheet.left = std::min(sheet.left, extent.left);
    // The line's width counts beside the drawn extent, as it can reach past the last ink, for
    // example with trailing spaces.
    sheet.right = std::max({sheet.right, extent.right, entry.line.width});
    // The guide fills the column at maxWidth itself, so a max width of 120 needs 121 columns right
    // of the start.
    if (entry.pSource->haveMaxWidth)
        sheet.right = std::max(sheet.right, static_cast<int32_t>(entry.pSource->maxWidth) + 1);
    sheet.reach = widerReach(sheet.reach, drawingReach(*entry.line.pChain, outlineGlyphs));
}

struct PictureSize {
    uint32_t width;
    uint32_t height;
};

// left is zero or negative, so subtracting it adds columns: left -3 and right 121 make 124, plus a
// margin on each side. The 64-bit operands keep the sums from overflowing int32_t.
PictureSize sheetPictureSize(const SheetExtent &sheet, int32_t pitch)
{
    return PictureSize{static_cast<uint32_t>(int64_t{sheet.right} - sheet.left + 2 * kPictureMargin),
                       static_cast<uint32_t>(int64_t{pitch} * sheet.lines + 2 * kPictureMargin)};
}

/* The picture only grows with its lines, so one too large for the lines so
 * far ends the run before more of them are kept. */
void checkSheetPicture(const KQFontRenderFontMetrics &metrics, const SheetExtent &sheet, uint32_t lineNumber)
{
    // The whole height is worked out anew each time, since one line with a wider reach raises the
    // pitch of all rows, including those already counted.
    const PictureSize size = sheetPictureSize(sheet, sheetRows(metrics, sheet.reach).pitch);
    const std::string failure = pictureSizeFailure(size.width, size.height);
    if (!failure.empty())
        fail("%s (at line %lu of the sheet)", failure.c_str(), static_cast<unsigned long>(lineNumber));
}

void drawEntry(Library &library, Picture &picture, const SheetEntry &entry, KQFontRenderPoint start,
               const KQFontRenderBox &row)
{
    // Drawn before the text, so glyphs lie over the frame. A line that was not laid out shows as
    // an empty frame.
    if (!drawnAsWritten(entry))
        frameBox(library, picture, row, kNotAsWrittenColor);
    if (!laidOut(entry))
        return;
    drawLine(library, picture, entry.line, start);
    if (!entry.pSource->haveMaxWidth)
        return;
    const bool overflow = tooWide(entry.line, true, entry.pSource->maxWidth);
    // One column wide and as high as the row, measured from the start point rather than from the
    // leftmost ink.
    const KQFontRenderBox guide = {start.x + static_cast<int32_t>(entry.pSource->maxWidth), row.y, 1, row.height};
    frameBox(library, picture, guide, overflow ? kTooWideGuideColor : kFitsGuideColor);
}

// Needs the extent of all entries, because every row shares one pitch and one start column.
void drawSheet(Library &library, const Options &options, const KQFontRenderFontMetrics &metrics,
               const std::vector<SheetEntry> &entries, const SheetExtent &sheet, Picture *pPicture)
{
    const SheetRows rows = sheetRows(metrics, sheet.reach);
    const PictureSize size = sheetPictureSize(sheet, rows.pitch);
    *pPicture = makePicture(size.width, size.height, options.format);
    fillPicture(library, *pPicture, options.background);

    for (size_t i = 0; i < entries.size(); i++) {
        const int32_t rowTop = kPictureMargin + static_cast<int32_t>(i) * rows.pitch;
        // Moving the start right by -left puts the leftmost ink on the margin: with left -3 the
        // start is 3 columns past it. The library's start point is not on the baseline, so
        // baselineFromStart is taken off to make the baselines land on the row's.
        const KQFontRenderPoint start = {kPictureMargin - sheet.left,
                                         rowTop + rows.baseline - metrics.baselineFromStart};
        /* The frame lies in the margins left and right of the row. */
        const KQFontRenderBox row = {kPictureMargin / 2, rowTop, size.width - kPictureMargin,
                                     static_cast<uint32_t>(rows.pitch)};
        drawEntry(library, *pPicture, entries[i], start, row);
    }
}

// Every line gets exactly one report, so in Mode::Measure a line that failed still yields a JSON
// object with its number. The byte count leaves out a max-width prefix.
void reportEntry(FILE *pReport, const Options &options, const KQFontRenderFontMetrics &metrics, const SheetEntry &entry)
{
    const SheetLine &sheetLine = *entry.pSource;
    if (options.mode != Mode::Measure)
        printVerdict(pReport, entry);
    else if (!laidOut(entry))
        std::fprintf(pReport, "{\"line\":%lu,\"bytes\":%lu,\"status\":\"not laid out\"}\n",
                     static_cast<unsigned long>(sheetLine.number), static_cast<unsigned long>(sheetLine.text.size()));
    else
        printMeasurement(pReport, entry.line, metrics, static_cast<uint32_t>(sheetLine.text.size()), sheetLine.number,
                         sheetLine.haveMaxWidth, sheetLine.maxWidth);
}

void releaseEntry(Library &library, SheetEntry &entry)
{
    if (laidOut(entry))
        destroyLine(library, entry.line);
}

} // namespace

int lineStatus(const Line &line, bool haveMaxWidth, uint32_t maxWidth)
{
    if (line.cutShort)
        return kExitCutShort;
    return tooWide(line, haveMaxWidth, maxWidth) ? kExitCheckFailed : kExitOk;
}

// The list runs from gravest to mildest, and the first status that either argument has wins,
// whatever the numeric values are. Starting from kExitOk, runSheet folds the whole sheet's status
// with it.
int graverStatus(int first, int second)
{
    for (int status : {kExitError, kExitCutShort, kExitCheckFailed}) {
        if (first == status || second == status)
            return status;
    }
    return kExitOk;
}

// Reads line.pChain, so the line must have been laid out. Being too wide does not change "status";
// it has a field of its own, present only with a max width.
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
    // At least four hex digits: 0x41 prints as U+0041, 0x1F600 as U+1F600.
    if (line.cutShort)
        std::fprintf(pOut, ",\"stopCharacter\":\"U+%04lX\"", static_cast<unsigned long>(line.stopCode));
    uint32_t skippedBytes = 0;
    for (const SkippedBytes &bytes : line.skipped)
        skippedBytes += bytes.count;
    if (skippedBytes != 0)
        std::fprintf(pOut, ",\"skippedBytes\":%lu", static_cast<unsigned long>(skippedBytes));
    if (haveMaxWidth)
        std::fprintf(pOut, ",\"maxWidth\":%lu,\"tooWide\":%s", static_cast<unsigned long>(maxWidth),
                     tooWide(line, true, maxWidth) ? "true" : "false");
    std::fputs("}\n", pOut);
}

// Each line is laid out, reported and rated in turn, so reports come in the sheet's order and
// appear before any drawing. Outside Mode::Picture, pPicture is not touched.
int runSheet(Library &library, const KQFontRenderStyle &style, const Options &options, FILE *pReport, Picture *pPicture)
{
    const std::vector<SheetLine> sheetLines = readSheet(options);
    // Set before the first line is laid out; 0 leaves the library's cache as it is.
    if (options.glyphCacheBytes != 0)
        setGlyphCache(library, options.glyphCacheBytes);
    const KQFontRenderFontMetrics metrics = chosenMetrics(library, style.size);
    const bool outlineGlyphs = hasOutlines(library, style.fontName);
    /* Only a picture keeps the lines' chains, as far as its size allows. */
    const bool drawn = options.mode == Mode::Picture;
    std::vector<SheetEntry> entries;
    SheetExtent sheet;
    int exitStatus = kExitOk;
    for (const SheetLine &sheetLine : sheetLines) {
        SheetEntry entry = layOutSheetLine(library, style, sheetLine);
        reportEntry(pReport, options, metrics, entry);
        exitStatus = graverStatus(exitStatus, entryStatus(entry));
        // Without a picture the chain is done with once it is reported, so only one line's chain
        // is held at a time.
        if (!drawn) {
            releaseEntry(library, entry);
            continue;
        }
        // From here the entry in the vector stands for the line, and its chain is destroyed once,
        // in the last loop.
        entries.push_back(entry);
        addLine(sheet, entry, outlineGlyphs);
        checkSheetPicture(metrics, sheet, sheetLine.number);
    }
    if (drawn)
        drawSheet(library, options, metrics, entries, sheet, pPicture);
    // Must follow the drawing, which still reads the chains. Without a picture the vector is empty
    // and nothing is released twice.
    for (SheetEntry &entry : entries)
        releaseEntry(library, entry);
    return exitStatus;
}

} // namespace kqrender
