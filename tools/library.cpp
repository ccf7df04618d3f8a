// SPDX-License-Identifier: MIT
/* The library calls.  Every failing call ends the run with the library's own
 * messages of that call. */
#include "library.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "kqplatform_host.h"
#include "options.h"
#include "utf8.h"

namespace kqrender {

namespace {

constexpr uint32_t kMaxPictureSide = 65535;
// 2^26 is 67108864 pixels, so 8192x8192 just fits, and a picture 65535 wide may have 1024 rows but
// not 1025.
constexpr uint64_t kMaxPicturePixels = uint64_t{1} << 26;

// The log sink that openLibrary registers, with the Library as its context. The wrappers below
// clear library.messages just before a call, so that what has gathered afterwards belongs to that
// call.
void collectMessage(void *pContext, int32_t line, const char *pMessage)
{
    Library *pLibrary = static_cast<Library *>(pContext);
    if (pLibrary->verbose)
        std::fprintf(stderr, "kqfontrender:%d: %s", static_cast<int>(line), pMessage);
    /* Messages quote bytes of the text, which need not be valid UTF-8. */
    size_t length = std::strlen(pMessage);
    // The newline goes before the escaping, which would turn it into a visible \x0A and hide a
    // closing colon from joinedMessages.
    if (length != 0 && pMessage[length - 1] == '\n')
        length--;
    pLibrary->messages.push_back(printableBytes(std::string(pMessage, length)));
}

// Stands in for an explanation when a call failed without logging anything; see callFailure.
const char *statusName(KQStatus status)
{
    switch (status) {
    case KQStatusOk: return "ok";
    case KQStatusError: return "error";
    case KQStatusNotFound: return "not found";
    case KQStatusInvalidParameter: return "invalid parameter";
    case KQStatusOutOfMemory: return "out of memory";
    default: return "unknown status";
    }
}

/* The messages in one line; a message that ends in a colon introduces the
 * next, as "it has:" does the strikes that follow it. */
std::string joinedMessages(const Library &library)
{
    std::string joined;
    for (const std::string &message : library.messages) {
        // The messages "a:", "b" and "c" become "a: b; c".
        const char *pSeparator = joined.empty() ? "" : joined.back() == ':' ? " " : "; ";
        joined += pSeparator + message;
    }
    return joined;
}

/* Why a call returned status: the library's messages of it, or else the status. */
std::string callFailure(const Library &library, KQStatus status)
{
    return library.messages.empty() ? std::string("status ") + statusName(status) : joinedMessages(library);
}

/* Ends the run for a call that returned status, naming what it was for. */
[[noreturn]] void failCall(const Library &library, const std::string &what, KQStatus status)
{
    fail("%s: %s", what.c_str(), callFailure(library, status).c_str());
}

// Lists the fonts of one slot, or of the whole table for slot -1. It clears library.messages, so a
// caller that still needs the text of an earlier call must join it first, as noteStop,
// layoutFailure and chooseFont do.
std::vector<KQFontRenderFontInfo> fontsOfSlot(Library &library, int32_t slotId)
{
    uint32_t fontCount = 0;
    library.messages.clear();
    KQStatus status = KQFontRenderGetSlotIDFontCount(library.pHandle, slotId, &fontCount);
    std::vector<KQFontRenderFontInfo> fonts(fontCount);
    // The first call's count sizes the array that the second call fills, so the second is skipped
    // when there is nothing to fill.
    if (status == KQStatusOk && fontCount != 0)
        status = KQFontRenderGetSlotIDFontInfo(library.pHandle, slotId, fonts.data());
    if (status != KQStatusOk)
        failCall(library, "cannot list the fonts", status);
    return fonts;
}

/* The face the library draws a family with: the chosen font entry, or else
 * the first font in table order with that family name. */
FT_Face faceOfFamily(Library &library, const std::string &family)
{
    KQFontRenderFontInfo chosen;
    // The index stored by chooseFont goes first, because several faces can share a family name and
    // a search by name would stop at the first of them. The search remains for a run without a
    // chosen index, or when the entry cannot be read.
    if (library.fontIndex != KQFontRenderFontByName &&
        KQFontRenderGetFontInfo(library.pHandle, library.fontIndex, &chosen) == KQStatusOk)
        return chosen.face;
    for (const KQFontRenderFontInfo &font : fontsOfSlot(library, -1)) {
        if (font.familyName != nullptr && family == font.familyName)
            return font.face;
    }
    fail("no font of family '%s'", family.c_str());
}

/* A TrueType or OpenType font with bitmaps only (a bitmap-only .otb, a
 * colour emoji font): the library never draws embedded bitmaps, so no size
 * draws it. */
bool embeddedBitmapsOnly(FT_Face face) { return FT_IS_SFNT(face) && !FT_IS_SCALABLE(face); }

/* The strike sizes of a bitmap font that has none of size; empty for a
 * scalable font, one that has it, or one whose strikes draw nothing. */
std::string otherStrikes(Library &library, const std::string &family, uint32_t size)
{
    const FT_Face face = faceOfFamily(library, family);
    // Both kinds leave no strike worth suggesting, and layoutFailure takes the empty result as a
    // sign to look for another cause.
    if (FT_IS_SCALABLE(face) || embeddedBitmapsOnly(face))
        return "";
    std::string sizes;
    for (FT_Int i = 0; i < face->num_fixed_sizes; i++) {
        /* Rounded as FreeType matches a requested size with a strike. */
        const FT_Pos strike = (face->available_sizes[i].y_ppem + 32) >> 6;
        // A strike of the requested size exists, so the missing size is not why the layout failed,
        // and the strikes gathered so far are dropped.
        if (strike == static_cast<FT_Pos>(size))
            return "";
        sizes += (sizes.empty() ? "" : ", ") + std::to_string(strike);
    }
    return sizes;
}

std::string styleFlagNames(uint32_t flags)
{
    static const struct {
        uint32_t flag;
        const char *pName;
    } kNames[] = {
        {KQFontRenderStyleRegular, "regular"}, {KQFontRenderStyleBold, "bold"}, {KQFontRenderStyleItalic, "italic"}};
    std::string names;
    for (const auto &entry : kNames) {
        // Each bit is tested by itself: bold and italic together give "bold+italic", and a value
        // with none of these bits gives "none".
        if (flags & entry.flag)
            names += (names.empty() ? "" : "+") + std::string(entry.pName);
    }
    return names.empty() ? "none" : names;
}

/* The sequence at offset of the first length bytes of text, read as layout
 * reads it: *pBytes receives how far reading moves on, and the result says
 * whether the sequence decodes, into *pCode.  A byte of single-byte text is
 * its character. */
bool readSequence(const std::string &text, uint32_t offset, uint32_t length, uint32_t encoding, uint32_t *pCode,
                  uint32_t *pBytes)
{
    // offset must not pass the end of text. At the very end a single-byte read still finds the
    // zero that std::string keeps there.
    const auto *pChars = reinterpret_cast<const uint8_t *>(text.data());
    if (encoding == KQFontRenderEncodingUtf8)
        return kqfr::readUTF8Sequence(pChars, length, offset, pCode, pBytes);
    *pCode = pChars[offset];
    *pBytes = 1;
    return true;
}

/* The character at byte offset of text; a byte that does not start a
 * decodable sequence stands for itself. */
uint32_t characterAt(const std::string &text, uint32_t offset, uint32_t encoding)
{
    // The raw byte is set first and stands unless readSequence writes a code over it, which is why
    // the result of the call can be ignored.
    uint32_t code = static_cast<uint8_t>(text[offset]);
    uint32_t bytes = 0;
    (void)readSequence(text, offset, static_cast<uint32_t>(text.size()), encoding, &code, &bytes);
    return code;
}

/* The sequences of the first consumed bytes that layout skips as undecodable. */
std::vector<SkippedBytes> skippedSequences(const std::string &text, uint32_t consumed, uint32_t encoding)
{
    std::vector<SkippedBytes> skipped;
    uint32_t position = 0;
    // Walks in the same steps as layout, so offsets stay on sequence starts. The limit is consumed
    // and not the size of the text, which keeps a sequence from being read past the point where
    // layout stopped. Single-byte text yields no entries, since readSequence accepts every byte of
    // it.
    while (position < consumed) {
        uint32_t code = 0;
        uint32_t bytes = 0;
        if (!readSequence(text, position, consumed, encoding, &code, &bytes))
            skipped.push_back(SkippedBytes{position, bytes});
        position += bytes;
    }
    return skipped;
}

// Records why a layout ended at a character before the end of the text. line.consumed must be set
// already, as it locates that character.
void noteStop(Library &library, const KQFontRenderStyle &style, const std::string &text, Line &line)
{
    // Joined before the face is looked up, because faceOfFamily may clear the messages.
    const std::string messages = joinedMessages(library);
    line.cutShort = true;
    line.stopCode = characterAt(text, line.consumed, style.encoding);
    const FT_Face face = faceOfFamily(library, style.fontName);
    // FreeType answers 0 for a code the face's current character map lacks. Any other index means
    // that the glyph is there but could not be made, which calls for a different explanation.
    const bool hasGlyph = FT_Get_Char_Index(face, line.stopCode) != 0;
    line.stopReason = hasGlyph ? "its glyph cannot be made" : "the font has no glyph for it";
    line.stopReason += " (" + messages + ")";
    if (hasGlyph && embeddedBitmapsOnly(face))
        line.stopReason += "; the font holds only bitmaps embedded in TrueType or OpenType, which are never drawn";
    /* Such a face maps the codes of its own charset, which UTF-8 text beyond
     * ASCII does not give. */
    const bool unicodeMap = face->charmap != nullptr && face->charmap->encoding == FT_ENCODING_UNICODE;
    if (!hasGlyph && !unicodeMap && style.encoding == KQFontRenderEncodingUtf8 && line.stopCode >= 0x80)
        line.stopReason += "; the font's character map is not Unicode: give the text in the font's own charset "
                           "with --encoding single-byte";
}

/* Why a layout returned status, for a font that cannot draw at the size
 * with what it lacks. */
std::string layoutFailure(Library &library, const KQFontRenderStyle &style, KQStatus status)
{
    // Taken first, since the lookups that follow may clear the messages.
    const std::string failure = callFailure(library, status);
    const std::string strikes = otherStrikes(library, style.fontName, style.size);
    // With strikes of 12 and 16 and a size of 14 this reads "no 14 px strike, only 12, 16 px". It
    // cannot take the place of the next case, because otherStrikes returns nothing for a font with
    // embedded bitmaps only.
    if (!strikes.empty())
        return "the bitmap font has no " + std::to_string(style.size) + " px strike, only " + strikes + " px (" +
               failure + ")";
    if (embeddedBitmapsOnly(faceOfFamily(library, style.fontName)))
        return "the font holds only bitmaps embedded in TrueType or OpenType, which are never drawn at any size (" +
               failure + ")";
    return failure;
}

// The one path to the library's box fill, shared by fillPicture and frameBox. The color goes to
// the library as given, and a failure ends the run.
void drawBox(Library &library, Picture &picture, const KQFontRenderBox &box, uint32_t color)
{
    const KQFontRenderSurface surface = surfaceOf(picture);
    library.messages.clear();
    const KQStatus status = KQFontRenderDrawBox(library.pHandle, &surface, &box, color);
    if (status != KQStatusOk)
        failCall(library, "cannot fill a box", status);
}

/* The bytes between the position and the end of a seekable input, as the
 * file system reports them (0 for a device such as /dev/zero, which has no
 * end to seek to); -1 for an input that cannot seek: a pipe or a terminal. */
int64_t bytesLeft(FILE *pFile)
{
    // Finds the length by seeking to the end and back, so on success the position is where it was
    // and reading can start at once.
    const off_t here = ftello(pFile);
    if (here < 0 || fseeko(pFile, 0, SEEK_END) != 0) {
        // Resets the stream's error flag, so that the ferror check in readBounded reports failures
        // of reading only.
        std::clearerr(pFile);
        return -1;
    }
    const off_t end = ftello(pFile);
    // A position past the end, or a way back that fails, makes the length useless, and the input
    // is then read like a pipe.
    if (end < here || fseeko(pFile, here, SEEK_SET) != 0) {
        std::clearerr(pFile);
        return -1;
    }
    return end - here;
}

/* Reads what is left of an input into *pBytes, at most kMaxInputBytes: a
 * seekable one as far as its end, one that cannot seek until it ends or
 * passes the limit.  Returns what went wrong, or an empty string. */
std::string readBounded(FILE *pFile, std::string *pBytes)
{
    const std::string tooLarge = "more than " + std::to_string(kMaxInputBytes) + " bytes, the most the library takes";
    const int64_t left = bytesLeft(pFile);
    // A seekable input that is too large is turned away before any of it is read or any memory is
    // taken.
    if (left > static_cast<int64_t>(kMaxInputBytes))
        return tooLarge;
    // Without a known length one byte more than the limit is allowed, so that an input of exactly
    // the limit can be told from a longer one. A device that reports 0 bytes gets a budget of 0
    // and yields an empty result instead of endless data.
    const uint64_t budget = left >= 0 ? static_cast<uint64_t>(left) : kMaxInputBytes + 1;
    try {
        // Inside the try block because the reservation itself can run out of memory.
        pBytes->reserve(static_cast<size_t>(left > 0 ? left : 0));
        char chunk[65536];
        while (pBytes->size() < budget) {
            // The smaller of chunk and remaining budget is asked for, so a file that grows
            // meanwhile is not read past the length found at the start.
            const size_t got = std::fread(chunk, 1, std::min<uint64_t>(sizeof chunk, budget - pBytes->size()), pFile);
            // Nothing read means the end or an error; the ferror check after the loop tells the
            // two apart.
            if (got == 0)
                break;
            pBytes->append(chunk, got);
        }
    } catch (const std::bad_alloc &) {
        return "out of memory after " + std::to_string(pBytes->size()) + " bytes";
    }
    if (std::ferror(pFile))
        return std::strerror(errno);
    return pBytes->size() > kMaxInputBytes ? tooLarge : "";
}

/* Maps a font file read-only for a slot opened in place. */
std::string mapFontFile(Library &library, const std::string &path, Mapping *pMapping)
{
    if (path == "-")
        return "--in-place maps a file: standard input cannot be mapped";
    const int descriptor = open(path.c_str(), O_RDONLY);
    if (descriptor < 0)
        return "cannot read font file '" + path + "': " + std::strerror(errno);
    struct stat status;
    std::string failure;
    // mmap refuses a length of 0, and tryOpenFontFile hands the size on as 32 bits, so both ends
    // are checked here.
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size == 0 ||
        static_cast<uint64_t>(status.st_size) > UINT32_MAX) {
        failure = "'" + path + "' is not a font file that can be mapped";
    } else {
        pMapping->size = static_cast<size_t>(status.st_size);
        pMapping->pBytes = mmap(nullptr, pMapping->size, PROT_READ, MAP_PRIVATE, descriptor, 0);
        if (pMapping->pBytes == MAP_FAILED)
            failure = "cannot map font file '" + path + "': " + std::strerror(errno);
        else
            library.mappings.push_back(*pMapping);
    }
    // A mapping outlives its descriptor, so the file can be closed on success and failure alike.
    close(descriptor);
    return failure;
}

} // namespace

// Keeps printable ASCII and writes each other byte as an escape: the two UTF-8 bytes of é become
// \xC3\xA9. A backslash in the input stays as it is, so the result is for reading and cannot be
// turned back into the bytes.
std::string printableBytes(const std::string &bytes)
{
    std::string printable;
    for (const char byte : bytes) {
        // Where char is signed, a byte from 0x80 up would be negative and be widened with its sign
        // when formatted, printing more than two digits.
        const auto value = static_cast<unsigned char>(byte);
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(value));
        printable += value >= 0x20 && value < 0x7F ? std::string(1, byte) : std::string(escape);
    }
    return printable;
}

std::string pictureSizeFailure(uint64_t width, uint64_t height)
{
    // The sides are tested before the product, which therefore multiplies two values of at most
    // 65535 and cannot overflow 64 bits.
    if (width <= kMaxPictureSide && height <= kMaxPictureSide && width * height <= kMaxPicturePixels)
        return "";
    char failure[160];
    std::snprintf(failure, sizeof failure,
                  "the picture would be %llux%llu pixels: more than %lu either way or %llu in all",
                  static_cast<unsigned long long>(width), static_cast<unsigned long long>(height),
                  static_cast<unsigned long>(kMaxPictureSide), static_cast<unsigned long long>(kMaxPicturePixels));
    return failure;
}

// Returns the reason for a failure instead of ending the run, so that callers such as listFaces
// can go on with the next file. After a failure *pBytes may hold part of the input.
std::string tryReadInput(const std::string &path, const char *pWhat, std::string *pBytes)
{
    // Standard input is left open afterwards, but a second "-" in the same run continues where the
    // first stopped.
    FILE *pFile = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (pFile == nullptr)
        return "cannot read " + std::string(pWhat) + " '" + path + "': " + std::strerror(errno);
    // readBounded measures its progress by the size of *pBytes, so bytes left from earlier use
    // would count against the budget.
    pBytes->clear();
    const std::string failure = readBounded(pFile, pBytes);
    if (pFile != stdin)
        std::fclose(pFile);
    if (!failure.empty())
        return "cannot read " + std::string(pWhat) + " '" + path + "': " + failure;
    return "";
}

// The form for inputs the run cannot do without: any failure ends it.
std::string readInput(const std::string &path, const char *pWhat)
{
    std::string bytes;
    const std::string failure = tryReadInput(path, pWhat, &bytes);
    if (!failure.empty())
        fail("%s", failure.c_str());
    return bytes;
}

void openLibrary(Library &library, bool verbose)
{
    library.verbose = verbose;
    // Registered before the library is opened, so that messages of a failing open are caught too.
    // The sink keeps the address of library, which must therefore stay in place until closeLibrary
    // removes it.
    KQHostSetLogSink(collectMessage, &library);
    KQFontRenderProfile profile;
    KQFontRenderInitProfile(&profile);
    library.messages.clear();
    const KQStatus status = KQFontRenderOpen(&profile, &library.pHandle);
    if (status != KQStatusOk)
        failCall(library, "cannot start the renderer", status);
}

void setGlyphCache(Library &library, uint32_t budget)
{
    library.messages.clear();
    const KQStatus status = KQFontRenderSetGlyphCache(library.pHandle, budget);
    if (status != KQStatusOk)
        failCall(library, "cannot set up the glyph cache", status);
}

void closeLibrary(Library &library)
{
    /* Slots first, as a host closes them, so that the handle closes empty. */
    for (size_t slot = 0; slot < library.slotFiles.size(); slot++) {
        // slotFiles is indexed by slot id, and an empty path marks an id that was not opened here.
        if (!library.slotFiles[slot].empty())
            KQFontRenderCloseFontSlot(library.pHandle, static_cast<int32_t>(slot));
    }
    KQFontRenderClose(library.pHandle);
    library.pHandle = nullptr;
    // Fonts opened in place are read from these mappings, so they must stay until the handle is
    // closed.
    for (const Mapping &mapping : library.mappings)
        munmap(mapping.pBytes, mapping.size);
    library.mappings.clear();
    // Removed last, so that messages logged while closing still find a live Library.
    KQHostSetLogSink(nullptr, nullptr);
}

std::string tryOpenFontFile(Library &library, const std::string &path, int32_t *pSlotId)
{
    std::string bytes;
    Mapping mapping = {nullptr, 0};
    const std::string failure =
        library.inPlace ? mapFontFile(library, path, &mapping) : tryReadInput(path, "font file", &bytes);
    if (!failure.empty())
        return failure;
    // An empty file read into memory is refused here; mapFontFile refuses one that would be
    // mapped.
    if (!library.inPlace && bytes.empty())
        return "'" + path + "' is not a font file";
    // The two sources live for different times: bytes ends with this function, while a mapping
    // lasts until closeLibrary.
    const void *pBytes = library.inPlace ? mapping.pBytes : bytes.data();
    const auto size = static_cast<uint32_t>(library.inPlace ? mapping.size : bytes.size());
    library.messages.clear();
    /* Without the choices the core call opens the file, as a host of the first version does. */
    const KQStatus status = library.inPlace || library.faceIndex >= 0
                                ? KQFontRenderOpenFontSlotEx(library.pHandle, pBytes, size, library.faceIndex,
                                                             library.inPlace ? KQFontRenderSlotInPlace : 0, pSlotId)
                                : KQFontRenderOpenFontSlot(library.pHandle, pBytes, size, pSlotId);
    if (status != KQStatusOk)
        return "cannot open font file '" + path + "': " + callFailure(library, status);
    const auto slot = static_cast<size_t>(*pSlotId);
    // Slot 3 opened into an empty list makes it four entries long, with the first three empty
    // until those slots are opened.
    if (library.slotFiles.size() <= slot)
        library.slotFiles.resize(slot + 1);
    library.slotFiles[slot] = path;
    return "";
}

int32_t openFontFile(Library &library, const std::string &path)
{
    int32_t slotId = -1;
    const std::string failure = tryOpenFontFile(library, path, &slotId);
    if (!failure.empty())
        fail("%s", failure.c_str());
    return slotId;
}

// With no name wanted, takes the first named font of slotId; otherwise the first font of any slot
// whose family name matches exactly. The names passed over are gathered for the failure message.
std::string chooseFamily(Library &library, int32_t slotId, const std::string &wanted)
{
    std::string families;
    for (const KQFontRenderFontInfo &font : fontsOfSlot(library, -1)) {
        if (font.familyName == nullptr)
            continue;
        if (wanted.empty() ? font.slotId == slotId : wanted == font.familyName)
            return font.familyName;
        // The quotes are part of the search, so that 'Sans' is not taken as listed already because
        // 'Sans Mono' is. Each family appears once, however many faces it has.
        if (families.find(std::string("'") + font.familyName + "'") == std::string::npos)
            families += (families.empty() ? "'" : ", '") + std::string(font.familyName) + "'";
    }
    if (wanted.empty())
        fail("'%s' has no face with a family name", library.slotFiles[static_cast<size_t>(slotId)].c_str());
    fail("unknown font family '%s'; the fonts have %s", wanted.c_str(),
         families.empty() ? "no family names" : families.c_str());
}

// Stores the choice in library.fontIndex, which chosenMetrics, faceOfFamily and each layout read,
// so it has to run before them.
void chooseFont(Library &library, const std::string &family, uint32_t styleFlags, uint32_t size)
{
    library.messages.clear();
    const KQStatus status = KQFontRenderFindFont(library.pHandle, family.c_str(), styleFlags, size, &library.fontIndex);
    if (status == KQStatusOk)
        return;
    /* The library's messages name the family, the size and the strikes there
     * are; looking at the face clears them. */
    const std::string failure = callFailure(library, status);
    /* The library names the strikes such a font has, but none of them draws. */
    if (embeddedBitmapsOnly(faceOfFamily(library, family)))
        fail("no face of family '%s' can be drawn: the font holds only bitmaps embedded in TrueType or OpenType, "
             "which are never drawn at any size",
             family.c_str());
    fail("cannot choose a face: %s", failure.c_str());
}

void warnOfOtherStyle(Library &library, const std::string &family, const std::string &style, uint32_t styleFlags,
                      uint32_t size)
{
    // No style was asked for by name, so whichever face was chosen is no surprise.
    if (style.empty())
        return;
    KQFontRenderFontInfo font;
    library.messages.clear();
    const KQStatus status = KQFontRenderGetFontInfo(library.pHandle, library.fontIndex, &font);
    if (status != KQStatusOk)
        failCall(library, "cannot read the chosen font entry", status);
    // The flags must match exactly: a bold italic face drawn for a request of bold alone is
    // reported too. The run goes on with the chosen face either way.
    if (font.styleFlags == styleFlags)
        return;
    warn("--style %s: family '%s' has no face of that style that takes %lu px; its face '%s' (%s) is drawn",
         style.c_str(), family.c_str(), static_cast<unsigned long>(size),
         font.styleName != nullptr ? font.styleName : "(none)", styleFlagNames(font.styleFlags).c_str());
}

KQFontRenderFontMetrics chosenMetrics(Library &library, uint32_t size)
{
    KQFontRenderFontMetrics metrics;
    std::memset(&metrics, 0, sizeof metrics);
    // Set after the memset, which would wipe it, and before the call that reads it.
    metrics.structSize = sizeof metrics;
    library.messages.clear();
    const KQStatus status = KQFontRenderGetFontMetrics(library.pHandle, library.fontIndex, size, &metrics);
    if (status != KQStatusOk)
        failCall(library, "cannot read the font's metrics", status);
    return metrics;
}

void printFontTable(Library &library, FILE *pOut)
{
    std::vector<std::vector<std::string>> rows = {{"index", "slot", "family", "style", "flags", "fixed", "file"}};
    for (uint32_t index = 0; index < MAX_FONTS; index++) {
        KQFontRenderFontInfo font;
        library.messages.clear();
        const KQStatus status = KQFontRenderGetFontInfo(library.pHandle, index, &font);
        // The table can have gaps, so an index without a font is passed over and the search goes
        // on to the last index.
        if (status == KQStatusNotFound)
            continue;
        if (status != KQStatusOk)
            failCall(library, "cannot read font entry " + std::to_string(index), status);
        rows.push_back({std::to_string(index), std::to_string(font.slotId),
                        font.familyName != nullptr ? font.familyName : "(none)",
                        font.styleName != nullptr ? font.styleName : "(none)", styleFlagNames(font.styleFlags),
                        font.fixedWidth ? "yes" : "no", library.slotFiles.at(static_cast<size_t>(font.slotId))});
    }
    // The header row counts as well, so a column is at least as wide as its title.
    std::vector<size_t> widths(rows[0].size(), 0);
    for (const auto &row : rows) {
        for (size_t column = 0; column < row.size(); column++)
            widths[column] = std::max(widths[column], row[column].size());
    }
    for (const auto &row : rows) {
        // The last column is left out of the padding, so lines do not end in blanks.
        for (size_t column = 0; column + 1 < row.size(); column++)
            std::fprintf(pOut, "%-*s  ", static_cast<int>(widths[column]), row[column].c_str());
        std::fprintf(pOut, "%s\n", row.back().c_str());
    }
}

bool hasOutlines(Library &library, const std::string &family) { return FT_IS_SCALABLE(faceOfFamily(library, family)); }

std::string tryLayOutLine(Library &library, KQFontRenderStyle style, const std::string &text, Line *pLine,
                          int32_t maxWidth, bool cut)
{
    *pLine = Line();
    const Shaping &shaping = library.shaping;
    // The request only points at text, style and the shaping strings, all of which outlive the
    // call below. An empty language or feature list is passed as null.
    const KQFontRenderLineRequest request = {sizeof request,
                                             library.fontIndex,
                                             text.data(),
                                             static_cast<uint32_t>(text.size()),
                                             &style,
                                             maxWidth,
                                             cut ? uint32_t{KQFontRenderLineCutAtMaxWidth} : 0u,
                                             shaping.shape ? uint32_t{KQFontRenderShapeText} : 0u,
                                             shaping.direction,
                                             shaping.language.empty() ? nullptr : shaping.language.c_str(),
                                             shaping.features.empty() ? nullptr : shaping.features.c_str()};
    KQFontRenderLineResult result;
    std::memset(&result, 0, sizeof result);
    result.structSize = sizeof result;
    library.messages.clear();
    const KQStatus status = KQFontRenderLayOutLine(library.pHandle, &request, &result, &pLine->pChain);
    // Not found is no failure here: the result then describes the line up to the character where
    // layout stopped.
    if (status != KQStatusOk && status != KQStatusNotFound)
        return layoutFailure(library, style, status);
    pLine->width = result.width;
    pLine->height = result.height;
    pLine->consumed = result.charsConsumed;
    pLine->fitBytes = result.fitBytes;
    pLine->fitWidth = result.fitWidth;
    // Decodes the text again without calling the library, so the messages of the layout are still
    // there for the step that follows.
    pLine->skipped = skippedSequences(text, pLine->consumed, style.encoding);
    // The messages go to one place only: into stopReason for a line that stopped, into notes for a
    // complete one. A caller that prints both therefore does not repeat them.
    if (status == KQStatusNotFound)
        noteStop(library, style, text, *pLine);
    else
        pLine->notes = joinedMessages(library);
    return "";
}

// As tryLayOutLine, but a failure ends the run, so the returned line has a chain that the caller
// must release.
Line layOutLine(Library &library, KQFontRenderStyle style, const std::string &text, const std::string &what,
                int32_t maxWidth, bool cut)
{
    Line line;
    const std::string failure = tryLayOutLine(library, style, text, &line, maxWidth, cut);
    if (!failure.empty())
        fail("cannot lay out %s: %s", what.c_str(), failure.c_str());
    return line;
}

// Tells a text that cannot be laid out from a font or style that cannot draw at all, by laying out
// the first sequence alone. If even that fails, the cause is not in the rest of the text and the
// answer is false. A line that merely stops at the character counts as laid out.
bool failsForItsText(Library &library, const KQFontRenderStyle &style, const std::string &text)
{
    uint32_t code = 0;
    uint32_t bytes = 0;
    (void)readSequence(text, 0, static_cast<uint32_t>(text.size()), style.encoding, &code, &bytes);
    Line first;
    if (!tryLayOutLine(library, style, text.substr(0, bytes), &first).empty())
        return false;
    destroyLine(library, first);
    return true;
}

// Clears library.messages, but the line's notes and stopReason are strings of its own, and its
// measurements stay readable as well. Only the chain is gone, and its pointer is nulled.
void destroyLine(Library &library, Line &line)
{
    library.messages.clear();
    const KQStatus status = KQFontRenderDestroyGlyphChain(library.pHandle, line.pChain);
    if (status != KQStatusOk)
        failCall(library, "cannot release the line", status);
    line.pChain = nullptr;
}

std::string describeStop(const Line &line)
{
    // Stopping at byte 5 on the euro sign gives "at byte 5, U+20AC: " before the reason.
    char where[64];
    std::snprintf(where, sizeof where, "at byte %lu, U+%04lX: ", static_cast<unsigned long>(line.consumed),
                  static_cast<unsigned long>(line.stopCode));
    return where + line.stopReason;
}

Picture makePicture(uint32_t width, uint32_t height, uint32_t format)
{
    // Checked before the allocation, which is thereby held to 2^26 pixels, or 256 MiB at four
    // bytes each.
    const std::string failure = pictureSizeFailure(width, height);
    if (!failure.empty())
        fail("%s", failure.c_str());
    Picture picture;
    picture.width = width;
    picture.height = height;
    picture.format = format;
    const size_t bytesPerPixel = format == KQFontRenderFormatArgb8888 ? 4 : 1;
    // The cast comes first so that the whole product is computed in size_t and not in 32 bits.
    picture.pixels.assign(static_cast<size_t>(width) * height * bytesPerPixel, 0);
    return picture;
}

// Describes the picture's own pixels without copying them, so the surface is good only while
// picture.pixels keeps its storage.
KQFontRenderSurface surfaceOf(Picture &picture)
{
    KQFontRenderSurface surface;
    std::memset(&surface, 0, sizeof surface);
    surface.width = picture.width;
    surface.height = picture.height;
    // The pitch is counted in pixels and not in bytes, hence the plain width for both formats.
    surface.pitch = picture.width;
    surface.buffer = picture.pixels.data();
    surface.bitsPerPixel = picture.format == KQFontRenderFormatArgb8888 ? 32 : 8;
    surface.format = picture.format;
    return surface;
}

void fillPicture(Library &library, Picture &picture, uint32_t color)
{
    drawBox(library, picture, KQFontRenderBox{0, 0, picture.width, picture.height}, color);
}

// Returns the box the library reports for the line, which drawText prints and hands to frameBox.
KQFontRenderBox drawLine(Library &library, Picture &picture, const Line &line, KQFontRenderPoint start)
{
    const KQFontRenderSurface surface = surfaceOf(picture);
    KQFontRenderBox box = {0, 0, 0, 0};
    library.messages.clear();
    const KQStatus status = KQFontRenderDrawGlyphChain(library.pHandle, &surface, &start, line.pChain, &box);
    if (status != KQStatusOk)
        failCall(library, "cannot draw the text", status);
    return box;
}

void frameBox(Library &library, Picture &picture, const KQFontRenderBox &box, uint32_t color)
{
    if (box.width == 0 || box.height == 0)
        return;
    /* Box fills end at the first pixel off the surface, so each edge is cut
     * to the picture first. */
    const int64_t left = box.x, top = box.y;
    // Last column and row, inclusive, in 64 bits because position plus size can pass the range of
    // int32_t. A box at x -3 with width 10 spans columns -3 to 6.
    const int64_t right = left + box.width - 1, bottom = top + box.height - 1;
    const int64_t clippedLeft = std::max<int64_t>(left, 0), clippedTop = std::max<int64_t>(top, 0);
    const int64_t clippedRight = std::min<int64_t>(right, int64_t{picture.width} - 1);
    const int64_t clippedBottom = std::min<int64_t>(bottom, int64_t{picture.height} - 1);
    // The box lies wholly outside the picture, and the counts below would not be positive.
    if (clippedLeft > clippedRight || clippedTop > clippedBottom)
        return;
    const auto columns = static_cast<uint32_t>(clippedRight - clippedLeft + 1);
    const auto rows = static_cast<uint32_t>(clippedBottom - clippedTop + 1);
    const auto x0 = static_cast<int32_t>(clippedLeft), y0 = static_cast<int32_t>(clippedTop);
    // An edge is drawn only where cutting did not move it. For columns -3 to 6 the left edge is
    // left out, and the top and bottom edges run over the 7 columns from 0 to 6, so the frame
    // stays open on the side where the box goes on.
    if (top == clippedTop)
        drawBox(library, picture, KQFontRenderBox{x0, y0, columns, 1}, color);
    if (bottom == clippedBottom)
        drawBox(library, picture, KQFontRenderBox{x0, static_cast<int32_t>(bottom), columns, 1}, color);
    if (left == clippedLeft)
        drawBox(library, picture, KQFontRenderBox{x0, y0, 1, rows}, color);
    if (right == clippedRight)
        drawBox(library, picture, KQFontRenderBox{static_cast<int32_t>(right), y0, 1, rows}, color);
}

void printVersion(FILE *pOut)
{
    // The version needs a FreeType instance of its own, because main prints it before openLibrary
    // runs. The numbers come from the FreeType in use at run time.
    FT_Library library = nullptr;
    FT_Int major = 0, minor = 0, patch = 0;

    if (FT_Init_FreeType(&library) == 0) {
        FT_Library_Version(library, &major, &minor, &patch);
        FT_Done_FreeType(library);
        std::fprintf(pOut, "kqrender %s (FreeType %d.%d.%d)\n", KQ_VERSION, major, minor, patch);
    } else {
        std::fprintf(pOut, "kqrender %s (FreeType could not be started)\n", KQ_VERSION);
    }
    /* The options of the library that runs, which need not be the one
     * kqrender was built against; named as the pkg-config file names them. */
    const struct {
        uint32_t bit;
        const char *pName;
    } features[] = {{KQFontRenderFeatureShaping, "shaping"}, {KQFontRenderFeatureLineBreaking, "line-breaking"}};
    const uint32_t present = KQFontRenderGetBuildFeatures();
    std::string names;
    // Each name brings its own leading space, as does " none", so the format has no blank after
    // the colon: "features: shaping line-breaking".
    for (const auto &feature : features)
        if ((present & feature.bit) != 0)
            names += " " + std::string(feature.pName);
    std::fprintf(pOut, "features:%s\n", names.empty() ? " none" : names.c_str());
}

} // namespace kqrender
