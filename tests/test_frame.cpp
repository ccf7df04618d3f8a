// SPDX-License-Identifier: MIT
/* Profile and handle lifecycle, the argument check and the record layouts. */
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "internal.h"
#include "test_support.h"

using kqtest::FtCall;
using kqtest::LogCapture;
using Messages = std::vector<std::string>;

namespace {

using FrameTest = kqtest::ResourceTest;

// Filling the profile with 0xA5 first makes the check meaningful: a field the call left unwritten
// would show that pattern instead of passing by chance on stack memory that happened to be zero.
TEST_F(FrameTest, InitProfileOverwritesAnyContent)
{
    KQFontRenderProfile profile;
    std::memset(&profile, 0xA5, sizeof profile);
    EXPECT_EQ(KQFontRenderInitProfile(&profile), KQStatusOk);
    EXPECT_EQ(profile.version, 1u);
    EXPECT_EQ(profile.reserved, 4u);
    // The log must be empty too, since a successful call reports nothing.
    EXPECT_TRUE(log_.messages().empty());
}

TEST_F(FrameTest, NullArgumentsAreReportedOneAtATimeInOrder)
{
    KQFontRenderProfile profile;
    KQFontRenderInitProfile(&profile);
    // 0x1234 is a marker that is only compared, never dereferenced. Being non-null, it tells an
    // untouched output pointer from one that the failing call set to null.
    KQFontRenderHandle *pHandle = reinterpret_cast<KQFontRenderHandle *>(0x1234);

    EXPECT_EQ(KQFontRenderInitProfile(nullptr), KQStatusInvalidParameter);
    // With both arguments null only pProfile is reported, which fixes the order of the checks: the
    // profile first, then the output pointer.
    EXPECT_EQ(KQFontRenderOpen(nullptr, nullptr), KQStatusInvalidParameter);
    EXPECT_EQ(KQFontRenderOpen(&profile, nullptr), KQStatusInvalidParameter);
    EXPECT_EQ(KQFontRenderOpen(nullptr, &pHandle), KQStatusInvalidParameter);
    EXPECT_EQ(KQFontRenderClose(nullptr), KQStatusInvalidParameter);

    // Five failing calls give exactly five messages, in call order. The second comes from the call
    // with both arguments null, so a check that went on after its first finding would add a sixth.
    EXPECT_EQ(log_.messages(), (Messages{"got NULL pointer for pProfile\n", "got NULL pointer for pProfile\n",
                                         "got NULL pointer for ppHandle\n", "got NULL pointer for pProfile\n",
                                         "got NULL pointer for pHandle\n"}));
    EXPECT_EQ(pHandle, reinterpret_cast<KQFontRenderHandle *>(0x1234));
}

TEST_F(FrameTest, OpenRejectsOtherVersionsWithoutAllocating)
{
    // The neighbours of the accepted version 1, and the largest value, show that the version is
    // compared for equality and not as a minimum or maximum.
    for (uint32_t version : {0u, 2u, 0xFFFFFFFFu}) {
        // The whole log is compared at the end of each round, so messages of the previous version
        // must go first.
        log_.clear();
        KQFontRenderProfile profile = {version, 4};
        KQFontRenderHandle *pHandle = reinterpret_cast<KQFontRenderHandle *>(0x1234);
        // Comparing the count before and after shows that the version is checked before any memory
        // is requested.
        const uint32_t callsBefore = KQHostAllocationCalls();

        EXPECT_EQ(KQFontRenderOpen(&profile, &pHandle), KQStatusError);

        EXPECT_EQ(KQHostAllocationCalls(), callsBefore);
        EXPECT_EQ(pHandle, reinterpret_cast<KQFontRenderHandle *>(0x1234));
        char expected[64];
        // The cast matches %lx whatever type uint32_t is. Version 0xFFFFFFFF gives the longest
        // text, ending in 0xffffffff: 35 characters and the terminator, well within 64.
        std::snprintf(expected, sizeof expected, "Invalid Profile version 0x%lx\n", (unsigned long)version);
        EXPECT_EQ(log_.messages(), Messages{expected});
    }
}

TEST_F(FrameTest, OpenGivesAnEmptyHandleWithTheProfileCopied)
{
    KQFontRenderProfile profile = {1, 0xDEADBEEF}; /* reserved is never read */
    KQFontRenderHandle *pHandle = nullptr;

    // These two checks are assertions because the lines below dereference the handle.
    ASSERT_EQ(KQFontRenderOpen(&profile, &pHandle), KQStatusOk);
    ASSERT_NE(pHandle, nullptr);
    EXPECT_EQ(pHandle->profile.version, 1u);
    // A value other than the 4 that KQFontRenderInitProfile writes shows that the caller's field
    // is copied and not reset to the default.
    EXPECT_EQ(pHandle->profile.reserved, 0xDEADBEEFu);
    EXPECT_NE(pHandle->library, nullptr);
    EXPECT_EQ(pHandle->slotCount, 0);
    EXPECT_EQ(pHandle->fontCount, 0);
    for (const KQFontRenderSlot &slot : pHandle->slots)
        EXPECT_EQ(slot.inUse | slot.fontCount | slot.size | (slot.buffer != nullptr), 0u);
    for (const KQFontRenderFontInfo &font : pHandle->fonts)
        EXPECT_EQ(font.inUse, 0);

    EXPECT_EQ(KQFontRenderClose(pHandle), KQStatusOk);
    EXPECT_TRUE(log_.messages().empty());
}

TEST_F(FrameTest, HandleAllocationFailure)
{
    KQFontRenderProfile profile;
    KQFontRenderInitProfile(&profile);
    KQFontRenderHandle *pHandle = reinterpret_cast<KQFontRenderHandle *>(0x1234);
    // Taken before the failing call, so that the last check can show that FreeType is not started
    // when the handle itself could not be allocated.
    const unsigned initCalls = kqtest::ftCalls(FtCall::InitFreeType);

    // The argument counts allocations from here on, so 1 fails the next one, which is the
    // handle's.
    KQHostFailAllocation(1);
    EXPECT_EQ(KQFontRenderOpen(&profile, &pHandle), KQStatusOutOfMemory);

    EXPECT_EQ(log_.messages(), Messages{"Not enough memory\n"});
    EXPECT_EQ(pHandle, reinterpret_cast<KQFontRenderHandle *>(0x1234));
    EXPECT_EQ(kqtest::ftCalls(FtCall::InitFreeType), initCalls);
}

TEST_F(FrameTest, FreeTypeInitFailureReleasesTheHandle)
{
    KQFontRenderProfile profile;
    KQFontRenderInitProfile(&profile);
    KQFontRenderHandle *pHandle = reinterpret_cast<KQFontRenderHandle *>(0x1234);

    // Here the handle's allocation succeeds and the step after it fails, so KQFontRenderOpen has
    // to give back the block it already holds.
    kqtest::failFtCall(FtCall::InitFreeType, 1);
    EXPECT_EQ(KQFontRenderOpen(&profile, &pHandle), KQStatusError);

    EXPECT_EQ(log_.messages(), Messages{"Cannot initialise FreeType\n"});
    EXPECT_EQ(pHandle, reinterpret_cast<KQFontRenderHandle *>(0x1234));
    /* TearDown checks that no block stayed allocated. */
}

TEST_F(FrameTest, HandlesAreIndependent)
{
    KQFontRenderHandle *pFirst = kqtest::openHandle();
    KQFontRenderHandle *pSecond = kqtest::openHandle();
    // An assertion, because closing the same handle twice below would work on released memory.
    ASSERT_NE(pFirst, pSecond);
    EXPECT_NE(pFirst->library, pSecond->library);
    // The first handle is closed while the second is still open; with separate FreeType libraries
    // the second can still be closed normally.
    EXPECT_EQ(KQFontRenderClose(pFirst), KQStatusOk);
    EXPECT_EQ(KQFontRenderClose(pSecond), KQStatusOk);
}

/* The records as the 32-bit target lays them out: these offsets are the
 * binary interface that host code compiled elsewhere relies on. */
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(KQFontRenderProfile) == 8, "profile");
static_assert(offsetof(KQFontRenderFontInfo, slotId) == 4, "font info");
static_assert(offsetof(KQFontRenderFontInfo, familyName) == 8, "font info");
static_assert(offsetof(KQFontRenderFontInfo, styleName) == 12, "font info");
static_assert(offsetof(KQFontRenderFontInfo, styleFlags) == 16, "font info");
static_assert(offsetof(KQFontRenderFontInfo, fixedWidth) == 20, "font info");
static_assert(offsetof(KQFontRenderFontInfo, usageCount) == 24, "font info");
static_assert(offsetof(KQFontRenderFontInfo, face) == 28, "font info");
// The face pointer at 28 takes four bytes on this target, so the record ends at 32 without tail
// padding.
static_assert(sizeof(KQFontRenderFontInfo) == 32, "font info");

static_assert(offsetof(KQFontRenderStyle, fontName) == 4, "style");
static_assert(offsetof(KQFontRenderStyle, styleFlags) == 8, "style");
static_assert(offsetof(KQFontRenderStyle, size) == 12, "style");
static_assert(offsetof(KQFontRenderStyle, fillColor) == 16, "style");
static_assert(offsetof(KQFontRenderStyle, outlineEnable) == 20, "style");
static_assert(offsetof(KQFontRenderStyle, outlineWidth) == 24, "style");
static_assert(offsetof(KQFontRenderStyle, outlineColor) == 28, "style");
static_assert(offsetof(KQFontRenderStyle, shadowEnable) == 32, "style");
static_assert(offsetof(KQFontRenderStyle, shadowOffset) == 36, "style");
static_assert(offsetof(KQFontRenderStyle, shadowColor) == 40, "style");
// An offset fixes where a field starts, not how wide it is: a one-byte field here would still
// leave the next four-byte one at 48.
static_assert(offsetof(KQFontRenderStyle, kerning) == 44, "style");
static_assert(offsetof(KQFontRenderStyle, progressCallback) == 48, "style");
static_assert(offsetof(KQFontRenderStyle, callbackContext) == 52, "style");
static_assert(sizeof(KQFontRenderStyle) == 56, "style");

static_assert(offsetof(KQFontRenderGlyphChain, originY) == 4, "chain");
static_assert(offsetof(KQFontRenderGlyphChain, width) == 8, "chain");
static_assert(offsetof(KQFontRenderGlyphChain, height) == 12, "chain");
static_assert(offsetof(KQFontRenderGlyphChain, style) == 16, "chain");
// The style is embedded by value, so 16 + 56 gives 72. A style that grows moves every field from
// here on.
static_assert(offsetof(KQFontRenderGlyphChain, glyphCount) == 72, "chain");
static_assert(offsetof(KQFontRenderGlyphChain, positions) == 76, "chain");
// 256 positions of 8 bytes put this at 2124; the 256 four-byte pointers that follow end at 3148.
static_assert(offsetof(KQFontRenderGlyphChain, fillGlyphs) == 76 + 256 * 8, "chain");
static_assert(offsetof(KQFontRenderGlyphChain, strokeEnabled) == 76 + 256 * 8 + 256 * 4, "chain");
static_assert(offsetof(KQFontRenderGlyphChain, strokeGlyphs) == 76 + 256 * 8 + 256 * 4 + 4, "chain");
static_assert(offsetof(KQFontRenderGlyphChain, baselineShift) == 76 + 256 * 8 + 2 * 256 * 4 + 4, "chain");
// The sum is 4180: baselineShift starts at 4176 and takes the last four bytes.
static_assert(sizeof(KQFontRenderGlyphChain) == 76 + 256 * 8 + 2 * 256 * 4 + 8, "chain");
// This size is the factor 8 in the chain's offsets above.
static_assert(sizeof(KQFontRenderGlyphPosition) == 8, "position");

static_assert(offsetof(KQFontRenderSurface, height) == 4, "surface");
static_assert(offsetof(KQFontRenderSurface, pitch) == 8, "surface");
static_assert(offsetof(KQFontRenderSurface, buffer) == 12, "surface");
static_assert(offsetof(KQFontRenderSurface, bitsPerPixel) == 16, "surface");
static_assert(offsetof(KQFontRenderSurface, format) == 20, "surface");
static_assert(sizeof(KQFontRenderSurface) == 24, "surface");
static_assert(sizeof(KQFontRenderPoint) == 8 && offsetof(KQFontRenderPoint, y) == 4, "point");
static_assert(offsetof(KQFontRenderBox, y) == 4 && offsetof(KQFontRenderBox, width) == 8, "box");
static_assert(offsetof(KQFontRenderBox, height) == 12 && sizeof(KQFontRenderBox) == 16, "box");
#endif

} // namespace
