// SPDX-License-Identifier: MIT
/* Test support: log capture, fixture loading, leak accounting and FreeType
 * fault injection.  Shared by every test program. */
#ifndef KQ_TEST_SUPPORT_H
#define KQ_TEST_SUPPORT_H

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H

#include <gtest/gtest.h>

#include "kqfontrender.h"
#include "kqplatform_host.h"

namespace kqtest {

/* Collects every library log message while it lives; nothing reaches stderr.
 * Messages may arrive from several threads; read them once those have ended. */
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    const std::vector<std::string> &messages() const { return messages_; }
    void clear() { messages_.clear(); }

private:
    static void sink(void *pContext, int32_t line, const char *pMessage);
    std::mutex mutex_;
    std::vector<std::string> messages_;
};

/* printf into a string, for the library's messages. */
std::string format(const char *pFormat, ...) __attribute__((format(printf, 1, 2)));

/* The bytes of a file given by its path (a system font), empty when it
 * cannot be read. */
std::vector<uint8_t> readFile(const std::string &path);

/* The bytes of a file under tests/data (generated fixtures). */
std::vector<uint8_t> loadFixture(const std::string &name);

/* The bytes of a bundled font under fonts/dejavu, such as "DejaVuSans.ttf". */
std::vector<uint8_t> loadFont(const std::string &name);

/* FreeType calls the library makes whose failure can be injected and counted. */
enum class FtCall {
    InitFreeType,
    NewMemoryFace,
    SetCharSize,
    StrokerNew,
    LoadGlyph,
    GetGlyph,
    GlyphCopy,
    GlyphToBitmap,
    BitmapConvert,
    NewSize,
    ActivateSize,
    NewGlyph,
    BitmapCopy,
    GetKerning,    /* fails with a kerning of 5 pixels written, as a partial answer */
    GetCharIndex,  /* counted only: it cannot fail */
    FreeTypeAlloc, /* an allocation through a library's memory manager, once it has a face */
    GlyphStroke,   /* fails with the glyph left unstroked, as FreeType leaves it */
    Count
};

/* Makes the nth call of `call` from now fail (1: the next one). */
void failFtCall(FtCall call, unsigned nth);

/* Disarms every injected failure. */
void resetFtFaults();

/* Calls of `call` made since the process started. */
unsigned ftCalls(FtCall call);

/* The largest block that FreeType's memory managers (those of libraries
 * with a face, as FreeTypeAlloc counts them) were asked for since the last
 * reset: shows whether a call made an image of some size. */
long largestFreeTypeBlock();
void resetLargestFreeTypeBlock();

/* FreeType objects made through the wrapped calls and not yet released. */
long liveFaces();
long liveGlyphs();
long liveStrokers();
long liveSizes();

/* A bitmap glyph of `library` holding a copy of `bitmap` (any pixel mode,
 * pitch and flow) in FreeType's memory, counted as a live glyph: released
 * with FT_Done_Glyph like the glyphs the library makes. */
FT_Glyph makeBitmapGlyph(FT_Library library, const FT_Bitmap &bitmap);

/* Live platform blocks and FreeType objects, to compare before and after. */
struct Resources {
    uint32_t blocks;
    long faces;
    long glyphs;
    long strokers;
    long sizes;
    uint32_t nullFrees; /* KQFree(NULL) calls, which the platform contract forbids */
    bool operator==(const Resources &o) const
    {
        return blocks == o.blocks && faces == o.faces && glyphs == o.glyphs && strokers == o.strokers &&
               sizes == o.sizes && nullFrees == o.nullFrees;
    }
};
Resources liveResources();
std::string describe(const Resources &r);

/* A line result with every field zero and its size set, ready to be filled. */
KQFontRenderLineResult emptyLineResult();

/* Opens a handle with the default profile; fails the test if it cannot. */
KQFontRenderHandle *openHandle();

/* Opens bytes as a font slot of pHandle and returns its id; fails the test if it cannot. */
int32_t openSlot(KQFontRenderHandle *pHandle, const std::vector<uint8_t> &bytes);

/* A test that makes its own handles, with the log captured.  Afterwards
 * every injected failure is disarmed and nothing may be left allocated. */
class ResourceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    LogCapture log_;
    Resources before_{};
};

/* A fresh handle for each test, with the log captured.  Afterwards every
 * injected failure is disarmed, the handle is closed and nothing may be left
 * allocated. */
class HandleTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    LogCapture log_;
    Resources before_{};
    KQFontRenderHandle *pHandle_ = nullptr;
};

} // namespace kqtest

#endif
