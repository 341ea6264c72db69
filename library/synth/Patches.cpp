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

uint16_t LittleEndian16(const char* bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}

bool IsTag(const char* bytes, const char (&tag)[5])
{
    return std::memcmp(bytes, tag, 4) == 0;
}

// A RIFF chunk's id, or a list's kind, is four printable ASCII characters
// (libinstpatch wants letters and digits, padded with spaces). Anything else
// is not a chunk: the bytes of nothing (zeros) are refused at the first
// header instead of being walked as a chunk of 8 bytes after another.
bool IsChunkId(const char* bytes)
{
    return std::all_of(bytes, bytes + 4, [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// A file read forward through a block of its bytes: a read within the block
// is a copy, one outside it reads the block there. The structure check reads
// only forward (a chunk's header, its body or its children, then the next
// chunk), so it reads each byte it looks at once, in reads of a block, and
// none of the chunks it passes over: a seek and a read for each chunk took
// seconds for a file of a million empty chunks. Plain reads rather than a
// mapping of the file: a mapped file that someone truncates meanwhile kills
// the process (SIGBUS) when it is touched.
class BlockReader {
public:
    explicit BlockReader(const std::string& path) : in_(path, std::ios::binary)
    {
        if (in_.seekg(0, std::ios::end)) {
            size_ = static_cast<uint64_t>(std::max<std::streamoff>(in_.tellg(), 0));
        }
    }

    uint64_t Size() const { return size_; }

    // Copies the `count` bytes (at most a block) at `offset` into `into`;
    // false when the file ends before them or cannot be read.
    bool Read(uint64_t offset, char* into, size_t count)
    {
        if (offset < blockStart_ || offset + count > blockStart_ + blockLength_) {
            Fill(offset);
            if (count > blockLength_) {
                return false;
            }
        }
        std::memcpy(into, block_.data() + (offset - blockStart_), count);
        return true;
    }

private:
    static constexpr size_t BlockSize = 64 * 1024;

    void Fill(uint64_t offset)
    {
        blockStart_ = offset;
        blockLength_ = 0;
        if (offset >= size_) {
            return;
        }
        block_.resize(BlockSize);
        in_.clear();
        if (in_.seekg(static_cast<std::streamoff>(offset))) {
            in_.read(block_.data(), static_cast<std::streamsize>(std::min<uint64_t>(BlockSize, size_ - offset)));
            blockLength_ = static_cast<size_t>(std::max<std::streamsize>(in_.gcount(), 0));
        }
    }

    std::ifstream in_;
    uint64_t size_ = 0;
    std::vector<char> block_;
    uint64_t blockStart_ = 0;
    size_t blockLength_ = 0;
};

// What the chunks of a DLS file say about its structure: a region's link
// names an entry of the pool table ("ptbl"), and the entry gives the offset
// of a wave ("wave" list) from the start of the wave pool's contents (the
// byte after "wvpl" or "dwpl"); each wave holds its format ("fmt ") and its
// samples ("data"); a region without a link ("wlnk") takes the first
// entry; a chunk that counts the entries after its header holds them;
// every chunk ends within the list or file that holds it. `sound` turns
// false at the first thing found that libinstpatch mishandles, and the walk
// stops there.
struct DlsStructure {
    bool sound = true;
    std::vector<uint32_t> tableOffsets;  // the pool table's entries, as far as the chunk holds them
    std::vector<uint32_t> linkIndices;
    std::vector<uint64_t> waveOffsets;
};

// The chunks found directly in one wave list. libinstpatch takes the last
// format and the last samples of a wave, whatever came before.
struct WaveChunks {
    bool format = false;
    uint32_t frameSize = 0;  // bytes of one frame by the last format: bits / 8 x channels
    bool data = false;
    uint32_t dataSize = 0;  // the last samples' size

    // libinstpatch drops a wave without a format or without samples, and
    // then takes an instrument for a region and writes over the heap (empty
    // samples count as none); a wave too short for one frame comes to zero
    // frames, which fails its assertions and loses the instrument. A format
    // it cannot read (too short, not PCM, 0 or 3 channels, 0 or 24 bits)
    // makes it refuse the file itself.
    bool Sound() const { return format && data && dataSize >= std::max<uint32_t>(frameSize, 1); }
};

// The chunks a "wave", a region or another list holds directly.
struct ListHolder {
    int depth = 0;
    int64_t poolStart = -1;        // the start of the wave pool's contents while walking them, else -1
    WaveChunks* wave = nullptr;    // the wave whose chunks these are, if they are one's
    bool* regionLinked = nullptr;  // the region whose chunks these are: set at its wave link
};

// A chunk made of a header of cbSize bytes (its first field) and then an
// array, whose count stands at `countAt` in the header.
struct CountedChunk {
    const char* tag;
    uint32_t countAt;
    uint32_t entrySize;
    // Whether a header longer than the standard one is refused: libinstpatch
    // takes the count of a pool table or an articulation from after such a
    // header (the first entry, or past the chunk), where it is anything.
    bool standardHeaderOnly;
};

// The pool table's cues, an articulation's connection blocks and a sample's
// loops. libinstpatch checks the array's size against the chunk's in 32-bit
// arithmetic: a count that wraps passes, and it then reads that many entries
// (a billion criticals) or, for the pool table, writes past its own.
constexpr CountedChunk CountedChunks[] = {
    {"ptbl", 4, 4, true}, {"art1", 4, 12, true}, {"art2", 4, 12, true}, {"wsmp", 16, 16, false}};

// Whether the chunk whose body starts at `body`, of `size` bytes, is a
// counted chunk whose array does not fit in it or whose count libinstpatch
// reads from elsewhere. A chunk too short for its header is left to the
// reader, which refuses it.
bool CountMisfits(BlockReader& file, uint64_t body, const char* tag, uint32_t size)
{
    for (const CountedChunk& counted : CountedChunks) {
        if (std::memcmp(tag, counted.tag, 4) != 0) {
            continue;
        }
        char header[20] = {};
        if (size < counted.countAt + 4 || !file.Read(body, header, counted.countAt + 4)) {
            return false;
        }
        const uint64_t headerSize = LittleEndian32(header);
        const uint64_t count = LittleEndian32(header + counted.countAt);
        if (counted.standardHeaderOnly && headerSize > counted.countAt + 4) {
            return true;
        }
        return headerSize + count * counted.entrySize > size;
    }
    return false;
}

// The chunks that make libinstpatch's DLS reader start again as a
// GigaSampler reader: it then frees regions whose samples are still pool
// indices, or later crashes on what it read as GigaSampler's. No DLS
// collection holds them.
bool IsGigaSamplerTag(const char* bytes)
{
    return IsTag(bytes, "3gri") || IsTag(bytes, "3prg") || IsTag(bytes, "3dnl") || IsTag(bytes, "3lnk") ||
           IsTag(bytes, "3ddp") || IsTag(bytes, "3gix");
}

// Lists nest only a few levels in a real file; deeper ones are not followed.
constexpr int MaxListDepth = 16;

void ReadDlsChunks(BlockReader& file, uint64_t begin, uint64_t end, const ListHolder& holder, DlsStructure& structure);

// The list whose header starts at `at`, of `size` bytes; its kind is known
// to be an id. Its chunks are walked with what they belong to.
void ReadDlsList(BlockReader& file, uint64_t at, uint32_t size, const char* kind, const ListHolder& holder,
                 DlsStructure& structure)
{
    if (holder.depth >= MaxListDepth) {
        return;
    }
    ListHolder children;
    children.depth = holder.depth + 1;
    // "dwpl" is a wave pool too, as some DLS1 files name it.
    if (IsTag(kind, "wvpl") || IsTag(kind, "dwpl")) {
        children.poolStart = static_cast<int64_t>(at + 12);
    }
    const bool isWave = holder.poolStart >= 0 && IsTag(kind, "wave");
    WaveChunks wave;
    if (isWave) {
        children.wave = &wave;
    }
    const bool isRegion = IsTag(kind, "rgn ") || IsTag(kind, "rgn2");
    bool linked = false;
    if (isRegion) {
        children.regionLinked = &linked;
    }
    ReadDlsChunks(file, at + 12, at + 8 + uint64_t{size}, children, structure);
    if (isWave) {
        structure.waveOffsets.push_back(at - static_cast<uint64_t>(holder.poolStart));
        structure.sound = structure.sound && wave.Sound();
    }
    if (isRegion && !linked) {
        // A region without a wave link takes the pool table's first entry.
        structure.linkIndices.push_back(0);
    }
}

// Walks the chunks between `begin` and `end`, reading only their headers and
// the bodies of the pool table, the wave links, the formats and the counted
// chunks.
void ReadDlsChunks(BlockReader& file, uint64_t begin, uint64_t end, const ListHolder& holder, DlsStructure& structure)
{
    uint64_t at = begin;
    while (structure.sound && at + 8 <= end) {
        char header[12] = {};
        if (!file.Read(at, header, 8)) {
            return;
        }
        const uint32_t size = LittleEndian32(header + 4);
        const uint64_t bodyEnd = at + 8 + size;
        // A chunk that runs past what holds it: libinstpatch adds sizes in
        // 32 bits, and one of 4 GiB less 8 bytes brings it back to itself.
        if (!IsChunkId(header) || IsGigaSamplerTag(header) || bodyEnd > end) {
            structure.sound = false;
            return;
        }
        const uint64_t next = bodyEnd + (bodyEnd & 1);
        if (IsTag(header, "LIST")) {
            // A list too short for its kind: libinstpatch reads the next
            // chunk's id as the kind, and the list as ending before it began.
            if (size < 4 || !file.Read(at + 8, header + 8, 4) || !IsChunkId(header + 8) ||
                IsGigaSamplerTag(header + 8)) {
                structure.sound = false;
                return;
            }
            ReadDlsList(file, at, size, header + 8, holder, structure);
            at = next;
            continue;
        }
        if (CountMisfits(file, at + 8, header, size)) {
            structure.sound = false;
            return;
        }
        if (holder.wave != nullptr && IsTag(header, "fmt ")) {
            // wFormatTag, nChannels, nSamplesPerSec, nAvgBytesPerSec,
            // nBlockAlign, wBitsPerSample: libinstpatch reads the frame's
            // size from the channels and the bits, not the block align.
            holder.wave->format = true;
            holder.wave->frameSize = 0;
            char format[16] = {};
            if (size >= sizeof format && file.Read(at + 8, format, sizeof format)) {
                holder.wave->frameSize = uint32_t{LittleEndian16(format + 14)} / 8 * LittleEndian16(format + 2);
            }
        } else if (holder.wave != nullptr && IsTag(header, "data")) {
            holder.wave->data = true;
            holder.wave->dataSize = size;
        } else if (IsTag(header, "ptbl")) {
            // cbSize and cCues, then from cbSize on the entries.
            char body[8] = {};
            if (file.Read(at + 8, body, sizeof body)) {
                const uint32_t headerSize = LittleEndian32(body);
                const uint32_t count = LittleEndian32(body + 4);
                const uint32_t room = size >= headerSize ? (size - headerSize) / 4 : 0;
                char entry[4] = {};
                for (uint32_t i = 0;
                     i < std::min(count, room) && file.Read(at + 8 + headerSize + 4 * uint64_t{i}, entry, 4); ++i) {
                    structure.tableOffsets.push_back(LittleEndian32(entry));
                }
            }
        } else if (IsTag(header, "wlnk")) {
            // fusOptions and usPhaseGroup, ulChannel, then ulTableIndex; the
            // reader refuses a link of another size.
            if (holder.regionLinked != nullptr) {
                *holder.regionLinked = true;
            }
            char body[12] = {};
            if (size >= sizeof body && file.Read(at + 8, body, sizeof body)) {
                structure.linkIndices.push_back(LittleEndian32(body + 8));
            }
        }
        at = next;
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
    BlockReader file(path);
    char header[12] = {};
    if (!file.Read(0, header, sizeof header)) {
        return true;
    }
    DlsStructure structure;
    ReadDlsChunks(file, 12, std::min<uint64_t>(8 + uint64_t{LittleEndian32(header + 4)}, file.Size()), ListHolder{},
                  structure);
    if (!structure.sound) {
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
