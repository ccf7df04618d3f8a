// SPDX-License-Identifier: MIT
#include "workloads.h"

#include <cstdio>
#include <iterator>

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
    static Surface wide(KQFontRenderFormatArgb8888);
    static Surface narrow(KQFontRenderFormatArgb2222);
    return format == KQFontRenderFormatArgb8888 ? wide : narrow;
}

/* SDL2_ttf blits onto the 32-bit surface that the other contenders draw on. */
SdlTtf &sdlTtf()
{
    static SdlTtf instance(surface(KQFontRenderFormatArgb8888).get());
    return instance;
}

/* In the order of the enumerations. */
const char *const kContenderNames[] = {"library",       "floor",          "sdl2_ttf-warm",
                                       "sdl2_ttf-cold", "sdl2_ttf-fresh", "memset"};
const char *const kWorkloadNames[] = {"line", "measure", "draw", "box"};

Batch libraryBatch(Workload workload, const std::vector<std::string> &lines, Look look, uint32_t size, uint32_t format)
{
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
        std::shared_ptr<Chains> chains(new Chains, [](Chains *pChains) {
            for (KQFontRenderGlyphChain *pChain : *pChains)
                library().destroy(pChain);
            delete pChains;
        });
        for (const std::string &line : lines) {
            KQFontRenderStyle style = library().style(look, size);
            chains->push_back(library().create(line, &style));
        }
        batch.run = [=] {
            for (size_t i = 0; i < chains->size(); i++)
                library().draw((*chains)[i], *pTarget, startPoint(i, size));
        };
        batch.setUp = chains;
        break;
    }
    case Workload::Box:
        batch.lines = 1;
        batch.run = [=] { library().fillBox(*pTarget, kBoxColor); };
        break;
    }
    return batch;
}

Batch floorBatch(Workload workload, const std::vector<std::string> &lines, Look look, uint32_t size, uint32_t format)
{
    const KQFontRenderSurface *pTarget = &surface(format).get();
    Batch batch;
    batch.lines = lines.size();
    switch (workload) {
    case Workload::Line:
        batch.run = [=] {
            Floor::Line line;
            for (size_t i = 0; i < lines.size(); i++) {
                floorContender().layOut(lines[i], look, size, &line);
                floorContender().draw(line, look, *pTarget, startPoint(i, size));
                floorContender().release(&line);
            }
        };
        break;
    case Workload::Measure:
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
    }
    return batch;
}

} // namespace

const char *contenderName(Contender contender) { return kContenderNames[int(contender)]; }

const char *workloadName(Workload workload) { return kWorkloadNames[int(workload)]; }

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

bool makeBatch(Contender contender, Workload workload, const std::vector<std::string> &lines, Look look, uint32_t size,
               uint32_t format, Batch *pBatch)
{
    switch (contender) {
    case Contender::Library: *pBatch = libraryBatch(workload, lines, look, size, format); return true;
    case Contender::Floor: *pBatch = floorBatch(workload, lines, look, size, format); return true;
    case Contender::SdlTtfWarm:
    case Contender::SdlTtfCold:
    case Contender::SdlTtfFresh: {
        if (workload != Workload::Line)
            return false;
        using Render = void (SdlTtf::*)(const std::string &, Look, uint32_t, KQFontRenderPoint);
        const Render render = contender == Contender::SdlTtfWarm   ? &SdlTtf::renderWarm
                              : contender == Contender::SdlTtfCold ? &SdlTtf::renderCold
                                                                   : &SdlTtf::renderFresh;
        pBatch->lines = lines.size();
        pBatch->setUp = nullptr;
        pBatch->run = [=] {
            for (size_t i = 0; i < lines.size(); i++)
                (sdlTtf().*render)(lines[i], look, size, startPoint(i, size));
        };
        return true;
    }
    case Contender::Memset: {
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

bool floorDrawsTheLibrarysPixels()
{
    const std::vector<std::string> &corpus = uiLines();
    for (uint32_t format : {KQFontRenderFormatArgb8888, KQFontRenderFormatArgb2222}) {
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
                    const bool sameLine = line.width == pChain->width && line.height == pChain->height &&
                                          line.glyphCount == pChain->glyphCount;
                    floorContender().release(&line);
                    library().destroy(pChain);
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
