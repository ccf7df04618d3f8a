// SPDX-License-Identifier: MIT
/* Writes kqrender's man page from the same text as its --help, for the
 * build to install.  Usage: kqrender_man OUTPUT */
#include <cstdio>
#include <cstring>
#include <string>

#include "options.h"

using namespace kqrender;

namespace {

/* Text as troff reads it: hyphens stay minus signs, backslashes stay, and no
 * line starts a request. */
std::string escaped(const std::string &text)
{
    // A hyphen becomes \- and a backslash becomes \e, so -kern goes out as \-kern and a backslash
    // in the text cannot begin a troff escape.
    std::string out;
    for (char c : text) {
        if (c == '-')
            out += "\\-";
        else if (c == '\\')
            out += "\\e";
        else
            out += c;
    }
    // troff reads a full stop or an apostrophe at the start of an input line as a request. The
    // zero-width \& prevents that and prints nothing; it is added after the loop so that its own
    // backslash is not escaped.
    if (!out.empty() && (out[0] == '.' || out[0] == '\''))
        out.insert(0, "\\&");
    return out;
}

/* Option words in bold, arguments in italics. */
std::string formattedNames(const char *pNames)
{
    // "-f, --font FILE" becomes "\fB\-f\fR, \fB\-\-font\fR \fIFILE\fR": spaces and commas are
    // copied outside the font changes, and a word in brackets, such as [options], stays plain.
    std::string out;
    const char *pWord = pNames;
    while (*pWord != '\0') {
        const size_t length = std::strcspn(pWord, " ,");
        const std::string word(pWord, length);
        const char *pFont = word[0] == '-' || word == "kqrender" ? "\\fB" : word[0] == '[' ? "" : "\\fI";
        out += pFont + escaped(word) + (*pFont != '\0' ? "\\fR" : "");
        pWord += length;
        const size_t separators = std::strspn(pWord, " ,");
        out.append(pWord, separators);
        pWord += separators;
    }
    return out;
}

void writeManPage(FILE *pOut)
{
    std::fprintf(pOut, ".TH KQRENDER 1 \"\" \"kqfontrender %s\" \"User Commands\"\n", KQ_VERSION);
    std::fputs(".SH NAME\nkqrender \\- render, measure and check text with kqfontrender\n.SH SYNOPSIS\n", pOut);
    // The step of one past the newline relies on kSynopsis ending each of its lines with one; the
    // loop then stops on the terminating null.
    for (const char *pLine = kSynopsis; *pLine != '\0'; pLine += std::strcspn(pLine, "\n") + 1)
        std::fprintf(pOut, "%s\n.br\n", formattedNames(std::string(pLine, std::strcspn(pLine, "\n")).c_str()).c_str());
    std::fputs(".SH DESCRIPTION\n", pOut);
    for (const char *const *ppParagraph = kDescription; *ppParagraph != nullptr; ppParagraph++)
        std::fprintf(pOut, "%s%s\n", ppParagraph == kDescription ? "" : ".PP\n", escaped(*ppParagraph).c_str());
    std::fputs(".SH OPTIONS\n", pOut);
    // A row without a long name is a section title; the row without help text ends the table.
    for (const OptionEntry *pEntry = kOptions; pEntry->pHelp != nullptr; pEntry++) {
        if (pEntry->pLong == nullptr)
            std::fprintf(pOut, ".SS %s\n", escaped(pEntry->pHelp).c_str());
        else
            std::fprintf(pOut, ".TP\n%s\n%s\n", formattedNames(optionSynopsis(*pEntry).c_str()).c_str(),
                         escaped(pEntry->pHelp).c_str());
    }
    std::fprintf(pOut, ".SH COLOURS\n%s\n.SH EXIT STATUS\n", escaped(kColorHelp).c_str());
    for (const ExitStatusHelp *pEntry = kExitStatusHelp; pEntry->pText != nullptr; pEntry++)
        std::fprintf(pOut, ".TP\n.B %d\n%s\n", pEntry->status, escaped(pEntry->pText).c_str());
    std::fputs(".SH DEFAULT FONT\nThe first of these that exists:\n", pOut);
    for (const char *const *ppPath = kDefaultFonts; *ppPath != nullptr; ppPath++) {
        if ((*ppPath)[0] == '/')
            std::fprintf(pOut, ".TP\n.I %s\n", escaped(*ppPath).c_str());
        else
            std::fprintf(pOut, ".TP\n.I %s\nrelative to the directory that holds kqrender: the bundled DejaVu Sans\n",
                         escaped(*ppPath).c_str());
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fputs("usage: kqrender_man OUTPUT\n", stderr);
        return kExitError;
    }
    FILE *pOut = std::fopen(argv[1], "w");
    if (pOut == nullptr) {
        std::perror(argv[1]);
        return kExitError;
    }
    writeManPage(pOut);
    // Output is buffered, so a full disk may first show up when the stream is closed; the status
    // then tells the build that the page is not complete.
    if (std::fclose(pOut) != 0) {
        std::perror(argv[1]);
        return kExitError;
    }
    return kExitOk;
}
