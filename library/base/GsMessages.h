#pragma once

// The GS system-exclusive messages both the compiler and the synthesizer
// read: which channel a GS part plays on, and the "use for rhythm part"
// data set that turns a part into a drum part or back.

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

}  // namespace Tessaloop::Core
