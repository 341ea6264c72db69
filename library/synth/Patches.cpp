#include "Patches.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>

namespace Tessaloop::Core::Synth {
namespace {

uint32_t LittleEndian32(const char* bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}

// What the chunks of a DLS file say about its wave links.
struct WaveLinks {
    bool tableFound = false;
    uint32_t tableEntries = 0;  // the pool table's cue count
    bool linkFound = false;
    uint32_t highestIndex = 0;  // the highest table index a link names
};

// Lists nest only a few levels in a real file; deeper ones are not followed.
constexpr int MaxListDepth = 16;

// Walks the chunks between `begin` and `end`, reading only their headers and
// the bodies of the pool table ("ptbl") and the wave links ("wlnk").
void ReadWaveLinks(std::ifstream& in, uint64_t begin, uint64_t end, int depth, WaveLinks& links)
{
    uint64_t at = begin;
    while (at + 8 <= end) {
        char header[12] = {};
        in.clear();
        in.seekg(static_cast<std::streamoff>(at));
        if (!in.read(header, 8)) {
            return;
        }
        const uint64_t bodyEnd = at + 8 + LittleEndian32(header + 4);
        if (std::memcmp(header, "LIST", 4) == 0) {
            if (depth < MaxListDepth) {
                ReadWaveLinks(in, at + 12, std::min(bodyEnd, end), depth + 1, links);
            }
        } else if (std::memcmp(header, "ptbl", 4) == 0) {
            // cbSize, then cCues.
            char body[8] = {};
            if (in.read(body, sizeof body)) {
                links.tableFound = true;
                links.tableEntries = LittleEndian32(body + 4);
            }
        } else if (std::memcmp(header, "wlnk", 4) == 0) {
            // fusOptions and usPhaseGroup, ulChannel, then ulTableIndex.
            char body[12] = {};
            if (in.read(body, sizeof body)) {
                links.linkFound = true;
                links.highestIndex = std::max(links.highestIndex, LittleEndian32(body + 8));
            }
        }
        at = bodyEnd + (bodyEnd & 1);
    }
}

}  // namespace

bool IsDlsFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    char header[12] = {};
    return in.read(header, sizeof header) && std::memcmp(header, "RIFF", 4) == 0 &&
           std::memcmp(header + 8, "DLS ", 4) == 0;
}

bool DlsWaveLinksResolve(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    char header[12] = {};
    if (!in.read(header, sizeof header)) {
        return true;
    }
    in.seekg(0, std::ios::end);
    const auto fileSize = static_cast<uint64_t>(std::max<std::streamoff>(in.tellg(), 0));
    WaveLinks links;
    ReadWaveLinks(in, 12, std::min<uint64_t>(8 + uint64_t{LittleEndian32(header + 4)}, fileSize), 0, links);
    if (!links.linkFound) {
        return true;
    }
    return links.tableFound && links.highestIndex < links.tableEntries;
}

BankNumbering NumberingOfFile(const std::string& path)
{
    return IsDlsFile(path) ? BankNumbering::Dls : BankNumbering::SoundFont;
}

}  // namespace Tessaloop::Core::Synth
