#include "ExclusiveMessages.h"
#include "base/MidiNumbers.h"

#include <array>
#include <initializer_list>

namespace Tessaloop::Core {
namespace {

bool StartsWith(const uint8_t* payload, std::initializer_list<int> pattern)
{
    int i = 0;
    for (int expected : pattern) {
        if (expected >= 0 && payload[i] != expected) {
            return false;
        }
        ++i;
    }
    return true;
}

constexpr int Any = -1;

}  // namespace

int GsPartToChannel(int part)
{
    static constexpr std::array<int, 16> Channels = {9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15};
    return Channels[static_cast<size_t>(part & 0x0F)];
}

std::optional<RhythmPartChange> MatchRhythmPart(const uint8_t* payload, int32_t length)
{
    if (length != 10 || payload[9] != Midi::EndOfExclusive ||
        !StartsWith(payload, {Midi::Roland, Any, 0x42, 0x12, 0x40}) || (payload[5] & 0xF0) != 0x10 ||
        payload[6] != 0x15) {
        return std::nullopt;
    }
    return RhythmPartChange{GsPartToChannel(payload[5] & 0x0F), payload[7] != 0};
}

ExclusiveClass ClassifyExclusive(const uint8_t* payload, int32_t length)
{
    if (length < 5 || payload[length - 1] != Midi::EndOfExclusive) {
        return ExclusiveClass::Drop;
    }
    if (length == 5 && StartsWith(payload, {Midi::UniversalNonRealTime, 0x7F, 0x09})) {
        return ExclusiveClass::Drop;  // GM system on / off
    }
    if (length == 7 && StartsWith(payload, {Midi::UniversalRealTime, 0x7F, 0x04, 0x01})) {
        return ExclusiveClass::Drop;  // universal master volume
    }
    if (length == 8 && StartsWith(payload, {Midi::Yamaha, Any, 0x4C, 0x00, 0x00, 0x7E, 0x00})) {
        return ExclusiveClass::Drop;  // XG system on
    }
    if (length == 10 && StartsWith(payload, {Midi::Roland, Any, 0x42, 0x12})) {
        if (StartsWith(payload + 4, {0x40, 0x00, 0x7F}) || StartsWith(payload + 4, {0x00, 0x00, 0x7F})) {
            return ExclusiveClass::Drop;  // GS reset, GS system mode set
        }
        if (MatchRhythmPart(payload, length)) {
            return ExclusiveClass::RhythmPart;
        }
    }
    return ExclusiveClass::Keep;
}

}  // namespace Tessaloop::Core
