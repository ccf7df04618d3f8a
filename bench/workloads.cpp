// SPDX-License-Identifier: MIT
#include "workloads.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>

namespace kqbench {

namespace {

/* The contenders live as long as the program: building them (opening
 * FreeType and the font) is never measured. */
Library &library()
{
    static Library instance;
    return instance;
}

Floor &floorContender()
{
    static Floor instance;
    return instance;
}

Surface &surface(uint32_t format)
{
    // The first call builds both surfaces, whichever format it asks for. A format other than
    // ARGB8888 gets the narrow one.
    static Surface wide(KQFontRenderFormatArgb8888);
    static Surface narrow(KQFontRenderFormatArgb2222);
    return format == KQFontRenderFormatArgb8888 ? wide : narrow;
}

/* SDL2_ttf blits onto the 32-bit surface that the other contenders draw on. */
SdlTtf &sdlTtf()
{
    // The argument builds the surface first, so at exit this object is destroyed before the
    // surface it draws on.
    static SdlTtf instance(surface(KQFontRenderFormatArgb8888).get());
    return instance;
}

/* In the order of the enumerations. */
const char *const kContenderNames[] = {"library",       "floor",          "sdl2_ttf-warm",
                                       "sdl2_ttf-cold", "sdl2_ttf-fresh", "memset"};
// Both tables are indexed by enumerator value, and the parse functions turn an index back into an
// enumerator. A new enumerator needs its name at the same position.
const char *const kWorkloadNames[] = {"line", "measure", "draw", "box", "newline", "coldscreen"};

// Zero means that cold-screen runs leave the library's cache alone.
uint32_t gLibraryCacheBudget = 0;

/* Runs of a new-line batch that never repeat a line: one uncounted and up
 * to NEW_LINE_RUNS - 1 counted. */
constexpr uint32_t NEW_LINE_RUNS = 8;
// 30 lines of 37 characters make 1110 characters a run, spaces included.
constexpr size_t COLD_SCREEN_LINES = 30;
constexpr size_t COLD_SCREEN_LENGTH = 37;

/* The bytes of the UTF-8 sequence that starts with `first`. */
size_t sequenceBytes(uint8_t first)
{
    // Judged by the first byte alone: 0x41 gives 1, 0xC3 gives 2, 0xE3 gives 3 and 0xF0 gives 4. A
    // stray continuation byte such as 0x80 gives 1, so the loops that step by this value move on
    // for every input.
    if (first >= 0xF0)
        return 4;
    if (first >= 0xE0)
        return 3;
    return first >= 0xC0 ? 2 : 1;
}

// Counts code points by jumping from one first byte to the next: the three bytes 0xC3 0xA9 0x31
// count as 2.
size_t characterCountOf(const std::string &line)
{
    size_t count = 0;
    for (size_t at = 0; at < line.size(); at += sequenceBytes(uint8_t(line[at])))
        count++;
    return count;
}

/* The code points of every corpus line, each once, in UTF-8. */
std::vector<std::string> corpusCharacters()
{
    // Kept in order of first appearance, so that newLines, which picks by index, gives the same
    // text in every run of the program.
    std::vector<std::string> characters;
    for (const std::string &line : uiLines()) {
        for (size_t at = 0; at < line.size();) {
            const size_t bytes = sequenceBytes(uint8_t(line[at]));
            const std::string character = line.substr(at, bytes);
            // The space is left out because newLines places the spaces between words itself. The
            // linear search runs for one pass over the corpus only, since newLines keeps the
            // result.
            if (character != " " && std::find(characters.begin(), characters.end(), character) == characters.end())
                characters.push_back(character);
            at += bytes;
        }
    }
    return characters;
}

/* One line of one contender: created, drawn at `index`'s place, destroyed. */
using LineRun = std::function<void(const std::string &, size_t)>;

// Declared ahead because newLineBatch uses it before its definition.
LineRun lineRunOf(Contender contender, Look look, uint32_t size, uint32_t format);

// Builds a closure that can be run again and again. Capturing by value copies lines into it, so
// the caller's vector may go away. NewLine and ColdScreen would leave run empty; makeBatch sends
// them to newLineBatch instead.
Batch libraryBatch(Workload workload, const std::vector<std::string> &lines, Look look, uint32_t size, uint32_t format)
{
    // Points at a static surface, so the pointer copied into the closures stays valid after this
    // function returns.
    const KQFontRenderSurface *pTarget = &surface(format).get();
    Batch batch;
    batch.lines = lines.size();
    switch (workload) {
    case Workload::Line:
        batch.run = [=] {
            for (size_t i = 0; i < lines.size(); i++) {
                KQFontRenderStyle style = library().style(look, size);
                KQFontRenderGlyphChain *pChain = library().create(lines[i], &style);
                library().draw(pChain, *pTarget, startPoint(i, size));
                library().destroy(pChain);
            }
        };
        break;
    case Workload::Measure:
        batch.run = [=] {
            for (const std::string &line : lines) {
                KQFontRenderStyle style = library().style(look, size);
                library().measure(line, &style);
            }
        };
        break;
    case Workload::Draw: {
        using Chains = std::vector<KQFontRenderGlyphChain *>;
        // The chains are destroyed through the library before the vector that lists them is
        // deleted. This happens when the last copy of the batch goes, which must be while the
        // static library still exists.
        std::shared_ptr<Chains> chains(new Chains, [](Chains *pChains) {
            for (KQFontRenderGlyphChain *pChain : *pChains)
                library().destroy(pChain);
            delete pChains;
        });
        // The layout is done here, while the batch is built, so that run contains drawing alone.
        for (const std::string &line : lines) {
            KQFontRenderStyle style = library().style(look, size);
            chains->push_back(library().create(line, &style));
        }
        batch.run = [=] {
            for (size_t i = 0; i < chains->size(); i++)
                library().draw((*chains)[i], *pTarget, startPoint(i, size));
        };
        // run already holds a reference to the chains through its capture; this second one ties
        // them to the batch itself.
        batch.setUp = chains;
        break;
    }
    case Workload::Box:
        // One fill is the unit of this workload, whatever the number of text lines passed in.
        batch.lines = 1;
        batch.run = [=] { library().fillBox(*pTarget, kBoxColor); };
        break;
    case Workload::NewLine:
    case Workload::ColdScreen: break;
    }
    return batch;
}

// Mirrors libraryBatch workload by workload, so that the same steps are compared on both sides.
Batch floorBatch(Workload workload, const std::vector<std::string> &lines, Look look, uint32_t size, uint32_t format)
{
    const KQFontRenderSurface *pTarget = &surface(format).get();
    Batch batch;
    batch.lines = lines.size();
    switch (workload) {
    case Workload::Line:
        batch.run = [=] {
            // One object serves all lines: each is released before the next layOut fills it again.
            Floor::Line line;
            for (size_t i = 0; i < lines.size(); i++) {
                floorContender().layOut(lines[i], look, size, &line);
                floorContender().draw(line, look, *pTarget, startPoint(i, size));
                floorContender().release(&line);
            }
        };
        break;
    case Workload::Measure:
        // Measuring here means a full layout that is released without being drawn.
        batch.run = [=] {
            Floor::Line line;
            for (const std::string &text : lines) {
                floorContender().layOut(text, look, size, &line);
                floorContender().release(&line);
            }
        };
        break;
    case Workload::Draw: {
        using Lines = std::vector<Floor::Line>;
        // Sized up front and never grown, because layOut below fills the elements in place through
        // their addresses. The deleter releases every line before the vector goes.
        std::shared_ptr<Lines> laidOut(new Lines(lines.size()), [](Lines *pLines) {
            for (Floor::Line &line : *pLines)
                floorContender().release(&line);
            delete pLines;
        });
        for (size_t i = 0; i < lines.size(); i++)
            floorContender().layOut(lines[i], look, size, &(*laidOut)[i]);
        batch.run = [=] {
            for (size_t i = 0; i < laidOut->size(); i++)
                floorContender().draw((*laidOut)[i], look, *pTarget, startPoint(i, size));
        };
        batch.setUp = laidOut;
        break;
    }
    case Workload::Box:
        batch.lines = 1;
        batch.run = [=] { floorContender().fillBox(*pTarget, kBoxColor); };
        break;
    case Workload::NewLine:
    case Workload::ColdScreen: break;
    }
    return batch;
}

/* The batch's lines: for NewLine a set per run, laid out after every corpus
 * line was shown once (in the library, kept or not by its cache, and in
 * SDL2_ttf's warm font objects); for ColdScreen one set, with the library's
 * cache emptied before each run. */
Batch newLineBatch(Contender contender, Workload workload, Look look, uint32_t size, uint32_t format)
{
    const LineRun lineRun = lineRunOf(contender, look, size, format);
    Batch batch;
    if (workload == Workload::NewLine) {
        // New lines are built from corpus characters only, so after this pass their characters
        // have all been shown at this look and size, and only their arrangement is new.
        for (size_t i = 0; i < uiLines().size(); i++)
            lineRun(uiLines()[i], i);
        // Held by shared pointers, as the run counter below is, so that copies of the closure
        // share one position in the sets instead of each starting over at the first.
        auto sets = std::make_shared<std::vector<std::vector<std::string>>>();
        // Seeds 1 to 8 give a different text for each set. The length 0 lets each line take the
        // character count of the corpus line with the same index.
        for (uint32_t run = 0; run < NEW_LINE_RUNS; run++)
            sets->push_back(newLines(uiLines().size(), 0, run + 1));
        auto nextRun = std::make_shared<uint32_t>(0);
        batch.lines = uiLines().size();
        batch.run = [=] {
            // Runs 0 to 7 take sets 0 to 7. Run 8 would wrap around to set 0 and meet lines
            // already shown, hence the limit on counted runs.
            const std::vector<std::string> &lines = (*sets)[(*nextRun)++ % NEW_LINE_RUNS];
            for (size_t i = 0; i < lines.size(); i++)
                lineRun(lines[i], i);
        };
        batch.setUp = sets;
        return batch;
    }
    auto lines = std::make_shared<std::vector<std::string>>(newLines(COLD_SCREEN_LINES, COLD_SCREEN_LENGTH, 99));
    // Decided while the batch is built, so setLibraryGlyphCache has to be called before makeBatch.
    const bool emptiesCache = contender == Contender::Library && gLibraryCacheBudget != 0;
    batch.lines = lines->size();
    batch.run = [=] {
        // Setting the budget to 0 empties the cache, and the second call restores it so that the
        // lines below can fill it again. Both calls are inside run and so part of what is
        // measured.
        if (emptiesCache) {
            library().setGlyphCache(0);
            library().setGlyphCache(gLibraryCacheBudget);
        }
        for (size_t i = 0; i < lines->size(); i++)
            lineRun((*lines)[i], i);
    };
    batch.setUp = lines;
    return batch;
}

// Gives the steps of the Line workload for a single line, so that newLineBatch can treat the
// contenders alike. The default branch serves SdlTtfWarm, since makeBatch turns Memset and
// SdlTtfFresh away before this point.
LineRun lineRunOf(Contender contender, Look look, uint32_t size, uint32_t format)
{
    const KQFontRenderSurface *pTarget = &surface(format).get();
    switch (contender) {
    case Contender::Library:
        return [=](const std::string &line, size_t i) {
            KQFontRenderStyle style = library().style(look, size);
            KQFontRenderGlyphChain *pChain = library().create(line, &style);
            library().draw(pChain, *pTarget, startPoint(i, size));
            library().destroy(pChain);
        };
    case Contender::Floor:
        return [=](const std::string &text, size_t i) {
            Floor::Line line;
            floorContender().layOut(text, look, size, &line);
            floorContender().draw(line, look, *pTarget, startPoint(i, size));
            floorContender().release(&line);
        };
    case Contender::SdlTtfCold:
        return [=](const std::string &line, size_t i) { sdlTtf().renderCold(line, look, size, startPoint(i, size)); };
    default:
        return [=](const std::string &line, size_t i) { sdlTtf().renderWarm(line, look, size, startPoint(i, size)); };
    }
}

} // namespace

// Remembers the budget as well as applying it, because a cold-screen run has to restore it after
// emptying the cache.
void setLibraryGlyphCache(uint32_t budget)
{
    gLibraryCacheBudget = budget;
    library().setGlyphCache(budget);
}

// Makes random words from corpus characters; the same arguments give the same lines. A length of 0
// copies the character counts of the corpus lines, starting over at the first when count exceeds
// their number.
std::vector<std::string> newLines(size_t count, size_t length, uint32_t seed)
{
    static const std::vector<std::string> characters = corpusCharacters();
    // Unsigned arithmetic wraps, which is intended here. The state must not be 0, since the shifts
    // below would then yield 0 for ever; the + 1 keeps seed 0 from starting there.
    uint32_t state = seed * 2654435761u + 1;
    // A xorshift step reduced to 0 .. bound - 1; bound must not be 0.
    auto next = [&state](uint32_t bound) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state % bound;
    };
    std::vector<std::string> lines;
    for (size_t i = 0; i < count; i++) {
        const size_t wanted = length != 0 ? length : characterCountOf(uiLines()[i % uiLines().size()]);
        std::string line;
        size_t characterCount = 0;
        while (characterCount < wanted) {
            // next(8) gives 0 to 7, so words have 2 to 9 characters; the last one is cut when the
            // line is full.
            size_t word = 2 + next(8);
            while (word-- > 0 && characterCount < wanted) {
                // Appends a whole UTF-8 sequence, so the line stays valid and may hold more bytes
                // than characters.
                line += characters[next(uint32_t(characters.size()))];
                characterCount++;
            }
            // The space counts towards the length too. When a word ends one character short, the
            // line ends in a space.
            if (characterCount < wanted) {
                line += ' ';
                characterCount++;
            }
        }
        lines.push_back(line);
    }
    return lines;
}

const char *contenderName(Contender contender) { return kContenderNames[int(contender)]; }

const char *workloadName(Workload workload) { return kWorkloadNames[int(workload)]; }

// Takes exact names only: "floor" is entry 1 and gives Contender(1). An unknown name leaves
// *pContender as it was.
bool parseContender(const std::string &text, Contender *pContender)
{
    for (size_t i = 0; i < std::size(kContenderNames); i++) {
        if (text == kContenderNames[i]) {
            *pContender = Contender(i);
            return true;
        }
    }
    return false;
}

// Works like parseContender, with *pWorkload untouched when the name is unknown.
bool parseWorkload(const std::string &text, Workload *pWorkload)
{
    for (size_t i = 0; i < std::size(kWorkloadNames); i++) {
        if (text == kWorkloadNames[i]) {
            *pWorkload = Workload(i);
            return true;
        }
    }
    return false;
}

// Returns false, with *pBatch untouched, when the contender does not offer the workload. Work done
// here, such as the layouts for Draw, falls outside the batch's run.
bool makeBatch(Contender contender, Workload workload, const std::vector<std::string> &lines, Look look, uint32_t size,
               uint32_t format, Batch *pBatch)
{
    // These workloads generate their own text and ignore the lines passed in.
    if (workload == Workload::NewLine || workload == Workload::ColdScreen) {
        if (contender == Contender::Memset || contender == Contender::SdlTtfFresh)
            return false;
        *pBatch = newLineBatch(contender, workload, look, size, format);
        return true;
    }
    switch (contender) {
    case Contender::Library: *pBatch = libraryBatch(workload, lines, look, size, format); return true;
    case Contender::Floor: *pBatch = floorBatch(workload, lines, look, size, format); return true;
    case Contender::SdlTtfWarm:
    case Contender::SdlTtfCold:
    case Contender::SdlTtfFresh: {
        // SDL2_ttf takes part with whole lines only, since its render functions lay out and draw
        // in one call.
        if (workload != Workload::Line)
            return false;
        using Render = void (SdlTtf::*)(const std::string &, Look, uint32_t, KQFontRenderPoint);
        // Chosen once here, so that the three variants run the same loop and differ only in the
        // function called.
        const Render render = contender == Contender::SdlTtfWarm   ? &SdlTtf::renderWarm
                              : contender == Contender::SdlTtfCold ? &SdlTtf::renderCold
                                                                   : &SdlTtf::renderFresh;
        pBatch->lines = lines.size();
        // Drops whatever a reused batch still held from an earlier workload.
        pBatch->setUp = nullptr;
        pBatch->run = [=] {
            for (size_t i = 0; i < lines.size(); i++)
                (sdlTtf().*render)(lines[i], look, size, startPoint(i, size));
        };
        return true;
    }
    case Contender::Memset: {
        // memset fills the whole surface and draws no text, so it can only stand beside the box
        // fills.
        if (workload != Workload::Box)
            return false;
        const KQFontRenderSurface *pTarget = &surface(format).get();
        pBatch->lines = 1;
        pBatch->setUp = nullptr;
        pBatch->run = [=] { memsetSurface(*pTarget, kBoxColor); };
        return true;
    }
    }
    return false;
}

// Draws every corpus line with both contenders in each of the eight combinations of format, look
// and size, and stops at the first difference.
bool floorDrawsTheLibrarysPixels()
{
    const std::vector<std::string> &corpus = uiLines();
    for (uint32_t format : {KQFontRenderFormatArgb8888, KQFontRenderFormatArgb2222}) {
        // Fresh surfaces for each format instead of the shared ones, so that both sides start from
        // the same pixels.
        Surface byLibrary(format);
        Surface byFloor(format);
        for (Look look : {Look::Fill, Look::Outlined}) {
            for (uint32_t size : {16u, 32u}) {
                for (size_t i = 0; i < corpus.size(); i++) {
                    KQFontRenderStyle style = library().style(look, size);
                    KQFontRenderGlyphChain *pChain = library().create(corpus[i], &style);
                    library().draw(pChain, byLibrary.get(), startPoint(i, size));
                    Floor::Line line;
                    floorContender().layOut(corpus[i], look, size, &line);
                    floorContender().draw(line, look, byFloor.get(), startPoint(i, size));
                    // Compared before the release and destroy calls below, because the sizes and
                    // glyph counts are read from the line and the chain.
                    const bool sameLine = line.width == pChain->width && line.height == pChain->height &&
                                          line.glyphCount == pChain->glyphCount;
                    floorContender().release(&line);
                    library().destroy(pChain);
                    // The surfaces are not cleared between lines, so each comparison covers
                    // everything drawn so far in this format. As it follows every line, a
                    // difference is reported with the line that caused it.
                    if (!sameLine || byLibrary.bytes() != byFloor.bytes()) {
                        std::fprintf(stderr, "the floor differs from the library: \"%s\", %s, %u px, %s\n",
                                     corpus[i].c_str(), lookName(look), size, formatName(format));
                        return false;
                    }
                }
            }
        }
    }
    return true;
}

} // namespace kqbench
