// SPDX-License-Identifier: MIT
/* Checking strings: a line's verdict against its max width, its measurement
 * as JSON, and the string sheet that draws many lines one under another. */
#ifndef KQRENDER_STRING_SHEET_H
#define KQRENDER_STRING_SHEET_H

#include <cstdio>

#include "library.h"
#include "options.h"

namespace kqrender {

/* What a line's result means for the exit status. */
int lineStatus(const Line &line, bool haveMaxWidth, uint32_t maxWidth);
/* The graver of two exit statuses of lines. */
int graverStatus(int first, int second);

/* One line of JSON; lineNumber 0 leaves out the line number. */
void printMeasurement(FILE *pOut, const Line &line, const KQFontRenderFontMetrics &metrics, uint32_t textBytes,
                      uint32_t lineNumber, bool haveMaxWidth, uint32_t maxWidth);

/* Lays out every line of the sheet file, prints each line's width and
 * verdict (or, for Mode::Measure, its measurement) to pReport and, for
 * Mode::Picture, draws them into *pPicture, one row of the font's ink field
 * each.  A line that is not drawn as written (undecodable bytes skipped, or
 * too many glyphs for the library, not drawn at all) is marked and fails its
 * check.  Returns the exit status. */
int runSheet(Library &library, const KQFontRenderStyle &style, const Options &options, FILE *pReport,
             Picture *pPicture);

} // namespace kqrender

#endif
