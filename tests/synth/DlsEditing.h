#pragma once

// DLS files made in the tests from a real one: the RIFF file as a tree of
// chunks, changed, and written out again with every RIFF and LIST size and
// the pool table's entries made right, so that the file is sound but for
// the change.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace TslTest::Dls {

using Bytes = std::vector<uint8_t>;

inline uint32_t Get32(const Bytes& bytes, size_t at)
{
    return static_cast<uint32_t>(bytes.at(at)) | static_cast<uint32_t>(bytes.at(at + 1)) << 8 |
           static_cast<uint32_t>(bytes.at(at + 2)) << 16 | static_cast<uint32_t>(bytes.at(at + 3)) << 24;
}

inline void Put32(Bytes& bytes, size_t at, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i) {
        bytes.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
    }
}

inline void Put16(Bytes& bytes, size_t at, uint16_t value)
{
    bytes.at(at) = static_cast<uint8_t>(value);
    bytes.at(at + 1) = static_cast<uint8_t>(value >> 8);
}

struct Chunk {
    std::string tag;              // four characters
    std::string kind;             // a RIFF or LIST chunk's kind
    Bytes body;                   // any other chunk's body
    std::vector<Chunk> children;  // a RIFF or LIST chunk's

    bool IsList() const { return tag == "RIFF" || tag == "LIST"; }

    void AppendTo(Bytes& out) const
    {
        Bytes content;
        if (IsList()) {
            content.assign(kind.begin(), kind.end());
            for (const Chunk& child : children) {
                child.AppendTo(content);
            }
        } else {
            content = body;
        }
        out.insert(out.end(), tag.begin(), tag.end());
        out.resize(out.size() + 4);
        Put32(out, out.size() - 4, static_cast<uint32_t>(content.size()));
        out.insert(out.end(), content.begin(), content.end());
        if (content.size() % 2 != 0) {
            out.push_back(0);
        }
    }

    size_t Size() const
    {
        Bytes bytes;
        AppendTo(bytes);
        return bytes.size();
    }

    // The chunks directly in this list with the tag (and the kind, for a
    // list), in order.
    std::vector<Chunk*> Children(const std::string& childTag, const std::string& childKind = {})
    {
        std::vector<Chunk*> found;
        for (Chunk& child : children) {
            if (child.tag == childTag && (childKind.empty() || child.kind == childKind)) {
                found.push_back(&child);
            }
        }
        return found;
    }

    Chunk& Child(const std::string& childTag, const std::string& childKind = {})
    {
        const std::vector<Chunk*> found = Children(childTag, childKind);
        if (found.empty()) {
            throw std::runtime_error("no chunk " + childTag + " " + childKind + " in " + tag + " " + kind);
        }
        return *found.front();
    }

    // Every chunk at any depth below this one, in the file's order.
    void Walk(const std::function<void(Chunk&)>& visit)
    {
        for (Chunk& child : children) {
            visit(child);
            child.Walk(visit);
        }
    }

    // The first chunk below this one with the tag (and the kind).
    Chunk& Find(const std::string& childTag, const std::string& childKind = {})
    {
        Chunk* found = nullptr;
        Walk([&](Chunk& chunk) {
            if (found == nullptr && chunk.tag == childTag && (childKind.empty() || chunk.kind == childKind)) {
                found = &chunk;
            }
        });
        if (found == nullptr) {
            throw std::runtime_error("no chunk " + childTag + " " + childKind);
        }
        return *found;
    }
};

inline Chunk SubChunk(std::string tag, Bytes body = {})
{
    Chunk chunk;
    chunk.tag = std::move(tag);
    chunk.body = std::move(body);
    return chunk;
}

// A LIST of that kind; of an empty kind, a list of no bytes at all.
inline Chunk ListChunk(std::string kind)
{
    Chunk chunk;
    chunk.tag = "LIST";
    chunk.kind = std::move(kind);
    return chunk;
}

inline std::vector<Chunk> ParseChunks(const Bytes& bytes, size_t begin, size_t end)
{
    std::vector<Chunk> chunks;
    size_t at = begin;
    while (at + 8 <= end) {
        Chunk chunk;
        chunk.tag.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at + 4));
        const size_t size = Get32(bytes, at + 4);
        const size_t bodyEnd = std::min(at + 8 + size, end);
        if (chunk.IsList()) {
            chunk.kind.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at + 8),
                              bytes.begin() + static_cast<std::ptrdiff_t>(at + 12));
            chunk.children = ParseChunks(bytes, at + 12, bodyEnd);
        } else {
            chunk.body.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at + 8),
                              bytes.begin() + static_cast<std::ptrdiff_t>(bodyEnd));
        }
        chunks.push_back(std::move(chunk));
        at = at + 8 + size + (size % 2);
    }
    return chunks;
}

// A DLS collection to change: its tree, and where its waves stood in the
// pool, to give the pool table's entries their waves' new places.
class Collection {
public:
    explicit Collection(const Bytes& bytes) : riff_(ParseChunks(bytes, 0, bytes.size()).at(0))
    {
        oldWaveOffsets_ = WaveOffsets();
    }

    Chunk& Riff() { return riff_; }

    // The wave pool: "wvpl", or "dwpl" as some DLS1 files name it.
    Chunk& Pool()
    {
        for (Chunk& child : riff_.children) {
            if (child.tag == "LIST" && (child.kind == "wvpl" || child.kind == "dwpl")) {
                return child;
            }
        }
        throw std::runtime_error("no wave pool");
    }

    Chunk& Wave(size_t index) { return *Pool().Children("LIST", "wave").at(index); }
    size_t WaveCount() { return Pool().Children("LIST", "wave").size(); }

    Bytes Write()
    {
        const std::vector<uint32_t> offsets = WaveOffsets();
        for (Chunk* table : riff_.Children("ptbl")) {
            const uint32_t headerSize = Get32(table->body, 0);
            const uint32_t count = Get32(table->body, 4);
            for (uint32_t i = 0; i < count; ++i) {
                const size_t at = headerSize + 4 * size_t{i};
                const auto wave = std::find(oldWaveOffsets_.begin(), oldWaveOffsets_.end(), Get32(table->body, at));
                if (wave != oldWaveOffsets_.end()) {
                    Put32(table->body, at, offsets.at(static_cast<size_t>(wave - oldWaveOffsets_.begin())));
                }
            }
        }
        Bytes bytes;
        riff_.AppendTo(bytes);
        return bytes;
    }

private:
    std::vector<uint32_t> WaveOffsets()
    {
        std::vector<uint32_t> offsets;
        uint32_t at = 0;
        for (const Chunk& child : Pool().children) {
            offsets.push_back(at);
            at += static_cast<uint32_t>(child.Size());
        }
        return offsets;
    }

    Chunk riff_;
    std::vector<uint32_t> oldWaveOffsets_;
};

// Changes of a wave's format (WAVEFORMATEX): channels, rate, block align,
// bits, with the bytes per second to match.
inline void SetFormat(Chunk& wave, uint16_t channels, uint32_t rate, uint16_t bits)
{
    Bytes& format = wave.Child("fmt ").body;
    const auto blockAlign = static_cast<uint16_t>(channels * (bits / 8));
    Put16(format, 2, channels);
    Put32(format, 4, rate);
    Put32(format, 8, rate * blockAlign);
    Put16(format, 12, blockAlign);
    Put16(format, 14, bits);
}

// The wave's samples cut (or repeated) to `size` bytes.
inline void SetSamples(Chunk& wave, size_t size)
{
    Bytes& data = wave.Child("data").body;
    Bytes samples;
    while (!data.empty() && samples.size() < size) {
        samples.insert(samples.end(), data.begin(), data.end());
    }
    samples.resize(size);
    data = std::move(samples);
}

}  // namespace TslTest::Dls
