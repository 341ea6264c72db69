#include "SmfDocument.h"

#include "base/ResultCode.h"
#include "platform/FileReader.h"

#include <algorithm>
#include <span>

namespace Tessaloop::Core {
namespace {

constexpr uint32_t HeaderChunk = 0x4D546864;  // "MThd"
constexpr uint32_t TrackChunk = 0x4D54726B;   // "MTrk"
constexpr size_t ChunkTypeBytes = 4;

// Ok when `lead` (a file's first bytes) is the header chunk's type, else
// NotSmf, as ParseHeader would say.
int32_t StartsWithHeaderChunk(std::span<const uint8_t> lead)
{
    if (lead.size() < ChunkTypeBytes) {
        return ResultCode::NotSmf;
    }
    uint32_t type = 0;
    for (size_t i = 0; i < ChunkTypeBytes; ++i) {
        type = type << 8 | lead[i];
    }
    return type == HeaderChunk ? ResultCode::Ok : ResultCode::NotSmf;
}

}  // namespace

int32_t ReadFileImage(const Platform::FileName& name, SmfImage& image)
{
    // A file that does not start as a song is refused from its first bytes,
    // without reading the rest (up to 2 GiB).
    const Platform::LeadingBytesCheck check{ChunkTypeBytes, &StartsWithHeaderChunk};
    std::vector<uint8_t> bytes;
    const int32_t result = Platform::ReadWholeFile(name, bytes, check);
    if (result != ResultCode::Ok) {
        return result;
    }
    image.TakeOwned(std::move(bytes));
    return ResultCode::Ok;
}

SmfDocument::SmfDocument()
{
    analysis.instruments = &instruments;
}

void SmfDocument::DiscardTracks()
{
    tracks.clear();
    trackCount = 0;
}

int32_t SmfDocument::LoadFromFile(const Platform::FileName& fileName)
{
    loaded = false;
    DiscardTracks();
    int32_t result = ReadFileImage(fileName, image);
    if (result != ResultCode::Ok) {
        return result;
    }
    result = ParseHeader();
    if (result != ResultCode::Ok) {
        return result;
    }
    path = fileName.text;
    pathBytes = fileName.bytes;
    fromMemory = 0;
    loaded = true;
    return ResultCode::Ok;
}

int32_t SmfDocument::LoadFromMemory(const uint8_t* data, int32_t size)
{
    loaded = false;
    DiscardTracks();
    image.Borrow(data, data == nullptr ? 0 : size);
    const int32_t result = ParseHeader();
    if (result == ResultCode::Ok) {
        fromMemory = 1;
        loaded = true;
    }
    return result;
}

int32_t SmfDocument::ParseHeader()
{
    DiscardTracks();
    if (image.size > 0) {
        image.position = 0;
    }
    uint32_t value = 0;
    if (image.Read32(value) != ResultCode::Ok || value != HeaderChunk) {
        return ResultCode::NotSmf;
    }
    if (image.Read32(value) != ResultCode::Ok) {
        return ResultCode::MalformedSmf;
    }
    if (value != 6) {
        return ResultCode::UnsupportedSmf;
    }
    if (image.Read16(value) != ResultCode::Ok) {
        return ResultCode::MalformedSmf;
    }
    if (value >= 2) {
        return ResultCode::UnsupportedSmf;
    }
    uint32_t count = 0;
    if (image.Read16(count) != ResultCode::Ok || count < 1) {
        return ResultCode::MalformedSmf;
    }
    if (image.Read16(value) != ResultCode::Ok) {
        return ResultCode::MalformedSmf;
    }
    // Bit 15 is SMPTE time. A time base of 0 gives no timing at all, so the
    // song cannot be played or measured: it is refused the same way.
    if ((value & 0x8000) != 0 || value == 0) {
        return ResultCode::UnsupportedSmf;
    }
    timeBase = static_cast<int32_t>(value);

    // Each track needs an 8-byte chunk header, so a header that counts more
    // tracks than the image can hold is refused before the table is grown.
    tracks.reserve(std::min<size_t>(count, static_cast<size_t>(image.size) / 8 + 1));
    for (uint32_t i = 0; i < count; ++i) {
        SmfTrack& track = tracks.emplace_back();
        trackCount = static_cast<int32_t>(tracks.size());
        if (image.Read32(value) != ResultCode::Ok || value != TrackChunk) {
            return ResultCode::MalformedSmf;
        }
        uint32_t length = 0;
        if (image.Read32(length) != ResultCode::Ok) {
            return ResultCode::MalformedSmf;
        }
        track.start = image.position;
        track.position = image.position;
        track.image = &image;
        track.runningStatus = 0;
        if (length > static_cast<uint32_t>(image.size - track.start)) {
            return ResultCode::MalformedSmf;
        }
        track.length = static_cast<int32_t>(length);
        track.end = track.start + track.length;
        image.position = track.end;
    }
    return ResultCode::Ok;
}

}  // namespace Tessaloop::Core
