// SPDX-License-Identifier: MIT
#include "test_support.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include FT_BITMAP_H
#include FT_GLYPH_H
#include FT_STROKER_H
#include FT_SYSTEM_H

namespace kqtest {

// Lets tests watch the library and make it fail: log messages are gathered through the host's log
// sink, and leaks show as a difference between two readings of the live counters. The wrapped
// FreeType functions at the end ask shouldFail, which counts the call and may refuse it, then
// forward to the real function and adjust the counters in gFaults. The fixtures record
// liveResources in SetUp; TearDown disarms the faults first and compares afterwards. The counters
// belong to the whole process, so a comparison holds only while no other thread makes or releases
// objects.
LogCapture::LogCapture() { KQHostSetLogSink(&LogCapture::sink, this); }

// Clears the sink instead of restoring an earlier one, so captures do not nest: when an inner one
// ends, the outer one gets no further messages.
LogCapture::~LogCapture() { KQHostSetLogSink(nullptr, nullptr); }

void LogCapture::sink(void *pContext, int32_t, const char *pMessage)
{
    // The context is the address the constructor registered, so the object has to stay where it
    // is; the deleted copy operations keep to that.
    LogCapture *pCapture = static_cast<LogCapture *>(pContext);
    std::lock_guard<std::mutex> lock(pCapture->mutex_);
    // Builds a std::string from the message, so the stored text does not depend on the caller's
    // buffer after the return.
    pCapture->messages_.emplace_back(pMessage);
}

std::vector<uint8_t> readFile(const std::string &path)
{
    // Binary mode keeps the bytes as they are on disk. A path that cannot be opened leaves the
    // stream failed, so both iterators compare equal and the vector is empty, just as for an empty
    // file.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

/* A file the tests ship: missing, it fails the test. */
std::vector<uint8_t> readShippedFile(const std::string &path)
{
    std::vector<uint8_t> bytes = readFile(path);
    // EXPECT because ASSERT cannot be used in a function that returns a value; the test goes on
    // with an empty vector.
    EXPECT_FALSE(bytes.empty()) << "missing file " << path;
    return bytes;
}

} // namespace

std::string format(const char *pFormat, ...)
{
    // Longer text is cut to 255 characters and still terminated by vsnprintf, so an expected
    // message beyond that length would not match.
    char text[256];
    va_list args;
    va_start(args, pFormat);
    std::vsnprintf(text, sizeof text, pFormat, args);
    va_end(args);
    return text;
}

std::vector<uint8_t> loadFixture(const std::string &name)
{
    return readShippedFile(std::string(KQ_TEST_DATA_DIR) + "/" + name);
}

std::vector<uint8_t> loadFont(const std::string &name)
{
    return readShippedFile(std::string(KQ_FONT_DIR) + "/" + name);
}

namespace {

/* Atomic because handles on several threads call FreeType at once. */
struct FaultState {
    // Calls left until the injected failure: 1 refuses the next call, 0 means nothing is armed.
    std::atomic<unsigned> failAt[static_cast<int>(FtCall::Count)];
    std::atomic<unsigned> calls[static_cast<int>(FtCall::Count)];
    // The live counters are signed, so a release without a matching creation shows as a negative
    // number instead of wrapping round.
    std::atomic<long> faces;
    std::atomic<long> glyphs;
    std::atomic<long> strokers;
    std::atomic<long> sizes;
    std::atomic<long> largestBlock;
};
FaultState gFaults;

/* Counts the call and tells whether it is the one armed to fail. */
bool shouldFail(FtCall call)
{
    const int i = static_cast<int>(call);
    // Counted before the decision, so a refused call is included in ftCalls.
    gFaults.calls[i]++;
    unsigned armed = gFaults.failAt[i].load();
    // Takes one off the countdown unless it is 0. A failed exchange reloads armed, so two threads
    // cannot both use up the same step.
    while (armed != 0 && !gFaults.failAt[i].compare_exchange_weak(armed, armed - 1)) {
    }
    // armed holds the value before the decrement. With failAt at 3, successive calls see 3, 2 and
    // 1; the third fails and leaves 0, so the fourth goes through.
    return armed == 1;
}

constexpr FT_Error kInjectedError = FT_Err_Out_Of_Memory;

} // namespace

// Replaces an earlier countdown for the same call; an nth of 0 disarms it.
void failFtCall(FtCall call, unsigned nth) { gFaults.failAt[static_cast<int>(call)] = nth; }

void resetFtFaults()
{
    // Clears the countdowns and leaves the call totals and live counters alone, since leak checks
    // compare those across a reset.
    for (std::atomic<unsigned> &n : gFaults.failAt)
        n = 0;
}

unsigned ftCalls(FtCall call) { return gFaults.calls[static_cast<int>(call)]; }
long liveFaces() { return gFaults.faces; }
long liveGlyphs() { return gFaults.glyphs; }
long liveStrokers() { return gFaults.strokers; }
long liveSizes() { return gFaults.sizes; }
long largestFreeTypeBlock() { return gFaults.largestBlock; }
void resetLargestFreeTypeBlock() { gFaults.largestBlock = 0; }

FT_Glyph makeBitmapGlyph(FT_Library library, const FT_Bitmap &bitmap)
{
    FT_Glyph glyph = nullptr;
    // This call goes through the wrapper below as well, which raises the live glyph count and may
    // itself be armed to fail.
    EXPECT_EQ(FT_New_Glyph(library, FT_GLYPH_FORMAT_BITMAP, &glyph), 0);
    if (glyph == nullptr)
        return nullptr;
    /* FT_Bitmap_Copy turns the rows of an upward bitmap over but keeps the
     * sign of its pitch; copying the bytes as they lie keeps the image. */
    FT_Bitmap asStored = bitmap;
    asStored.pitch = std::abs(bitmap.pitch);
    // A glyph made with the bitmap format is an FT_BitmapGlyphRec that begins with the common
    // glyph record, which makes the cast valid.
    FT_Bitmap &copy = reinterpret_cast<FT_BitmapGlyph>(glyph)->bitmap;
    EXPECT_EQ(FT_Bitmap_Copy(library, &asStored, &copy), 0);
    // Gives the copy its flow back: a source pitch of -4 is copied as 4, with the bytes in stored
    // order, and becomes -4 again here.
    copy.pitch = bitmap.pitch;
    return glyph;
}

Resources liveResources()
{
    // Filled by position, so the order here must follow the fields of Resources.
    return Resources{KQHostLiveBlocks(), liveFaces(), liveGlyphs(), liveStrokers(), liveSizes(), KQHostNullFrees()};
}

std::string describe(const Resources &r)
{
    // Large enough for the longest values: four 64-bit longs of 20 characters and two counts of 10
    // make 100, beside 56 characters of fixed text.
    char text[224];
    std::snprintf(text, sizeof text, "blocks %u, faces %ld, glyphs %ld, strokers %ld, sizes %ld, null frees %u",
                  (unsigned)r.blocks, r.faces, r.glyphs, r.strokers, r.sizes, (unsigned)r.nullFrees);
    return text;
}

KQFontRenderLineResult emptyLineResult()
{
    KQFontRenderLineResult result;
    // Clears the padding along with the fields, so that tests can compare whole results with
    // memcmp.
    std::memset(&result, 0, sizeof result);
    result.structSize = sizeof result;
    return result;
}

KQFontRenderHandle *openHandle()
{
    KQFontRenderProfile profile;
    KQFontRenderInitProfile(&profile);
    KQFontRenderHandle *pHandle = nullptr;
    EXPECT_EQ(KQFontRenderOpen(&profile, &pHandle), KQStatusOk);
    return pHandle;
}

int32_t openSlot(KQFontRenderHandle *pHandle, const std::vector<uint8_t> &bytes)
{
    int32_t slotId = -1;
    EXPECT_EQ(KQFontRenderOpenFontSlot(pHandle, bytes.data(), static_cast<uint32_t>(bytes.size()), &slotId),
              KQStatusOk);
    return slotId;
}

void ResourceTest::SetUp() { before_ = liveResources(); }

void ResourceTest::TearDown()
{
    resetFtFaults();
    // An armed allocation failure is cleared as well, or it would strike in the next test.
    KQHostFailAllocation(0);
    EXPECT_EQ(liveResources(), before_) << describe(liveResources());
}

void HandleTest::SetUp()
{
    // Read before the handle is opened, so that the handle's own memory is part of the leak check.
    before_ = liveResources();
    pHandle_ = openHandle();
    // A fatal failure here skips the test body, but TearDown still runs, which is why it checks
    // pHandle_ for null.
    ASSERT_NE(pHandle_, nullptr);
}

void HandleTest::TearDown()
{
    // Disarmed before the close, so that a failure left over from the test cannot hit the cleanup.
    resetFtFaults();
    KQHostFailAllocation(0);
    if (pHandle_ != nullptr)
        EXPECT_EQ(KQFontRenderClose(pHandle_), KQStatusOk);
    EXPECT_EQ(liveResources(), before_) << describe(liveResources());
}

} // namespace kqtest

/* The test programs link with --wrap for these FreeType functions, so that
 * every call the library makes passes through here. */
using kqtest::FtCall;
using kqtest::gFaults;
using kqtest::kInjectedError;
using kqtest::shouldFail;

namespace {

/* FreeType's own allocation function, which every library's memory manager
 * starts with, and the one that counts and fails allocations in its place. */
std::atomic<FT_Alloc_Func> gFreeTypeAlloc{nullptr};

void *faultingAlloc(FT_Memory memory, long size)
{
    if (shouldFail(FtCall::FreeTypeAlloc))
        return nullptr;
    long largest = gFaults.largestBlock.load();
    // Keeps the maximum without a lock: a failed exchange reloads largest, and the loop ends once
    // size no longer exceeds it. Refused requests have returned earlier and do not count.
    while (size > largest && !gFaults.largestBlock.compare_exchange_weak(largest, size)) {
    }
    return gFreeTypeAlloc.load()(memory, size);
}

void watchAllocations(FT_Memory memory)
{
    // A further face of the same library finds its manager hooked already. Storing alloc again
    // would make faultingAlloc its own target and recurse without end.
    if (memory->alloc == faultingAlloc)
        return;
    gFreeTypeAlloc.store(memory->alloc);
    memory->alloc = faultingAlloc;
}

} // namespace

extern "C" {

// With --wrap the linker resolves a __real_ name to FreeType's own function and sends plain calls
// to the __wrap_ one.
FT_Error __real_FT_Init_FreeType(FT_Library *);
FT_Error __real_FT_New_Memory_Face(FT_Library, const FT_Byte *, FT_Long, FT_Long, FT_Face *);
FT_Error __real_FT_Done_Face(FT_Face);
FT_Error __real_FT_Set_Char_Size(FT_Face, FT_F26Dot6, FT_F26Dot6, FT_UInt, FT_UInt);
FT_Error __real_FT_Stroker_New(FT_Library, FT_Stroker *);
void __real_FT_Stroker_Done(FT_Stroker);
FT_Error __real_FT_Load_Glyph(FT_Face, FT_UInt, FT_Int32);
FT_Error __real_FT_Get_Glyph(FT_GlyphSlot, FT_Glyph *);
FT_Error __real_FT_Glyph_Copy(FT_Glyph, FT_Glyph *);
FT_Error __real_FT_Glyph_To_Bitmap(FT_Glyph *, FT_Render_Mode, const FT_Vector *, FT_Bool);
FT_Error __real_FT_Bitmap_Convert(FT_Library, const FT_Bitmap *, FT_Bitmap *, FT_Int);
void __real_FT_Done_Glyph(FT_Glyph);
FT_Error __real_FT_New_Size(FT_Face, FT_Size *);
FT_Error __real_FT_Done_Size(FT_Size);
FT_Error __real_FT_Activate_Size(FT_Size);
FT_Error __real_FT_New_Glyph(FT_Library, FT_Glyph_Format, FT_Glyph *);
FT_Error __real_FT_Bitmap_Copy(FT_Library, const FT_Bitmap *, FT_Bitmap *);
FT_Error __real_FT_Get_Kerning(FT_Face, FT_UInt, FT_UInt, FT_UInt, FT_Vector *);
FT_UInt __real_FT_Get_Char_Index(FT_Face, FT_ULong);
FT_Error __real_FT_Glyph_Stroke(FT_Glyph *, FT_Stroker, FT_Bool);

FT_Error __wrap_FT_Init_FreeType(FT_Library *pLibrary)
{
    if (shouldFail(FtCall::InitFreeType))
        return kInjectedError;
    return __real_FT_Init_FreeType(pLibrary);
}

FT_Error __wrap_FT_New_Memory_Face(FT_Library library, const FT_Byte *pBase, FT_Long size, FT_Long index,
                                   FT_Face *pFace)
{
    if (shouldFail(FtCall::NewMemoryFace))
        return kInjectedError;
    FT_Error error = __real_FT_New_Memory_Face(library, pBase, size, index, pFace);
    // The face pointer is valid only after success, so both the count and the hook on its memory
    // manager wait for that.
    if (error == 0) {
        gFaults.faces++;
        watchAllocations((*pFace)->memory);
    }
    return error;
}

FT_Error __wrap_FT_Done_Face(FT_Face face)
{
    // A null face is still passed on, so the caller gets FreeType's own answer, but it does not
    // change the count.
    if (face != nullptr)
        gFaults.faces--;
    return __real_FT_Done_Face(face);
}

FT_Error __wrap_FT_Set_Char_Size(FT_Face face, FT_F26Dot6 width, FT_F26Dot6 height, FT_UInt hres, FT_UInt vres)
{
    if (shouldFail(FtCall::SetCharSize))
        return kInjectedError;
    return __real_FT_Set_Char_Size(face, width, height, hres, vres);
}

FT_Error __wrap_FT_Stroker_New(FT_Library library, FT_Stroker *pStroker)
{
    if (shouldFail(FtCall::StrokerNew))
        return kInjectedError;
    FT_Error error = __real_FT_Stroker_New(library, pStroker);
    if (error == 0)
        gFaults.strokers++;
    return error;
}

void __wrap_FT_Stroker_Done(FT_Stroker stroker)
{
    if (stroker != nullptr)
        gFaults.strokers--;
    __real_FT_Stroker_Done(stroker);
}

FT_Error __wrap_FT_Load_Glyph(FT_Face face, FT_UInt index, FT_Int32 flags)
{
    if (shouldFail(FtCall::LoadGlyph))
        return kInjectedError;
    return __real_FT_Load_Glyph(face, index, flags);
}

FT_Error __wrap_FT_Get_Glyph(FT_GlyphSlot slot, FT_Glyph *pGlyph)
{
    if (shouldFail(FtCall::GetGlyph))
        return kInjectedError;
    FT_Error error = __real_FT_Get_Glyph(slot, pGlyph);
    if (error == 0)
        gFaults.glyphs++;
    return error;
}

FT_Error __wrap_FT_Glyph_Copy(FT_Glyph source, FT_Glyph *pTarget)
{
    if (shouldFail(FtCall::GlyphCopy))
        return kInjectedError;
    FT_Error error = __real_FT_Glyph_Copy(source, pTarget);
    if (error == 0)
        gFaults.glyphs++;
    return error;
}

/* With destroy set, a successful conversion replaces the glyph: the count
 * does not change. */
FT_Error __wrap_FT_Glyph_To_Bitmap(FT_Glyph *pGlyph, FT_Render_Mode mode, const FT_Vector *pOrigin, FT_Bool destroy)
{
    if (shouldFail(FtCall::GlyphToBitmap))
        return kInjectedError;
    FT_Error error = __real_FT_Glyph_To_Bitmap(pGlyph, mode, pOrigin, destroy);
    if (error == 0 && !destroy)
        gFaults.glyphs++;
    return error;
}

FT_Error __wrap_FT_Bitmap_Convert(FT_Library library, const FT_Bitmap *pSource, FT_Bitmap *pTarget, FT_Int alignment)
{
    if (shouldFail(FtCall::BitmapConvert))
        return kInjectedError;
    return __real_FT_Bitmap_Convert(library, pSource, pTarget, alignment);
}

void __wrap_FT_Done_Glyph(FT_Glyph glyph)
{
    if (glyph != nullptr)
        gFaults.glyphs--;
    __real_FT_Done_Glyph(glyph);
}

FT_Error __wrap_FT_New_Size(FT_Face face, FT_Size *pSize)
{
    if (shouldFail(FtCall::NewSize))
        return kInjectedError;
    FT_Error error = __real_FT_New_Size(face, pSize);
    if (error == 0)
        gFaults.sizes++;
    return error;
}

FT_Error __wrap_FT_Done_Size(FT_Size size)
{
    // Sizes that FreeType destroys together with their face do not pass through here, so a size
    // counted by FT_New_Size needs an explicit FT_Done_Size to balance.
    if (size != nullptr)
        gFaults.sizes--;
    return __real_FT_Done_Size(size);
}

FT_Error __wrap_FT_Activate_Size(FT_Size size)
{
    if (shouldFail(FtCall::ActivateSize))
        return kInjectedError;
    return __real_FT_Activate_Size(size);
}

FT_Error __wrap_FT_New_Glyph(FT_Library library, FT_Glyph_Format format, FT_Glyph *pGlyph)
{
    if (shouldFail(FtCall::NewGlyph))
        return kInjectedError;
    FT_Error error = __real_FT_New_Glyph(library, format, pGlyph);
    if (error == 0)
        gFaults.glyphs++;
    return error;
}

FT_Error __wrap_FT_Bitmap_Copy(FT_Library library, const FT_Bitmap *pSource, FT_Bitmap *pTarget)
{
    if (shouldFail(FtCall::BitmapCopy))
        return kInjectedError;
    return __real_FT_Bitmap_Copy(library, pSource, pTarget);
}

FT_Error __wrap_FT_Get_Kerning(FT_Face face, FT_UInt left, FT_UInt right, FT_UInt mode, FT_Vector *pKerning)
{
    if (shouldFail(FtCall::GetKerning)) {
        // Kerning is in 26.6 fixed point, so 5 * 64 = 320 stands for 5 pixels; a caller that used
        // the vector despite the error would visibly shift the text.
        pKerning->x = 5 * 64;
        pKerning->y = 0;
        return kInjectedError;
    }
    return __real_FT_Get_Kerning(face, left, right, mode, pKerning);
}

FT_UInt __wrap_FT_Get_Char_Index(FT_Face face, FT_ULong code)
{
    (void)shouldFail(FtCall::GetCharIndex);
    return __real_FT_Get_Char_Index(face, code);
}

/* With destroy set, a stroke replaces the glyph, and a failed one leaves it
 * as it was: the count does not change either way. */
FT_Error __wrap_FT_Glyph_Stroke(FT_Glyph *pGlyph, FT_Stroker stroker, FT_Bool destroy)
{
    if (shouldFail(FtCall::GlyphStroke))
        return kInjectedError;
    return __real_FT_Glyph_Stroke(pGlyph, stroker, destroy);
}

} // extern "C"
