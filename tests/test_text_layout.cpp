// SPDX-License-Identifier: MIT
/* Character decoding, glyph chain layout and the glyph chain operations. */
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal.h"
#include "testing.h"
#include "utf8.h"
#include "test_support.h"

#include FT_GLYPH_H
#include FT_OUTLINE_H
#include FT_STROKER_H

using kqtest::FtCall;
using Messages = std::vector<std::string>;

namespace {

// Default pixel size for both sides of a comparison: style() puts it in the record and the tests
// build ReferenceFont with it. A case that sets another size must hand the same one to the
// reference, or every width and height differs.
constexpr uint32_t kSize = 20;
constexpr const char *kSans = "DejaVu Sans";
constexpr const char *kMono = "DejaVu Sans Mono";
// Start values for output parameters, far from what these tests expect a call to write. Zero would
// not do here, because an empty line really does report a width, height and count of 0.
constexpr uint32_t kUntouchedCount = 0xDEADBEEF;
constexpr int32_t kUntouchedSize = -7777;
// Logged by the exported operations after whatever layout itself logged. Tests that call
// assemble() directly therefore expect message lists without it.
constexpr const char *kCannotAssemble = "Cannot assemble glyph chain for this string\n";

// A marker for an output pointer that was not written. It may be compared but not dereferenced, so
// a test has to assert the status or compare against it before reading through pChain.
KQFontRenderGlyphChain *untouchedChain() { return reinterpret_cast<KQFontRenderGlyphChain *>(uintptr_t{0x1234}); }

using kqtest::format;

// The size is what the first byte announces, not how many bytes are really there. For a lone 0xC3
// at the end of a string the expected text still ends in "UTF8Size 2".
std::string cannotConvert(uint8_t firstByte, unsigned size)
{
    return std::string("Couldn't convert '") + static_cast<char>(firstByte) + "' " +
           format("(0x%x), UTF8Size %u\n", firstByte, size);
}

std::string glyphNotFound(uint32_t code) { return format("Glyph for char 0x%x cannot be found in this font\n", code); }

/* Bytes in a block of exactly their size: a read past the end trips ASan. */
class ExactBytes {
public:
    // No terminator is copied, so code that looks for a NUL reads past the block too. For an empty
    // text new char[0] still yields a non-null pointer, which lets an empty string pass the null
    // checks and reach the length test.
    explicit ExactBytes(const std::string &text) : bytes_(new char[text.size()]), length_(text.size())
    {
        std::memcpy(bytes_.get(), text.data(), text.size());
    }
    const char *data() const { return bytes_.get(); }
    uint32_t length() const { return static_cast<uint32_t>(length_); }

private:
    // The block lives as long as the object does. create() and assemble() hold it in a local, so
    // the text is already released when a test inspects the chain.
    std::unique_ptr<char[]> bytes_;
    size_t length_;
};

/* ---------------------------------------------------------------------------
 * Progress callback recorder
 * ------------------------------------------------------------------------- */

struct ProgressCall {
    // The value the callback got, in whole per cent.
    uint32_t percent;
    bool hasAbortFlag;
    // Recorded as 0 when there was no flag as well, so it means something only together with
    // hasAbortFlag.
    uint8_t flagOnEntry;
};

// Layout receives the address of this record as an integer in callbackContext. The record must
// stay where it is, and alive, for as long as a style that refers to it is passed to layout.
struct ProgressLog {
    std::vector<ProgressCall> calls;
    // The default cannot equal an index in the vector, so a log aborts nothing unless a test asks
    // for it.
    size_t abortAtCall = SIZE_MAX;      /* 0-based call that sets the flag */
    std::function<void(size_t)> onCall; /* runs after each call is recorded */

    // Reduces the record to the sequence of values, so one vector comparison checks their number,
    // order and content.
    std::vector<uint32_t> percents() const
    {
        std::vector<uint32_t> result;
        for (const ProgressCall &call : calls)
            result.push_back(call.percent);
        return result;
    }
};

// The entry is recorded before the flag is set, so flagOnEntry shows what layout passed in and not
// what this function wrote. The closing call brings no flag and so cannot abort, even when its
// index equals abortAtCall.
void recordProgress(uintptr_t context, uint32_t percent, uint8_t *pAbort)
{
    auto *pLog = reinterpret_cast<ProgressLog *>(context);
    pLog->calls.push_back({percent, pAbort != nullptr, pAbort != nullptr ? *pAbort : uint8_t{0}});
    // The call was just appended, so size() - 1 is its 0-based index: abortAtCall = 2 sets the
    // flag during the third call.
    if (pAbort != nullptr && pLog->calls.size() - 1 == pLog->abortAtCall)
        *pAbort = 1;
    // onCall gets the count so far, which is 1-based, unlike abortAtCall. The second call passes
    // 2.
    if (pLog->onCall)
        pLog->onCall(pLog->calls.size());
}

/* Every call but the last carries a fresh flag; the last is 100 without one. */
void expectProgress(const ProgressLog &log, const std::vector<uint32_t> &loopPercents)
{
    // Callers list the values of the character loop alone and the closing 100 is added here: {0,
    // 33} stands for the three calls 0, 33 and 100.
    std::vector<uint32_t> expected = loopPercents;
    expected.push_back(100);
    EXPECT_EQ(log.percents(), expected);
    // Written as i + 1 < size() because size() - 1 would wrap to a huge bound for an empty log.
    // EXPECT_EQ above does not stop the function, so an empty log can get this far.
    for (size_t i = 0; i + 1 < log.calls.size(); i++) {
        EXPECT_TRUE(log.calls[i].hasAbortFlag) << "call " << i;
        EXPECT_EQ(log.calls[i].flagOnEntry, 0) << "call " << i;
    }
    // back() on an empty vector is undefined, hence the test even though the comparison above has
    // already reported the missing calls.
    if (!log.calls.empty()) {
        EXPECT_FALSE(log.calls.back().hasAbortFlag);
    }
}

/* ---------------------------------------------------------------------------
 * The same fonts through FreeType directly, to say what a chain must hold
 * ------------------------------------------------------------------------- */

struct Bitmap {
    // Pixels from the pen position to the left edge of the bitmap; top is the distance from the
    // baseline up to its first row. Comparing them catches an image with the right pixels in the
    // wrong place.
    int32_t left;
    int32_t top;
    uint32_t width;
    uint32_t rows;
    // Rows from top to bottom with exactly width bytes each. Row padding is dropped on copying, so
    // bitmaps from buffers of different pitch compare equal.
    std::vector<uint8_t> pixels;
    bool operator==(const Bitmap &o) const
    {
        return left == o.left && top == o.top && width == o.width && rows == o.rows && pixels == o.pixels;
    }
};

// Lets a failed comparison print size and placement instead of raw bytes. When two bitmaps differ
// in their pixels alone, both sides print the same text.
std::ostream &operator<<(std::ostream &out, const Bitmap &b)
{
    return out << "bitmap " << b.width << "x" << b.rows << " at (" << b.left << ", " << b.top << ")";
}

// Copies the pixels out, so the result stays valid after FreeType reuses the glyph slot or the
// glyph is released.
Bitmap bitmapOf(const FT_Bitmap &bitmap, int32_t left, int32_t top)
{
    Bitmap result{left, top, bitmap.width, bitmap.rows, {}};
    for (unsigned row = 0; row < bitmap.rows; row++) {
        // FreeType's pitch is signed and row is unsigned. Without the cast the product would be
        // computed as unsigned, and a negative pitch would turn into a large forward offset.
        const uint8_t *pRow = bitmap.buffer + static_cast<ptrdiff_t>(row) * bitmap.pitch;
        result.pixels.insert(result.pixels.end(), pRow, pRow + bitmap.width);
    }
    return result;
}

// Checks that a glyph of a chain is an 8-bit gray bitmap, then copies it. A null glyph is reported
// and answered with an empty bitmap, so the calling test goes on to its other checks instead of
// crashing.
Bitmap bitmapOf(const FT_GlyphRec_ *pGlyph)
{
    EXPECT_NE(pGlyph, nullptr);
    if (pGlyph == nullptr)
        return Bitmap{0, 0, 0, 0, {}};
    EXPECT_EQ(pGlyph->format, FT_GLYPH_FORMAT_BITMAP);
    // FT_BitmapGlyphRec begins with an FT_GlyphRec, which is what allows this cast once the format
    // says bitmap.
    const auto *pBitmapGlyph = reinterpret_cast<const FT_BitmapGlyphRec *>(pGlyph);
    EXPECT_EQ(pBitmapGlyph->bitmap.pixel_mode, FT_PIXEL_MODE_GRAY);
    return bitmapOf(pBitmapGlyph->bitmap, pBitmapGlyph->left, pBitmapGlyph->top);
}

// FreeType positions count 1/64 pixel. Dividing by 64.0 makes negative values round down, where
// integer division would go toward zero: -1 gives -1 here and 0 from ceilPixels, while 65 gives 1
// and 2.
int32_t floorPixels(FT_Pos value) { return static_cast<int32_t>(std::floor(value / 64.0)); }
int32_t ceilPixels(FT_Pos value) { return static_cast<int32_t>(std::ceil(value / 64.0)); }

/* A coordinate as 32 bits keep it: the exact value wrapped around at 2^32. */
int32_t wrapped(int64_t exact) { return static_cast<int32_t>(static_cast<uint32_t>(exact)); }

// What a line must look like: one x per placed glyph, and the size of the whole line. There is no
// y, because expectLine() derives it from the baseline shift of the chain.
struct ExpectedLine {
    std::vector<int32_t> x;
    int32_t width;
    int32_t height;
};

// Measures and renders with a FreeType library and face of its own, so the expected values do not
// depend on the state of the handle under test. Setup errors are reported with EXPECT, since
// ASSERT returns from the function and cannot be used in a constructor.
class ReferenceFont {
public:
    // FT_New_Memory_Face does not copy the data, so the byte vector must outlive this object. The
    // fixture's members and the vectors local to a test do.
    ReferenceFont(const std::vector<uint8_t> &bytes, uint32_t pixelSize)
    {
        EXPECT_EQ(FT_Init_FreeType(&library_), 0);
        EXPECT_EQ(FT_New_Memory_Face(library_, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face_), 0);
        EXPECT_EQ(FT_Set_Pixel_Sizes(face_, 0, pixelSize), 0);
    }
    // The face goes first: FT_Done_FreeType also destroys the faces that are still open, and face_
    // would then be dangling.
    ~ReferenceFont()
    {
        FT_Done_Face(face_);
        FT_Done_FreeType(library_);
    }
    // A copy would hold the same library and face, and both destructors would release them.
    ReferenceFont(const ReferenceFont &) = delete;
    ReferenceFont &operator=(const ReferenceFont &) = delete;

    // The face has a single glyph slot, which layOut(), fill() and stroke() overwrite with each
    // glyph they load. Anything read from face()->glyph has to be taken before the next such call.
    FT_Face face() const { return face_; }
    FT_UInt index(uint32_t code) const { return FT_Get_Char_Index(face_, code); }
    bool hasKerning() const { return (face_->face_flags & FT_FACE_FLAG_KERNING) != 0; }

    // Takes character codes, not glyph indices. FT_KERNING_DEFAULT returns a scaled, grid-fitted
    // distance in 1/64 pixel. Because delta starts at zero, a pair without kerning gives 0.
    int32_t kerning(uint32_t leftCode, uint32_t rightCode) const
    {
        FT_Vector delta = {0, 0};
        FT_Get_Kerning(face_, index(leftCode), index(rightCode), FT_KERNING_DEFAULT, &delta);
        return floorPixels(delta.x);
    }

    /* Pen positions and the ink box of the glyphs' pixel-rounded outline
     * boxes.  The pen is summed exactly; what the chain holds of it, the
     * positions and the box's left edges, are 32-bit coordinates. */
    ExpectedLine layOut(const std::vector<uint32_t> &codes, bool kerning) const
    {
        ExpectedLine line{{}, 0, 0};
        // Without glyphs the start values below would never be replaced, and top - bottom would
        // overflow.
        if (codes.empty())
            return line;
        int64_t pen = 0;
        // The extremes are reversed on purpose, so the first glyph replaces all of them. A line
        // whose boxes all lie right of 0 therefore does not get 0 as its left edge.
        int32_t left = INT32_MAX;
        int32_t bottom = INT32_MAX;
        int32_t top = INT32_MIN;
        for (size_t i = 0; i < codes.size(); i++) {
            // Kerning is applied before the position is stored, so it moves this glyph and
            // everything after it. The first glyph has no left neighbour and stays at pen 0.
            if (kerning && i > 0)
                pen += this->kerning(codes[i - 1], codes[i]);
            line.x.push_back(wrapped(pen));
            // FT_LOAD_NO_BITMAP keeps embedded bitmaps out, so the slot holds an outline whose box
            // can be measured below.
            EXPECT_EQ(FT_Load_Glyph(face_, index(codes[i]), FT_LOAD_NO_BITMAP), 0);
            FT_BBox box;
            FT_Outline_Get_CBox(&face_->glyph->outline, &box);
            // Each left edge is wrapped before the minimum is taken. On a line that passes 2^31
            // the smallest 32-bit coordinate may thus belong to a glyph far along the line.
            left = std::min(left, wrapped(pen + floorPixels(box.xMin)));
            bottom = std::min(bottom, floorPixels(box.yMin));
            top = std::max(top, ceilPixels(box.yMax));
            // The advance comes after the box, because the box is relative to the pen position
            // before it.
            pen += floorPixels(face_->glyph->advance.x);
        }
        // The width runs from the leftmost box edge to the pen after the last advance, not to the
        // right edge of the ink. A trailing space therefore counts in full.
        line.width = wrapped(pen - left);
        line.height = top - bottom;
        return line;
    }

    // Renders into the glyph slot and returns a copy of the pixels, so the results for several
    // characters can be held side by side.
    Bitmap fill(uint32_t code) const
    {
        EXPECT_EQ(FT_Load_Glyph(face_, index(code), FT_LOAD_NO_BITMAP), 0);
        EXPECT_EQ(FT_Render_Glyph(face_->glyph, FT_RENDER_MODE_NORMAL), 0);
        return bitmapOf(face_->glyph->bitmap, face_->glyph->bitmap_left, face_->glyph->bitmap_top);
    }

    /* The outline stroked with round caps and joins at radius pixels. */
    Bitmap stroke(uint32_t code, uint32_t radius) const
    {
        FT_Stroker stroker = nullptr;
        FT_Glyph glyph = nullptr;
        EXPECT_EQ(FT_Stroker_New(library_, &stroker), 0);
        // The stroker takes its radius in 1/64 pixel: 2 pixels are passed as 128. A radius of 0 is
        // passed through too, for the chains that need stroke images with an outline width of 0.
        FT_Stroker_Set(stroker, static_cast<FT_Fixed>(radius) * 64, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND,
                       0);
        EXPECT_EQ(FT_Load_Glyph(face_, index(code), FT_LOAD_NO_BITMAP), 0);
        EXPECT_EQ(FT_Get_Glyph(face_->glyph, &glyph), 0);
        // The final 1 here and in the next call lets FreeType destroy the input glyph once it has
        // been replaced. One FT_Done_Glyph at the end then covers the whole sequence.
        EXPECT_EQ(FT_Glyph_Stroke(&glyph, stroker, 1), 0);
        EXPECT_EQ(FT_Glyph_To_Bitmap(&glyph, FT_RENDER_MODE_NORMAL, nullptr, 1), 0);
        // The pixels must be copied before the glyph that owns them is released.
        const Bitmap result = bitmapOf(glyph);
        FT_Done_Glyph(glyph);
        FT_Stroker_Done(stroker);
        return result;
    }

private:
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
};

// One code per char, so "AV" becomes {0x41, 0x56}. It is meant for ASCII: where char is signed, a
// byte from 0x80 up would turn negative and end up as a huge code. Accented texts list their codes
// by hand.
std::vector<uint32_t> codesOf(const std::string &ascii) { return std::vector<uint32_t>(ascii.begin(), ascii.end()); }

/* ---------------------------------------------------------------------------
 * Fixture: a handle with DejaVu Sans and DejaVu Sans Mono loaded
 * ------------------------------------------------------------------------- */

struct Created {
    // Everything a creation can hand back, preset to markers. After a failed call a test can tell
    // an output that was left alone from one that was set to zero.
    KQStatus status = -1;
    int32_t width = kUntouchedSize;
    int32_t height = kUntouchedSize;
    KQFontRenderGlyphChain *pChain = untouchedChain();
    uint32_t consumed = kUntouchedCount;
};

// Adds the two fonts to the handle of the base fixture, along with helpers that call layout
// directly or through the exported operations. The font bytes are kept as members because the
// tests build their ReferenceFont from the same data.
class TextLayoutTest : public kqtest::HandleTest {
protected:
    void SetUp() override
    {
        // Must run first, because the slots are opened on the pHandle_ that the base class
        // provides.
        HandleTest::SetUp();
        sansBytes_ = kqtest::loadFont("DejaVuSans.ttf");
        monoBytes_ = kqtest::loadFont("DejaVuSansMono.ttf");
        // This slot number is kept for the test that closes the font while a chain still exists;
        // no test needs the number of the Mono slot.
        sansSlot_ = kqtest::openSlot(pHandle_, sansBytes_);
        kqtest::openSlot(pHandle_, monoBytes_);
        // The tests compare complete message lists, so anything logged during setup has to go.
        log_.clear();
    }

    // A record that lays out plain kerned text: outline, shadow and progress callback stay off
    // through the zero fill, and each test switches on what it needs.
    static KQFontRenderStyle style(const char *fontName = kSans, uint32_t encoding = KQFontRenderEncodingUtf8)
    {
        KQFontRenderStyle result;
        // Clears the padding bytes as well. Several tests compare style records with memcmp, where
        // stray padding would show up as a difference.
        std::memset(&result, 0, sizeof result);
        result.encoding = encoding;
        result.fontName = fontName;
        result.styleFlags = KQFontRenderStyleRegular;
        result.size = kSize;
        result.fillColor = 0xFFFFFFFF;
        result.outlineColor = 0xFF000000;
        result.shadowColor = 0x80000000;
        result.kerning = 1;
        return result;
    }

    // Stores the address of the log, not a copy. The log must outlive every use of this style,
    // including uses of a copy of the record.
    static void withProgress(KQFontRenderStyle *pStyle, ProgressLog *pLog)
    {
        pStyle->progressCallback = recordProgress;
        pStyle->callbackContext = reinterpret_cast<uintptr_t>(pLog);
    }

    // Runs the exported creation with every output parameter present. The style goes in by pointer
    // without a copy, so a test sees what layout writes back into its record, such as the kerning
    // byte.
    Created create(const std::string &text, KQFontRenderStyle *pStyle)
    {
        const ExactBytes bytes(text);
        Created result;
        result.status = KQFontRenderCreateGlyphChain(pHandle_, bytes.data(), bytes.length(), pStyle, &result.width,
                                                     &result.height, &result.pChain, &result.consumed);
        return result;
    }

    // Afterwards the pointer in created is dangling, though its width, height and consumed can
    // still be read.
    void destroy(const Created &created)
    {
        EXPECT_EQ(KQFontRenderDestroyGlyphChain(pHandle_, created.pChain), KQStatusOk);
    }

    /* A chain record of the caller's for layout itself, filled with a pattern. */
    static KQFontRenderGlyphChain *patternedChain()
    {
        // The caller must release the record with KQFree. That frees the record and no glyph
        // images, so this helper is used for layouts that are expected to end with none. The
        // nonzero fill exposes any field layout forgets to clear.
        auto *pChain = static_cast<KQFontRenderGlyphChain *>(KQMalloc(sizeof(KQFontRenderGlyphChain)));
        std::memset(pChain, 0xA5, sizeof *pChain);
        return pChain;
    }

    // Calls layout without the exported wrapper. The chain, even a failed one, can then be
    // examined, and the log holds the messages of layout alone.
    KQStatus assemble(const std::string &text, KQFontRenderStyle *pStyle, KQFontRenderGlyphChain *pChain,
                      uint32_t *pConsumed)
    {
        const ExactBytes bytes(text);
        return kqfr::assembleGlyphChain(pHandle_, bytes.data(), bytes.length(), pStyle, pChain, pConsumed);
    }

    // Returns a pointer into the handle's own table, so a test can alter the live entry. Whoever
    // changes the face or its descender must put the old value back, since later layouts and the
    // teardown use the same entry.
    KQFontRenderFontInfo *sansEntry()
    {
        for (KQFontRenderFontInfo &entry : pHandle_->fonts) {
            // Entries in use may still lack a family name, and strcmp must not see a null pointer.
            if (entry.inUse && entry.familyName != nullptr && std::strcmp(entry.familyName, kSans) == 0)
                return &entry;
        }
        ADD_FAILURE() << "no DejaVu Sans entry";
        return nullptr;
    }

    // Compares a chain with the reference geometry. Every glyph of a line shares one y, the
    // negated baseline shift, so the check also ties positions and baselineShift together.
    static void expectLine(const KQFontRenderGlyphChain &chain, const ExpectedLine &expected)
    {
        // Guards the indexing below. ASSERT returns from this helper only, so the calling test
        // continues after a wrong count and has to bound its own loops.
        ASSERT_EQ(chain.glyphCount, expected.x.size());
        EXPECT_EQ(chain.width, expected.width);
        EXPECT_EQ(chain.height, expected.height);
        EXPECT_EQ(chain.originX, 0);
        EXPECT_EQ(chain.originY, 0);
        for (size_t i = 0; i < expected.x.size(); i++) {
            EXPECT_EQ(chain.positions[i].x, expected.x[i]) << "glyph " << i;
            EXPECT_EQ(chain.positions[i].y, -chain.baselineShift) << "glyph " << i;
        }
    }

    /* What layout leaves after an abort, a wrong encoding or the glyph limit. */
    static void expectEmptied(const KQFontRenderGlyphChain &chain)
    {
        // Looks at the entire arrays and not just the first glyphCount entries, because an image
        // left behind a count of 0 would be missed by anything that trusts the count.
        EXPECT_EQ(chain.glyphCount, 0u);
        EXPECT_EQ(chain.width, 0);
        EXPECT_EQ(chain.height, 0);
        EXPECT_EQ(chain.baselineShift, 0);
        for (uint32_t i = 0; i < MAX_GLYPHS_PER_LINE; i++) {
            EXPECT_EQ(chain.fillGlyphs[i], nullptr) << i;
            EXPECT_EQ(chain.strokeGlyphs[i], nullptr) << i;
            EXPECT_EQ(chain.positions[i].y, 0) << i;
        }
    }

    // Declared as members so that they live through the whole test body, as every ReferenceFont
    // built on them requires.
    std::vector<uint8_t> sansBytes_;
    std::vector<uint8_t> monoBytes_;
    int32_t sansSlot_ = -1;
};

/* ---------------------------------------------------------------------------
 * Decoding
 * ------------------------------------------------------------------------- */

TEST(Utf8Size, FollowsTheFirstByteOnly)
{
    struct Case {
        uint8_t firstByte;
        uint32_t size;
    };
    // Values sit on both sides of each change: 0x7F/0x80, 0xDF/0xE0 and 0xEF/0xF0. Continuation
    // bytes (0x80 to 0xBF) count as 2, and 0xF8 and above stay at 4, although the decoder knows
    // forms of five and six bytes.
    const Case cases[] = {{0x00, 1}, {0x41, 1}, {0x7F, 1}, {0x80, 2}, {0xBF, 2}, {0xC0, 2}, {0xC3, 2}, {0xDF, 2},
                          {0xE0, 3}, {0xE2, 3}, {0xEF, 3}, {0xF0, 4}, {0xF7, 4}, {0xF8, 4}, {0xFE, 4}, {0xFF, 4}};
    // The byte is cast to int because a uint8_t would be streamed as a character, not as a number.
    for (const Case &c : cases)
        EXPECT_EQ(kqfr::getUTF8Size(c.firstByte), c.size) << "first byte 0x" << std::hex << int(c.firstByte);
}

TEST(DecodeUtf8, ReadsOneSequenceWithinItsBudget)
{
    // The preset code, which has to survive a failed decode: the decoder writes its output only
    // when it returns a positive length.
    constexpr uint32_t kKept = 0xDEADBEEF;
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes; /* all the decoder may read */
        uint32_t budget;
        int32_t result;
        uint32_t code;
    };
    // The result is the length read, -1 for a sequence that cannot be decoded, or 0 when the
    // budget is 0. For E2 82 AC the payload bits are 2, 0x02 and 0x2C, so the code is 0x2000 +
    // 0x80 + 0x2C = 0x20AC. Overlong forms, surrogates and values above U+10FFFF decode like any
    // other; only the form of the bytes is checked.
    const Case cases[] = {
        {"ASCII", {0x41}, 4, 1, 0x41},
        {"ASCII, budget 1", {0x7F}, 1, 1, 0x7F},
        {"two bytes", {0xC3, 0xA9}, 4, 2, 0xE9},
        {"three bytes", {0xE2, 0x82, 0xAC}, 4, 3, 0x20AC},
        {"four bytes", {0xF0, 0x9F, 0x98, 0x80}, 4, 4, 0x1F600},
        {"overlong NUL", {0xC0, 0x80}, 4, 2, 0},
        {"overlong slash", {0xE0, 0x80, 0xAF}, 3, 3, 0x2F},
        {"surrogate", {0xED, 0xA0, 0x80}, 3, 3, 0xD800},
        {"above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, 4, 4, 0x110000},
        {"largest four-byte form", {0xF7, 0xBF, 0xBF, 0xBF}, 4, 4, 0x1FFFFF},
        {"five bytes, budget 5", {0xF8, 0x88, 0x80, 0x80, 0x80}, 5, 5, 0x200000},
        {"six bytes, budget 6", {0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}, 6, 6, 0x4000000},
        {"largest six-byte form", {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}, 6, 6, 0x7FFFFFFF},
        {"five bytes, budget 4", {0xF8, 0x88, 0x80, 0x80}, 4, -1, kKept},
        {"six bytes, budget 5", {0xFC, 0x84, 0x80, 0x80, 0x80}, 5, -1, kKept},
        {"continuation byte 0x80", {0x80}, 4, -1, kKept},
        {"continuation byte 0xBF", {0xBF}, 4, -1, kKept},
        {"0xFE", {0xFE}, 4, -1, kKept},
        {"0xFF", {0xFF}, 4, -1, kKept},
        {"ASCII where a continuation belongs", {0xE2, 0x41, 0x42}, 4, -1, kKept},
        {"first byte where a continuation belongs", {0xC3, 0xC3}, 4, -1, kKept},
        {"bad last continuation", {0xF0, 0x9F, 0x98, 0x41}, 4, -1, kKept},
        /* The budget is tested before any continuation byte is read. */
        {"three bytes, budget 2", {0xE2, 0x82}, 2, -1, kKept},
        {"two bytes, budget 1", {0xC3}, 1, -1, kKept},
        {"budget 0", {}, 0, 0, kKept},
        {"budget 0 with a byte there", {0x41}, 0, 0, kKept},
    };
    for (const Case &c : cases) {
        // Sized to the case exactly, so a decoder that reads a continuation byte before testing
        // the budget runs off the block and is caught under ASan. The empty case allocates zero
        // bytes, which is valid.
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[c.bytes.size()]);
        std::copy(c.bytes.begin(), c.bytes.end(), bytes.get());
        uint32_t code = kKept;
        EXPECT_EQ(kqfr::decodeUTF8(bytes.get(), &code, c.budget), c.result) << c.what;
        EXPECT_EQ(code, c.code) << c.what;
    }
}

/* ---------------------------------------------------------------------------
 * Layout: exits before the character loop
 * ------------------------------------------------------------------------- */

TEST_F(TextLayoutTest, LayoutChecksItsPointersInOrderAndLeavesTheChainAlone)
{
    KQFontRenderStyle s = style();
    KQFontRenderGlyphChain *pChain = patternedChain();
    // The same pattern as in the chain, to prove by one comparison that layout wrote nowhere in
    // the record.
    std::vector<uint8_t> pattern(sizeof *pChain, 0xA5);
    uint32_t consumed = kUntouchedCount;

    // Handle, text and style are all null here, yet a single message is expected, for the handle.
    // That fixes the order of the checks and shows that the first failure ends the call.
    EXPECT_EQ(kqfr::assembleGlyphChain(nullptr, nullptr, 1, nullptr, pChain, &consumed), KQStatusInvalidParameter);
    EXPECT_EQ(kqfr::assembleGlyphChain(pHandle_, nullptr, 1, &s, pChain, &consumed), KQStatusInvalidParameter);
    EXPECT_EQ(kqfr::assembleGlyphChain(pHandle_, "A", 1, nullptr, pChain, &consumed), KQStatusInvalidParameter);

    EXPECT_EQ(log_.messages(), (Messages{"got NULL pointer for pHandle\n", "got NULL pointer for pChars\n",
                                         "got NULL pointer for pStyle\n"}));
    // This holds only while the pointer checks come before the chain is cleared, so moving the
    // clearing to the top of layout would break it.
    EXPECT_EQ(std::memcmp(pChain, pattern.data(), sizeof *pChain), 0);
    EXPECT_EQ(consumed, kUntouchedCount);
    KQFree(pChain);
}

TEST_F(TextLayoutTest, EmptyStringGivesAnAllZeroChainWithoutLookingAnythingUp)
{
    ProgressLog progress;
    // A family that is not loaded. A lookup would end in KQStatusNotFound, so the KQStatusOk below
    // proves that the empty string leaves before the font is searched.
    KQFontRenderStyle s = style("No Such Family");
    withProgress(&s, &progress);
    KQFontRenderGlyphChain *pChain = patternedChain();
    // All zero includes the style part: for an empty string not even the style is copied into the
    // chain.
    const std::vector<uint8_t> zero(sizeof *pChain, 0);
    const unsigned sizeCalls = kqtest::ftCalls(FtCall::SetCharSize);
    uint32_t consumed = kUntouchedCount;

    EXPECT_EQ(assemble("", &s, pChain, &consumed), KQStatusOk);

    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(std::memcmp(pChain, zero.data(), sizeof *pChain), 0);
    EXPECT_TRUE(progress.calls.empty());
    EXPECT_EQ(kqtest::ftCalls(FtCall::SetCharSize), sizeCalls);
    // The kerning byte is still the caller's, as the write-back belongs to lines that are really
    // laid out.
    EXPECT_EQ(s.kerning, 1);
    EXPECT_TRUE(log_.messages().empty());
    KQFree(pChain);

    /* The same through the exported operations. */
    s.fontName = kSans;
    // An empty string still gives the caller a chain of its own, which has to be destroyed like
    // any other.
    const Created created = create("", &s);
    EXPECT_EQ(created.status, KQStatusOk);
    EXPECT_EQ(created.width, 0);
    EXPECT_EQ(created.height, 0);
    EXPECT_EQ(created.consumed, 0u);
    ASSERT_NE(created.pChain, untouchedChain());
    EXPECT_EQ(created.pChain->glyphCount, 0u);
    // Taken while the chain exists: destroying it must release a record without touching the count
    // of glyph images.
    const long glyphs = kqtest::liveGlyphs();
    destroy(created);
    EXPECT_EQ(kqtest::liveGlyphs(), glyphs);

    int32_t width = kUntouchedSize;
    int32_t height = kUntouchedSize;
    EXPECT_EQ(KQFontRenderComputeCharsSize(pHandle_, "", 0, &s, &width, &height), KQStatusOk);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
    EXPECT_TRUE(log_.messages().empty());
    EXPECT_TRUE(progress.calls.empty());
}

/* Exits after the style copy and before the loop: the chain holds the style
 * copy and nothing else, the caller's kerning byte is not yet rewritten, and
 * nothing is left behind. */
TEST_F(TextLayoutTest, ExitsBeforeTheLoopLeaveOnlyTheStyleCopy)
{
    KQFontRenderFontInfo *pSans = sansEntry();
    ASSERT_NE(pSans, nullptr);
    // One case sets the face of the live entry to null, so the pointer is remembered here and put
    // back after each block.
    FT_Face sansFace = pSans->face;

    struct Case {
        const char *what;
        // Called once per block, so a case that arms a FreeType failure arms it anew for the
        // second run. It may alter the style, the font entry or the failure counters.
        std::function<void(KQFontRenderStyle *)> arrange;
        KQStatus status;
        Messages messages;
        bool closingCall;
    };
    // The closing 100 is expected for exits that happen once the face is in hand. Failures of the
    // font lookup, or of an entry without a face, make no progress call whatever.
    const Case cases[] = {
        {"no font with the family name",
         [](KQFontRenderStyle *p) { p->fontName = "No Such Family"; },
         KQStatusNotFound,
         {},
         false},
        {"null fontName",
         [](KQFontRenderStyle *p) { p->fontName = nullptr; },
         KQStatusInvalidParameter,
         {"got NULL pointer for pName\n", "Cannot get font\n"},
         false},
        {"font entry without face",
         [pSans](KQFontRenderStyle *) { pSans->face = nullptr; },
         KQStatusError,
         {"Couldn't get face for this font!\n"},
         false},
        {"character size refused",
         [](KQFontRenderStyle *) { kqtest::failFtCall(FtCall::SetCharSize, 1); },
         KQStatusError,
         {"Cannot set char size to 20\n"},
         true},
        {"no stroker",
         [](KQFontRenderStyle *p) {
             // Layout asks for a stroker only when an outline or shadow needs one, so without
             // these two settings the armed failure would not be met.
             p->outlineEnable = 1;
             p->outlineWidth = 2;
             kqtest::failFtCall(FtCall::StrokerNew, 1);
         },
         KQStatusError,
         {"Couldn't get stroker\n"},
         true},
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const kqtest::Resources atStart = kqtest::liveResources();

        /* Layout on a chain of the test's own. */
        {
            ProgressLog progress;
            KQFontRenderStyle s = style();
            withProgress(&s, &progress);
            c.arrange(&s);
            KQFontRenderGlyphChain *pChain = patternedChain();
            uint32_t consumed = kUntouchedCount;
            log_.clear();

            EXPECT_EQ(assemble("AV", &s, pChain, &consumed), c.status);

            EXPECT_EQ(log_.messages(), c.messages);
            EXPECT_EQ(progress.percents(), c.closingCall ? std::vector<uint32_t>{100} : std::vector<uint32_t>{});
            if (c.closingCall && !progress.calls.empty()) {
                EXPECT_FALSE(progress.calls[0].hasAbortFlag);
            }
            // The expected record is built with memset and memcpy instead of assignment, so that
            // padding bytes agree too and memcmp can cover the record whole. Using s after the
            // call is fine because its kerning byte is expected to be unchanged.
            KQFontRenderGlyphChain expected;
            std::memset(&expected, 0, sizeof expected);
            std::memcpy(&expected.style, &s, sizeof s);
            EXPECT_EQ(std::memcmp(pChain, &expected, sizeof expected), 0);
            EXPECT_EQ(consumed, kUntouchedCount);
            EXPECT_EQ(s.kerning, 1);
            KQFree(pChain);
            // The face and the failure counters have to be restored here, since the second block
            // and the next case work on the same entry and must start from a sound font.
            pSans->face = sansFace;
            kqtest::resetFtFaults();
            EXPECT_EQ(kqtest::liveResources(), atStart) << kqtest::describe(kqtest::liveResources());
        }

        /* The same exit through KQFontRenderCreateGlyphChain. */
        {
            ProgressLog progress;
            KQFontRenderStyle s = style();
            withProgress(&s, &progress);
            c.arrange(&s);
            log_.clear();

            const Created created = create("AV", &s);

            EXPECT_EQ(created.status, c.status);
            EXPECT_EQ(created.consumed, kUntouchedCount);
            Messages messages = c.messages;
            // Creation does not treat "not found" as a failure: the caller gets size 0 and an
            // empty chain that must be destroyed. Any other error adds a message and leaves all
            // output parameters as they were.
            if (c.status == KQStatusNotFound) {
                EXPECT_EQ(created.width, 0);
                EXPECT_EQ(created.height, 0);
                ASSERT_NE(created.pChain, untouchedChain());
                EXPECT_EQ(created.pChain->glyphCount, 0u);
                destroy(created);
            } else {
                messages.push_back(kCannotAssemble);
                EXPECT_EQ(created.width, kUntouchedSize);
                EXPECT_EQ(created.height, kUntouchedSize);
                EXPECT_EQ(created.pChain, untouchedChain());
            }
            EXPECT_EQ(log_.messages(), messages);
            pSans->face = sansFace;
            kqtest::resetFtFaults();
            EXPECT_EQ(kqtest::liveResources(), atStart) << kqtest::describe(kqtest::liveResources());
        }
    }
}

/* ---------------------------------------------------------------------------
 * Layout: geometry against FreeType
 * ------------------------------------------------------------------------- */

TEST_F(TextLayoutTest, ReferenceFontsAreWhatTheTestsAssume)
{
    // Pins the facts about the bundled fonts that other tests build on. If a font file is replaced
    // by one that differs, this test fails and explains the rest.
    const ReferenceFont sans(sansBytes_, kSize);
    const ReferenceFont mono(monoBytes_, kSize);
    EXPECT_TRUE(sans.hasKerning());
    EXPECT_FALSE(mono.hasKerning());
    EXPECT_LT(sans.kerning('A', 'V'), 0);
    EXPECT_LT(sans.kerning('T', 'o'), 0);
    // The baseline shift of -5 expected elsewhere is derived from this number, which is in font
    // units and so does not depend on kSize.
    EXPECT_EQ(sans.face()->descender, -483);
    // FT_Get_Char_Index returns 0 for a character the font lacks. The tests use U+E000 and U+0080
    // wherever they need a missing glyph.
    EXPECT_EQ(sans.index(0xE000), 0u);
    EXPECT_EQ(sans.index(0x80), 0u);
}

TEST_F(TextLayoutTest, LinesMatchFreeTypesOwnMeasurements)
{
    struct Case {
        const char *what;
        const char *fontName;
        uint32_t encoding;
        std::string text;
        std::vector<uint32_t> codes;
        uint8_t kerning;
        uint32_t size;
    };
    // Shared by the UTF-8 and the single-byte case, which thereby must produce the same line from
    // different bytes: C3 BF and FF both stand for 0xFF.
    const std::vector<uint32_t> accented = {'V', 'o', 'i', 'l', 0xE0, ' ', 0xE9, 't', 0xE9, 0xFF};
    const Case cases[] = {
        {"AV kerned", kSans, KQFontRenderEncodingUtf8, "AV", codesOf("AV"), 1, 20},
        {"AV without kerning", kSans, KQFontRenderEncodingUtf8, "AV", codesOf("AV"), 0, 20},
        {"To kerned at 33", kSans, KQFontRenderEncodingUtf8, "To", codesOf("To"), 1, 33},
        {"accents in UTF-8", kSans, KQFontRenderEncodingUtf8, "Voil\xC3\xA0 \xC3\xA9t\xC3\xA9\xC3\xBF", accented, 1,
         20},
        {"accents in single bytes", kSans, KQFontRenderEncodingSingleByte, "Voil\xE0 \xE9t\xE9\xFF", accented, 1, 20},
        {"descender and euro", kSans, KQFontRenderEncodingUtf8, "gyp\xE2\x82\xAC", {'g', 'y', 'p', 0x20AC}, 1, 27},
        {"spaces only", kSans, KQFontRenderEncodingUtf8, "   ", codesOf("   "), 1, 20},
        {"face without kerning", kMono, KQFontRenderEncodingUtf8, "AVTo", codesOf("AVTo"), 1, 20},
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Font and size must match the style built below, or the comparison would be between two
        // different faces.
        const ReferenceFont reference(std::strcmp(c.fontName, kSans) == 0 ? sansBytes_ : monoBytes_, c.size);
        // Kerning counts only when the caller wants it and the face has it. The Mono case asks for
        // kerning and must still come out unkerned.
        const ExpectedLine expected = reference.layOut(c.codes, c.kerning != 0 && reference.hasKerning());
        KQFontRenderStyle s = style(c.fontName, c.encoding);
        s.size = c.size;
        s.kerning = c.kerning;

        const Created created = create(c.text, &s);

        ASSERT_EQ(created.status, KQStatusOk);
        EXPECT_TRUE(log_.messages().empty());
        // Consumed counts bytes, not characters: the text with the euro sign has 6 bytes for 4
        // glyphs.
        EXPECT_EQ(created.consumed, c.text.size());
        EXPECT_EQ(created.width, expected.width);
        EXPECT_EQ(created.height, expected.height);
        const KQFontRenderGlyphChain &chain = *created.pChain;
        expectLine(chain, expected);
        /* DejaVu's descender is -483 font units: (-483 + 128) / 64 truncates to -5. */
        EXPECT_EQ(chain.baselineShift, -5);
        EXPECT_EQ(chain.strokeEnabled, 0);
        // Bounded by glyphCount as well, because a wrong count makes expectLine() return early
        // without ending this test.
        for (size_t i = 0; i < c.codes.size() && i < chain.glyphCount; i++) {
            EXPECT_EQ(bitmapOf(chain.fillGlyphs[i]), reference.fill(c.codes[i])) << "glyph " << i;
            EXPECT_EQ(chain.strokeGlyphs[i], nullptr);
        }
        destroy(created);
    }
}

TEST_F(TextLayoutTest, KerningMovesTheSecondGlyphOfAPair)
{
    const ReferenceFont reference(sansBytes_, kSize);
    KQFontRenderStyle kerned = style();
    KQFontRenderStyle plain = style();
    plain.kerning = 0;

    const Created withKerning = create("AV", &kerned);
    const Created without = create("AV", &plain);

    ASSERT_EQ(withKerning.status, KQStatusOk);
    ASSERT_EQ(without.status, KQStatusOk);
    // The difference of two layouts isolates the kerning, so the check does not rely on the
    // advance of the A.
    EXPECT_EQ(withKerning.pChain->positions[1].x - without.pChain->positions[1].x, reference.kerning('A', 'V'));
    // Negative kerning pulls the final pen back by the same amount while the left edge stays with
    // the A, so the kerned line is narrower by exactly that distance.
    EXPECT_EQ(without.width - withKerning.width, -reference.kerning('A', 'V'));
    destroy(withKerning);
    destroy(without);
}

/* Kerning of +32767 units at 16 units per em moves each glyph some 2,048
 * em: at 6,000 pixels the pen passes 2^31 pixels after 175 glyphs.  The line
 * is laid out in 32-bit coordinates that wrap around, without overflow, and
 * drawn where its wrapped positions say. */
TEST_F(TextLayoutTest, LineKernedPast2To31PixelsWrapsAround)
{
    constexpr uint32_t kFarSize = 6000;
    const std::vector<uint8_t> farBytes = kqtest::loadFixture("far-kerning.ttf");
    kqtest::openSlot(pHandle_, farBytes);
    const ReferenceFont reference(farBytes, kFarSize);
    ASSERT_TRUE(reference.hasKerning());
    // With equal kerning for both pairs, the closing V continues the even steps of the As and can
    // serve as the one glyph that is drawn and compared.
    ASSERT_EQ(reference.kerning('A', 'A'), reference.kerning('A', 'V'));
    // 201 glyphs have 200 kerned pairs. At about 12,287,625 pixels each that is some 2,457,525,000
    // without the advances: beyond 2^31, so the last x wraps below 0, but short of 2^32, so it
    // does not come round to positive again.
    const std::string text = std::string(200, 'A') + "V";
    const ExpectedLine expected = reference.layOut(codesOf(text), true);
    /* The kerned pen really passes 2^31 pixels: the last positions lie left of 0. */
    ASSERT_GT(expected.x[1], 0);
    ASSERT_LT(expected.x.back(), 0);

    KQFontRenderStyle s = style("Kq Far Kerning");
    s.size = kFarSize;
    const Created created = create(text, &s);

    ASSERT_EQ(created.status, KQStatusOk);
    EXPECT_EQ(created.width, expected.width);
    EXPECT_EQ(created.height, expected.height);
    expectLine(*created.pChain, expected);

    /* Drawn from a start point that brings the V back onto a small surface:
     * the sums for the glyphs before the wrap pass 2^31 too. */
    const Bitmap v = reference.fill('V');
    ASSERT_GT(v.width, 0u);
    const KQFontRenderGlyphChain &chain = *created.pChain;
    // Solved backwards from the goal that the bitmap of the V lands at (2, 2). The x is computed
    // in 64 bits and then wrapped, so that adding the wrapped position and the left bearing comes
    // back to 2. In y the baseline shift cancels the negated shift stored in the position, and the
    // top bearing is added.
    const KQFontRenderPoint start = {wrapped(int64_t{2} - chain.positions[chain.glyphCount - 1].x - v.left),
                                     static_cast<int32_t>(2 + v.top + chain.baselineShift)};
    // The surface leaves a margin of two pixels on every side of the V, at 4 bytes per pixel. Its
    // pitch is given in pixels, as the index further down shows.
    std::vector<uint8_t> pixels(size_t{v.width + 4} * (v.rows + 4) * 4, 0);
    const KQFontRenderSurface surface = {v.width + 4,   v.rows + 4, v.width + 4,
                                         pixels.data(), 32,         KQFontRenderFormatArgb8888};
    ASSERT_EQ(KQFontRenderDrawGlyphChain(pHandle_, &surface, &start, created.pChain, nullptr), KQStatusOk);
    std::vector<uint8_t> alphas;
    std::vector<uint8_t> expectedAlphas;
    for (uint32_t y = 0; y < surface.height; y++) {
        for (uint32_t x = 0; x < surface.width; x++) {
            // Byte 3 of a little-endian 32-bit ARGB pixel is its alpha. On a cleared surface the
            // opaque white fill leaves the coverage of the glyph there.
            alphas.push_back(pixels[(size_t{y} * surface.pitch + x) * 4 + 3]);
            // Everything outside the V must have stayed 0, so an A whose position is miscalculated
            // into the visible area fails the comparison too.
            const bool inside = x >= 2 && x < 2 + v.width && y >= 2 && y < 2 + v.rows;
            expectedAlphas.push_back(inside ? v.pixels[(y - 2) * v.width + (x - 2)] : 0);
        }
    }
    EXPECT_EQ(alphas, expectedAlphas);
    destroy(created);
}

TEST_F(TextLayoutTest, SpacesMakeAFlatLineAsWideAsTheirAdvances)
{
    const ReferenceFont reference(sansBytes_, kSize);
    // Loads the space straight into the reference's glyph slot in order to read its advance, which
    // has to happen before anything else loads a glyph there.
    ASSERT_EQ(FT_Load_Glyph(reference.face(), reference.index(' '), FT_LOAD_NO_BITMAP), 0);
    const int32_t advance = floorPixels(reference.face()->glyph->advance.x);
    ASSERT_GT(advance, 0);
    KQFontRenderStyle s = style();

    const Created created = create("    ", &s);

    ASSERT_EQ(created.status, KQStatusOk);
    // A space has no outline, so its box is empty: top and bottom are both 0 and the left edge is
    // the first pen position. What remains of the line is the sum of the advances.
    EXPECT_EQ(created.height, 0);
    EXPECT_EQ(created.width, 4 * advance);
    EXPECT_EQ(created.pChain->glyphCount, 4u);
    destroy(created);
}

TEST_F(TextLayoutTest, BaselineShiftFollowsTheFaceDescenderNotTheSize)
{
    KQFontRenderFontInfo *pSans = sansEntry();
    ASSERT_NE(pSans, nullptr);
    // The descender is patched in the live face, so its real value is kept for restoring.
    const FT_Short original = pSans->face->descender;
    struct Case {
        FT_Short descender;
        int32_t shift;
    };
    /* (descender + 128) / 64, truncated toward zero. */
    const Case cases[] = {{-434, -4}, {-192, -1}, {-191, 0}, {0, 2}, {100, 3}, {-483, -5}};

    for (const Case &c : cases) {
        // Two sizes with the same expected shift: the value comes from the unscaled descender.
        for (uint32_t size : {12u, 40u}) {
            pSans->face->descender = c.descender;
            KQFontRenderStyle s = style();
            s.size = size;
            const Created created = create("Abg", &s);
            // Restored before the assertion below, because a failing ASSERT returns at once and
            // would leave the face altered.
            pSans->face->descender = original;

            ASSERT_EQ(created.status, KQStatusOk);
            EXPECT_EQ(created.pChain->baselineShift, c.shift) << "descender " << c.descender << " size " << size;
            for (uint32_t i = 0; i < created.pChain->glyphCount; i++)
                EXPECT_EQ(created.pChain->positions[i].y, -c.shift) << "descender " << c.descender;
            destroy(created);
        }
    }
}

/* ---------------------------------------------------------------------------
 * Layout: characters and their bytes
 * ------------------------------------------------------------------------- */

TEST_F(TextLayoutTest, UndecodableSequencesAreLoggedAndSkipped)
{
    const ReferenceFont reference(sansBytes_, kSize);
    struct Case {
        const char *what;
        std::string text;
        Messages messages;
        // The characters that get a glyph. The reference line is laid out from these alone, as if
        // the skipped bytes were not in the text.
        std::vector<uint32_t> placed;
        // Includes the skipped bytes, so every case expects the full length of its text.
        uint32_t consumed;
    };
    // A skipped sequence costs as many bytes as its first byte announces. F8 88 80 80 80 loses
    // four bytes to the F8, and the last 80 is then taken as a new first byte announcing two,
    // which the end of the string cuts to one. That is why this case logs two messages.
    const Case cases[] = {
        /* Strings split where a hex escape ends stay on one line. */
        // clang-format off
        /* A stray continuation byte announces 2 bytes and swallows the B; V is
         * kerned against the A. */
        {"stray continuation byte", "A\x80" "BV", {cannotConvert(0x80, 2)}, codesOf("AV"), 4},
        {"stray byte before a letter", "\x80" "A", {cannotConvert(0x80, 2)}, {}, 2},
        {"five-byte form", "\xF8\x88\x80\x80\x80", {cannotConvert(0xF8, 4), cannotConvert(0x80, 2)}, {}, 5},
        {"single bytes of another encoding", "\xE9t\xE9", {cannotConvert(0xE9, 3)}, {}, 3},
        {"bad continuation", "\xC3" "A" "B", {cannotConvert(0xC3, 2)}, codesOf("B"), 3},
        /* A sequence cut off by the length ends the string: the read position
         * stops at the length. */
        {"three-byte sequence cut off", "A\xE2\x82", {cannotConvert(0xE2, 3)}, codesOf("A"), 3},
        {"four-byte sequence cut off", "AV\xF0\x9F\x98", {cannotConvert(0xF0, 4)}, codesOf("AV"), 5},
        {"lone first byte", "\xC3", {cannotConvert(0xC3, 2)}, {}, 1},
        // clang-format on
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ExpectedLine expected = reference.layOut(c.placed, true);
        KQFontRenderStyle s = style();
        log_.clear();

        const Created created = create(c.text, &s);

        // Undecodable bytes do not make the call fail, even when nothing of the text can be
        // placed.
        ASSERT_EQ(created.status, KQStatusOk);
        EXPECT_EQ(log_.messages(), c.messages);
        EXPECT_EQ(created.consumed, c.consumed);
        EXPECT_EQ(created.width, expected.width);
        EXPECT_EQ(created.height, expected.height);
        expectLine(*created.pChain, expected);
        destroy(created);
    }
}

TEST_F(TextLayoutTest, CutSequenceAtTheEndIsReadOnceAndNeverPastTheLength)
{
    ProgressLog progress;
    KQFontRenderStyle s = style();
    withProgress(&s, &progress);

    const Created created = create("A\xE2\x82", &s);

    ASSERT_EQ(created.status, KQStatusOk);
    EXPECT_EQ(created.consumed, 3u);
    EXPECT_EQ(created.pChain->glyphCount, 1u);
    // The passes start at byte 0 and byte 1, and 1 of 3 is 33 per cent. The cut sequence announces
    // three bytes with two left, so the read position goes to 3, not 4, and no further pass
    // begins.
    expectProgress(progress, {0, 33});
    destroy(created);
}

TEST_F(TextLayoutTest, SingleBytesAreCharacterCodesUnchanged)
{
    const ReferenceFont reference(sansBytes_, kSize);
    KQFontRenderStyle single = style(kSans, KQFontRenderEncodingSingleByte);
    KQFontRenderStyle utf8 = style(kSans, KQFontRenderEncodingUtf8);

    // The bytes E9, FC and F8 are taken as U+00E9, U+00FC and U+00F8, the same characters that the
    // UTF-8 text spells with two bytes each. Hence 6 bytes consumed against 9 for identical lines.
    const Created fromSingle = create("caf\xE9\xFC\xF8", &single);
    const Created fromUtf8 = create("caf\xC3\xA9\xC3\xBC\xC3\xB8", &utf8);

    ASSERT_EQ(fromSingle.status, KQStatusOk);
    ASSERT_EQ(fromUtf8.status, KQStatusOk);
    EXPECT_EQ(fromSingle.consumed, 6u);
    EXPECT_EQ(fromUtf8.consumed, 9u);
    EXPECT_EQ(fromSingle.width, fromUtf8.width);
    EXPECT_EQ(fromSingle.height, fromUtf8.height);
    ASSERT_EQ(fromSingle.pChain->glyphCount, 6u);
    EXPECT_EQ(bitmapOf(fromSingle.pChain->fillGlyphs[3]), reference.fill(0xE9));
    EXPECT_EQ(bitmapOf(fromSingle.pChain->fillGlyphs[5]), reference.fill(0xF8));
    destroy(fromSingle);
    destroy(fromUtf8);

    /* 0x80 reaches the font as U+0080, for which DejaVu has no glyph. */
    log_.clear();
    // The same byte in UTF-8 text would be skipped with a message. As a single byte it is a
    // character the font lacks, which ends the line with "not found". The chain with the A still
    // belongs to the caller.
    const Created control = create("A\x80", &single);
    EXPECT_EQ(control.status, KQStatusNotFound);
    EXPECT_EQ(log_.messages(), Messages{glyphNotFound(0x80)});
    destroy(control);
}

TEST_F(TextLayoutTest, CharacterWithoutGlyphEndsTheLineShort)
{
    const ReferenceFont reference(sansBytes_, kSize);
    struct Case {
        const char *what;
        std::string text;
        std::vector<uint32_t> placed;
        // Stops before the character without a glyph, so the count is also the offset at which a
        // caller could go on with another font.
        uint32_t consumed;
        std::vector<uint32_t> percents;
    };
    // With 7 bytes in the second case, 2 * 100 / 7 is 28 and 3 * 100 / 7 is 42. The character
    // without a glyph has its progress call as well, since the call is made before the character
    // is read; the B after it has none.
    const Case cases[] = {
        /* Strings split where a hex escape ends stay on one line. */
        // clang-format off
        {"first character", "\xEE\x80\x80" "AB", {}, 0, {0}},
        /* 7 bytes: the passes start at 0, 2 and 3. */
        {"third character", "\xC3\xA9" "A" "\xEE\x80\x80" "B", {0xE9, 'A'}, 3, {0, 28, 42}},
        // clang-format on
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ExpectedLine expected = reference.layOut(c.placed, true);
        ProgressLog progress;
        KQFontRenderStyle s = style();
        withProgress(&s, &progress);
        log_.clear();

        const Created created = create(c.text, &s);

        ASSERT_EQ(created.status, KQStatusNotFound);
        EXPECT_EQ(log_.messages(), Messages{glyphNotFound(0xE000)});
        EXPECT_EQ(created.consumed, c.consumed);
        EXPECT_EQ(created.width, expected.width);
        EXPECT_EQ(created.height, expected.height);
        expectLine(*created.pChain, expected);
        expectProgress(progress, c.percents);
        destroy(created);

        /* Measuring hands out the size of the short line and keeps nothing. */
        const kqtest::Resources atStart = kqtest::liveResources();
        // A fresh record without a callback. The one used above has had its kerning byte rewritten
        // and would report into the same progress log.
        KQFontRenderStyle measured = style();
        int32_t width = kUntouchedSize;
        int32_t height = kUntouchedSize;
        log_.clear();
        EXPECT_EQ(KQFontRenderComputeCharsSize(pHandle_, c.text.data(), static_cast<uint32_t>(c.text.size()), &measured,
                                               &width, &height),
                  KQStatusNotFound);
        EXPECT_EQ(width, expected.width);
        EXPECT_EQ(height, expected.height);
        // Measuring treats "not found" as worth a second message, whereas creation above logged
        // only the missing glyph. Both still report the size of the short line.
        EXPECT_EQ(log_.messages(), (Messages{glyphNotFound(0xE000), kCannotAssemble}));
        EXPECT_EQ(kqtest::liveResources(), atStart);
    }
}

/* A glyph that FreeType cannot load, copy or convert ends the line before
 * it, like a character without glyph: nothing of it stays, the pen is where
 * the glyphs before it left it, and the loop does not go on. */
TEST_F(TextLayoutTest, GlyphThatCannotBeMadeEndsTheLineBeforeIt)
{
    const ReferenceFont reference(sansBytes_, kSize);
    const ExpectedLine justA = reference.layOut(codesOf("A"), true);
    // The message names the glyph index, which depends on the font file, so it is taken from the
    // reference instead of being written out.
    const std::string loadMessage = format("Couldn't load glyph index %u for char 0x56\n", reference.index('V'));
    struct Case {
        const char *what;
        FtCall call;
        unsigned nth; /* per glyph: one load, one get, fill copy and conversion, then stroke copy and conversion */
        // Serves as the index of the failing glyph, the number of glyphs placed and the bytes
        // consumed, which agree because each character of the text is one byte.
        uint32_t failingGlyph;
        std::string message;
    };
    // The counts follow from the calls per glyph. The A uses copies 1 and 2, so the fill copy of V
    // is the third and its stroke copy the fourth. Loads and outlines happen once per glyph, so
    // there V is the second.
    const Case cases[] = {
        {"load of V", FtCall::LoadGlyph, 2, 1, loadMessage},
        {"outline of V", FtCall::GetGlyph, 2, 1, "Cannot get glyph\n"},
        {"fill copy of V", FtCall::GlyphCopy, 3, 1, "Cannot copy glyph\n"},
        {"fill bitmap of V", FtCall::GlyphToBitmap, 3, 1, "Cannot get bitmap for glyph\n"},
        {"stroke copy of V, after its fill image", FtCall::GlyphCopy, 4, 1, "Cannot copy glyph\n"},
        {"load of the first glyph", FtCall::LoadGlyph, 1, 0,
         format("Couldn't load glyph index %u for char 0x41\n", reference.index('A'))},
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const kqtest::Resources atStart = kqtest::liveResources();
        ProgressLog progress;
        KQFontRenderStyle s = style();
        // With an outline each glyph has two images, which allows a failure to fall between them.
        s.outlineEnable = 1;
        s.outlineWidth = 1;
        withProgress(&s, &progress);
        log_.clear();
        // Armed right before the creation, so the count starts with the first glyph of this text.
        kqtest::failFtCall(c.call, c.nth);

        const Created created = create("AVo", &s);

        ASSERT_EQ(created.status, KQStatusNotFound);
        EXPECT_EQ(log_.messages(), Messages{c.message});
        EXPECT_EQ(created.consumed, c.failingGlyph);
        const KQFontRenderGlyphChain &chain = *created.pChain;
        EXPECT_EQ(chain.glyphCount, c.failingGlyph);
        // The outline stays enabled for the glyphs that were placed; a glyph that fails as a whole
        // does not switch it off.
        EXPECT_EQ(chain.strokeEnabled, 1);
        if (c.failingGlyph == 1) {
            EXPECT_EQ(created.width, justA.width);
            EXPECT_EQ(created.height, justA.height);
            expectLine(chain, justA);
            EXPECT_EQ(bitmapOf(chain.fillGlyphs[0]), reference.fill('A'));
            EXPECT_EQ(bitmapOf(chain.strokeGlyphs[0]), reference.stroke('A', 1));
        } else {
            EXPECT_EQ(created.width, 0);
            EXPECT_EQ(created.height, 0);
        }
        // In the case of the failed stroke copy the fill image of V already exists. It has to be
        // released and its entry cleared, or the chain would own an image beyond its glyph count.
        EXPECT_EQ(chain.fillGlyphs[c.failingGlyph], nullptr);
        EXPECT_EQ(chain.strokeGlyphs[c.failingGlyph], nullptr);
        EXPECT_EQ(chain.positions[c.failingGlyph].x, 0);
        /* Only the images of the glyphs placed are held: fill and stroke each. */
        EXPECT_EQ(kqtest::liveGlyphs() - atStart.glyphs, 2 * long(c.failingGlyph));
        EXPECT_EQ(kqtest::liveStrokers(), atStart.strokers);
        /* "AVo": passes at 0 and 33; no pass for the o. */
        expectProgress(progress, c.failingGlyph == 1 ? std::vector<uint32_t>{0, 33} : std::vector<uint32_t>{0});
        destroy(created);
        // Clears the counters before the next case arms its own failure.
        kqtest::resetFtFaults();
        EXPECT_EQ(kqtest::liveResources(), atStart) << kqtest::describe(kqtest::liveResources());
    }
}

/* A stroke bitmap that fails keeps the glyph and the stroke images made
 * before; the rest of the line gets none and destroy releases all of them. */
TEST_F(TextLayoutTest, FailedStrokeBitmapDropsOutlineAndShadowForTheRestOfTheLine)
{
    const ReferenceFont reference(sansBytes_, kSize);
    const ExpectedLine expected = reference.layOut(codesOf("Hello"), true);
    const kqtest::Resources atStart = kqtest::liveResources();
    KQFontRenderStyle s = style();
    s.outlineEnable = 1;
    s.outlineWidth = 2;
    // The counter runs on from earlier calls, so the test works with the difference.
    const unsigned conversions = kqtest::ftCalls(FtCall::GlyphToBitmap);
    // Glyph i uses conversions 2 * i + 1 for its fill and 2 * i + 2 for its stroke, so with i = 3
    // the stroke is number 8.
    kqtest::failFtCall(FtCall::GlyphToBitmap, 8); /* fill and stroke per glyph: the stroke of glyph 3 */

    const Created created = create("Hello", &s);

    ASSERT_EQ(created.status, KQStatusOk);
    EXPECT_EQ(log_.messages(), Messages{"Cannot get bitmap for shadow\n"});
    EXPECT_EQ(created.consumed, 5u);
    /* Five fills, four strokes tried: none for the last glyph. */
    EXPECT_EQ(kqtest::ftCalls(FtCall::GlyphToBitmap) - conversions, 9u);
    EXPECT_EQ(kqtest::liveGlyphs() - atStart.glyphs, 5 + 3);
    const KQFontRenderGlyphChain &chain = *created.pChain;
    expectLine(chain, expected);
    // The flag is off although three stroke images are still held. Destroying the chain must
    // therefore go by the image pointers and not by this flag, or those three would be left
    // behind.
    EXPECT_EQ(chain.strokeEnabled, 0);
    const std::string text = "Hello";
    for (uint32_t i = 0; i < 5; i++)
        EXPECT_EQ(bitmapOf(chain.fillGlyphs[i]), reference.fill(text[i])) << i;
    for (uint32_t i = 0; i < 3; i++)
        EXPECT_EQ(bitmapOf(chain.strokeGlyphs[i]), reference.stroke(text[i], 2)) << i;
    EXPECT_EQ(chain.strokeGlyphs[3], nullptr);
    EXPECT_EQ(chain.strokeGlyphs[4], nullptr);

    destroy(created);
    EXPECT_EQ(kqtest::liveResources(), atStart) << kqtest::describe(kqtest::liveResources());
}

/* ---------------------------------------------------------------------------
 * Layout: stroker and kerning write-back
 * ------------------------------------------------------------------------- */

TEST_F(TextLayoutTest, StrokeImagesAreMadeOnlyWhenOutlineOrShadowNeedThem)
{
    const ReferenceFont reference(sansBytes_, kSize);
    struct Case {
        const char *what;
        uint8_t outlineEnable;
        uint32_t outlineWidth;
        uint8_t shadowEnable;
        uint32_t shadowOffset;
        // Whether stroke images are expected. It also stands for the number of strokers created,
        // one per line and not one per glyph.
        bool stroked;
    };
    // Each effect needs both its switch and a nonzero measure: width for the outline, offset for
    // the shadow. The last case shows that the radius is taken from outlineWidth even while the
    // outline is switched off.
    const Case cases[] = {
        {"neither", 0, 2, 0, 3, false},
        {"outline of width 0", 1, 0, 0, 0, false},
        {"shadow of offset 0", 0, 2, 1, 0, false},
        {"outline of width 2", 1, 2, 0, 0, true},
        {"shadow only, outline width 0: radius 0", 0, 0, 1, 3, true},
        {"shadow only, outline width 3 without outline", 0, 3, 1, 3, true},
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KQFontRenderStyle s = style();
        s.outlineEnable = c.outlineEnable;
        s.outlineWidth = c.outlineWidth;
        s.shadowEnable = c.shadowEnable;
        s.shadowOffset = c.shadowOffset;
        const unsigned strokers = kqtest::ftCalls(FtCall::StrokerNew);
        const long glyphs = kqtest::liveGlyphs();

        const Created created = create("Ab", &s);

        ASSERT_EQ(created.status, KQStatusOk);
        const KQFontRenderGlyphChain &chain = *created.pChain;
        EXPECT_EQ(kqtest::ftCalls(FtCall::StrokerNew) - strokers, c.stroked ? 1u : 0u);
        // The stroker serves the layout alone and is gone by the time the chain is returned.
        EXPECT_EQ(kqtest::liveStrokers(), 0);
        EXPECT_EQ(chain.strokeEnabled, c.stroked ? 1 : 0);
        // Two characters give two fill images, and two more when strokes are made.
        EXPECT_EQ(kqtest::liveGlyphs() - glyphs, c.stroked ? 4 : 2);
        for (uint32_t i = 0; i < 2; i++) {
            if (c.stroked) {
                EXPECT_EQ(bitmapOf(chain.strokeGlyphs[i]), reference.stroke("Ab"[i], c.outlineWidth)) << i;
            } else {
                EXPECT_EQ(chain.strokeGlyphs[i], nullptr) << i;
            }
        }
        /* The box is measured on the outline: strokes do not widen the line. */
        const ExpectedLine expected = reference.layOut(codesOf("Ab"), true);
        EXPECT_EQ(created.width, expected.width);
        EXPECT_EQ(created.height, expected.height);
        destroy(created);
        EXPECT_EQ(kqtest::liveGlyphs(), glyphs);
    }
}

TEST_F(TextLayoutTest, KerningByteIsRewrittenWithTheFacesKerningFlag)
{
    struct Case {
        const char *fontName;
        uint8_t given;
        uint8_t after;
    };
    /* DejaVu Sans carries kerning data (0x40), Sans Mono does not. */
    const Case cases[] = {{kSans, 1, 0x40}, {kSans, 0x80, 0x40}, {kSans, 0, 0}, {kMono, 1, 0}, {kMono, 0, 0}};

    for (const Case &c : cases) {
        KQFontRenderStyle s = style(c.fontName);
        s.kerning = c.given;
        const Created created = create("AV", &s);
        ASSERT_EQ(created.status, KQStatusOk);
        EXPECT_EQ(s.kerning, c.after) << c.fontName << " given " << int(c.given);
        // The chain's copy of the style is made before the write-back, so it keeps the byte that
        // the caller passed.
        EXPECT_EQ(created.pChain->style.kerning, c.given) << c.fontName;
        destroy(created);

        // Measuring goes through the same layout and rewrites the caller's byte too, so code that
        // measures first and creates afterwards passes the rewritten value the second time.
        KQFontRenderStyle measured = style(c.fontName);
        measured.kerning = c.given;
        int32_t width = 0;
        int32_t height = 0;
        EXPECT_EQ(KQFontRenderComputeCharsSize(pHandle_, "AV", 2, &measured, &width, &height), KQStatusOk);
        EXPECT_EQ(measured.kerning, c.after) << "measured, " << c.fontName;
    }
}

TEST_F(TextLayoutTest, KerningByteRewrittenToZeroStaysOffForLaterLines)
{
    const ReferenceFont reference(sansBytes_, kSize);
    const ExpectedLine unkerned = reference.layOut(codesOf("AV"), false);
    KQFontRenderStyle s = style(kMono);

    // The Mono face has no kerning, so this line turns the byte from 1 to 0 in the caller's
    // record.
    const Created mono = create("AV", &s);
    ASSERT_EQ(mono.status, KQStatusOk);
    EXPECT_EQ(s.kerning, 0);
    destroy(mono);

    // Only the font name changes. The 0 left by the Mono line now reads as a wish for no kerning,
    // so a caller that reuses one record has to set the byte again before each line.
    s.fontName = kSans;
    const Created sans = create("AV", &s);
    ASSERT_EQ(sans.status, KQStatusOk);
    EXPECT_EQ(s.kerning, 0);
    EXPECT_EQ(sans.pChain->style.kerning, 0);
    expectLine(*sans.pChain, unkerned);
    destroy(sans);
}

/* ---------------------------------------------------------------------------
 * Layout: progress, abort and the failure exits of the loop
 * ------------------------------------------------------------------------- */

TEST_F(TextLayoutTest, ProgressIsTheShareOfBytesReadBeforeEachCharacter)
{
    struct Case {
        const char *what;
        uint32_t encoding;
        std::string text;
        std::vector<uint32_t> percents;
        uint32_t glyphs;
    };
    // A call reports the bytes read before its character. In the skipped case the stray byte takes
    // the A with it, so the second pass starts at byte 2 of 3, which is 66 per cent, and places
    // the B alone.
    const Case cases[] = {
        /* Strings split where a hex escape ends stay on one line. */
        // clang-format off
        {"four single bytes", KQFontRenderEncodingSingleByte, "ABCD", {0, 25, 50, 75}, 4},
        {"two-byte sequence first", KQFontRenderEncodingUtf8, "\xC3\xA9" "A", {0, 66}, 2},
        {"skipped sequence", KQFontRenderEncodingUtf8, "\x80" "AB", {0, 66}, 1},
        // clang-format on
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ProgressLog progress;
        KQFontRenderStyle s = style(kSans, c.encoding);
        withProgress(&s, &progress);

        const Created created = create(c.text, &s);

        ASSERT_EQ(created.status, KQStatusOk);
        EXPECT_EQ(created.consumed, c.text.size());
        EXPECT_EQ(created.pChain->glyphCount, c.glyphs);
        expectProgress(progress, c.percents);
        destroy(created);
    }
}

/* Beyond 42,949,672 bytes read, read position * 100 no longer fits 32 bits.
 * 11,000,000 undecodable 4-byte sequences bring the read position to
 * 44,000,000 before the one letter; a wrapped product would report 2 there. */
TEST(LayoutProgress, LongStringsStillReportTheirShare)
{
    // Keeps a running summary in place of a full log, since the test makes eleven million calls.
    struct Watch {
        uint32_t lastLoopPercent = 0;
        bool fell = false;
        size_t calls = 0;
    };
    // It captures nothing, because only such a lambda converts to the plain function pointer the
    // style holds. Its state arrives through the context value.
    const auto watch = [](uintptr_t context, uint32_t percent, uint8_t *pAbort) {
        auto *pWatch = reinterpret_cast<Watch *>(context);
        pWatch->calls++;
        // The closing call is counted but not evaluated, so lastLoopPercent remains the value
        // reported for the final character.
        if (pAbort == nullptr)
            return;
        // Remembers any step backwards, which is how a wrapped product would show somewhere along
        // the string.
        pWatch->fell = pWatch->fell || percent < pWatch->lastLoopPercent;
        pWatch->lastLoopPercent = percent;
    };
    constexpr uint32_t kSequences = 11000000;
    // 0xF8 announces four bytes, and the next 0xF8 is no continuation byte, so each group of four
    // is skipped as one sequence. Before the A the true share is 44,000,000 of 44,000,001, which
    // truncates to 99.
    std::string text(4 * size_t{kSequences}, '\xF8');
    text.push_back('A');
    Watch progress;
    KQFontRenderStyle s;
    // This test runs outside the fixture and fills the record itself. Kerning, outline and shadow
    // stay off through the zeros.
    std::memset(&s, 0, sizeof s);
    s.encoding = KQFontRenderEncodingUtf8;
    s.fontName = kSans;
    s.size = kSize;
    s.progressCallback = watch;
    s.callbackContext = reinterpret_cast<uintptr_t>(&progress);
    KQFontRenderHandle *pHandle = kqtest::openHandle();
    ASSERT_NE(pHandle, nullptr);
    const int32_t slotId = kqtest::openSlot(pHandle, kqtest::loadFont("DejaVuSans.ttf"));
    KQHostSetLogEnabled(0); /* eleven million skip messages */

    int32_t width = 0;
    int32_t height = 0;
    KQFontRenderGlyphChain *pChain = nullptr;
    uint32_t consumed = 0;
    const KQStatus status = KQFontRenderCreateGlyphChain(pHandle, text.data(), static_cast<uint32_t>(text.size()), &s,
                                                         &width, &height, &pChain, &consumed);
    // Switched back on before the first assertion, because a failing ASSERT would return and leave
    // logging off for the tests that follow.
    KQHostSetLogEnabled(1);

    ASSERT_EQ(status, KQStatusOk);
    EXPECT_EQ(consumed, text.size());
    EXPECT_EQ(pChain->glyphCount, 1u);
    // One call per skipped sequence, one for the A and the closing one.
    EXPECT_EQ(progress.calls, size_t{kSequences} + 2);
    EXPECT_FALSE(progress.fell);
    EXPECT_EQ(progress.lastLoopPercent, 99u);
    // Without a fixture the test has to tear down itself: the chain first, while the handle it
    // needs is open, then the slot and the handle.
    EXPECT_EQ(KQFontRenderDestroyGlyphChain(pHandle, pChain), KQStatusOk);
    EXPECT_EQ(KQFontRenderCloseFontSlot(pHandle, slotId), KQStatusOk);
    EXPECT_EQ(KQFontRenderClose(pHandle), KQStatusOk);
}

/* The percentage itself, up to the longest length a string can have: from a
 * read position of 42,949,673 on, the product no longer fits 32 bits. */
TEST(LayoutProgress, PercentIsTruncatedAndNeverOverflows)
{
    constexpr uint32_t kLongest = 0xFFFFFFFF;
    struct Case {
        uint32_t readPosition;
        uint32_t length;
        uint32_t percent;
    };
    // 42,949,673 * 100 is 4,294,967,300, which is 4 more than 2^32, so a 32-bit product would
    // leave 4 and a percentage of 0. For the longest length the same position gives the first
    // whole per cent, since 4,294,967,300 just exceeds 4,294,967,295.
    const Case cases[] = {
        {0, 1, 0},
        {1, 4, 25},
        {2, 3, 66},
        {3, 7, 42},
        {99, 100, 99},
        {42949672, 42949673, 99},
        {42949673, 42949674, 99}, /* a wrapped product would give 0 */
        {42949672, kLongest, 0},
        {42949673, kLongest, 1},
        {858993458, kLongest, 19},
        {858993459, kLongest, 20}, /* exactly a fifth */
        {2147483648, kLongest, 50},
        {kLongest - 1, kLongest, 99},
        {kLongest, kLongest, 100},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kqfr::progressPercent(c.readPosition, c.length), c.percent) << c.readPosition << " of " << c.length;

    /* Around every whole per cent of lengths near the boundaries. */
    for (uint32_t length : {1u, 2u, 3u, 101u, 42949672u, 42949673u, 42949674u, 0x80000000u, kLongest - 1, kLongest}) {
        for (uint64_t percent = 0; percent <= 100; percent++) {
            // The read position at which the given percentage is reached or just missed through
            // rounding. It and its two neighbours are where a wrong rounding would show.
            const uint64_t at = percent * length / 100;
            for (uint64_t readPosition : {at - 1, at, at + 1}) {
                if (readPosition > length) /* also the wrapped 0 - 1 */
                    continue;
                // The expected value is computed in 64 bits, where the product of a 32-bit
                // position and 100 always fits.
                EXPECT_EQ(kqfr::progressPercent(uint32_t(readPosition), length), readPosition * 100 / length)
                    << readPosition << " of " << length;
            }
        }
    }
}

TEST_F(TextLayoutTest, AbortOnTheFirstCallEndsLayoutWithTheClosingCall)
{
    ProgressLog progress;
    progress.abortAtCall = 0;
    KQFontRenderStyle s = style();
    withProgress(&s, &progress);

    const Created created = create("ABC", &s);

    // An abort is reported as an error by creation, so the chain is released inside the call and
    // the outputs keep their markers.
    EXPECT_EQ(created.status, KQStatusError);
    EXPECT_EQ(log_.messages(), (Messages{"Aborting...\n", kCannotAssemble}));
    // The loop made a single call before it stopped, and the closing 100 follows even after an
    // abort.
    expectProgress(progress, {0});
    EXPECT_EQ(created.pChain, untouchedChain());
    EXPECT_EQ(created.width, kUntouchedSize);
    EXPECT_EQ(created.height, kUntouchedSize);
    EXPECT_EQ(created.consumed, kUntouchedCount);
}

/* Abort, wrong encoding and the glyph limit release every image placed so
 * far: the chain goes back empty, and nothing is left behind. */
TEST_F(TextLayoutTest, FailuresInTheLoopEmptyTheChain)
{
    struct Case {
        const char *what;
        std::string text;
        uint32_t encoding;
        size_t abortAtCall;
        Messages messages;
        // Calls made from the loop, without the closing one.
        size_t loopCalls;
    };
    const std::string limitMessage = "MAX_GLYPHS_PER_LINE (256) limit reached, exit\n";
    // The encoding is examined inside the loop after the progress call, so a wrong one costs one
    // call. At the limit the 256th character fails in its own pass: 256 characters are already too
    // many, and a longer text gets no further.
    const Case cases[] = {
        {"abort at the third character", "ABCD", KQFontRenderEncodingUtf8, 2, {"Aborting...\n"}, 3},
        {"wrong encoding", "ABCD", 14, SIZE_MAX, {"Wrong encoding type\n"}, 1},
        {"256 glyphs", std::string(256, 'A'), KQFontRenderEncodingUtf8, SIZE_MAX, {limitMessage}, 256},
        {"300 characters stop at the 256th",
         std::string(300, 'A'),
         KQFontRenderEncodingSingleByte,
         SIZE_MAX,
         {limitMessage},
         256},
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const kqtest::Resources atStart = kqtest::liveResources();
        ProgressLog progress;
        progress.abortAtCall = c.abortAtCall;
        KQFontRenderStyle s = style(kSans, c.encoding);
        s.outlineEnable = 1;
        s.outlineWidth = 1;
        withProgress(&s, &progress);
        KQFontRenderStyle given;
        // Taken before layout runs, because the kerning byte in s is rewritten and could no longer
        // be compared with the chain's style.
        std::memcpy(&given, &s, sizeof s);
        KQFontRenderGlyphChain *pChain = patternedChain();
        uint32_t consumed = kUntouchedCount;
        log_.clear();

        EXPECT_EQ(assemble(c.text, &s, pChain, &consumed), KQStatusError);

        EXPECT_EQ(log_.messages(), c.messages);
        // ASSERT, because the next two lines read the last call. One is added for the closing
        // call.
        ASSERT_EQ(progress.calls.size(), c.loopCalls + 1);
        EXPECT_FALSE(progress.calls.back().hasAbortFlag);
        EXPECT_EQ(progress.calls.back().percent, 100u);
        expectEmptied(*pChain);
        EXPECT_EQ(consumed, kUntouchedCount);
        // Emptying removes the glyphs but keeps the style that was copied in.
        EXPECT_EQ(std::memcmp(&pChain->style, &given, sizeof given), 0);
        // The write-back has happened by the time the loop runs, so a caller finds the byte
        // changed even after a failed layout.
        EXPECT_EQ(s.kerning, 0x40);
        // Freeing the record alone is enough, as the checks above have shown that it holds no
        // images.
        KQFree(pChain);
        EXPECT_EQ(kqtest::liveResources(), atStart) << kqtest::describe(kqtest::liveResources());

        /* Through the exported operations nothing reaches the caller. */
        progress.calls.clear();
        log_.clear();
        const Created created = create(c.text, &s);
        EXPECT_EQ(created.status, KQStatusError);
        Messages messages = c.messages;
        messages.push_back(kCannotAssemble);
        EXPECT_EQ(log_.messages(), messages);
        EXPECT_EQ(created.pChain, untouchedChain());
        EXPECT_EQ(created.width, kUntouchedSize);
        EXPECT_EQ(created.consumed, kUntouchedCount);
        EXPECT_EQ(kqtest::liveResources(), atStart) << kqtest::describe(kqtest::liveResources());
    }
}

TEST_F(TextLayoutTest, LineHoldsAtMost255Glyphs)
{
    const ReferenceFont reference(sansBytes_, kSize);
    const std::string text(255, 'A');
    const ExpectedLine expected = reference.layOut(codesOf(text), true);
    KQFontRenderStyle s = style();
    // A shadow makes stroke images as well, so both image arrays are filled up to the last glyph.
    s.shadowEnable = 1;
    s.shadowOffset = 2;

    const Created created = create(text, &s);

    ASSERT_EQ(created.status, KQStatusOk);
    EXPECT_TRUE(log_.messages().empty());
    EXPECT_EQ(created.consumed, 255u);
    expectLine(*created.pChain, expected);
    EXPECT_NE(created.pChain->strokeGlyphs[254], nullptr);
    // Entry 255 is the last of the 256 and stays empty even on the longest line.
    EXPECT_EQ(created.pChain->fillGlyphs[255], nullptr);
    destroy(created);
}

TEST_F(TextLayoutTest, CallbackSeesAndChangesTheCallersRecordDuringLayout)
{
    ProgressLog progress;
    KQFontRenderStyle s = style(kSans, KQFontRenderEncodingSingleByte);
    withProgress(&s, &progress);
    // Captures the caller's record by reference and changes it between two passes. The 14 is no
    // known encoding, so it has an effect only if layout reads the caller's record anew for each
    // character.
    progress.onCall = [&s](size_t calls) {
        if (calls == 2)
            s.encoding = 14;
    };

    const Created created = create("ABCD", &s);

    EXPECT_EQ(created.status, KQStatusError);
    EXPECT_EQ(log_.messages(), (Messages{"Wrong encoding type\n", kCannotAssemble}));
    // The first character is laid out normally. The second pass reports 1 of 4 bytes, the callback
    // changes the record, and the same pass then fails.
    expectProgress(progress, {0, 25});
}

/* ---------------------------------------------------------------------------
 * Chain operations
 * ------------------------------------------------------------------------- */

TEST_F(TextLayoutTest, CreateChecksEachRequiredPointerInOrder)
{
    // In the order of the parameters, so the loop index selects both the argument to pass as null
    // and the name expected in the message.
    const char *names[] = {"pHandle", "pChars", "pStyle", "pWidth", "pHeight", "ppGlyphChain"};
    for (int nullArgument = 0; nullArgument < 6; nullArgument++) {
        ProgressLog progress;
        KQFontRenderStyle s = style();
        withProgress(&s, &progress);
        int32_t width = kUntouchedSize;
        int32_t height = kUntouchedSize;
        KQFontRenderGlyphChain *pChain = untouchedChain();
        uint32_t consumed = kUntouchedCount;
        const uint32_t allocations = KQHostAllocationCalls();
        log_.clear();

        EXPECT_EQ(KQFontRenderCreateGlyphChain(
                      nullArgument == 0 ? nullptr : pHandle_, nullArgument == 1 ? nullptr : "AV", 2,
                      nullArgument == 2 ? nullptr : &s, nullArgument == 3 ? nullptr : &width,
                      nullArgument == 4 ? nullptr : &height, nullArgument == 5 ? nullptr : &pChain, &consumed),
                  KQStatusInvalidParameter);

        EXPECT_EQ(log_.messages(), Messages{format("got NULL pointer for %s\n", names[nullArgument])});
        // An unchanged allocation count shows that the checks are done before memory is requested
        // for the chain.
        EXPECT_EQ(KQHostAllocationCalls(), allocations);
        EXPECT_TRUE(progress.calls.empty());
        EXPECT_EQ(width, kUntouchedSize);
        EXPECT_EQ(height, kUntouchedSize);
        EXPECT_EQ(pChain, untouchedChain());
        EXPECT_EQ(consumed, kUntouchedCount);
        EXPECT_EQ(s.kerning, 1);
    }

    log_.clear();
    KQFontRenderStyle s = style();
    int32_t width = 0;
    int32_t height = 0;
    // Two required pointers are null, the first and the last. Only the handle may be reported,
    // which confirms that the checks run in parameter order.
    EXPECT_EQ(KQFontRenderCreateGlyphChain(nullptr, "AV", 2, &s, &width, &height, nullptr, nullptr),
              KQStatusInvalidParameter);
    EXPECT_EQ(log_.messages(), Messages{"got NULL pointer for pHandle\n"});
}

TEST_F(TextLayoutTest, CreateAcceptsANullCharsConsumed)
{
    KQFontRenderStyle s = style();
    int32_t width = 0;
    int32_t height = 0;
    KQFontRenderGlyphChain *pChain = nullptr;

    // The consumed count is the one output a caller may leave out. The size handed out must equal
    // the one stored in the chain.
    EXPECT_EQ(KQFontRenderCreateGlyphChain(pHandle_, "AV", 2, &s, &width, &height, &pChain, nullptr), KQStatusOk);

    ASSERT_NE(pChain, nullptr);
    EXPECT_EQ(pChain->glyphCount, 2u);
    EXPECT_EQ(width, pChain->width);
    EXPECT_EQ(height, pChain->height);
    EXPECT_EQ(KQFontRenderDestroyGlyphChain(pHandle_, pChain), KQStatusOk);
}

TEST_F(TextLayoutTest, CreateWithoutMemoryReportsItBeforeAnyLayout)
{
    ProgressLog progress;
    KQFontRenderStyle s = style();
    withProgress(&s, &progress);
    const unsigned sizeCalls = kqtest::ftCalls(FtCall::SetCharSize);

    // The chain record is the first thing creation allocates, so failing one allocation hits it.
    KQHostFailAllocation(1);
    const Created created = create("AV", &s);

    EXPECT_EQ(created.status, KQStatusOutOfMemory);
    EXPECT_EQ(log_.messages(), Messages{"Not enough memory\n"});
    EXPECT_EQ(created.pChain, untouchedChain());
    EXPECT_EQ(created.width, kUntouchedSize);
    EXPECT_EQ(created.height, kUntouchedSize);
    EXPECT_EQ(created.consumed, kUntouchedCount);
    EXPECT_TRUE(progress.calls.empty());
    // No size was set on the face and no progress was reported, so layout had not begun when the
    // memory ran out.
    EXPECT_EQ(kqtest::ftCalls(FtCall::SetCharSize), sizeCalls);
    EXPECT_EQ(s.kerning, 1);
}

TEST_F(TextLayoutTest, MeasuringGivesTheSizeOfTheChainAndKeepsNothing)
{
    struct Case {
        const char *what;
        std::string text;
        uint8_t outlineEnable;
    };
    const Case cases[] = {{"kerned pair", "AV To", 0}, {"accents and outline", "\xC3\xA9t\xC3\xA9 gyp", 1}};

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KQFontRenderStyle forChain = style();
        forChain.outlineEnable = c.outlineEnable;
        forChain.outlineWidth = 2;
        // Copied before the creation, which rewrites the kerning byte of forChain. Both calls thus
        // start from equal records.
        KQFontRenderStyle forSize = forChain;
        const Created created = create(c.text, &forChain);
        ASSERT_EQ(created.status, KQStatusOk);
        // Destroyed before the resources are counted, so the comparison below concerns measuring
        // alone. The width and height in created remain readable.
        destroy(created);

        const kqtest::Resources atStart = kqtest::liveResources();
        const uint32_t allocations = KQHostAllocationCalls();
        int32_t width = kUntouchedSize;
        int32_t height = kUntouchedSize;
        EXPECT_EQ(KQFontRenderComputeCharsSize(pHandle_, c.text.data(), static_cast<uint32_t>(c.text.size()), &forSize,
                                               &width, &height),
                  KQStatusOk);
        EXPECT_EQ(width, created.width);
        EXPECT_EQ(height, created.height);
        // Equal sizes would mean little if both were 0.
        EXPECT_GT(width, 0);
        EXPECT_EQ(KQHostAllocationCalls() - allocations, 1u); /* the chain record alone */
        EXPECT_EQ(kqtest::liveResources(), atStart) << kqtest::describe(kqtest::liveResources());
        EXPECT_TRUE(log_.messages().empty());
    }
}

TEST_F(TextLayoutTest, MeasuringReportsEachFailureOfCreation)
{
    struct Case {
        const char *what;
        // Unlike the earlier table this one also gets the log, because the abort case is set up
        // there and not in the style.
        std::function<void(KQFontRenderStyle *, ProgressLog *)> arrange;
        KQStatus status;
        Messages messages;
        bool sizeWritten;
    };
    // The repeated message comes from two levels: creation logs it for a failed layout, and
    // measuring logs it again. Without memory creation returns before that point, so it appears
    // once. A missing family is no failure to creation, which leaves only the line from measuring.
    const Case cases[] = {
        {"no memory for the chain",
         [](KQFontRenderStyle *, ProgressLog *) { KQHostFailAllocation(1); },
         KQStatusOutOfMemory,
         {"Not enough memory\n", kCannotAssemble},
         false},
        {"null fontName",
         [](KQFontRenderStyle *p, ProgressLog *) { p->fontName = nullptr; },
         KQStatusInvalidParameter,
         {"got NULL pointer for pName\n", "Cannot get font\n", kCannotAssemble, kCannotAssemble},
         false},
        {"abort",
         [](KQFontRenderStyle *, ProgressLog *p) { p->abortAtCall = 1; },
         KQStatusError,
         {"Aborting...\n", kCannotAssemble, kCannotAssemble},
         false},
        {"no font with the family name",
         [](KQFontRenderStyle *p, ProgressLog *) { p->fontName = "Nothing"; },
         KQStatusNotFound,
         {kCannotAssemble},
         true},
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const kqtest::Resources atStart = kqtest::liveResources();
        ProgressLog progress;
        KQFontRenderStyle s = style();
        withProgress(&s, &progress);
        c.arrange(&s, &progress);
        int32_t width = kUntouchedSize;
        int32_t height = kUntouchedSize;
        log_.clear();

        EXPECT_EQ(KQFontRenderComputeCharsSize(pHandle_, "AV", 2, &s, &width, &height), c.status);

        EXPECT_EQ(log_.messages(), c.messages);
        // A missing family gives an empty line whose size of 0 is handed out; the other failures
        // leave both values alone.
        EXPECT_EQ(width, c.sizeWritten ? 0 : kUntouchedSize);
        EXPECT_EQ(height, c.sizeWritten ? 0 : kUntouchedSize);
        // Withdraws the request for a failing allocation, so it cannot reach the next case.
        KQHostFailAllocation(0);
        EXPECT_EQ(kqtest::liveResources(), atStart) << kqtest::describe(kqtest::liveResources());
    }
}

TEST_F(TextLayoutTest, MeasuringChecksEachRequiredPointerInOrder)
{
    // Measuring has no chain or consumed parameter, so the list ends with the two sizes.
    const char *names[] = {"pHandle", "pChars", "pStyle", "pWidth", "pHeight"};
    for (int nullArgument = 0; nullArgument < 5; nullArgument++) {
        KQFontRenderStyle s = style();
        int32_t width = kUntouchedSize;
        int32_t height = kUntouchedSize;
        const uint32_t allocations = KQHostAllocationCalls();
        log_.clear();

        EXPECT_EQ(KQFontRenderComputeCharsSize(nullArgument == 0 ? nullptr : pHandle_,
                                               nullArgument == 1 ? nullptr : "AV", 2, nullArgument == 2 ? nullptr : &s,
                                               nullArgument == 3 ? nullptr : &width,
                                               nullArgument == 4 ? nullptr : &height),
                  KQStatusInvalidParameter);

        EXPECT_EQ(log_.messages(), Messages{format("got NULL pointer for %s\n", names[nullArgument])});
        // The null checks precede the allocation of the temporary chain record.
        EXPECT_EQ(KQHostAllocationCalls(), allocations);
        EXPECT_EQ(width, kUntouchedSize);
        EXPECT_EQ(height, kUntouchedSize);
    }
}

TEST_F(TextLayoutTest, DestroyChecksItsPointersAndReleasesEveryImage)
{
    const long glyphs = kqtest::liveGlyphs();
    KQFontRenderStyle plain = style();
    KQFontRenderStyle outlined = style();
    outlined.outlineEnable = 1;
    outlined.outlineWidth = 1;
    const Created fillOnly = create("Hello", &plain);
    ASSERT_EQ(fillOnly.status, KQStatusOk);
    EXPECT_EQ(kqtest::liveGlyphs() - glyphs, 5);
    const Created withStrokes = create("Hello", &outlined);
    ASSERT_EQ(withStrokes.status, KQStatusOk);
    // The outlined chain adds two images for each of its five glyphs, so destroying either chain
    // changes the count by a different amount: 5 or 10.
    EXPECT_EQ(kqtest::liveGlyphs() - glyphs, 5 + 10);
    log_.clear();

    EXPECT_EQ(KQFontRenderDestroyGlyphChain(nullptr, fillOnly.pChain), KQStatusInvalidParameter);
    EXPECT_EQ(KQFontRenderDestroyGlyphChain(pHandle_, nullptr), KQStatusInvalidParameter);
    EXPECT_EQ(log_.messages(), (Messages{"got NULL pointer for pHandle\n", "got NULL pointer for pGlyphChain\n"}));
    // A rejected call must not have released anything, not even when the chain pointer itself was
    // valid, as in the first of the two.
    EXPECT_EQ(kqtest::liveGlyphs() - glyphs, 15);

    const uint32_t blocks = KQHostLiveBlocks();
    destroy(fillOnly);
    EXPECT_EQ(kqtest::liveGlyphs() - glyphs, 10);
    // Each chain is a single block of host memory, so each destroy lowers the count by one.
    EXPECT_EQ(KQHostLiveBlocks(), blocks - 1);
    destroy(withStrokes);
    EXPECT_EQ(kqtest::liveGlyphs(), glyphs);
    EXPECT_EQ(KQHostLiveBlocks(), blocks - 2);
}

TEST_F(TextLayoutTest, ChainOutlivesTheSlotOfItsFont)
{
    const ReferenceFont reference(sansBytes_, kSize);
    KQFontRenderStyle s = style();
    const Created created = create("Ag", &s);
    ASSERT_EQ(created.status, KQStatusOk);

    // Closes the font while the chain still refers to glyphs made from it.
    ASSERT_EQ(KQFontRenderCloseFontSlot(pHandle_, sansSlot_), KQStatusOk);

    // The chain holds finished bitmaps of its own and no longer needs the face. Its pixels must be
    // unchanged, and destroying it still requires the handle to be open.
    EXPECT_EQ(bitmapOf(created.pChain->fillGlyphs[0]), reference.fill('A'));
    EXPECT_EQ(bitmapOf(created.pChain->fillGlyphs[1]), reference.fill('g'));
    destroy(created);
}

/* The bound of a glyph's box: MAX_GLYPH_EMS em wide and tall at most, with
 * a size of 0 taken as 1 px (FreeType's smallest), wherever the box lies;
 * no product overflows, whatever the size. */
TEST(GlyphBox, FitsWhileNeitherSideIsLongerThanTheBound)
{
    constexpr long kEms = kqfr::MAX_GLYPH_EMS;
    struct Case {
        const char *what;
        FT_BBox box;
        uint32_t size;
        bool fits;
    };
    // What counts is the length of a side, not where it lies: a box a million pixels from the
    // origin but 10 wide and tall fits. With LONG_MIN and LONG_MAX as edges the difference does
    // not fit a signed long, so the function cannot simply subtract them as such.
    const Case cases[] = {
        {"an empty box", {0, 0, 0, 0}, 20, true},
        {"exactly the bound wide and tall", {0, 0, kEms * 20, kEms * 20}, 20, true},
        {"a pixel wider", {0, 0, kEms * 20 + 1, 10}, 20, false},
        {"a pixel taller", {0, 0, 10, kEms * 20 + 1}, 20, false},
        {"the bound across the origin", {-kEms * 10, -kEms * 10, kEms * 10, kEms * 10}, 20, true},
        {"a pixel more across the origin", {-kEms * 10 - 1, 0, kEms * 10, 1}, 20, false},
        {"far from the origin but small", {-1000000, 1000000, -999990, 1000010}, 20, true},
        {"size 0 counts as 1 px", {0, 0, kEms, kEms}, 0, true},
        {"size 0, a pixel more", {0, 0, kEms + 1, 1}, 0, false},
        {"the largest size", {-1000000000, -1000000000, 1000000000, 1000000000}, 0xFFFFFFFF, true},
        {"the smallest and largest coordinates", {LONG_MIN, 0, LONG_MAX, 1}, 1, false},
        {"the smallest and largest coordinates up", {0, LONG_MIN, 1, LONG_MAX}, 1000, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kqfr::glyphBoxFits(c.box, c.size), c.fits) << c.what;
}

/* No glyph of the bundled fonts is refused at the sizes where hinting makes
 * boxes largest against the em (1 and 2 px) nor at a usual one. */
TEST(GlyphBox, EveryGlyphOfTheBundledFontsFits)
{
    // A library of its own, without a handle, so all glyphs of a font can be visited by index.
    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    for (const char *file : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSansMono.ttf"}) {
        const std::vector<uint8_t> bytes = kqtest::loadFont(file);
        FT_Face face = nullptr;
        ASSERT_EQ(FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face), 0);
        for (uint32_t size : {1u, 2u, 20u}) {
            // The size is passed in 1/64 point, and at 72 dpi a point is a pixel: 20 * 64 gives 20
            // pixels per em.
            ASSERT_EQ(FT_Set_Char_Size(face, 0, size * 64, 0, 72), 0);
            long refused = 0;
            for (FT_Long index = 0; index < face->num_glyphs; index++) {
                FT_Glyph glyph = nullptr;
                // A glyph that FreeType itself cannot load or copy says nothing about the bound,
                // so it is passed over and not counted as refused.
                if (FT_Load_Glyph(face, static_cast<FT_UInt>(index), FT_LOAD_NO_BITMAP) != 0 ||
                    FT_Get_Glyph(face->glyph, &glyph) != 0)
                    continue;
                FT_BBox box;
                // Asks for whole pixels, rounded outward to the grid, because that is the unit in
                // which glyphBoxFits() compares.
                FT_Glyph_Get_CBox(glyph, FT_GLYPH_BBOX_PIXELS, &box);
                FT_Done_Glyph(glyph);
                // Counting instead of checking each glyph gives one line of output per font and
                // size, however many glyphs are refused.
                refused += kqfr::glyphBoxFits(box, size) ? 0 : 1;
            }
            EXPECT_EQ(refused, 0) << file << " at " << size << " px";
        }
        // Released inside the loop, while its byte vector still exists; the library follows once
        // all faces are gone.
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
}

} // namespace
