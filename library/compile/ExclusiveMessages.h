#pragma once

#include <cstdint>
#include <optional>

namespace Tessaloop::Core {

// MIDI channel of each GS part (parts numbered by their block, 0 to F).
int GsPartToChannel(int part);

struct RhythmPartChange {
    int channel = 0;
    bool rhythm = false;
};

// A GS "use for rhythm part" data set (41 dev 42 12 40 1p 15 vv sum F7), from
// the payload after F0 and its length. Empty for any other message.
std::optional<RhythmPartChange> MatchRhythmPart(const uint8_t* payload, int32_t length);

// What the compiled stream keeps of a system-exclusive payload.
enum class ExclusiveClass {
    Drop,        // too short, unterminated, or a reset or master-volume message
    RhythmPart,  // kept, and marks a part's rhythm state
    Keep,
};
ExclusiveClass ClassifyExclusive(const uint8_t* payload, int32_t length);

}  // namespace Tessaloop::Core
