// SPDX-License-Identifier: MIT
/*
 * kqrender: renders text through the library's public API into PNG files,
 * measures it, checks string sheets and lists the font table.
 *
 *   kqrender [options] TEXT
 *   kqrender [options] --lines FILE
 *   kqrender [options] --list-faces [FILE...]
 *
 * The steps of a run follow one another in main and drawText; the exit
 * statuses are in options.h and --help.
 */
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ink.h"
#include "library.h"
#include "options.h"
#include "png_output.h"
#include "string_sheet.h"

using namespace kqrender;

namespace {

constexpr uint32_t kBoxColor = 0xFFFF00FF;

KQFontRenderStyle makeStyle(const Options &options, const char *pFamily)
{
    KQFontRenderStyle style;
    std::memset(&style, 0, sizeof style);
    style.encoding = options.encoding;
    style.fontName = pFamily;
    style.size = options.size;
    style.fillColor = options.fillColor;
    style.outlineEnable = options.outlineWidth != 0;
    style.outlineWidth = options.outlineWidth;
    style.outlineColor = options.outlineColor;
    style.shadowEnable = options.shadowOffset != 0;
    style.shadowOffset = options.shadowOffset;
    style.shadowColor = options.shadowColor;
    style.kerning = options.kerning;
    return style;
}

/* The table after opening every file; a file the library refuses is named
 * and left out. */
int listFaces(Library &library, const Options &options)
{
    std::vector<std::string> files = options.faceFiles;
    if (files.empty())
        files.push_back(options.fontPath.empty() ? findDefaultFont() : options.fontPath);
    int exitStatus = kExitOk;
    for (const std::string &path : files) {
        int32_t slotId = -1;
        const std::string failure = tryOpenFontFile(library, path, &slotId);
        if (!failure.empty()) {
            std::fprintf(stderr, "kqrender: %s\n", failure.c_str());
            exitStatus = kExitError;
        }
    }
    printFontTable(library, stdout);
    return exitStatus;
}

/* The ellipsis that ends a cut line: U+2026 where the font has it, else three
 * dots; a font with neither cuts the line with no mark rather than stop at a
 * character the text does not hold. */
std::string ellipsisOf(Library &library, const KQFontRenderStyle &style)
{
    const bool utf8 = style.encoding == KQFontRenderEncodingUtf8;
    for (const char *pMark : {"\xE2\x80\xA6", "..."}) {
        if (!utf8 && pMark[0] != '.')
            continue;
        Line line = layOutLine(library, style, pMark, "the ellipsis");
        const bool hasGlyphs = !line.cutShort;
        destroyLine(library, line);
        if (hasGlyphs)
            return pMark;
    }
    warn("--ellipsis: the font has no glyph for U+2026 or '.': the cut line ends without an ellipsis");
    return "";
}

/* A line wider than maxWidth cut to the longest start that fits with the
 * ellipsis after it.  The fit leaves room for the ellipsis; kerning and ink
 * between the two can still make the joined line wider, and then the room is
 * grown by what it lacked. */
Line cutWithEllipsis(Library &library, const KQFontRenderStyle &style, const std::string &text, Line line,
                     uint32_t maxWidth)
{
    if (line.cutShort || line.width <= static_cast<int32_t>(maxWidth))
        return line;
    destroyLine(library, line);
    const std::string ellipsis = ellipsisOf(library, style);
    Line mark = layOutLine(library, style, ellipsis, "the ellipsis");
    int32_t room = static_cast<int32_t>(maxWidth) - mark.width;
    destroyLine(library, mark);
    for (;;) {
        Line fit = layOutLine(library, style, text, "the text", std::max(room, 1));
        const uint32_t fitBytes = room > 0 ? fit.fitBytes : 0;
        destroyLine(library, fit);
        Line cut = layOutLine(library, style, text.substr(0, fitBytes) + ellipsis, "the cut text");
        if (cut.width <= static_cast<int32_t>(maxWidth) || fitBytes == 0)
            return cut;
        room -= cut.width - static_cast<int32_t>(maxWidth);
        destroyLine(library, cut);
    }
}

/* A canvas that shows the text clipped, or not at all, says so; the line's
 * ink spans extent from the start point. */
void warnOfClipping(const Options &options, const Extent &extent, KQFontRenderPoint start)
{
    if (isEmpty(extent))
        return;
    const int64_t left = int64_t{start.x} + extent.left, right = int64_t{start.x} + extent.right;
    const int64_t top = int64_t{start.y} + extent.top, bottom = int64_t{start.y} + extent.bottom;
    const int64_t width = options.canvasWidth, height = options.canvasHeight;
    if (left >= 0 && top >= 0 && right <= width && bottom <= height)
        return;
    const bool outside = right <= 0 || bottom <= 0 || left >= width || top >= height;
    warn("--canvas %lux%lu: the text's ink spans columns %lld to %lld and rows %lld to %lld: %s",
         static_cast<unsigned long>(width), static_cast<unsigned long>(height), static_cast<long long>(left),
         static_cast<long long>(right - 1), static_cast<long long>(top), static_cast<long long>(bottom - 1),
         outside ? "none of it lands on the canvas" : "the canvas cuts it off");
}

/* One TEXT: measured, or drawn into *pPicture, with a summary of where. */
int drawText(Library &library, const KQFontRenderStyle &style, const Options &options, FILE *pReport, Picture *pPicture,
             std::string *pSummary)
{
    Line line = layOutLine(library, style, options.text, "the text");
    if (options.ellipsis)
        line = cutWithEllipsis(library, style, options.text, line, options.maxWidth);
    const KQFontRenderFontMetrics metrics = chosenMetrics(library, style.size);
    const int exitStatus = lineStatus(line, options.haveMaxWidth, options.maxWidth);
    if (!line.notes.empty())
        warn("%s", line.notes.c_str());
    if (line.cutShort)
        std::fprintf(stderr, "kqrender: the line stops %s\n", describeStop(line).c_str());
    if (exitStatus == kExitCheckFailed)
        std::fprintf(stderr, "kqrender: the line is %ld pixels wide, more than --max-width %lu\n",
                     static_cast<long>(line.width), static_cast<unsigned long>(options.maxWidth));
    if (options.mode == Mode::Measure) {
        printMeasurement(pReport, line, metrics, static_cast<uint32_t>(options.text.size()), 0, options.haveMaxWidth,
                         options.maxWidth);
        destroyLine(library, line);
        return exitStatus;
    }

    /* A canvas is the host's surface; otherwise the picture is cropped to the
     * ink (and the box, when it is shown) with a margin. */
    KQFontRenderPoint start;
    if (options.haveCanvas) {
        *pPicture = makePicture(options.canvasWidth, options.canvasHeight, options.format);
        /* The baseline lies the font's ink top and the rows the drawing
         * reaches above the fill below the top edge, so that no glyph is
         * clipped there. */
        const Reach reach = drawingReach(*line.pChain, hasOutlines(library, style.fontName));
        start = options.haveStart ? KQFontRenderPoint{options.startX, options.startY}
                                  : KQFontRenderPoint{0, metrics.inkTop + reach.above - metrics.baselineFromStart};
        warnOfClipping(options, lineExtent(*line.pChain), start);
    } else {
        Extent extent = lineExtent(*line.pChain);
        if (options.showBox)
            growExtent(extent,
                       KQFontRenderBox{0, 0, static_cast<uint32_t>(line.width), static_cast<uint32_t>(line.height)});
        *pPicture = makePicture(static_cast<uint32_t>(extent.right - extent.left + 2 * kPictureMargin),
                                static_cast<uint32_t>(extent.bottom - extent.top + 2 * kPictureMargin), options.format);
        start = KQFontRenderPoint{kPictureMargin - extent.left, kPictureMargin - extent.top};
    }
    fillPicture(library, *pPicture, options.background);
    const KQFontRenderBox box = drawLine(library, *pPicture, line, start);
    if (options.showBox)
        frameBox(library, *pPicture, box, kBoxColor);
    destroyLine(library, line);

    *pSummary = ", drawn at " + std::to_string(start.x) + "," + std::to_string(start.y) + ", box " +
                std::to_string(box.x) + "," + std::to_string(box.y) + " " + std::to_string(box.width) + "x" +
                std::to_string(box.height);
    return exitStatus;
}

} // namespace

int main(int argc, char **argv)
{
    const Options options = parseOptions(argc, argv);
    if (options.version) {
        printVersion(stdout);
        return kExitOk;
    }
    Library library;
    library.faceIndex = options.faceIndex;
    library.inPlace = options.inPlace;
    openLibrary(library, options.verbose);
    library.shaping = Shaping{options.shape, options.direction, options.language, options.features};
    if (options.mode == Mode::ListFaces) {
        const int exitStatus = listFaces(library, options);
        closeLibrary(library);
        return exitStatus;
    }

    const std::vector<std::string> fontPaths =
        options.fontPaths.empty() ? std::vector<std::string>{findDefaultFont()} : options.fontPaths;
    int32_t slotId = -1;
    for (const std::string &path : fontPaths) {
        const int32_t opened = openFontFile(library, path);
        if (slotId < 0)
            slotId = opened;
    }
    const std::string family = chooseFamily(library, slotId, options.family);
    chooseFont(library, family, options.styleFlags, options.size);
    warnOfOtherStyle(library, family, options.style, options.styleFlags, options.size);
    if (options.outlineWidth != 0 && !hasOutlines(library, family))
        warn("--outline-width %lu draws no outline in a bitmap font: its glyphs cannot be stroked, so the outline "
             "lies under the fill and a shadow has the glyph's own shape",
             static_cast<unsigned long>(options.outlineWidth));
    const KQFontRenderStyle style = makeStyle(options, family.c_str());
    /* Reports never mix with a picture on standard output. */
    const bool pictureToStdout = options.mode == Mode::Picture && options.outputPath == "-";
    FILE *pReport = pictureToStdout ? stderr : stdout;

    Picture picture;
    std::string summary;
    const int exitStatus = options.linesPath.empty() ? drawText(library, style, options, pReport, &picture, &summary)
                                                     : runSheet(library, style, options, pReport, &picture);
    closeLibrary(library);
    if (options.mode != Mode::Picture)
        return exitStatus;

    std::vector<uint8_t> rgba = pictureToRgba(picture);
    if (options.haveOver)
        compositeOver(rgba, options.overColor);
    writeOutput(options.outputPath, encodePng(rgba, picture.width, picture.height));
    std::fprintf(pReport, "%s: %lux%lu%s\n", pictureToStdout ? "standard output" : options.outputPath.c_str(),
                 static_cast<unsigned long>(picture.width), static_cast<unsigned long>(picture.height),
                 summary.c_str());
    return exitStatus;
}
