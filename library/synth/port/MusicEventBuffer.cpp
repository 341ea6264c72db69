/*
 * Packs time-stamped MIDI messages one after another into a byte array sized once at creation.
 * Both pack methods reduce their message to plain bytes and go through Append, which writes the
 * header and message and moves used_ forward. EventAt reads the same layout back for ForEach, so
 * writer and reader must change together. Flush makes the storage reusable.
 */
#include "MusicEventBuffer.h"

#include "base/MidiNumbers.h"

#include <cstring>

namespace Tessaloop::Core::Synth {
namespace {

namespace DM = Platform::DirectMusic;

// An event's header, at its start in the storage: the message's length, the
// channel group, the time and whether it is a channel message; the message
// follows.
constexpr uint32_t LengthOffset = 0;
constexpr uint32_t GroupOffset = 4;
constexpr uint32_t TimeOffset = 8;
constexpr uint32_t KindOffset = 16;
static_assert(KindOffset + sizeof(uint32_t) == DM::EventHeaderBytes);

// A channel message is kept as its three bytes, whatever its kind.
constexpr uint32_t StructuredBytes = 3;

}  // namespace

std::unique_ptr<MusicEventBuffer> MusicEventBuffer::Create(uint32_t capacity)
{
    if (capacity > MaxCapacity) {
        return nullptr;
    }
    return std::unique_ptr<MusicEventBuffer>(new MusicEventBuffer(capacity));
}

bool MusicEventBuffer::PackStructured(DM::ReferenceTime time, uint32_t channelGroup, uint32_t message)
{
    // The lowest byte goes first, as the status: 0x007F3C90 is stored as 90 3C 7F. The top byte is
    // dropped.
    const uint8_t bytes[StructuredBytes] = {static_cast<uint8_t>(message & 0xFF),
                                            static_cast<uint8_t>((message >> 8) & 0xFF),
                                            static_cast<uint8_t>((message >> 16) & 0xFF)};
    return Append(time, channelGroup, true, bytes, StructuredBytes);
}

bool MusicEventBuffer::PackUnstructured(DM::ReferenceTime time, uint32_t channelGroup, uint32_t length,
                                        const uint8_t* bytes)
{
    // The null and length tests must come first: with a length of 0, length - 1 would wrap and
    // index far outside the message. The bytes between the two ends are not checked.
    if (bytes == nullptr || length < 2 || bytes[0] != Midi::SystemExclusive ||
        bytes[length - 1] != Midi::EndOfExclusive) {
        return false;
    }
    return Append(time, channelGroup, false, bytes, length);
}

bool MusicEventBuffer::Flush()
{
    // Only the fill mark moves; the old bytes stay until new events overwrite them.
    used_ = 0;
    return true;
}

bool MusicEventBuffer::Append(DM::ReferenceTime time, uint32_t channelGroup, bool structured, const uint8_t* bytes,
                              uint32_t length)
{
    // In 64 bits: a length near 2^32 must not wrap around to "fits".
    const uint64_t size = (uint64_t{DM::EventHeaderBytes} + length + 7) & ~uint64_t{7};
    // used_ never exceeds the storage size, so the subtraction cannot wrap. Refusal comes before
    // any write, leaving the events already packed intact.
    if (size > storage_.size() - used_) {
        return false;
    }
    uint8_t* at = storage_.data() + used_;
    const uint32_t kind = structured ? 1 : 0;
    std::memcpy(at + LengthOffset, &length, sizeof length);
    std::memcpy(at + GroupOffset, &channelGroup, sizeof channelGroup);
    std::memcpy(at + TimeOffset, &time, sizeof time);
    std::memcpy(at + KindOffset, &kind, sizeof kind);
    std::memcpy(at + DM::EventHeaderBytes, bytes, length);
    // Advances by the rounded size: a 3-byte message takes 20 + 3 = 23 bytes, rounded up to 24.
    // ForEach steps by EventBytes, which has to give the same figure.
    used_ += static_cast<uint32_t>(size);
    return true;
}

MusicEventBuffer::Event MusicEventBuffer::EventAt(uint32_t offset) const
{
    const uint8_t* at = storage_.data() + offset;
    Event event;
    uint32_t kind = 0;
    std::memcpy(&event.length, at + LengthOffset, sizeof event.length);
    std::memcpy(&event.channelGroup, at + GroupOffset, sizeof event.channelGroup);
    std::memcpy(&event.time, at + TimeOffset, sizeof event.time);
    std::memcpy(&kind, at + KindOffset, sizeof kind);
    event.structured = kind != 0;
    // Points into the storage rather than copying, so the event is good only while the buffer
    // lives and is not repacked.
    event.bytes = at + DM::EventHeaderBytes;
    return event;
}

}  // namespace Tessaloop::Core::Synth
