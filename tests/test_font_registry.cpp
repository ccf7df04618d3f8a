// SPDX-License-Identifier: MIT
/* Font slots, the font table and the font queries. */
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal.h"
#include "testing.h"
#include "test_support.h"

using kqtest::FtCall;
using Bytes = std::vector<uint8_t>;
using Messages = std::vector<std::string>;

namespace {

/* What an out-parameter holds when the call must not write it. */
constexpr int32_t kUnwrittenId = 0x5A5A5A5A;
// The pattern is not zero, so a call that clears its output is caught as well as one that fills
// it.
constexpr uint8_t kUnwrittenByte = 0xA5;

/* A font info record holding nothing but kUnwrittenByte. */
KQFontRenderFontInfo unwrittenRecord()
{
    // memset reaches padding bytes that member initialisers may leave alone, so two such records
    // can be compared byte for byte.
    KQFontRenderFontInfo record;
    std::memset(&record, kUnwrittenByte, sizeof record);
    return record;
}

// Padding counts and pointers are compared as addresses, so equal bytes mean the same face and the
// same buffer, not just equal contents.
bool sameBytes(const void *pA, const void *pB, size_t size) { return std::memcmp(pA, pB, size) == 0; }

// Works for slots and font infos alike. An entry with inUse 0 but a stale pointer or name left in
// it fails, which a test of the inUse flag alone would miss.
template <typename Entry>
bool allZero(const Entry &entry)
{
    Entry zero;
    std::memset(&zero, 0, sizeof zero);
    return sameBytes(&entry, &zero, sizeof entry);
}

/* The handle's whole memory: both tables and both counts among it. */
Bytes snapshot(const KQFontRenderHandle *pHandle)
{
    // A raw copy of the memory catches a change to a field that no test names. Memory behind the
    // handle's pointers is not part of it, which is why tests also count live blocks and faces.
    const auto *pBytes = reinterpret_cast<const uint8_t *>(pHandle);
    return Bytes(pBytes, pBytes + sizeof *pHandle);
}

/* Table indexes of the entries in use. */
std::vector<int> slotsInUse(const KQFontRenderHandle *pHandle)
{
    // The walk goes up the table, so the result is in ascending order and can be compared with a
    // literal list such as {0, 4}.
    std::vector<int> indexes;
    for (int i = 0; i < MAX_FONT_SLOTS; i++)
        if (pHandle->slots[i].inUse)
            indexes.push_back(i);
    return indexes;
}

std::vector<int> fontsInUse(const KQFontRenderHandle *pHandle)
{
    std::vector<int> indexes;
    for (int i = 0; i < MAX_FONTS; i++)
        if (pHandle->fonts[i].inUse)
            indexes.push_back(i);
    return indexes;
}

/* What must hold after every operation: counts equal the entries in use, a
 * free entry is all zero bytes, every font belongs to a slot in use. */
void expectTablesConsistent(const KQFontRenderHandle *pHandle)
{
    // The counts are recomputed from the inUse flags and not from the stored numbers, so a count
    // that drifts from its table shows up here.
    EXPECT_EQ(pHandle->slotCount, static_cast<int32_t>(slotsInUse(pHandle).size()));
    EXPECT_EQ(pHandle->fontCount, static_cast<int32_t>(fontsInUse(pHandle).size()));
    for (const KQFontRenderSlot &slot : pHandle->slots) {
        if (!slot.inUse) {
            EXPECT_TRUE(allZero(slot));
        }
    }
    for (const KQFontRenderFontInfo &font : pHandle->fonts) {
        if (!font.inUse) {
            EXPECT_TRUE(allZero(font));
            // A free entry has slotId 0 because it is zeroed. Without this skip it would read as a
            // font of slot 0 and fail whenever slot 0 is free.
            continue;
        }
        // These two checks are fatal because slotId indexes the slot array further down. A wild id
        // ends the function here and does not read outside the table.
        ASSERT_GE(font.slotId, 0);
        ASSERT_LT(font.slotId, MAX_FONT_SLOTS);
        EXPECT_TRUE(pHandle->slots[font.slotId].inUse);
    }
}

/* A TrueType file cut short at several places that FreeType cannot do
 * without: inside the header, inside the table directory, right after the
 * directory, and inside the head table. */
std::vector<uint32_t> truncationLengths(const Bytes &font)
{
    // TrueType numbers are stored high byte first, so the bytes are joined by hand, independent of
    // the host's byte order. The bytes 0x00 0x0A give 10.
    auto read16 = [&](size_t at) { return static_cast<uint32_t>(font[at] << 8 | font[at + 1]); };
    auto read32 = [&](size_t at) { return read16(at) << 16 | read16(at + 2); };

    const uint32_t tableCount = read16(4);
    // A header of 12 bytes is followed by one 16-byte record per table. With 10 tables the
    // directory ends at 12 + 160 = 172.
    const uint32_t directoryEnd = 12 + 16 * tableCount;
    uint32_t headMiddle = 0;
    for (uint32_t i = 0; i < tableCount; i++) {
        // In a record the tag comes first, the table's file offset is at byte 8 and its length at
        // byte 12.
        const size_t record = 12 + 16 * i;
        // Offset plus half the length falls inside the table: offset 300 and length 54 give a cut
        // at 327.
        if (std::memcmp(&font[record], "head", 4) == 0)
            headMiddle = read32(record + 8) + read32(record + 12) / 2;
    }
    // headMiddle stays 0 when no record matches, and a length of 0 would then stand in for the cut
    // inside the table. EXPECT is used because a fatal check cannot leave a function that returns
    // a value.
    EXPECT_NE(headMiddle, 0u) << "the font has no head table";
    // With 10 tables the first four cuts are 1, 11, 92 and 172: the header lacks its last byte at
    // 11, and 92 keeps five of the ten directory records.
    return {1, 11, 12 + 16 * (tableCount / 2), directoryEnd, headMiddle};
}

// Fixture for the tests below. It works on the handle and message log of HandleTest, loads the
// small font files, and checks the tables once more after each test, so a test need not repeat
// that check at its end.
class FontRegistryTest : public kqtest::HandleTest {
protected:
    // The check runs before the base class tears down, while the handle still exists. A test that
    // closes the handle itself must set pHandle_ to null, or this would read released memory.
    void TearDown() override
    {
        if (pHandle_ != nullptr)
            expectTablesConsistent(pHandle_);
        HandleTest::TearDown();
    }

    // Returns the id of the slot taken, which lets a test compare it with the lowest free slot it
    // expects.
    int32_t openSlot(const Bytes &bytes) { return kqtest::openSlot(pHandle_, bytes); }

    /* Slot 0: one face (entry 0).  Slot 1: free, its three entries 1 to 3
     * freed.  Slot 2: one face (entry 4). */
    void openTablesWithGaps()
    {
        // The order matters: the three-face file has to lie between the two single-face files so
        // that closing it leaves a hole and not just a shorter table.
        ASSERT_EQ(openSlot(subset_), 0);
        ASSERT_EQ(openSlot(trio_), 1);
        ASSERT_EQ(openSlot(boldSubset_), 2);
        ASSERT_EQ(KQFontRenderCloseFontSlot(pHandle_, 1), KQStatusOk);
        // The three faces of the collection took entries 1 to 3. The entry behind them keeps index
        // 4 after the close, since entries do not move up.
        ASSERT_EQ(fontsInUse(pHandle_), (std::vector<int>{0, 4}));
        // Messages from the preparation are dropped, so a test sees those of its own calls.
        log_.clear();
    }

    /* A failed open changes nothing: the handle is byte for byte as before,
     * no block or face stays behind and the slot id is not written. */
    void expectOpenRolledBack(
        const Bytes &bytes, uint32_t size, KQStatus status, const Messages &messages,
        const std::function<void()> &arm = [] {})
    {
        // The three baselines are taken before the fault is armed, so they describe the state that
        // the failed open has to restore.
        const Bytes handleBefore = snapshot(pHandle_);
        const uint32_t blocksBefore = KQHostLiveBlocks();
        const long facesBefore = kqtest::liveFaces();
        log_.clear();

        // The pattern lies far outside the slot ids 0 to 15, so a written id cannot be mistaken
        // for it.
        int32_t slotId = kUnwrittenId;
        // Arming comes directly before the open, so that a fault meant for its first allocation or
        // first face is not used up by the preparation.
        arm();
        EXPECT_EQ(KQFontRenderOpenFontSlot(pHandle_, bytes.data(), size, &slotId), status);
        // Both kinds of fault are reset whichever one arm set, even if it did not fire, so that
        // later opens in the same test run undisturbed.
        kqtest::resetFtFaults();
        KQHostFailAllocation(0);

        // The whole list is compared, so an extra, missing or reordered message fails too.
        EXPECT_EQ(log_.messages(), messages);
        EXPECT_EQ(slotId, kUnwrittenId);
        // Comparing inside EXPECT_TRUE keeps a failure from printing the handle's memory byte by
        // byte.
        EXPECT_TRUE(snapshot(pHandle_) == handleBefore) << "the tables changed";
        EXPECT_EQ(KQHostLiveBlocks(), blocksBefore);
        EXPECT_EQ(kqtest::liveFaces(), facesBefore);
    }

    // GoogleTest builds a new fixture object for each test, so these files are read anew each
    // time. The first two hold one face each, the collection holds three.
    const Bytes subset_ = kqtest::loadFixture("sans-subset.ttf");
    const Bytes boldSubset_ = kqtest::loadFixture("sans-bold-subset.ttf");
    const Bytes trio_ = kqtest::loadFixture("sans-trio.ttc");
};

/* ---------------------------------------------------------------------------
 * Opening slots
 * ------------------------------------------------------------------------- */

TEST_F(FontRegistryTest, SingleFaceFileFillsOneSlotAndOneEntry)
{
    const Bytes font = kqtest::loadFont("DejaVuSans.ttf");
    // The baselines are taken after the font file is loaded, so the differences below come from
    // the open alone and not from what the handle already holds.
    const uint32_t blocksBefore = KQHostLiveBlocks();
    const long facesBefore = kqtest::liveFaces();
    int32_t slotId = kUnwrittenId;

    ASSERT_EQ(KQFontRenderOpenFontSlot(pHandle_, font.data(), static_cast<uint32_t>(font.size()), &slotId), KQStatusOk);

    EXPECT_EQ(slotId, 0);
    EXPECT_TRUE(log_.messages().empty());
    EXPECT_EQ(pHandle_->slotCount, 1);
    EXPECT_EQ(pHandle_->fontCount, 1);
    EXPECT_EQ(KQHostLiveBlocks(), blocksBefore + 1); /* the file copy */
    EXPECT_EQ(kqtest::liveFaces(), facesBefore + 1);

    const KQFontRenderSlot &slot = pHandle_->slots[0];
    EXPECT_EQ(slot.inUse, 1);
    EXPECT_EQ(slot.fontCount, 1u);
    EXPECT_EQ(slot.size, font.size());
    ASSERT_NE(slot.buffer, nullptr);
    // A different address proves that a copy was made; the next check proves that the copy is
    // complete.
    EXPECT_NE(slot.buffer, font.data());
    EXPECT_TRUE(sameBytes(slot.buffer, font.data(), font.size()));

    const KQFontRenderFontInfo &entry = pHandle_->fonts[0];
    EXPECT_EQ(entry.inUse, 1);
    EXPECT_EQ(entry.slotId, 0);
    ASSERT_NE(entry.face, nullptr);
    EXPECT_EQ(entry.face->face_index, 0);
    EXPECT_EQ(entry.face->stream->base, slot.buffer); /* the face reads the library's copy */
    // EXPECT_EQ on char pointers compares addresses. The entry borrows the strings of its FreeType
    // face, so the names are valid no longer than the face is open.
    EXPECT_EQ(entry.familyName, entry.face->family_name);
    EXPECT_EQ(entry.styleName, entry.face->style_name);
    EXPECT_STREQ(entry.familyName, "DejaVu Sans");
    EXPECT_STREQ(entry.styleName, "Book");
    EXPECT_EQ(entry.styleFlags, static_cast<uint32_t>(KQFontRenderStyleRegular));
    EXPECT_EQ(entry.fixedWidth, 0);
    // Opening counts as the first use. Closing the slot drops that one, which brings the count to
    // 0 and frees the entry.
    EXPECT_EQ(entry.usageCount, 1);
}

// One collection file takes one slot but an entry per face. As the tables start empty, entry index
// and face index are the same number here.
TEST_F(FontRegistryTest, CollectionRegistersEveryFaceInFaceOrder)
{
    const int32_t slotId = openSlot(trio_);

    EXPECT_EQ(slotId, 0);
    EXPECT_TRUE(log_.messages().empty());
    EXPECT_EQ(pHandle_->slots[0].fontCount, 3u);
    EXPECT_EQ(pHandle_->fontCount, 3);
    // Fatal, because the loop below follows the face pointers of these three entries and a free
    // entry holds a null one.
    ASSERT_EQ(fontsInUse(pHandle_), (std::vector<int>{0, 1, 2}));

    const struct {
        const char *styleName;
        uint32_t styleFlags;
    } expected[] = {
        {"Book", KQFontRenderStyleRegular}, {"Bold", KQFontRenderStyleBold}, {"Oblique", KQFontRenderStyleItalic}};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        const KQFontRenderFontInfo &entry = pHandle_->fonts[i];
        EXPECT_EQ(entry.slotId, 0);
        EXPECT_EQ(entry.face->face_index, i);
        // The three faces read the same buffer, so it may be released only after the last of them
        // is closed.
        EXPECT_EQ(entry.face->stream->base, pHandle_->slots[0].buffer);
        EXPECT_STREQ(entry.familyName, "DejaVu Sans");
        EXPECT_STREQ(entry.styleName, expected[i].styleName);
        EXPECT_EQ(entry.styleFlags, expected[i].styleFlags);
        EXPECT_EQ(entry.usageCount, 1);
    }
}

/* A face after the first that cannot be opened ends the registration
 * quietly: the faces before it stay and the open succeeds. */
TEST_F(FontRegistryTest, LaterFaceThatDoesNotOpenEndsRegistration)
{
    // Opens are counted from 1 and faces from 0: failing open 2 hits face 1 and leaves one face
    // registered, failing open 3 leaves two. In the first case FreeType refuses the third face by
    // itself, without an injected fault.
    const struct {
        const char *name;
        Bytes bytes;
        unsigned failingOpen; /* which FT_New_Memory_Face fails; 0: none injected */
        uint32_t registered;
    } cases[] = {
        {"third face points at garbage", kqtest::loadFixture("sans-trio-third-broken.ttc"), 0, 2},
        {"second face fails to open", trio_, 2, 1},
        {"third face fails to open", trio_, 3, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        log_.clear();
        const long facesBefore = kqtest::liveFaces();
        int32_t slotId = kUnwrittenId;
        if (c.failingOpen != 0)
            kqtest::failFtCall(FtCall::NewMemoryFace, c.failingOpen);

        ASSERT_EQ(KQFontRenderOpenFontSlot(pHandle_, c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &slotId),
                  KQStatusOk);
        // The reset comes before the checks and the next case, so the fault stays confined to this
        // one open.
        kqtest::resetFtFaults();

        EXPECT_EQ(slotId, 0);
        // The log stays empty here, whereas a failure of face 0 fails the open and logs a message.
        EXPECT_TRUE(log_.messages().empty());
        EXPECT_EQ(pHandle_->slots[0].fontCount, c.registered);
        EXPECT_EQ(pHandle_->fontCount, static_cast<int32_t>(c.registered));
        // A face that did not open must leave nothing behind, so the live faces grow by exactly
        // the registered number.
        EXPECT_EQ(kqtest::liveFaces(), facesBefore + static_cast<long>(c.registered));
        for (uint32_t i = 0; i < c.registered; i++)
            EXPECT_EQ(pHandle_->fonts[i].face->face_index, static_cast<FT_Long>(i));
        // TearDown sees the tables only after the last close, so the partly registered state has
        // to be checked here.
        expectTablesConsistent(pHandle_);

        // The close empties slot 0 and its entries, which lets the next case expect slot 0 and
        // entry 0 again.
        EXPECT_EQ(KQFontRenderCloseFontSlot(pHandle_, 0), KQStatusOk);
        EXPECT_EQ(kqtest::liveFaces(), facesBefore);
    }
}

// Checks the library's own style bits and fixed width flag against files with known styles. Each
// file is closed before the next opens, so entry 0 is the one to look at throughout.
TEST_F(FontRegistryTest, StyleFlagsAndFixedWidthFollowTheFace)
{
    const struct {
        const char *file;
        // True takes the file through loadFont, false takes it through loadFixture.
        bool bundled;
        uint32_t styleFlags;
        uint8_t fixedWidth;
    } cases[] = {
        {"DejaVuSans.ttf", true, KQFontRenderStyleRegular, 0},
        {"DejaVuSans-Bold.ttf", true, KQFontRenderStyleBold, 0},
        {"DejaVuSans-Oblique.ttf", true, KQFontRenderStyleItalic, 0},
        {"DejaVuSans-BoldOblique.ttf", true, KQFontRenderStyleBold | KQFontRenderStyleItalic, 0},
        {"DejaVuSansMono.ttf", true, KQFontRenderStyleRegular, 1},
        /* FreeType reports the number of named instances of a variable font
         * in the upper bits of style_flags: set, but neither bold nor italic. */
        {"sans-named-instances.ttf", false, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const int32_t slotId = openSlot(c.bundled ? kqtest::loadFont(c.file) : kqtest::loadFixture(c.file));
        ASSERT_EQ(slotId, 0);
        const KQFontRenderFontInfo &entry = pHandle_->fonts[0];
        // Guards the meaning of the case: if style_flags were plain 0, the expected result 0 would
        // follow without the upper bits having been masked out.
        if (!c.bundled) {
            ASSERT_NE(entry.face->style_flags, 0) << "the fixture no longer has named instances";
        }
        // Three named instances would give style_flags 0x30000. Copying that value unmasked fails
        // here, because just the bold and italic bits may pass into the entry.
        EXPECT_EQ(entry.styleFlags, c.styleFlags);
        EXPECT_EQ(entry.fixedWidth, c.fixedWidth);
        EXPECT_EQ(KQFontRenderCloseFontSlot(pHandle_, slotId), KQStatusOk);
    }
}

// Slots and font entries are allotted separately, each by the lowest free index, so the entries of
// one slot need not lie side by side.
TEST_F(FontRegistryTest, FreedSlotsAndEntriesAreReusedLowestFirst)
{
    ASSERT_EQ(openSlot(subset_), 0);
    ASSERT_EQ(openSlot(boldSubset_), 1);
    // A copy by value, taken before the table changes, so that entry 1 can be compared with its
    // earlier bytes.
    const KQFontRenderFontInfo boldEntry = pHandle_->fonts[1];
    ASSERT_EQ(KQFontRenderCloseFontSlot(pHandle_, 0), KQStatusOk);

    EXPECT_EQ(openSlot(trio_), 0);

    // Closing slot 0 freed entry 0. The three faces take 0, step over the bold font in 1, and go
    // on with 2 and 3.
    EXPECT_EQ(fontsInUse(pHandle_), (std::vector<int>{0, 1, 2, 3}));
    // findFontByName hands out pointers into this table, so moving a live entry to close a gap
    // would make such a pointer name another font.
    EXPECT_TRUE(sameBytes(&pHandle_->fonts[1], &boldEntry, sizeof boldEntry)) << "an entry in use moved";
    for (int index : {0, 2, 3})
        EXPECT_EQ(pHandle_->fonts[index].slotId, 0);
    // Face order survives the gap: faces 0, 1 and 2 are in entries 0, 2 and 3.
    EXPECT_EQ(pHandle_->fonts[0].face->face_index, 0);
    EXPECT_EQ(pHandle_->fonts[2].face->face_index, 1);
    EXPECT_EQ(pHandle_->fonts[3].face->face_index, 2);
    EXPECT_EQ(pHandle_->slots[0].fontCount, 3u);
}

// The library must work from its own copy of the file. FreeType reads tables and glyphs from
// memory on demand, so loading a glyph after the caller's buffer is gone shows which bytes the
// face uses.
TEST_F(FontRegistryTest, CallerMayFreeItsBufferRightAfterOpen)
{
    // The buffer is on the heap so that its lifetime can end in the middle of the test.
    auto *pCallerBytes = new Bytes(kqtest::loadFont("DejaVuSans.ttf"));
    int32_t slotId = kUnwrittenId;
    ASSERT_EQ(
        KQFontRenderOpenFontSlot(pHandle_, pCallerBytes->data(), static_cast<uint32_t>(pCallerBytes->size()), &slotId),
        KQStatusOk);
    /* Spoil the bytes before they go, so that a face still reading them fails
     * even where freed memory is not trapped. */
    std::memset(pCallerBytes->data(), 0xEE, pCallerBytes->size());
    delete pCallerBytes;

    KQFontRenderFontInfo info = unwrittenRecord();
    ASSERT_EQ(KQFontRenderGetFontInfo(pHandle_, 0, &info), KQStatusOk);
    EXPECT_STREQ(info.familyName, "DejaVu Sans");
    FT_Face face = info.face;
    // FreeType takes sizes in 1/64 point: 24 * 64 = 1536 is 24 points, which at 72 dpi is 24
    // pixels per em. Without a size set, a scaled glyph load fails.
    ASSERT_EQ(FT_Set_Char_Size(face, 0, 24 * 64, 72, 72), 0);
    const FT_UInt glyphIndex = FT_Get_Char_Index(face, 'A');
    // Index 0 is the missing glyph, so a nonzero index shows that the character map was read
    // properly.
    ASSERT_NE(glyphIndex, 0u);
    // Embedded bitmaps are excluded, so the glyph arrives as an outline and its point count can be
    // tested.
    ASSERT_EQ(FT_Load_Glyph(face, glyphIndex, FT_LOAD_NO_BITMAP), 0);
    EXPECT_GT(face->glyph->outline.n_points, 0);
    EXPECT_GT(face->glyph->advance.x, 0);
}

/* ---------------------------------------------------------------------------
 * Failed opens roll back completely
 * ------------------------------------------------------------------------- */

TEST_F(FontRegistryTest, FailedOpenLeavesEverythingAsItWas)
{
    // Rolling back in a table with holes is the harder case: the undo has to find exactly the
    // entries the failed open took, between and after those in use.
    openTablesWithGaps();
    const std::string notAFont = "This text is no font file, whatever FreeType tries.";
    const Bytes notAFontBytes(notAFont.begin(), notAFont.end());
    const Bytes overcounted = kqtest::loadFixture("sans-trio-overcounted.ttc");
    // Two entries are in use, so 30 of the 32 are free: the 31st face finds the table full and 30
    // registered faces have to be released.
    const Bytes manyFaces = kqtest::loadFixture("sans-33-faces.ttc");
    const Messages couldNotLoad{"Couldn't load font\n"};

    // The rows reach different stages of the open, from the file copy to the font table. The byte
    // vectors are held by reference, so they must be declared before the table and outlive it.
    const struct {
        const char *name;
        const Bytes &bytes;
        uint32_t size;
        KQStatus status;
        Messages messages;
        std::function<void()> arm;
    } cases[] = {
        {"no memory for the copy",
         subset_,
         static_cast<uint32_t>(subset_.size()),
         KQStatusOutOfMemory,
         {"Not enough memory!\n"},
         [] { KQHostFailAllocation(1); }},
        {"bytes that are not a font", notAFontBytes, static_cast<uint32_t>(notAFontBytes.size()), KQStatusError,
         couldNotLoad, [] {}},
        {"size 0", subset_, 0, KQStatusError, couldNotLoad, [] {}},
        {"face count beyond the file", overcounted, static_cast<uint32_t>(overcounted.size()), KQStatusError,
         couldNotLoad, [] {}},
        {"face 0 fails to open", subset_, static_cast<uint32_t>(subset_.size()), KQStatusError, couldNotLoad,
         [] { kqtest::failFtCall(FtCall::NewMemoryFace, 1); }},
        {"collection outgrows the font table",
         manyFaces,
         static_cast<uint32_t>(manyFaces.size()),
         KQStatusError,
         {"No more room for fonts\n"},
         [] {}},
    };
    // A failed open restores the state, so the cases do not depend on one another and may be
    // reordered or extended.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expectOpenRolledBack(c.bytes, c.size, c.status, c.messages, c.arm);
    }

    const Bytes font = kqtest::loadFont("DejaVuSans.ttf");
    // The full buffer is passed with a smaller size, so the stated size alone makes the file
    // short.
    for (uint32_t length : truncationLengths(font)) {
        SCOPED_TRACE("cut at " + std::to_string(length));
        expectOpenRolledBack(font, length, KQStatusError, couldNotLoad);
    }

    /* The free slot and entries are still the ones taken next. */
    EXPECT_EQ(openSlot(trio_), 1);
    EXPECT_EQ(fontsInUse(pHandle_), (std::vector<int>{0, 1, 2, 3, 4}));
}

// Starts from an empty table, unlike the case with gaps, so the rollback has to undo a completely
// filled one.
TEST_F(FontRegistryTest, CollectionLargerThanTheEmptyFontTable)
{
    /* 32 faces are registered before the 33rd finds the table full; all of
     * them go again. */
    const Bytes manyFaces = kqtest::loadFixture("sans-33-faces.ttc");
    expectOpenRolledBack(manyFaces, static_cast<uint32_t>(manyFaces.size()), KQStatusError,
                         {"No more room for fonts\n"});
    EXPECT_EQ(pHandle_->fontCount, 0);
}

// Sixteen single-face files use 16 of the 32 font entries, so it is the slots that run out and not
// the fonts.
TEST_F(FontRegistryTest, SeventeenthSlot)
{
    for (int32_t i = 0; i < MAX_FONT_SLOTS; i++)
        ASSERT_EQ(openSlot(subset_), i);

    expectOpenRolledBack(subset_, static_cast<uint32_t>(subset_.size()), KQStatusError, {"No more slots free\n"});

    // Slot 7 is then the one free entry, and it lies in the middle: the search must look at the
    // whole table and not just behind the last slot opened.
    ASSERT_EQ(KQFontRenderCloseFontSlot(pHandle_, 7), KQStatusOk);
    EXPECT_EQ(openSlot(subset_), 7);
}

/* With exact counts the count tests catch a full table before addSlot or
 * addFont can; lowering a count by hand reaches their own refusal. */
TEST_F(FontRegistryTest, FullTableFoundOnlyByAddSlot)
{
    for (int32_t i = 0; i < MAX_FONT_SLOTS; i++)
        ASSERT_EQ(openSlot(subset_), i);
    // The count now says 15 while 16 entries are in use. The count test lets the open through, and
    // addSlot finds no free entry on its walk.
    pHandle_->slotCount--;

    // Two messages are expected, first the one from addSlot and then the one from the open that
    // called it. The snapshot inside already holds the lowered count, so the rollback must return
    // to 15.
    expectOpenRolledBack(subset_, static_cast<uint32_t>(subset_.size()), KQStatusError,
                         {"There are no more slots free\n", "Couldn't add slot\n"});

    // The true count is put back, as TearDown compares it with the entries in use.
    pHandle_->slotCount++;
}

// The font table is to be full while slots are still free: ten collections and two single faces
// give 30 + 2 = 32 fonts in 12 of the 16 slots.
TEST_F(FontRegistryTest, FullTableFoundOnlyByAddFont)
{
    for (int32_t i = 0; i < 10; i++)
        ASSERT_EQ(openSlot(trio_), i);
    ASSERT_EQ(openSlot(subset_), 10);
    ASSERT_EQ(openSlot(subset_), 11);
    ASSERT_EQ(pHandle_->fontCount, MAX_FONTS);
    // With 31 stored and 32 in use, the refusal has to come from addFont's own search. By the
    // rollback check, no slot may stay taken either.
    pHandle_->fontCount--;

    expectOpenRolledBack(subset_, static_cast<uint32_t>(subset_.size()), KQStatusError,
                         {"There are no more fonts free\n", "Coulnd't add font\n"});

    // Restored for the same reason as the slot count above: the tables must agree again before
    // TearDown.
    pHandle_->fontCount++;
}

/* ---------------------------------------------------------------------------
 * Closing slots
 * ------------------------------------------------------------------------- */

TEST_F(FontRegistryTest, CloseReleasesTheSlotsFontsAndCopy)
{
    ASSERT_EQ(openSlot(trio_), 0);
    ASSERT_EQ(openSlot(subset_), 1);
    // Both neighbours are copied by value before the close. The single-face file sits in entry 3,
    // behind the collection's entries 0 to 2.
    const KQFontRenderSlot otherSlot = pHandle_->slots[1];
    const KQFontRenderFontInfo otherFont = pHandle_->fonts[3];
    const uint32_t blocksBefore = KQHostLiveBlocks();
    const long facesBefore = kqtest::liveFaces();

    EXPECT_EQ(KQFontRenderCloseFontSlot(pHandle_, 0), KQStatusOk);

    EXPECT_TRUE(log_.messages().empty());
    // One block goes but three faces do, since the faces share a single copy of the file.
    EXPECT_EQ(KQHostLiveBlocks(), blocksBefore - 1);
    EXPECT_EQ(kqtest::liveFaces(), facesBefore - 3);
    EXPECT_EQ(pHandle_->slotCount, 1);
    EXPECT_EQ(pHandle_->fontCount, 1);
    EXPECT_TRUE(allZero(pHandle_->slots[0]));
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(allZero(pHandle_->fonts[i]));
    EXPECT_TRUE(sameBytes(&pHandle_->slots[1], &otherSlot, sizeof otherSlot));
    EXPECT_TRUE(sameBytes(&pHandle_->fonts[3], &otherFont, sizeof otherFont));

    /* Closing it again: refused quietly, nothing changes. */
    const Bytes handleBefore = snapshot(pHandle_);
    // An id in range whose slot is free gives an error without a message. An id out of range gives
    // the same status but is logged.
    EXPECT_EQ(KQFontRenderCloseFontSlot(pHandle_, 0), KQStatusError);
    EXPECT_TRUE(log_.messages().empty());
    EXPECT_TRUE(snapshot(pHandle_) == handleBefore);
}

// A negative id is an error for closing, although the slot queries take it to mean all slots.
// Closing has no such meaning.
TEST_F(FontRegistryTest, CloseRejectsIdsOutOfRange)
{
    ASSERT_EQ(openSlot(subset_), 0);
    const Bytes handleBefore = snapshot(pHandle_);
    // Valid ids run from 0 to 15, so -1 and 16 are the nearest refused ones. The extreme values
    // show that the id is neither wrapped nor cut before the test or in the message.
    const struct {
        int32_t slotId;
        const char *message;
    } cases[] = {
        {-1, "Slot -1 out of range [0, 16]\n"},
        {16, "Slot 16 out of range [0, 16]\n"},
        {INT32_MIN, "Slot -2147483648 out of range [0, 16]\n"},
        {INT32_MAX, "Slot 2147483647 out of range [0, 16]\n"},
    };
    for (const auto &c : cases) {
        log_.clear();
        EXPECT_EQ(KQFontRenderCloseFontSlot(pHandle_, c.slotId), KQStatusError);
        EXPECT_EQ(log_.messages(), Messages{c.message});
    }
    EXPECT_TRUE(snapshot(pHandle_) == handleBefore);
}

// A close drops one use per font. A font with further uses keeps its face, and since that face
// reads the slot's buffer, the slot has to stay as well.
TEST_F(FontRegistryTest, FontStillInUseKeepsItsSlotOpen)
{
    ASSERT_EQ(openSlot(trio_), 0);
    // The second use is set by hand; opening a slot gives a font just one.
    pHandle_->fonts[1].usageCount = 2;
    const KQFontRenderSlot slotBefore = pHandle_->slots[0];
    const long facesBefore = kqtest::liveFaces();

    EXPECT_EQ(KQFontRenderCloseFontSlot(pHandle_, 0), KQStatusOk);

    // The message gives the count before the drop, so it says 2 while the entry then holds 1.
    EXPECT_EQ(log_.messages(), Messages{"Font acquired 2 times\n"});
    EXPECT_EQ(fontsInUse(pHandle_), std::vector<int>{1});
    EXPECT_EQ(pHandle_->fonts[1].usageCount, 1);
    // Faces 0 and 2 had a single use and are closed although the slot itself survives.
    EXPECT_EQ(kqtest::liveFaces(), facesBefore - 2);
    // The slot is unchanged to the byte, so its fontCount still reads 3 while one entry is left.
    // The close reports success even so.
    EXPECT_TRUE(sameBytes(&pHandle_->slots[0], &slotBefore, sizeof slotBefore)) << "the slot must stay open";
    EXPECT_EQ(pHandle_->slotCount, 1);

    /* The next close drops the last use and frees the slot. */
    log_.clear();
    EXPECT_EQ(KQFontRenderCloseFontSlot(pHandle_, 0), KQStatusOk);
    EXPECT_TRUE(log_.messages().empty());
    EXPECT_EQ(pHandle_->slotCount, 0);
    EXPECT_EQ(pHandle_->fontCount, 0);
}

// Closing the handle does the work for slots the caller left open: it logs how many there are and
// releases them.
TEST_F(FontRegistryTest, CloseHandleClosesTheSlotsStillOpen)
{
    ASSERT_EQ(openSlot(trio_), 0);
    ASSERT_EQ(openSlot(subset_), 1);
    ASSERT_EQ(openSlot(boldSubset_), 2);
    // A slot is closed first, so the number in the message has to be the slots in use, 2, and not
    // the highest slot ever used.
    ASSERT_EQ(KQFontRenderCloseFontSlot(pHandle_, 1), KQStatusOk);

    EXPECT_EQ(KQFontRenderClose(pHandle_), KQStatusOk);
    // The handle is gone; the null keeps TearDown from checking its tables.
    pHandle_ = nullptr;

    EXPECT_EQ(log_.messages(), Messages{"There are still 2 slots in use, release them\n"});
    // The live resources must equal those recorded in before_, so a face or file copy left over
    // from the two open slots would show here.
    EXPECT_EQ(kqtest::liveResources(), before_) << kqtest::describe(kqtest::liveResources());
}

/* ---------------------------------------------------------------------------
 * The table entry operations
 * ------------------------------------------------------------------------- */

TEST_F(FontRegistryTest, AddSlotFillsTheLowestFreeEntryUntilNoneIsLeft)
{
    // The record is zeroed whole, which leaves its buffer null and its inUse 0. addSlot has to
    // mark the entry as used itself.
    KQFontRenderSlot record;
    std::memset(&record, 0, sizeof record);
    record.fontCount = 7;
    record.size = 1234;

    for (int32_t i = 0; i < MAX_FONT_SLOTS; i++) {
        int32_t slotId = kUnwrittenId;
        ASSERT_EQ(kqfr::addSlot(pHandle_, &record, &slotId), KQStatusOk);
        EXPECT_EQ(slotId, i);
        EXPECT_EQ(pHandle_->slots[i].inUse, 1);
        EXPECT_EQ(pHandle_->slots[i].fontCount, 7u);
        EXPECT_EQ(pHandle_->slots[i].size, 1234u);
        EXPECT_EQ(pHandle_->slotCount, i + 1);
    }
    EXPECT_TRUE(log_.messages().empty());

    // The table is full from here on. The refusal must leave the handle and the id alone.
    const Bytes handleBefore = snapshot(pHandle_);
    int32_t slotId = kUnwrittenId;
    EXPECT_EQ(kqfr::addSlot(pHandle_, &record, &slotId), KQStatusError);
    EXPECT_EQ(log_.messages(), Messages{"There are no more slots free\n"});
    EXPECT_EQ(slotId, kUnwrittenId);
    EXPECT_TRUE(snapshot(pHandle_) == handleBefore);

    // clearSlot takes the entry itself, not an id. It zeroes the entry and lowers the count by
    // one, from 16 to 15.
    ASSERT_EQ(kqfr::clearSlot(pHandle_, &pHandle_->slots[5]), KQStatusOk);
    EXPECT_TRUE(allZero(pHandle_->slots[5]));
    EXPECT_EQ(pHandle_->slotCount, MAX_FONT_SLOTS - 1);
    ASSERT_EQ(kqfr::addSlot(pHandle_, &record, &slotId), KQStatusOk);
    // Entry 5 is the single hole, so the next slot has to land there.
    EXPECT_EQ(slotId, 5);

    // The made-up slots are removed by hand, so that closing the handle later does not meet
    // records that no file stands behind.
    for (KQFontRenderSlot &slot : pHandle_->slots)
        ASSERT_EQ(kqfr::clearSlot(pHandle_, &slot), KQStatusOk);
    EXPECT_EQ(pHandle_->slotCount, 0);
}

// Same pattern as for slots, on the 32 font entries, with releaseFont in place of clearSlot to
// empty them.
TEST_F(FontRegistryTest, AddFontFillsTheLowestFreeEntryUntilNoneIsLeft)
{
    /* Records without a face, so that releasing them closes nothing. */
    KQFontRenderFontInfo record;
    std::memset(&record, 0, sizeof record);
    // No slot 3 is open. The entries therefore break the rule that a font belongs to a slot in
    // use, and have to be gone before TearDown checks it.
    record.slotId = 3;
    record.styleFlags = KQFontRenderStyleBold;
    // With a count of 1, a single releaseFont call frees the entry at the end of the test.
    record.usageCount = 1;

    for (int32_t i = 0; i < MAX_FONTS; i++) {
        int32_t fontIndex = kUnwrittenId;
        ASSERT_EQ(kqfr::addFont(pHandle_, &record, &fontIndex), KQStatusOk);
        EXPECT_EQ(fontIndex, i);
        EXPECT_EQ(pHandle_->fonts[i].inUse, 1);
        EXPECT_EQ(pHandle_->fonts[i].slotId, 3);
        EXPECT_EQ(pHandle_->fonts[i].styleFlags, static_cast<uint32_t>(KQFontRenderStyleBold));
        EXPECT_EQ(pHandle_->fontCount, i + 1);
    }
    EXPECT_TRUE(log_.messages().empty());

    const Bytes handleBefore = snapshot(pHandle_);
    int32_t fontIndex = kUnwrittenId;
    EXPECT_EQ(kqfr::addFont(pHandle_, &record, &fontIndex), KQStatusError);
    EXPECT_EQ(log_.messages(), Messages{"There are no more fonts free\n"});
    EXPECT_EQ(fontIndex, kUnwrittenId);
    EXPECT_TRUE(snapshot(pHandle_) == handleBefore);

    // Empties the table again, which both tests the count going down to 0 and restores the state
    // TearDown expects.
    for (KQFontRenderFontInfo &font : pHandle_->fonts)
        ASSERT_EQ(kqfr::releaseFont(pHandle_, &font), KQStatusOk);
    EXPECT_EQ(pHandle_->fontCount, 0);
}

// Covers the four outcomes of a release: no use to drop, more than one use, the last use, and an
// entry already free.
TEST_F(FontRegistryTest, ReleaseFontActsOnTheUsageCount)
{
    ASSERT_EQ(openSlot(subset_), 0);
    KQFontRenderFontInfo &entry = pHandle_->fonts[0];
    const long facesBefore = kqtest::liveFaces();

    /* No use to drop: nothing changes. */
    for (int32_t usageCount : {0, -5, INT32_MIN}) {
        SCOPED_TRACE(usageCount);
        log_.clear();
        entry.usageCount = usageCount;
        // Taken after the count is set by hand, so the snapshot includes it and any further change
        // to the count is caught.
        const Bytes handleBefore = snapshot(pHandle_);
        // Having nothing to release is logged but still reported as success. INT32_MIN shows that
        // the count is tested before it is lowered, as lowering it would overflow.
        EXPECT_EQ(kqfr::releaseFont(pHandle_, &entry), KQStatusOk);
        EXPECT_EQ(log_.messages(), Messages{"UsageCount " + std::to_string(usageCount) + ": Nothing to release\n"});
        EXPECT_TRUE(snapshot(pHandle_) == handleBefore);
    }

    /* More than one use: one is dropped, the face stays. */
    log_.clear();
    entry.usageCount = 3;
    EXPECT_EQ(kqfr::releaseFont(pHandle_, &entry), KQStatusOk);
    EXPECT_EQ(log_.messages(), Messages{"Font acquired 3 times\n"});
    // From 3 to 2: one call drops one use, however many there are.
    EXPECT_EQ(entry.usageCount, 2);
    EXPECT_EQ(entry.inUse, 1);
    EXPECT_EQ(pHandle_->fontCount, 1);
    EXPECT_EQ(kqtest::liveFaces(), facesBefore);

    /* The last use: the face is closed and the entry emptied. */
    log_.clear();
    entry.usageCount = 1;
    EXPECT_EQ(kqfr::releaseFont(pHandle_, &entry), KQStatusOk);
    EXPECT_TRUE(log_.messages().empty());
    // The name pointers are cleared with the rest. They pointed into the face just closed and
    // would dangle.
    EXPECT_TRUE(allZero(entry));
    // Slot 0 is still in use but has no font now. The consistency check allows that; it requires a
    // slot for a font, not a font for a slot.
    EXPECT_EQ(pHandle_->fontCount, 0);
    EXPECT_EQ(kqtest::liveFaces(), facesBefore - 1);

    /* A free entry is refused quietly. */
    EXPECT_EQ(kqfr::releaseFont(pHandle_, &entry), KQStatusError);
    EXPECT_TRUE(log_.messages().empty());
    EXPECT_TRUE(allZero(entry));
}

/* ---------------------------------------------------------------------------
 * Queries
 * ------------------------------------------------------------------------- */

TEST_F(FontRegistryTest, FontCountsPerSlotAndOverAllSlots)
{
    ASSERT_EQ(openSlot(subset_), 0);
    ASSERT_EQ(openSlot(trio_), 1);
    ASSERT_EQ(openSlot(boldSubset_), 2);

    // A negative id adds up the slots: 1 + 3 + 1 = 5, and 2 once the collection is closed. A free
    // slot counts 0 and is no error.
    const struct {
        int32_t slotId;
        uint32_t count;
    } beforeClose[] = {{0, 1}, {1, 3}, {2, 1}, {15, 0}, {-1, 5}, {INT32_MIN, 5}},
      afterClose[] = {{0, 1}, {1, 0}, {2, 1}, {-1, 2}, {-7, 2}};
    for (const auto &c : beforeClose) {
        SCOPED_TRACE(c.slotId);
        // The start value is no plausible count, so a call that succeeds without writing is
        // noticed.
        uint32_t count = 0xDEADBEEF;
        EXPECT_EQ(KQFontRenderGetSlotIDFontCount(pHandle_, c.slotId, &count), KQStatusOk);
        EXPECT_EQ(count, c.count);
    }
    ASSERT_EQ(KQFontRenderCloseFontSlot(pHandle_, 1), KQStatusOk);
    for (const auto &c : afterClose) {
        SCOPED_TRACE(c.slotId);
        uint32_t count = 0xDEADBEEF;
        EXPECT_EQ(KQFontRenderGetSlotIDFontCount(pHandle_, c.slotId, &count), KQStatusOk);
        EXPECT_EQ(count, c.count);
    }
    // The count pointer is optional for this query: null is accepted quietly, whereas the other
    // queries report a null output pointer.
    EXPECT_EQ(KQFontRenderGetSlotIDFontCount(pHandle_, 0, nullptr), KQStatusOk);
    EXPECT_TRUE(log_.messages().empty());
}

// The call is given no capacity, so the caller has to size the array from the font count. Writing
// one record too many would overrun it, hence the spare element.
TEST_F(FontRegistryTest, SlotFontInfoCopiesMatchingEntriesInTableOrder)
{
    ASSERT_EQ(openSlot(subset_), 0);
    ASSERT_EQ(openSlot(trio_), 1);
    ASSERT_EQ(openSlot(boldSubset_), 2);

    /* The records written, as indexes of the entries they copy; the array
     * has one element more than needed, which must stay untouched. */
    auto expectCopies = [&](int32_t slotId, const std::vector<int> &entries) {
        SCOPED_TRACE(slotId);
        // The spare element also gives the call a valid pointer when no entry is expected.
        std::vector<KQFontRenderFontInfo> records(entries.size() + 1, unwrittenRecord());
        EXPECT_EQ(KQFontRenderGetSlotIDFontInfo(pHandle_, slotId, records.data()), KQStatusOk);
        for (size_t i = 0; i < entries.size(); i++)
            EXPECT_TRUE(sameBytes(&records[i], &pHandle_->fonts[entries[i]], sizeof records[i]))
                << "element " << i << " is not entry " << entries[i];
        const KQFontRenderFontInfo unwritten = unwrittenRecord();
        EXPECT_TRUE(sameBytes(&records[entries.size()], &unwritten, sizeof unwritten)) << "wrote past the count";
    };

    expectCopies(1, {1, 2, 3});
    expectCopies(2, {4});
    expectCopies(-1, {0, 1, 2, 3, 4});
    // A slot that was not opened is in range, so the call succeeds and writes nothing.
    expectCopies(5, {});

    /* Freed entries now lie between the ones in use. */
    ASSERT_EQ(KQFontRenderCloseFontSlot(pHandle_, 1), KQStatusOk);
    expectCopies(2, {4});
    // The copies are packed: entry 4 goes to element 1, straight after entry 0, with no element
    // for the freed entries between them.
    expectCopies(-1, {0, 4});
    expectCopies(INT32_MIN, {0, 4});
    expectCopies(1, {});
    EXPECT_TRUE(log_.messages().empty());
}

// An index in range has two outcomes: a copy of the entry, or KQStatusNotFound with the record
// untouched when the entry is free.
TEST_F(FontRegistryTest, FontInfoByIndex)
{
    openTablesWithGaps();

    KQFontRenderFontInfo info = unwrittenRecord();
    EXPECT_EQ(KQFontRenderGetFontInfo(pHandle_, 4, &info), KQStatusOk);
    EXPECT_TRUE(sameBytes(&info, &pHandle_->fonts[4], sizeof info));
    EXPECT_STREQ(info.styleName, "Bold");

    const KQFontRenderFontInfo unwritten = unwrittenRecord();
    // Entries 1 and 3 were used and freed, and 31 is the last of the table and was not used. Both
    // kinds of free entry must give the same answer.
    for (uint32_t freeIndex : {1u, 3u, 31u}) {
        info = unwrittenRecord();
        EXPECT_EQ(KQFontRenderGetFontInfo(pHandle_, freeIndex, &info), KQStatusNotFound);
        EXPECT_TRUE(sameBytes(&info, &unwritten, sizeof info));
    }
    EXPECT_TRUE(log_.messages().empty());
}

TEST_F(FontRegistryTest, QueriesRejectIdsAndIndexesOutOfRange)
{
    openTablesWithGaps();
    const Bytes handleBefore = snapshot(pHandle_);

    // Negative ids are absent here because these queries accept them as all slots. 16 is the first
    // id past the table.
    for (int32_t slotId : {16, 17, INT32_MAX}) {
        SCOPED_TRACE(slotId);
        const Messages expected{"Slot " + std::to_string(slotId) + " out of range [0, 16]\n"};

        log_.clear();
        uint32_t count = 0xDEADBEEF;
        EXPECT_EQ(KQFontRenderGetSlotIDFontCount(pHandle_, slotId, &count), KQStatusError);
        // The output stays untouched on an error, so a caller cannot take a 0 for a real count.
        EXPECT_EQ(count, 0xDEADBEEFu);
        EXPECT_EQ(log_.messages(), expected);

        /* The range is tested before the count pointer. */
        log_.clear();
        EXPECT_EQ(KQFontRenderGetSlotIDFontCount(pHandle_, slotId, nullptr), KQStatusError);
        EXPECT_EQ(log_.messages(), expected);

        log_.clear();
        KQFontRenderFontInfo info = unwrittenRecord();
        const KQFontRenderFontInfo unwritten = unwrittenRecord();
        EXPECT_EQ(KQFontRenderGetSlotIDFontInfo(pHandle_, slotId, &info), KQStatusError);
        EXPECT_TRUE(sameBytes(&info, &unwritten, sizeof info));
        EXPECT_EQ(log_.messages(), expected);
    }

    // The index is unsigned, so -1 becomes 4294967295 and is out of range; unlike a slot id it
    // does not select everything. 0x80000000 would be negative if it were read as signed.
    const struct {
        uint32_t fontIndex;
        const char *message;
    } indexes[] = {
        {32, "Index 32 out of range [0, 32]\n"},
        {static_cast<uint32_t>(-1), "Index 4294967295 out of range [0, 32]\n"},
        {0x80000000u, "Index 2147483648 out of range [0, 32]\n"},
    };
    for (const auto &c : indexes) {
        log_.clear();
        KQFontRenderFontInfo info = unwrittenRecord();
        const KQFontRenderFontInfo unwritten = unwrittenRecord();
        EXPECT_EQ(KQFontRenderGetFontInfo(pHandle_, c.fontIndex, &info), KQStatusError);
        EXPECT_TRUE(sameBytes(&info, &unwritten, sizeof info));
        EXPECT_EQ(log_.messages(), Messages{c.message});
    }
    EXPECT_TRUE(snapshot(pHandle_) == handleBefore);
}

/* The font indexes of a slot's entries, asked ordinal by ordinal until the
 * call reports KQStatusNotFound, which must leave the index untouched. */
std::vector<int> slotFontIndexes(KQFontRenderHandle *pHandle, int32_t slotId)
{
    std::vector<int> indexes;
    // A table of 32 fonts answers at most ordinals 0 to 31, so the 33rd question must end the
    // walk. The bound keeps a call that goes on succeeding from looping forever.
    for (uint32_t ordinal = 0; ordinal <= MAX_FONTS; ordinal++) {
        uint32_t fontIndex = 0xDEADBEEF;
        const KQStatus status = KQFontRenderGetSlotFontIndex(pHandle, slotId, ordinal, &fontIndex);
        if (status != KQStatusOk) {
            EXPECT_EQ(status, KQStatusNotFound);
            EXPECT_EQ(fontIndex, 0xDEADBEEFu) << "ordinal " << ordinal << " past the last wrote the index";
            break;
        }
        indexes.push_back(static_cast<int>(fontIndex));
    }
    return indexes;
}

// C linkage gives the function an unmangled name, so the call below can reach a definition written
// in C. It fills pIndexes with up to capacity indexes and returns how many it wrote.
extern "C" uint32_t slotFontIndexesAsC(KQFontRenderHandle *pHandle, int32_t slotId, uint32_t *pIndexes,
                                       uint32_t capacity);

// Three ways to ask for a slot's fonts have to agree: index by ordinal, the count, and the copied
// records. The lambda compares them for one slot id, before and after entries are freed and
// reused.
TEST_F(FontRegistryTest, SlotFontIndexNamesTheSlotsEntriesInTableOrder)
{
    ASSERT_EQ(openSlot(subset_), 0);     /* entry 0 */
    ASSERT_EQ(openSlot(trio_), 1);       /* entries 1, 2, 3 */
    ASSERT_EQ(openSlot(boldSubset_), 2); /* entry 4 */

    /* Each index is the entry that GetSlotIDFontInfo copies to the same
     * element, and a slot's faces come in face order. */
    auto expectIndexes = [&](int32_t slotId, const std::vector<int> &entries) {
        SCOPED_TRACE(slotId);
        EXPECT_EQ(slotFontIndexes(pHandle_, slotId), entries);
        uint32_t count = 0;
        ASSERT_EQ(KQFontRenderGetSlotIDFontCount(pHandle_, slotId, &count), KQStatusOk);
        EXPECT_EQ(count, entries.size());
        std::vector<KQFontRenderFontInfo> records(entries.size() + 1, unwrittenRecord());
        ASSERT_EQ(KQFontRenderGetSlotIDFontInfo(pHandle_, slotId, records.data()), KQStatusOk);
        for (size_t ordinal = 0; ordinal < entries.size(); ordinal++) {
            const KQFontRenderFontInfo &entry = pHandle_->fonts[entries[ordinal]];
            EXPECT_TRUE(sameBytes(&records[ordinal], &entry, sizeof entry)) << "element " << ordinal;
            // With a negative id the entries come from several slots, so neither a common slot id
            // nor a run of face indexes can be expected.
            if (slotId >= 0) {
                EXPECT_EQ(entry.slotId, slotId);
                EXPECT_EQ(entry.face->face_index, static_cast<FT_Long>(ordinal));
            }
        }
        // One element more than the table has entries, so an index too many would be visible and
        // not cut off by the capacity.
        uint32_t fromC[MAX_FONTS + 1];
        const uint32_t walked = slotFontIndexesAsC(pHandle_, slotId, fromC, MAX_FONTS + 1);
        // Just the first walked elements are compared; the rest of the array was not initialised.
        EXPECT_EQ(std::vector<int>(fromC, fromC + walked), entries);
    };

    expectIndexes(0, {0});
    expectIndexes(1, {1, 2, 3});
    expectIndexes(2, {4});
    expectIndexes(15, {});
    expectIndexes(-1, {0, 1, 2, 3, 4});

    /* Closed, a slot has no entries; the others keep theirs, with gaps. */
    ASSERT_EQ(KQFontRenderCloseFontSlot(pHandle_, 1), KQStatusOk);
    expectIndexes(1, {});
    expectIndexes(2, {4});
    expectIndexes(INT32_MIN, {0, 4});

    /* A file opened into the freed slot takes the lowest free entries. */
    ASSERT_EQ(openSlot(boldSubset_), 1);
    expectIndexes(1, {1});
    // Slots 0, 1 and 2 are taken, so the file goes into slot 3, while its entries fill what the
    // closed collection left.
    ASSERT_EQ(openSlot(trio_), 3);
    // Entry 4 still belongs to slot 2, so the third face goes to 5. Ordinals 0, 1 and 2 name
    // entries 2, 3 and 5, still in face order.
    expectIndexes(3, {2, 3, 5});
    expectIndexes(-1, {0, 1, 2, 3, 4, 5});
    EXPECT_TRUE(log_.messages().empty());
}

// Separates the two refusals: an id past the table is an error with a message, while a valid id
// with no entry at that ordinal is a quiet KQStatusNotFound.
TEST_F(FontRegistryTest, SlotFontIndexRefusesWhatTheSlotQueriesRefuse)
{
    openTablesWithGaps();
    const Bytes handleBefore = snapshot(pHandle_);

    // With entries 0 and 4 in use, slot id -1 answers ordinals 0 and 1, so 2 is the first one
    // refused. A null message stands for an empty log.
    const struct {
        int32_t slotId;
        uint32_t ordinal;
        KQStatus status;
        const char *message;
    } cases[] = {
        {16, 0, KQStatusError, "Slot 16 out of range [0, 16]\n"},
        {17, 5, KQStatusError, "Slot 17 out of range [0, 16]\n"},
        {INT32_MAX, 0, KQStatusError, "Slot 2147483647 out of range [0, 16]\n"},
        {1, 0, KQStatusNotFound, nullptr},          /* a slot closed */
        {15, 0, KQStatusNotFound, nullptr},         /* a slot never opened */
        {0, 1, KQStatusNotFound, nullptr},          /* past the slot's one entry */
        {2, UINT32_MAX, KQStatusNotFound, nullptr}, /* far past it */
        {-1, 2, KQStatusNotFound, nullptr},         /* past all two entries */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "slot " << c.slotId << " ordinal " << c.ordinal);
        log_.clear();
        uint32_t fontIndex = 0xDEADBEEF;
        EXPECT_EQ(KQFontRenderGetSlotFontIndex(pHandle_, c.slotId, c.ordinal, &fontIndex), c.status);
        EXPECT_EQ(fontIndex, 0xDEADBEEFu);
        EXPECT_EQ(log_.messages(), c.message != nullptr ? Messages{c.message} : Messages{});
    }
    EXPECT_TRUE(snapshot(pHandle_) == handleBefore);
}

// Two files share one family name, so a lookup by family can match several entries. The lowest
// index wins, and closing that font lets the next one show.
TEST_F(FontRegistryTest, FindFontByNameTakesTheLowestIndexOfTheFamily)
{
    ASSERT_EQ(openSlot(subset_), 0);     /* entry 0: DejaVu Sans Book */
    ASSERT_EQ(openSlot(boldSubset_), 1); /* entry 1: DejaVu Sans Bold */

    KQFontRenderFontInfo *pFont = nullptr;
    EXPECT_EQ(kqfr::findFontByName(pHandle_, "DejaVu Sans", &pFont), KQStatusOk);
    EXPECT_EQ(pFont, &pHandle_->fonts[0]);

    ASSERT_EQ(KQFontRenderCloseFontSlot(pHandle_, 0), KQStatusOk);
    pFont = nullptr;
    // Entry 0 is free and has no name now. The search has to step over it and not stop there.
    EXPECT_EQ(kqfr::findFontByName(pHandle_, "DejaVu Sans", &pFont), KQStatusOk);
    EXPECT_EQ(pFont, &pHandle_->fonts[1]);

    /* The style name plays no part; an unknown family finds nothing. */
    for (const char *name : {"Bold", "DejaVu Sans Bold", "DejaVu", ""}) {
        SCOPED_TRACE(name);
        // The pointer starts out set so that its reset is visible. Unlike the index and record
        // queries, which leave their output alone, a failed search writes null.
        pFont = &pHandle_->fonts[1];
        EXPECT_EQ(kqfr::findFontByName(pHandle_, name, &pFont), KQStatusNotFound);
        EXPECT_EQ(pFont, nullptr);
    }
    EXPECT_TRUE(log_.messages().empty());
}

// FreeType gives a null family name for such a face. The search must skip it, since comparing a
// null string would crash, and must not treat it as equal to an empty name.
TEST_F(FontRegistryTest, FaceWithoutFamilyNameIsNeverFound)
{
    ASSERT_EQ(openSlot(kqtest::loadFixture("sans-no-family.ttf")), 0);
    // Fatal, because with a family name in the file the rest of the test would no longer exercise
    // the null case.
    ASSERT_EQ(pHandle_->fonts[0].face->family_name, nullptr) << "the fixture has a family name again";
    EXPECT_EQ(pHandle_->fonts[0].familyName, nullptr);
    EXPECT_STREQ(pHandle_->fonts[0].styleName, "Book");

    for (const char *name : {"", "Book", "DejaVu Sans"}) {
        SCOPED_TRACE(name);
        KQFontRenderFontInfo *pFont = &pHandle_->fonts[0];
        EXPECT_EQ(kqfr::findFontByName(pHandle_, name, &pFont), KQStatusNotFound);
        EXPECT_EQ(pFont, nullptr);
    }

    // The nameless font keeps entry 0, so finding entry 1 shows that the search goes on past it.
    ASSERT_EQ(openSlot(subset_), 1);
    KQFontRenderFontInfo *pFont = nullptr;
    EXPECT_EQ(kqfr::findFontByName(pHandle_, "DejaVu Sans", &pFont), KQStatusOk);
    EXPECT_EQ(pFont, &pHandle_->fonts[1]);
    EXPECT_TRUE(log_.messages().empty());
}

/* ---------------------------------------------------------------------------
 * Argument checks
 * ------------------------------------------------------------------------- */

TEST_F(FontRegistryTest, NullArgumentsAreReportedOneAtATimeInOrder)
{
    ASSERT_EQ(openSlot(subset_), 0);
    KQFontRenderHandle *const h = pHandle_;
    const uint8_t *const bytes = subset_.data();
    // Valid values are prepared for the other arguments, so that in each row the null pointer is
    // what the call has to refuse.
    const auto size = static_cast<uint32_t>(subset_.size());
    uint32_t count = 0xDEADBEEF;
    KQFontRenderFontInfo info = unwrittenRecord();
    KQFontRenderSlot slot;
    std::memset(&slot, 0, sizeof slot);

    // The rows of a function go from its first argument to its last: each supplies the arguments
    // before the one named and leaves the later pointers null. Just the first null one may be
    // reported. Ids 16 and 32 are out of range, so those rows also show that the null test comes
    // before the range test.
    const struct {
        const char *call;
        std::function<KQStatus()> run;
        const char *argument;
    } cases[] = {
        {"OpenFontSlot(all null)", [&] { return KQFontRenderOpenFontSlot(nullptr, nullptr, size, nullptr); },
         "pHandle"},
        {"OpenFontSlot(pBuffer)", [&] { return KQFontRenderOpenFontSlot(h, nullptr, size, nullptr); }, "pBuffer"},
        {"OpenFontSlot(pSlotID)", [&] { return KQFontRenderOpenFontSlot(h, bytes, size, nullptr); }, "pSlotID"},
        {"CloseFontSlot", [&] { return KQFontRenderCloseFontSlot(nullptr, 0); }, "pHandle"},
        {"GetSlotIDFontCount", [&] { return KQFontRenderGetSlotIDFontCount(nullptr, 16, &count); }, "pHandle"},
        {"GetSlotIDFontInfo(all null)", [&] { return KQFontRenderGetSlotIDFontInfo(nullptr, 0, nullptr); }, "pHandle"},
        {"GetSlotIDFontInfo(pFontInfo)", [&] { return KQFontRenderGetSlotIDFontInfo(h, 16, nullptr); }, "pFontInfo"},
        {"GetFontInfo(all null)", [&] { return KQFontRenderGetFontInfo(nullptr, 0, nullptr); }, "pHandle"},
        {"GetFontInfo(pFontInfo)", [&] { return KQFontRenderGetFontInfo(h, 32, nullptr); }, "pFontInfo"},
        {"GetSlotFontIndex(all null)", [&] { return KQFontRenderGetSlotFontIndex(nullptr, 16, 0, nullptr); },
         "pHandle"},
        {"GetSlotFontIndex(pFontIndex)", [&] { return KQFontRenderGetSlotFontIndex(h, 16, 0, nullptr); }, "pFontIndex"},
        {"findFontByName(all null)", [&] { return kqfr::findFontByName(nullptr, nullptr, nullptr); }, "pHandle"},
        {"findFontByName(pName)", [&] { return kqfr::findFontByName(h, nullptr, nullptr); }, "pName"},
        {"findFontByName(ppFont)", [&] { return kqfr::findFontByName(h, "DejaVu Sans", nullptr); }, "ppFont"},
        {"addSlot(all null)", [&] { return kqfr::addSlot(nullptr, nullptr, nullptr); }, "pHandle"},
        {"addSlot(pSlot)", [&] { return kqfr::addSlot(h, nullptr, nullptr); }, "pSlot"},
        {"addSlot(pSlotID)", [&] { return kqfr::addSlot(h, &slot, nullptr); }, "pSlotID"},
        {"clearSlot(all null)", [&] { return kqfr::clearSlot(nullptr, nullptr); }, "pHandle"},
        {"clearSlot(pSlot)", [&] { return kqfr::clearSlot(h, nullptr); }, "pSlot"},
        {"addFont(all null)", [&] { return kqfr::addFont(nullptr, nullptr, nullptr); }, "pHandle"},
        {"addFont(pFont)", [&] { return kqfr::addFont(h, nullptr, nullptr); }, "pFont"},
        {"addFont(pFontIndex)", [&] { return kqfr::addFont(h, &info, nullptr); }, "pFontIndex"},
        {"releaseFont(all null)", [&] { return kqfr::releaseFont(nullptr, nullptr); }, "pHandle"},
        {"releaseFont(pFont)", [&] { return kqfr::releaseFont(h, nullptr); }, "pFont"},
    };

    // Taken after the open, so a call that changes the tables before it has tested its arguments
    // is caught.
    const Bytes handleBefore = snapshot(pHandle_);
    const uint32_t blocksBefore = KQHostLiveBlocks();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.call);
        log_.clear();
        EXPECT_EQ(c.run(), KQStatusInvalidParameter);
        // Exactly one message is allowed, for example "got NULL pointer for pSlotID", even in the
        // rows where several pointers are null.
        EXPECT_EQ(log_.messages(), Messages{std::string("got NULL pointer for ") + c.argument + "\n"});
    }
    EXPECT_TRUE(snapshot(pHandle_) == handleBefore);
    EXPECT_EQ(KQHostLiveBlocks(), blocksBefore);
    EXPECT_EQ(count, 0xDEADBEEFu);
    const KQFontRenderFontInfo unwritten = unwrittenRecord();
    // addFont was given this record in one row. It must not have marked or changed the caller's
    // copy before refusing.
    EXPECT_TRUE(sameBytes(&info, &unwritten, sizeof info));
}

} // namespace
