/*
 * Manages the storage behind a compiled stream: the record array is sized up front and rewound,
 * while exclusive messages gather in a separate table that survives a resize.
 */
#include "CompiledStream.h"

#include "base/MidiNumbers.h"

namespace Tessaloop::Core {

void CompiledStream::Allocate(int32_t count)
{
    records.reset();
    capacity = count > 0 ? count : 0;
    if (capacity > 0) {
        records = std::make_unique<CompiledEvent[]>(static_cast<size_t>(capacity));
    }
    position = 0;
    overflowed_ = false;
}

int32_t CompiledStream::AddExclusive(const uint8_t* payload, int32_t payloadLength)
{
    ExclusiveMessage message;
    message.bytes.reserve(static_cast<size_t>(payloadLength) + 1);
    // The payload comes without its status byte, so F0 is put in front here: a 3-byte payload is
    // stored as 4 bytes.
    message.bytes.push_back(Midi::SystemExclusive);
    message.bytes.insert(message.bytes.end(), payload, payload + payloadLength);
    exclusives.push_back(std::move(message));
    return static_cast<int32_t>(exclusives.size()) - 1;
}

void CompiledStream::Clear()
{
    exclusives.clear();
    records.reset();
    capacity = 0;
    position = 0;
    overflowed_ = false;
}

}  // namespace Tessaloop::Core
