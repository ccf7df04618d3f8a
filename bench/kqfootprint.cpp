// SPDX-License-Identifier: MIT
/*
 * kqfootprint: the heap and stack that each operation of the library takes,
 * on the machine it runs on (under qemu-user for the target):
 *
 *   kqfootprint
 *
 * It is its own host: it defines the six platform functions, so every
 * KQMalloc block is counted in requested bytes, and it interposes the C
 * library's malloc family, through which FreeType allocates, counted in the
 * usable bytes the C library hands out.  Every operation runs on a thread
 * whose stack was painted with a pattern beforehand; the lowest byte that
 * no longer holds the pattern is the operation's peak stack.  The library's
 * own frames are measured where the library calls out: each FreeType
 * function it uses is interposed too, and so are the platform functions, and
 * the deepest frame from which the library calls any of them is the depth of
 * its own frames.  The rest of the peak is FreeType's (or the C library's).
 *
 * The operations: opening the handle, opening a slot with DejaVu Sans, a
 * first line in each look and size, then creating, measuring, drawing and
 * destroying every line of the UI corpus
 * filled at 16 and 32 pixels and outlined at 16, 32 and 96, closing the slot
 * and the handle, the CJK collection opened in place two ways, then one
 * line in each of Chinese, Japanese and Korean with three faces of it and
 * with one face and pLanguage (in a build with shaping).  Prints one table.
 *
 * Then the glyph cache: 1,000 lines of random text from a 300-character
 * alphabet at 12, 16 and 24 pixels, filled and outlined in turn, laid out,
 * drawn and destroyed in a handle without a cache and in handles with
 * budgets of 64 KB, 256 KB and 1 MB.  The cache's heap at a moment is what
 * the handle holds (KQMalloc and malloc bytes) beyond what the handle
 * without a cache holds after the same lines; the largest after a line and
 * the largest peak during one over the same line's peak without a cache are
 * printed with the share of glyphs that came from the cache (those that
 * FreeType did not load).
 */
#include <dlfcn.h>
#include <link.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_STROKER_H

#include "corpus.h"
#include "kqfontrender.h"
#include "kqplatform.h"

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *p, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *p);
}

using namespace kqbench;

namespace {

/* Live bytes and blocks of one allocator, and the most bytes live since the
 * last reset. */
struct HeapCount {
    size_t bytes = 0;
    size_t blocks = 0;
    size_t peak = 0;
};

/* The program's state, shared with the interposed functions.  They run on
 * whichever thread allocates, but only one thread ever runs at a time: the
 * main thread waits for each operation's thread. */
HeapCount gMallocHeap;
HeapCount gKqHeap;
unsigned long gNullFrees; /* KQFree calls with a null pointer */
uintptr_t gLibraryTextStart;
uintptr_t gLibraryTextEnd;
uintptr_t gDeepestLibraryCall;

void countAllocation(HeapCount *pHeap, size_t bytes)
{
    pHeap->bytes += bytes;
    pHeap->blocks++;
    pHeap->peak = std::max(pHeap->peak, pHeap->bytes);
}

void countRelease(HeapCount *pHeap, size_t bytes)
{
    pHeap->bytes -= bytes;
    pHeap->blocks--;
}

void *countedMalloc(void *p)
{
    if (p != nullptr)
        countAllocation(&gMallocHeap, malloc_usable_size(p));
    return p;
}

/* Notes the stack pointer (the callee's canonical frame address) at which
 * the library called one of the interposed functions; calls from anywhere
 * else (FreeType calling its own exported functions, this program) are not
 * the library's. */
void noteCallFrom(const void *pReturnAddress, const void *pCallerFrame)
{
    const auto returnAddress = reinterpret_cast<uintptr_t>(pReturnAddress);
    if (returnAddress < gLibraryTextStart || returnAddress >= gLibraryTextEnd)
        return;
    gDeepestLibraryCall = std::min(gDeepestLibraryCall, reinterpret_cast<uintptr_t>(pCallerFrame));
}

} // namespace

/* ---------------------------------------------------------------------------
 * The C library's allocator, counted
 * ------------------------------------------------------------------------- */

extern "C" {

void *malloc(size_t size) noexcept { return countedMalloc(__libc_malloc(size)); }

void *calloc(size_t count, size_t size) noexcept { return countedMalloc(__libc_calloc(count, size)); }

void *memalign(size_t alignment, size_t size) noexcept { return countedMalloc(__libc_memalign(alignment, size)); }

void *aligned_alloc(size_t alignment, size_t size) noexcept { return countedMalloc(__libc_memalign(alignment, size)); }

int posix_memalign(void **pp, size_t alignment, size_t size) noexcept
{
    void *p = countedMalloc(__libc_memalign(alignment, size));
    if (p == nullptr)
        return ENOMEM;
    *pp = p;
    return 0;
}

void free(void *p) noexcept
{
    if (p == nullptr)
        return;
    countRelease(&gMallocHeap, malloc_usable_size(p));
    __libc_free(p);
}

void *realloc(void *p, size_t size) noexcept
{
    const size_t before = p != nullptr ? malloc_usable_size(p) : 0;
    void *pNew = __libc_realloc(p, size);
    if (pNew == nullptr && size != 0)
        return nullptr;
    if (p != nullptr)
        countRelease(&gMallocHeap, before);
    return countedMalloc(pNew);
}

/* ---------------------------------------------------------------------------
 * The platform functions, as a host defines them
 * ------------------------------------------------------------------------- */

/* Each block carries its requested size in front, 16 bytes to keep the
 * C library's alignment. */
constexpr size_t kBlockHeader = 16;

void *KQMalloc(uint32_t size)
{
    noteCallFrom(__builtin_return_address(0), __builtin_dwarf_cfa());
    auto *pBlock = static_cast<uint8_t *>(__libc_malloc(kBlockHeader + size));
    if (pBlock == nullptr)
        return nullptr;
    std::memcpy(pBlock, &size, sizeof size);
    countAllocation(&gKqHeap, size);
    return pBlock + kBlockHeader;
}

void KQFree(void *p)
{
    noteCallFrom(__builtin_return_address(0), __builtin_dwarf_cfa());
    /* The platform functions' contract has no null block; the library's
     * shaped lines pass some, which are counted and reported at the end. */
    if (p == nullptr) {
        gNullFrees++;
        return;
    }
    uint8_t *pBlock = static_cast<uint8_t *>(p) - kBlockHeader;
    uint32_t size;
    std::memcpy(&size, pBlock, sizeof size);
    countRelease(&gKqHeap, size);
    __libc_free(pBlock);
}

void *KQMemset(void *pDst, int32_t value, uint32_t size)
{
    noteCallFrom(__builtin_return_address(0), __builtin_dwarf_cfa());
    return std::memset(pDst, value, size);
}

void *KQMemcpy(void *pDst, const void *pSrc, uint32_t size)
{
    noteCallFrom(__builtin_return_address(0), __builtin_dwarf_cfa());
    return std::memcpy(pDst, pSrc, size);
}

int32_t KQCompareAscii(const char *pA, const char *pB)
{
    noteCallFrom(__builtin_return_address(0), __builtin_dwarf_cfa());
    return std::strcmp(pA, pB) == 0;
}

void KQDBGLOG_implementation(int32_t level, const char *pFile, int32_t line, const char *pFormat, ...)
{
    noteCallFrom(__builtin_return_address(0), __builtin_dwarf_cfa());
    va_list args;
    va_start(args, pFormat);
    std::fprintf(stderr, "%s:%d (level %d): ", pFile, int(line), int(level));
    std::vfprintf(stderr, pFormat, args);
    va_end(args);
}

} // extern "C"

/* ---------------------------------------------------------------------------
 * FreeType's functions that the library calls, interposed to see how deep
 * the library's frames reach when it calls them
 * ------------------------------------------------------------------------- */

/* The real function is looked up before main, so that no operation pays for
 * (or counts the memory of) the lookup. */
#define KQ_INTERPOSE(RESULT, NAME, PARAMETERS, ARGUMENTS)                                      \
    static const auto real##NAME = reinterpret_cast<decltype(&NAME)>(dlsym(RTLD_NEXT, #NAME)); \
    extern "C" RESULT NAME PARAMETERS                                                          \
    {                                                                                          \
        noteCallFrom(__builtin_return_address(0), __builtin_dwarf_cfa());                      \
        return real##NAME ARGUMENTS;                                                           \
    }

KQ_INTERPOSE(FT_Error, FT_Init_FreeType, (FT_Library * pLibrary), (pLibrary))
KQ_INTERPOSE(FT_Error, FT_Done_FreeType, (FT_Library library), (library))
KQ_INTERPOSE(FT_Error, FT_New_Memory_Face,
             (FT_Library library, const FT_Byte *pBase, FT_Long size, FT_Long faceIndex, FT_Face *pFace),
             (library, pBase, size, faceIndex, pFace))
KQ_INTERPOSE(FT_Error, FT_Done_Face, (FT_Face face), (face))
KQ_INTERPOSE(FT_Error, FT_Set_Char_Size,
             (FT_Face face, FT_F26Dot6 width, FT_F26Dot6 height, FT_UInt horizontal, FT_UInt vertical),
             (face, width, height, horizontal, vertical))
KQ_INTERPOSE(FT_UInt, FT_Get_Char_Index, (FT_Face face, FT_ULong code), (face, code))
KQ_INTERPOSE(FT_Error, FT_Get_Kerning, (FT_Face face, FT_UInt left, FT_UInt right, FT_UInt mode, FT_Vector *pKerning),
             (face, left, right, mode, pKerning))
/* Glyph loads, counted for the cache's hit rate. */
unsigned long gGlyphLoads;
static const auto realFT_Load_Glyph = reinterpret_cast<decltype(&FT_Load_Glyph)>(dlsym(RTLD_NEXT, "FT_Load_Glyph"));
extern "C" FT_Error FT_Load_Glyph(FT_Face face, FT_UInt index, FT_Int32 flags)
{
    noteCallFrom(__builtin_return_address(0), __builtin_dwarf_cfa());
    gGlyphLoads++;
    return realFT_Load_Glyph(face, index, flags);
}
KQ_INTERPOSE(FT_Error, FT_Get_Glyph, (FT_GlyphSlot slot, FT_Glyph *pGlyph), (slot, pGlyph))
KQ_INTERPOSE(FT_Error, FT_Glyph_Copy, (FT_Glyph source, FT_Glyph *pTarget), (source, pTarget))
KQ_INTERPOSE(void, FT_Glyph_Get_CBox, (FT_Glyph glyph, FT_UInt mode, FT_BBox *pBox), (glyph, mode, pBox))
KQ_INTERPOSE(void, FT_Done_Glyph, (FT_Glyph glyph), (glyph))
KQ_INTERPOSE(FT_Error, FT_Glyph_To_Bitmap,
             (FT_Glyph * pGlyph, FT_Render_Mode mode, const FT_Vector *pOrigin, FT_Bool destroy),
             (pGlyph, mode, pOrigin, destroy))
KQ_INTERPOSE(FT_Error, FT_Stroker_New, (FT_Library library, FT_Stroker *pStroker), (library, pStroker))
KQ_INTERPOSE(void, FT_Stroker_Set,
             (FT_Stroker stroker, FT_Fixed radius, FT_Stroker_LineCap cap, FT_Stroker_LineJoin join, FT_Fixed limit),
             (stroker, radius, cap, join, limit))
KQ_INTERPOSE(FT_Error, FT_Glyph_Stroke, (FT_Glyph * pGlyph, FT_Stroker stroker, FT_Bool destroy),
             (pGlyph, stroker, destroy))
KQ_INTERPOSE(void, FT_Stroker_Done, (FT_Stroker stroker), (stroker))

namespace {

/* ---------------------------------------------------------------------------
 * Running an operation on a painted stack
 * ------------------------------------------------------------------------- */

constexpr size_t kStackBytes = 1u << 20;
constexpr uint8_t kPaint = 0xA5;

/* What one operation took. */
struct Footprint {
    size_t stack = 0;      /* peak stack below the operation's call */
    size_t ownFrames = 0;  /* of that, the library's frames down to its deepest call out */
    long kqKept = 0;       /* KQMalloc bytes held after the operation, over those before */
    long mallocKept = 0;   /* malloc bytes likewise */
    size_t mallocPeak = 0; /* the most malloc bytes held during it, over those before */
    size_t kqPeak = 0;     /* the most KQMalloc bytes likewise */

    /* FreeType's working memory: what it held at the peak beyond what it kept. */
    size_t mallocTransient() const { return mallocPeak - size_t(std::max(mallocKept, 0L)); }
};

/* The stack pointer where it is read: in a function without a variable
 * frame, its stack pointer at every call it makes. */
inline __attribute__((always_inline)) uintptr_t stackPointer()
{
    uintptr_t pointer;
#if defined(__mips__)
    asm volatile("move %0, $sp" : "=r"(pointer));
#elif defined(__x86_64__)
    asm volatile("mov %%rsp, %0" : "=r"(pointer));
#else
#error "kqfootprint reads the stack pointer of MIPS and x86-64 only"
#endif
    return pointer;
}

/* The stack pointer at which the operation calls the library. */
uintptr_t gLibraryEntry;

/* Calls one of the library's exported functions, noting the stack pointer
 * it is called with.  The empty statement after the call keeps it from
 * being a tail call, which would hand the library this function's caller's
 * stack pointer instead. */
template <typename... Parameters, typename... Arguments>
__attribute__((noinline)) KQStatus callLibrary(KQStatus (*pFunction)(Parameters...), Arguments &&...arguments)
{
    gLibraryEntry = stackPointer();
    const KQStatus status = pFunction(std::forward<Arguments>(arguments)...);
    asm volatile("" ::: "memory");
    return status;
}

/* An operation and the heap as it found and left it, seen from its own
 * thread: starting and ending a thread allocates and frees memory of its
 * own. */
struct Run {
    const std::function<void()> *pOperation;
    HeapCount mallocBefore;
    HeapCount kqBefore;
    HeapCount mallocAfter;
    HeapCount kqAfter;
};

void *runOperation(void *pArgument)
{
    auto *pRun = static_cast<Run *>(pArgument);
    gLibraryEntry = 0;
    gDeepestLibraryCall = UINTPTR_MAX;
    gMallocHeap.peak = gMallocHeap.bytes;
    gKqHeap.peak = gKqHeap.bytes;
    pRun->mallocBefore = gMallocHeap;
    pRun->kqBefore = gKqHeap;
    (*pRun->pOperation)();
    pRun->mallocAfter = gMallocHeap;
    pRun->kqAfter = gKqHeap;
    return nullptr;
}

/* Runs the operation on a painted stack of its own; everything it calls in
 * the library goes through callLibrary. */
Footprint measure(const std::function<void()> &operation)
{
    void *pStack = mmap(nullptr, kStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pStack == MAP_FAILED)
        fail("cannot map a stack");
    std::memset(pStack, kPaint, kStackBytes);
    Run run = {&operation, {}, {}, {}, {}};
    pthread_attr_t attributes;
    pthread_t thread;
    if (pthread_attr_init(&attributes) != 0 || pthread_attr_setstack(&attributes, pStack, kStackBytes) != 0 ||
        pthread_create(&thread, &attributes, runOperation, &run) != 0 || pthread_join(thread, nullptr) != 0)
        fail("cannot run an operation on a thread of its own");
    pthread_attr_destroy(&attributes);
    if (gLibraryEntry == 0)
        fail("an operation did not call the library");

    Footprint footprint;
    footprint.kqKept = long(run.kqAfter.bytes) - long(run.kqBefore.bytes);
    footprint.mallocKept = long(run.mallocAfter.bytes) - long(run.mallocBefore.bytes);
    footprint.kqPeak = run.kqAfter.peak - run.kqBefore.bytes;
    footprint.mallocPeak = run.mallocAfter.peak - run.mallocBefore.bytes;

    const auto *pBytes = static_cast<const uint8_t *>(pStack);
    size_t untouched = 0;
    while (untouched < kStackBytes && pBytes[untouched] == kPaint)
        untouched++;
    const uintptr_t lowest = reinterpret_cast<uintptr_t>(pStack) + untouched;
    footprint.stack = gLibraryEntry > lowest ? gLibraryEntry - lowest : 0;
    /* An operation that calls nothing out (drawing) runs on the library's
     * frames alone. */
    footprint.ownFrames = gDeepestLibraryCall != UINTPTR_MAX ? gLibraryEntry - gDeepestLibraryCall : footprint.stack;
    munmap(pStack, kStackBytes);
    return footprint;
}

/* The text of the loaded libkqfontrender, to tell the library's calls. */
void findLibraryText()
{
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&KQFontRenderOpen), &info) == 0)
        fail("cannot find the library's code");
    dl_iterate_phdr(
        [](dl_phdr_info *pInfo, size_t, void *pBase) {
            if (reinterpret_cast<void *>(pInfo->dlpi_addr) != pBase)
                return 0;
            for (int i = 0; i < pInfo->dlpi_phnum; i++) {
                const auto &header = pInfo->dlpi_phdr[i];
                if (header.p_type == PT_LOAD && (header.p_flags & PF_X) != 0) {
                    gLibraryTextStart = pInfo->dlpi_addr + header.p_vaddr;
                    gLibraryTextEnd = gLibraryTextStart + header.p_memsz;
                }
            }
            return 1;
        },
        info.dli_fbase);
    if (gLibraryTextEnd == 0)
        fail("cannot find the library's code");
}

/* ---------------------------------------------------------------------------
 * The table
 * ------------------------------------------------------------------------- */

/* The worst (and for held bytes also the mean) of an operation over lines. */
struct Summary {
    Footprint worst;
    size_t worstTransient = 0;
    double meanKqKept = 0;
    double meanMallocKept = 0;
    size_t runs = 0;

    void add(const Footprint &footprint)
    {
        worst.stack = std::max(worst.stack, footprint.stack);
        worst.ownFrames = std::max(worst.ownFrames, footprint.ownFrames);
        worst.kqKept = std::max(worst.kqKept, footprint.kqKept);
        worst.mallocKept = std::max(worst.mallocKept, footprint.mallocKept);
        worst.kqPeak = std::max(worst.kqPeak, footprint.kqPeak);
        worst.mallocPeak = std::max(worst.mallocPeak, footprint.mallocPeak);
        worstTransient = std::max(worstTransient, footprint.mallocTransient());
        meanKqKept += (double(footprint.kqKept) - meanKqKept) / double(++runs);
        meanMallocKept += (double(footprint.mallocKept) - meanMallocKept) / double(runs);
    }
};

void printHeader()
{
    std::printf("%-40s %8s %8s %8s %10s %10s %10s %10s\n", "operation", "stack", "library", "KQMalloc", "KQMalloc",
                "malloc", "malloc", "malloc");
    std::printf("%-40s %8s %8s %8s %10s %10s %10s %10s\n", "", "peak", "frames", "kept", "peak", "kept", "peak",
                "transient");
}

void printRow(const std::string &label, const Footprint &footprint, size_t transient)
{
    std::printf("%-40s %8zu %8zu %8ld %10zu %10ld %10zu %10zu\n", label.c_str(), footprint.stack, footprint.ownFrames,
                footprint.kqKept, footprint.kqPeak, footprint.mallocKept, footprint.mallocPeak, transient);
}

void printRow(const std::string &label, const Footprint &footprint)
{
    printRow(label, footprint, footprint.mallocTransient());
}

/* The worst of each column (from whichever line), then the mean kept. */
void printSummary(const std::string &label, const Summary &summary)
{
    printRow(label + " (worst)", summary.worst, summary.worstTransient);
    std::printf("%-40s %8s %8s %8.0f %10s %10.0f %10s %10s\n", (label + " (mean kept)").c_str(), "", "",
                summary.meanKqKept, "", summary.meanMallocKept, "", "");
}

void check(KQStatus status, const char *pWhat)
{
    if (status != KQStatusOk)
        fail(pWhat);
}

/* A large CJK collection (fonts-noto-cjk), mapped read-only as a device
 * holds it in flash: opened the core's way (a copy and every face), then
 * one face in place, each with a first line and closed again. */
constexpr const char *kCollectionPath = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

void measureCollection(KQFontRenderHandle *pHandle)
{
    FILE *pFile = std::fopen(kCollectionPath, "rb");
    if (pFile == nullptr) {
        std::printf("%s: not installed (fonts-noto-cjk), not measured\n", kCollectionPath);
        return;
    }
    std::fseek(pFile, 0, SEEK_END);
    const auto size = static_cast<size_t>(std::ftell(pFile));
    void *pBytes = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fileno(pFile), 0);
    std::fclose(pFile);
    if (pBytes == MAP_FAILED)
        fail("cannot map the collection");

    const std::string line = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87";
    const struct {
        const char *pName;
        int32_t faceIndex;
        uint32_t flags;
    } ways[] = {{"copied, every face", -1, 0}, {"one face in place", 0, KQFontRenderSlotInPlace}};
    for (const auto &way : ways) {
        int32_t slotId = -1;
        printRow(std::string("open CJK collection, ") + way.pName, measure([&] {
                     check(callLibrary(KQFontRenderOpenFontSlotEx, pHandle, static_cast<const void *>(pBytes),
                                       uint32_t(size), way.faceIndex, way.flags, &slotId),
                           "cannot open the collection");
                 }));
        printRow(std::string("first CJK line, 16 px, ") + way.pName, measure([&] {
                     KQFontRenderStyle style = lineStyle(Look::Fill, 16);
                     style.fontName = "Noto Sans CJK JP";
                     KQFontRenderGlyphChain *pChain = nullptr;
                     int32_t width;
                     int32_t height;
                     check(callLibrary(KQFontRenderCreateGlyphChain, pHandle, line.data(), uint32_t(line.size()),
                                       &style, &width, &height, &pChain, nullptr),
                           "cannot lay out the CJK line");
                     check(callLibrary(KQFontRenderDestroyGlyphChain, pHandle, pChain), "cannot destroy");
                 }));
        printRow(std::string("close CJK collection, ") + way.pName,
                 measure([&] { check(callLibrary(KQFontRenderCloseFontSlot, pHandle, slotId), "cannot close"); }));
    }
    munmap(pBytes, size);
}

/* One device line in each of Chinese, Japanese and Korean, from the same
 * collection mapped in place: the collection's three faces for the three
 * languages (SC, JP and KR, each opened alone in place, each line unshaped
 * in its language's face), against one face (face 0) whose shaped lines take
 * each language's forms through pLanguage and the font's locl feature, in a
 * library built with shaping.  The malloc columns hold FreeType's memory,
 * and HarfBuzz's for the shaped lines.  Returns what stays allocated after
 * the face is closed again: HarfBuzz keeps every language tag it has met
 * for the life of the process, which is not the library's. */
HeapCount measureLanguages(KQFontRenderHandle *pHandle)
{
    HeapCount processData;
    FILE *pFile = std::fopen(kCollectionPath, "rb");
    if (pFile == nullptr)
        return processData;
    std::fseek(pFile, 0, SEEK_END);
    const auto size = static_cast<size_t>(std::ftell(pFile));
    void *pBytes = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fileno(pFile), 0);
    std::fclose(pFile);
    if (pBytes == MAP_FAILED)
        fail("cannot map the collection");

    /* 骨直次海化述: forms that differ between the three languages. */
    const std::string line = "\xE9\xAA\xA8\xE7\x9B\xB4\xE6\xAC\xA1\xE6\xB5\xB7\xE5\x8C\x96\xE8\xBF\xB0";
    const struct {
        const char *pLanguage;
        int32_t ownFace; /* the collection's face for the language */
    } languages[] = {{"zh-Hans", 2}, {"ja", 0}, {"ko", 1}};
    auto layOut = [&](int32_t slotId, const char *pLanguage) {
        uint32_t fontIndex = 0;
        check(callLibrary(KQFontRenderGetSlotFontIndex, pHandle, slotId, uint32_t(0), &fontIndex),
              "cannot find the slot's face");
        KQFontRenderStyle style = lineStyle(Look::Fill, 16);
        KQFontRenderLineRequest request;
        std::memset(&request, 0, sizeof request);
        request.structSize = sizeof request;
        request.fontIndex = fontIndex;
        request.pChars = line.data();
        request.length = uint32_t(line.size());
        request.pStyle = &style;
        request.shaping = pLanguage != nullptr ? KQFontRenderShapeText : KQFontRenderShapeNone;
        request.pLanguage = pLanguage;
        KQFontRenderLineResult result;
        std::memset(&result, 0, sizeof result);
        result.structSize = sizeof result;
        KQFontRenderGlyphChain *pChain = nullptr;
        check(callLibrary(KQFontRenderLayOutLine, pHandle, static_cast<const KQFontRenderLineRequest *>(&request),
                          &result, &pChain),
              "cannot lay out the CJK line");
        check(callLibrary(KQFontRenderDestroyGlyphChain, pHandle, pChain), "cannot destroy");
    };
    auto open = [&](int32_t faceIndex, int32_t *pSlotId) {
        check(callLibrary(KQFontRenderOpenFontSlotEx, pHandle, static_cast<const void *>(pBytes), uint32_t(size),
                          faceIndex, uint32_t(KQFontRenderSlotInPlace), pSlotId),
              "cannot open a face of the collection");
    };

    int32_t slotIds[3] = {-1, -1, -1};
    printRow("open 3 CJK faces in place (SC, JP, KR)", measure([&] {
                 for (size_t i = 0; i < 3; i++)
                     open(languages[i].ownFace, &slotIds[i]);
             }));
    printRow("3 CJK lines, each in its face, 16 px", measure([&] {
                 for (int32_t slotId : slotIds)
                     layOut(slotId, nullptr);
             }));
    printRow("close 3 CJK faces", measure([&] {
                 for (int32_t slotId : slotIds)
                     check(callLibrary(KQFontRenderCloseFontSlot, pHandle, slotId), "cannot close");
             }));

    if ((KQFontRenderGetBuildFeatures() & KQFontRenderFeatureShaping) == 0) {
        std::printf("one CJK face for three languages: the library is built without shaping, not measured\n");
        munmap(pBytes, size);
        return processData;
    }
    const HeapCount before = gMallocHeap;
    int32_t slotId = -1;
    printRow("open 1 CJK face in place (JP)", measure([&] { open(0, &slotId); }));
    printRow("3 CJK lines shaped, zh-Hans/ja/ko, 16 px", measure([&] {
                 for (const auto &language : languages)
                     layOut(slotId, language.pLanguage);
             }));
    printRow("3 CJK lines shaped again", measure([&] {
                 for (const auto &language : languages)
                     layOut(slotId, language.pLanguage);
             }));
    printRow("close 1 CJK face",
             measure([&] { check(callLibrary(KQFontRenderCloseFontSlot, pHandle, slotId), "cannot close"); }));
    munmap(pBytes, size);
    processData.bytes = gMallocHeap.bytes - before.bytes;
    processData.blocks = gMallocHeap.blocks - before.blocks;
    std::printf("HarfBuzz's language tags, kept for the process: %zu bytes in %zu blocks\n", processData.bytes,
                processData.blocks);
    return processData;
}

/* ---------------------------------------------------------------------------
 * The glyph cache's heap
 * ------------------------------------------------------------------------- */

constexpr size_t kCacheLines = 1000;
constexpr size_t kAlphabet = 300;

/* 300 characters of DejaVu Sans: ASCII, Latin-1 and Latin Extended-A
 * letters and signs, in UTF-8. */
std::vector<std::string> alphabet()
{
    std::vector<std::string> characters;
    for (uint32_t code = 0x21; characters.size() < kAlphabet; code++) {
        if (code == 0x7F)
            code = 0xA1;
        if (code == 0xAD)
            continue;
        std::string character;
        if (code < 0x80) {
            character += char(code);
        } else {
            character += char(0xC0 | (code >> 6));
            character += char(0x80 | (code & 0x3F));
        }
        characters.push_back(character);
    }
    return characters;
}

struct CacheLine {
    std::string text;
    Look look;
    uint32_t size;
};

/* Words of 1 to 9 characters, lines of 8 to 40 characters. */
std::vector<CacheLine> randomLines()
{
    const std::vector<std::string> characters = alphabet();
    uint32_t state = 12345;
    auto next = [&state](uint32_t bound) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state % bound;
    };
    const uint32_t sizes[] = {12, 16, 24};
    std::vector<CacheLine> lines;
    for (size_t i = 0; i < kCacheLines; i++) {
        const size_t length = 8 + next(33);
        std::string text;
        for (size_t count = 0; count < length; count++)
            text += next(6) == 0 && count != 0 ? std::string(" ") : characters[next(uint32_t(characters.size()))];
        lines.push_back({text, i % 2 == 0 ? Look::Fill : Look::Outlined, sizes[(i / 2) % 3]});
    }
    return lines;
}

/* What a handle with one budget held, line by line. */
struct CacheRun {
    std::vector<long> heldAfter;  /* KQMalloc and malloc bytes after each line, over those before the handle */
    std::vector<long> peakDuring; /* the most held during each line, likewise */
    unsigned long glyphs = 0;
    unsigned long loads = 0;
    long leftAfterClose = 0;
};

CacheRun runCacheLines(uint32_t budget, const std::vector<CacheLine> &lines, const Surface &surface)
{
    CacheRun run;
    run.heldAfter.reserve(lines.size());
    run.peakDuring.reserve(lines.size());
    const long before = long(gKqHeap.bytes + gMallocHeap.bytes);
    KQFontRenderProfile profile;
    KQFontRenderHandle *pHandle = nullptr;
    int32_t slotId = -1;
    const std::vector<uint8_t> &font = fontBytes();
    check(KQFontRenderInitProfile(&profile), "cannot fill a profile");
    check(KQFontRenderOpen(&profile, &pHandle), "cannot open a handle");
    check(KQFontRenderOpenFontSlot(pHandle, font.data(), uint32_t(font.size()), &slotId), "cannot open a slot");
    check(KQFontRenderSetGlyphCache(pHandle, budget), "cannot set the cache");
    const unsigned long loadsBefore = gGlyphLoads;
    for (size_t i = 0; i < lines.size(); i++) {
        gMallocHeap.peak = gMallocHeap.bytes;
        gKqHeap.peak = gKqHeap.bytes;
        const size_t kqAtStart = gKqHeap.bytes;
        const size_t mallocAtStart = gMallocHeap.bytes;
        KQFontRenderStyle style = lineStyle(lines[i].look, lines[i].size);
        KQFontRenderGlyphChain *pChain = nullptr;
        int32_t width;
        int32_t height;
        check(KQFontRenderCreateGlyphChain(pHandle, lines[i].text.data(), uint32_t(lines[i].text.size()), &style,
                                           &width, &height, &pChain, nullptr),
              "cannot create a chain");
        run.glyphs += pChain->glyphCount;
        const KQFontRenderPoint start = startPoint(i, lines[i].size);
        check(KQFontRenderDrawGlyphChain(pHandle, &surface.get(), &start, pChain, nullptr), "cannot draw");
        check(KQFontRenderDestroyGlyphChain(pHandle, pChain), "cannot destroy");
        /* Either peak may come at another moment than the other's: their sum
         * bounds the most held at once from above. */
        const long peak =
            long(kqAtStart + (gKqHeap.peak - kqAtStart) + mallocAtStart + (gMallocHeap.peak - mallocAtStart));
        run.peakDuring.push_back(peak - before);
        run.heldAfter.push_back(long(gKqHeap.bytes + gMallocHeap.bytes) - before);
    }
    run.loads = gGlyphLoads - loadsBefore;
    check(KQFontRenderCloseFontSlot(pHandle, slotId), "cannot close");
    check(KQFontRenderClose(pHandle), "cannot close the handle");
    run.leftAfterClose = long(gKqHeap.bytes + gMallocHeap.bytes) - before;
    return run;
}

/* Prints the cache's heap per budget; false when one passed its budget or
 * a handle left anything. */
bool printCacheTable()
{
    const std::vector<CacheLine> lines = randomLines();
    Surface surface(KQFontRenderFormatArgb8888);
    const CacheRun plain = runCacheLines(0, lines, surface);
    std::printf("\nGlyph cache: %zu lines of random text from %zu characters at 12, 16 and 24 px, filled and "
                "outlined in turn\n",
                lines.size(), kAlphabet);
    std::printf("%-12s %14s %14s %9s %8s %10s\n", "budget", "most after", "most during", "hit rate", "loads", "left");
    std::printf("%-12s %14s %14s %8.1f%% %8lu %10ld\n", "none", "-", "-", 0.0, plain.loads, plain.leftAfterClose);
    bool held = plain.leftAfterClose == 0;
    for (uint32_t budget : {64u * 1024, 256u * 1024, 1024u * 1024}) {
        const CacheRun cached = runCacheLines(budget, lines, surface);
        long mostAfter = 0;
        long mostDuring = 0;
        for (size_t i = 0; i < lines.size(); i++) {
            mostAfter = std::max(mostAfter, cached.heldAfter[i] - plain.heldAfter[i]);
            mostDuring = std::max(mostDuring, cached.peakDuring[i] - plain.peakDuring[i]);
        }
        const double hitRate = 100.0 * (1.0 - double(cached.loads) / double(cached.glyphs));
        std::printf("%-12s %14ld %14ld %8.1f%% %8lu %10ld\n", (std::to_string(budget / 1024) + " KB").c_str(),
                    mostAfter, mostDuring, hitRate, cached.loads, cached.leftAfterClose);
        held = held && mostAfter <= long(budget) && cached.leftAfterClose == 0;
    }
    std::printf("(most after: the largest heap of the cache after a line; most during: the largest peak during a\n"
                " line over the peak of the same line without a cache)\n");
    return held;
}

} // namespace

int main()
{
    findLibraryText();
    const std::vector<uint8_t> &font = fontBytes();
    const std::vector<std::string> &lines = uiLines();
    Surface wide(KQFontRenderFormatArgb8888);
    Surface narrow(KQFontRenderFormatArgb2222);
    std::printf("Heap and stack per operation, in bytes (%zu-bit pointers)\n", sizeof(void *) * 8);
    printHeader();
    const size_t mallocAtStart = gMallocHeap.bytes;
    const size_t mallocBlocksAtStart = gMallocHeap.blocks;
    KQFontRenderHandle *pHandle = nullptr;
    printRow("open handle", measure([&] {
                 KQFontRenderProfile profile;
                 check(callLibrary(KQFontRenderInitProfile, &profile), "cannot fill a profile");
                 check(callLibrary(KQFontRenderOpen, &profile, &pHandle), "cannot open a handle");
             }));
    int32_t slotId = -1;
    printRow("open slot (DejaVu Sans, " + std::to_string(font.size()) + " bytes)", measure([&] {
                 check(callLibrary(KQFontRenderOpenFontSlot, pHandle, font.data(), uint32_t(font.size()), &slotId),
                       "cannot open a slot");
             }));

    const struct {
        Look look;
        uint32_t size;
        const Surface *pSurface;
    } configurations[] = {{Look::Fill, 16, &wide},
                          {Look::Fill, 32, &wide},
                          {Look::Outlined, 16, &narrow},
                          {Look::Outlined, 32, &wide},
                          {Look::Outlined, 96, &wide}};
    for (const auto &configuration : configurations) {
        const std::string name =
            std::string(lookName(configuration.look)) + " " + std::to_string(configuration.size) + " px";
        /* The first line in a look and size also makes the face keep what
         * FreeType sets up for them (size metrics, hinting state, stroker
         * tables): that belongs to the slot, not to the chains. */
        printRow("first line, " + name + " (face grows)", measure([&] {
                     KQFontRenderStyle style = lineStyle(configuration.look, configuration.size);
                     KQFontRenderGlyphChain *pChain = nullptr;
                     int32_t width;
                     int32_t height;
                     check(callLibrary(KQFontRenderCreateGlyphChain, pHandle, lines[0].data(),
                                       uint32_t(lines[0].size()), &style, &width, &height, &pChain, nullptr),
                           "cannot create a chain");
                     check(callLibrary(KQFontRenderDestroyGlyphChain, pHandle, pChain), "cannot destroy");
                 }));
        Summary create;
        Summary measureLine;
        Summary draw;
        Summary destroy;
        for (size_t i = 0; i < lines.size(); i++) {
            KQFontRenderStyle style = lineStyle(configuration.look, configuration.size);
            KQFontRenderGlyphChain *pChain = nullptr;
            create.add(measure([&] {
                int32_t width;
                int32_t height;
                check(callLibrary(KQFontRenderCreateGlyphChain, pHandle, lines[i].data(), uint32_t(lines[i].size()),
                                  &style, &width, &height, &pChain, nullptr),
                      "cannot create a chain");
            }));
            measureLine.add(measure([&] {
                int32_t width;
                int32_t height;
                check(callLibrary(KQFontRenderComputeCharsSize, pHandle, lines[i].data(), uint32_t(lines[i].size()),
                                  &style, &width, &height),
                      "cannot measure a line");
            }));
            draw.add(measure([&] {
                const KQFontRenderPoint start = startPoint(i, configuration.size);
                check(callLibrary(KQFontRenderDrawGlyphChain, pHandle, &configuration.pSurface->get(), &start, pChain,
                                  nullptr),
                      "cannot draw a chain");
            }));
            destroy.add(
                measure([&] { check(callLibrary(KQFontRenderDestroyGlyphChain, pHandle, pChain), "cannot destroy"); }));
        }
        printSummary("create " + name, create);
        printSummary("measure " + name, measureLine);
        printRow("draw " + name + " (worst)", draw.worst);
        printRow("destroy " + name + " (worst)", destroy.worst);
    }

    printRow("close slot",
             measure([&] { check(callLibrary(KQFontRenderCloseFontSlot, pHandle, slotId), "cannot close"); }));
    measureCollection(pHandle);
    const HeapCount harfBuzzData = measureLanguages(pHandle);
    printRow("close handle",
             measure([&] { check(callLibrary(KQFontRenderClose, pHandle), "cannot close the handle"); }));

    const long mallocLeft = long(gMallocHeap.bytes) - long(mallocAtStart) - long(harfBuzzData.bytes);
    const long blocksLeft = long(gMallocHeap.blocks) - long(mallocBlocksAtStart) - long(harfBuzzData.blocks);
    std::printf("left after closing: KQMalloc %zu bytes in %zu blocks, malloc %ld bytes in %ld blocks\n", gKqHeap.bytes,
                gKqHeap.blocks, mallocLeft, blocksLeft);
    std::printf("(%zu corpus lines; KQMalloc in requested bytes, malloc in the usable bytes it hands out;\n"
                " stack below the operation's call, library frames down to its deepest call out)\n",
                lines.size());
    if (gNullFrees != 0)
        std::printf("warning: the library called KQFree with a null pointer %lu times\n", gNullFrees);
    const bool nothingLeft = gKqHeap.blocks == 0 && mallocLeft == 0;
    const bool budgetsHeld = printCacheTable();
    return nothingLeft && budgetsHeld ? 0 : 1;
}
