#include "GsMessages.h"

#include "MidiNumbers.h"

#include <array>
#include <cstddef>

namespace Tessaloop::Core {

int GsPartToChannel(int part)
{
    static constexpr std::array<int, 16> Channels = {9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15};
    return Channels[static_cast<size_t>(part & 0x0F)];
}

std::optional<RhythmPartChange> MatchRhythmPart(const uint8_t* payload, int32_t length)
{
    // The device byte (payload[1]) may be any: the compiler keeps the message
    // whatever device it addresses.
    if (length != 10 || payload[9] != Midi::EndOfExclusive || payload[0] != Midi::Roland || payload[2] != 0x42 ||
        payload[3] != 0x12 || payload[4] != 0x40 || (payload[5] & 0xF0) != 0x10 || payload[6] != 0x15) {
        return std::nullopt;
    }
    return RhythmPartChange{GsPartToChannel(payload[5] & 0x0F), payload[7] != 0};
}

}  // namespace Tessaloop::Core
