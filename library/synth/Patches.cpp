#include "Patches.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace Tessaloop::Core::Synth {
namespace {

uint32_t LittleEndian32(const char* bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}

// What the chunks of a DLS file say about its structure: a region's link
// names an entry of the pool table ("ptbl"), and the entry gives the offset
// of a wave ("wave" list) from the start of the wave pool's contents (the
// byte after "wvpl"); each wave holds its format ("fmt ") and its samples
// ("data"); a chunk that counts the entries after its header holds them;
// every chunk ends within the list or file that holds it.
struct DlsStructure {
    bool wavesComplete = true;
    bool countsFit = true;
    bool chunksFit = true;
    std::vector<uint32_t> tableOffsets;  // the pool table's entries, as far as the chunk holds them
    std::vector<uint32_t> linkIndices;
    std::vector<uint64_t> waveOffsets;
};

// The chunks found directly in one wave list.
struct WaveChunks {
    bool format = false;
    bool data = false;
};

// A chunk made of a header of cbSize bytes (its first field) and then an
// array, whose count stands at `countAt` in the header.
struct CountedChunk {
    const char* tag;
    uint32_t countAt;
    uint32_t entrySize;
};

// The pool table's cues, an articulation's connection blocks and a sample's
// loops. libinstpatch checks the array's size against the chunk's in 32-bit
// arithmetic: a count that wraps passes, and it then reads that many entries
// (a billion criticals) or, for the pool table, writes past its own.
constexpr CountedChunk CountedChunks[] = {{"ptbl", 4, 4}, {"art1", 4, 12}, {"art2", 4, 12}, {"wsmp", 16, 16}};

// Whether the chunk at the reading position, of `size` bytes, is a counted
// chunk whose array does not fit in it. A chunk too short for its header is
// left to the reader, which refuses it.
bool CountOverflows(std::ifstream& in, const char* tag, uint32_t size)
{
    for (const CountedChunk& counted : CountedChunks) {
        if (std::memcmp(tag, counted.tag, 4) != 0) {
            continue;
        }
        char body[20] = {};
        if (size < counted.countAt + 4 || !in.read(body, counted.countAt + 4)) {
            return false;
        }
        const uint64_t headerSize = LittleEndian32(body);
        const uint64_t count = LittleEndian32(body + counted.countAt);
        return headerSize + count * counted.entrySize > size;
    }
    return false;
}

// Lists nest only a few levels in a real file; deeper ones are not followed.
constexpr int MaxListDepth = 16;

// Walks the chunks between `begin` and `end`, reading only their headers and
// the bodies of the pool table, the wave links and the counted chunks.
// `poolStart` is the start of the wave pool's contents while walking them,
// else -1; `wave` is the wave whose chunks these are, if they are one's.
void ReadDlsChunks(std::ifstream& in, uint64_t begin, uint64_t end, int depth, int64_t poolStart, WaveChunks* wave,
                   DlsStructure& structure)
{
    uint64_t at = begin;
    while (at + 8 <= end) {
        char header[12] = {};
        in.clear();
        in.seekg(static_cast<std::streamoff>(at));
        if (!in.read(header, 8)) {
            return;
        }
        const uint32_t size = LittleEndian32(header + 4);
        const uint64_t bodyEnd = at + 8 + size;
        if (bodyEnd > end) {
            structure.chunksFit = false;
            return;
        }
        if (std::memcmp(header, "LIST", 4) == 0) {
            if (depth < MaxListDepth && in.read(header + 8, 4)) {
                const bool isWave = poolStart >= 0 && std::memcmp(header + 8, "wave", 4) == 0;
                const int64_t childPool =
                    std::memcmp(header + 8, "wvpl", 4) == 0 ? static_cast<int64_t>(at + 12) : int64_t{-1};
                WaveChunks chunks;
                ReadDlsChunks(in, at + 12, bodyEnd, depth + 1, childPool, isWave ? &chunks : nullptr, structure);
                if (isWave) {
                    structure.waveOffsets.push_back(at - static_cast<uint64_t>(poolStart));
                    structure.wavesComplete = structure.wavesComplete && chunks.format && chunks.data;
                }
            }
            at = bodyEnd + (bodyEnd & 1);
            continue;
        }
        if (CountOverflows(in, header, size)) {
            structure.countsFit = false;
        }
        in.clear();
        in.seekg(static_cast<std::streamoff>(at + 8));
        if (wave != nullptr && std::memcmp(header, "fmt ", 4) == 0) {
            wave->format = true;
        } else if (wave != nullptr && std::memcmp(header, "data", 4) == 0) {
            wave->data = true;
        } else if (std::memcmp(header, "ptbl", 4) == 0) {
            // cbSize and cCues, then from cbSize on the entries.
            char body[8] = {};
            if (in.read(body, sizeof body)) {
                const uint32_t headerSize = LittleEndian32(body);
                const uint32_t count = LittleEndian32(body + 4);
                const uint32_t room = size >= headerSize ? (size - headerSize) / 4 : 0;
                in.seekg(static_cast<std::streamoff>(at + 8 + headerSize));
                char entry[4] = {};
                for (uint32_t i = 0; i < std::min(count, room) && in.read(entry, 4); ++i) {
                    structure.tableOffsets.push_back(LittleEndian32(entry));
                }
            }
        } else if (std::memcmp(header, "wlnk", 4) == 0) {
            // fusOptions and usPhaseGroup, ulChannel, then ulTableIndex.
            char body[12] = {};
            if (in.read(body, sizeof body)) {
                structure.linkIndices.push_back(LittleEndian32(body + 8));
            }
        }
        at = bodyEnd + (bodyEnd & 1);
    }
}

}  // namespace

bool IsDlsFile(const std::string& path)
{
    // Only a regular file is opened: opening a FIFO nobody writes to would
    // block the host's thread for ever.
    std::error_code unused;
    if (!std::filesystem::is_regular_file(path, unused)) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    char header[12] = {};
    return in.read(header, sizeof header) && std::memcmp(header, "RIFF", 4) == 0 &&
           std::memcmp(header + 8, "DLS ", 4) == 0;
}

bool DlsStructureIsSound(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    char header[12] = {};
    if (!in.read(header, sizeof header)) {
        return true;
    }
    in.seekg(0, std::ios::end);
    const auto fileSize = static_cast<uint64_t>(std::max<std::streamoff>(in.tellg(), 0));
    DlsStructure structure;
    ReadDlsChunks(in, 12, std::min<uint64_t>(8 + uint64_t{LittleEndian32(header + 4)}, fileSize), 0, -1, nullptr,
                  structure);
    if (!structure.wavesComplete || !structure.countsFit || !structure.chunksFit) {
        return false;
    }
    // Every entry of the pool table must start a wave, linked or not: the
    // reader looks each one up.
    std::sort(structure.waveOffsets.begin(), structure.waveOffsets.end());
    const bool entriesAreWaves =
        std::all_of(structure.tableOffsets.begin(), structure.tableOffsets.end(), [&structure](uint32_t offset) {
            return std::binary_search(structure.waveOffsets.begin(), structure.waveOffsets.end(), offset);
        });
    if (!entriesAreWaves) {
        return false;
    }
    // Without a pool table, no link names an entry.
    return std::all_of(structure.linkIndices.begin(), structure.linkIndices.end(),
                       [&structure](uint32_t index) { return index < structure.tableOffsets.size(); });
}

BankNumbering NumberingOfFile(const std::string& path)
{
    return IsDlsFile(path) ? BankNumbering::Dls : BankNumbering::SoundFont;
}

}  // namespace Tessaloop::Core::Synth
