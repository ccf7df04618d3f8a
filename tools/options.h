// SPDX-License-Identifier: MIT
/* kqrender's command line: what a run is asked to do, the help text that
 * documents it and the exit statuses. */
#ifndef KQRENDER_OPTIONS_H
#define KQRENDER_OPTIONS_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kqrender {

/* Exit statuses.  A line fails its check when it is wider than its max width
 * or, in a sheet, not drawn as written; a cut-short line outranks that. */
constexpr int kExitOk = 0;
constexpr int kExitCheckFailed = 1;
constexpr int kExitError = 2;
constexpr int kExitCutShort = 3;

/* The largest max width a line can be given, in pixels. */
constexpr uint32_t kMaxWidthLimit = 65535;

enum class Mode { Picture, Measure, ListFaces };

struct Options {
    Mode mode = Mode::Picture;
    std::string fontPath;               /* the first --font file; empty: the default font */
    std::vector<std::string> fontPaths; /* every --font file, in order */
    uint32_t styleFlags = 1;            /* --style: KQFontRenderStyle... bits (regular) */
    std::string style;                  /* --style as given; empty: none given */
    int32_t faceIndex = -1;             /* --face-index: the one face opened of each file; -1 all */
    bool inPlace = false;               /* --in-place: files mapped and opened without a copy */
    bool ellipsis = false;              /* --ellipsis: a line past --max-width is cut and ends in an ellipsis */
    std::vector<std::string> faceFiles; /* --list-faces FILE... */
    std::string family;                 /* empty: the family of the file's first face */
    uint32_t size = 32;
    uint32_t fillColor = 0xFF000000;
    uint32_t outlineWidth = 0;
    uint32_t outlineColor = 0xFFFFFFFF;
    uint32_t shadowOffset = 0;
    uint32_t shadowColor = 0x80000000;
    bool kerning = true;
    bool shape = false;     /* --shape: HarfBuzz and FriBidi lay the line out */
    uint32_t direction = 0; /* KQFontRenderDirectionAuto unless --direction says otherwise */
    std::string language;   /* --language, BCP 47; empty for none */
    std::string features;   /* --features, HarfBuzz's syntax; empty for none */
    bool haveShapingOption = false;
    uint32_t encoding = 0; /* KQFontRenderEncodingUtf8 unless --encoding says otherwise */
    uint32_t format = 0;   /* KQFontRenderFormatArgb8888 unless --format says otherwise */
    uint32_t background = 0x00000000;
    bool haveOver = false;
    uint32_t overColor = 0;
    bool haveCanvas = false;
    uint32_t canvasWidth = 0, canvasHeight = 0;
    bool haveStart = false;
    int32_t startX = 0, startY = 0;
    bool showBox = false;
    bool haveMaxWidth = false;
    uint32_t maxWidth = 0;
    std::string linesPath; /* --lines: a string sheet instead of TEXT */
    bool haveGlyphCache = false;
    uint32_t glyphCacheBytes = 0; /* --glyph-cache: the handle's cache for a sheet's lines */
    std::string outputPath = "kqrender.png";
    bool verbose = false;
    bool version = false; /* --version: print the versions and do nothing else */
    std::string text;
};

Options parseOptions(int argc, char **argv);

/* One line on stderr, prefixed "kqrender: "; fail() then exits with kExitError. */
[[noreturn]] void fail(const char *pFormat, ...) __attribute__((format(printf, 1, 2)));
void warn(const char *pFormat, ...) __attribute__((format(printf, 1, 2)));

/* The options, in the order --help and the man page list them.  An entry
 * without a long name starts a group of options titled by its help text; the
 * table ends with an entry without help.  Adding an option is adding its
 * entry (and the field of Options it sets). */
using OptionHandler = void (*)(Options &options, const char *pOption, const char *pValue);
struct OptionEntry {
    const char *pShort;    /* "-f", or null */
    const char *pLong;     /* "--font"; null for a group's title */
    const char *pArgument; /* the value it takes ("FILE"), or null for none; in brackets, the operands
                              that follow, which are not its value ("[FILE...]") */
    const char *pHelp;
    OptionHandler handle; /* called with the name as given and the value (null for none) */
};
extern const OptionEntry kOptions[];

/* "-f, --font FILE": the entry's names and argument as the help shows them. */
std::string optionSynopsis(const OptionEntry &entry);

/* The rest of the help text, shared by --help and the man page. */
struct ExitStatusHelp {
    int status;
    const char *pText;
};
extern const char kSynopsis[];
extern const char *const kDescription[];
extern const ExitStatusHelp kExitStatusHelp[];
extern const char kColorHelp[];

/* The places the default font is looked for, in order, as the program names
 * them (a path that does not start with '/' is relative to its directory). */
extern const char *const kDefaultFonts[];
/* kDefaultFonts with the relative paths resolved. */
std::vector<std::string> defaultFontPaths();
std::string findDefaultFont();

} // namespace kqrender

#endif
