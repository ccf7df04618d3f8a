// SPDX-License-Identifier: MIT
/* Where the default font is looked for.  The build compiles this file once
 * for the program in the build tree (the source tree's font) and once for the
 * installed program (the font installed beside it, then the system's). */
#include <unistd.h>

#include <climits>
#include <string>

#include "options.h"

namespace kqrender {

const char *const kDefaultFonts[] = {KQ_DEFAULT_FONTS, nullptr};

namespace {

std::string programDirectory()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return ".";
    const std::string program(path, static_cast<size_t>(length));
    return program.substr(0, program.rfind('/'));
}

} // namespace

std::vector<std::string> defaultFontPaths()
{
    std::vector<std::string> paths;
    for (const char *const *ppPath = kDefaultFonts; *ppPath != nullptr; ppPath++)
        paths.push_back((*ppPath)[0] == '/' ? *ppPath : programDirectory() + "/" + *ppPath);
    return paths;
}

std::string findDefaultFont()
{
    std::string tried;
    for (const std::string &path : defaultFontPaths()) {
        if (access(path.c_str(), R_OK) == 0)
            return path;
        tried += (tried.empty() ? "" : ", ") + path;
    }
    fail("no default font (looked for %s); name one with --font", tried.c_str());
}

} // namespace kqrender
