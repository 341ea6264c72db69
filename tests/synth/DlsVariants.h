#pragma once

// bank8.dls changed in one thing each, and what becomes of it: whether the
// structure check finds it sound, and whether the synthesizer port then
// loads it (libinstpatch, FluidSynth's DLS reader, refuses some sound ones
// itself). bank8.dls has one instrument of one region on each of its 7
// waves, each wave a mono 16-bit one.

#include "DlsEditing.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace TslTest::Dls {

struct Variant {
    std::string name;
    std::function<void(Collection&)> change;
    bool sound;
    bool loads;
};

inline void PrintTo(const Variant& variant, std::ostream* out)
{
    *out << variant.name;
}

inline void SetTag(Chunk& chunk, const char* tag)
{
    chunk.tag = tag;
}

// The first articulation's header 4 bytes longer, and after it, where
// libinstpatch takes the count from, a count whose connection blocks come
// to the chunk's size in 32-bit arithmetic: it then reads 700 million
// blocks.
inline void LongerArticulationHeader(Collection& collection)
{
    Chunk& articulation = collection.Riff().Find("art2");
    Bytes& body = articulation.body;
    const uint32_t headerSize = Get32(body, 0);
    const uint32_t count = Get32(body, 4);
    const Bytes blocks(body.begin() + headerSize, body.end());
    const uint64_t size = headerSize + 8 + blocks.size();
    const uint64_t longer = headerSize + 4;
    uint64_t wrapping = 0;
    for (uint64_t turns = 1; turns <= 12 && wrapping == 0; ++turns) {
        if ((size - longer + (turns << 32)) % 12 == 0) {
            wrapping = (size - longer + (turns << 32)) / 12;
        }
    }
    body.assign(16, 0);
    Put32(body, 0, static_cast<uint32_t>(longer));
    Put32(body, 4, count);
    Put32(body, 12, static_cast<uint32_t>(wrapping));
    body.insert(body.end(), blocks.begin(), blocks.end());
}

inline std::vector<Variant> Variants()
{
    constexpr size_t Waves = 7;
    std::vector<Variant> variants;
    // Empty samples: libinstpatch drops the wave and then writes over the
    // heap (SIGSEGV in ipatch_converter_convert after "invalid cast from
    // 'IpatchDLS2Inst' to 'IpatchDLS2Region'"), whichever wave it is.
    for (size_t wave = 0; wave < Waves; ++wave) {
        variants.push_back({"EmptySamplesOfWave" + std::to_string(wave),
                            [wave](Collection& c) { SetSamples(c.Wave(wave), 0); }, false, false});
    }
    // It takes a wave's last samples: the empty ones count when they come
    // last.
    variants.push_back({"EmptySamplesAfterSamples",
                        [](Collection& c) { c.Wave(0).children.push_back(SubChunk("data")); }, false, false});
    variants.push_back({"SamplesAfterEmptySamples",
                        [](Collection& c) {
                            auto& chunks = c.Wave(0).children;
                            chunks.insert(chunks.begin() + 2, SubChunk("data"));
                        },
                        true, true});
    // Fewer bytes than a frame make no frame: its assertions fail and it
    // loses the instrument.
    variants.push_back({"SamplesOfOneByte", [](Collection& c) { SetSamples(c.Wave(0), 1); }, false, false});
    variants.push_back({"StereoSamplesOfThreeBytes",
                        [](Collection& c) {
                            SetFormat(c.Wave(0), 2, 44100, 16);
                            SetSamples(c.Wave(0), 3);
                        },
                        false, false});
    variants.push_back({"SamplesOfOddSize", [](Collection& c) { SetSamples(c.Wave(0), 101); }, true, true});
    // Formats libinstpatch refuses itself (too short, no channels or bits,
    // more than it reads), and ones it reads.
    variants.push_back({"EmptyFormat", [](Collection& c) { c.Wave(0).Child("fmt ").body.clear(); }, true, false});
    variants.push_back(
        {"FormatWithoutBits", [](Collection& c) { c.Wave(0).Child("fmt ").body.resize(14); }, true, false});
    variants.push_back({"NoChannels", [](Collection& c) { SetFormat(c.Wave(0), 0, 44100, 16); }, true, false});
    variants.push_back({"ThreeChannels", [](Collection& c) { SetFormat(c.Wave(0), 3, 44100, 16); }, true, false});
    variants.push_back({"NoBits", [](Collection& c) { SetFormat(c.Wave(0), 1, 44100, 0); }, true, false});
    variants.push_back({"TwentyFourBits", [](Collection& c) { SetFormat(c.Wave(0), 1, 44100, 24); }, true, false});
    variants.push_back({"EightBits", [](Collection& c) { SetFormat(c.Wave(0), 1, 44100, 8); }, true, true});
    variants.push_back({"NoBlockAlign", [](Collection& c) { Put16(c.Wave(0).Child("fmt ").body, 12, 0); }, true, true});
    // A rate of 0 it does not give the sample (a GObject warning) and plays
    // the wave at its own default.
    variants.push_back({"RateZero", [](Collection& c) { SetFormat(c.Wave(0), 1, 0, 16); }, true, true});
    // "dwpl" is a wave pool to it too.
    variants.push_back({"PoolNamedDwpl", [](Collection& c) { c.Pool().kind = "dwpl"; }, true, true});
    variants.push_back({"EmptySamplesInPoolNamedDwpl",
                        [](Collection& c) {
                            c.Pool().kind = "dwpl";
                            SetSamples(c.Wave(0), 0);
                        },
                        false, false});
    // A region without a wave link takes the pool table's first entry; with
    // no table it has none, and libinstpatch crashes.
    variants.push_back({"RegionWithoutLink", [](Collection& c) { SetTag(c.Riff().Find("wlnk"), "JUNK"); }, true, true});
    variants.push_back({"RegionsWithoutLinksOrTable",
                        [](Collection& c) {
                            c.Riff().Walk([](Chunk& chunk) {
                                if (chunk.tag == "wlnk" || chunk.tag == "ptbl") {
                                    SetTag(chunk, "JUNK");
                                }
                            });
                        },
                        false, false});
    // A GigaSampler chunk makes it start again as a GigaSampler reader,
    // which crashes.
    variants.push_back({"GigaSamplerChunkInWave",
                        [](Collection& c) { c.Wave(0).children.push_back(SubChunk("3gix", Bytes(4))); }, false, false});
    variants.push_back({"GigaSamplerListFirst",
                        [](Collection& c) {
                            auto& chunks = c.Riff().children;
                            chunks.insert(chunks.begin(), ListChunk("3gri"));
                        },
                        false, false});
    variants.push_back({"LongerArticulationHeader", LongerArticulationHeader, false, false});
    // A list of 0 bytes, too short for its kind, and after it a chunk whose
    // tag libinstpatch takes for the kind: a wave list with no chunks.
    variants.push_back({"ListTooShortForItsKind",
                        [](Collection& c) {
                            auto& chunks = c.Pool().children;
                            chunks.push_back(ListChunk(""));
                            chunks.push_back(SubChunk("wave", Bytes(4)));
                        },
                        false, false});
    // Not a chunk id: libinstpatch refuses the file itself.
    variants.push_back(
        {"ChunkIdNotText", [](Collection& c) { SetTag(c.Riff().Find("INAM"), "IN\x01M"); }, false, false});
    return variants;
}

}  // namespace TslTest::Dls
