#pragma once

#include "TempoMap.h"
#include "synth/SynthEngine.h"

#include <cstdint>

namespace Tessaloop::Core::Synth {

// Frames against the unfolded song time of a playing segment (its passes one
// after the other on one long line) at one master tempo: song time
// `anchorTime` falls on frame `anchorFrame`, and the rest follows at
// `thousandths` of the song's speed, each time converted once from the anchor
// (rounded down), so frames never accumulate rounding.
struct PlayLine {
    int64_t anchorFrame = 0;
    WideTime anchorTime = 0;
    WideTime divisor = 1;  // song time per second (768 x timeBase x 10^6) x thousandths / 1000
    int32_t rate = SynthEngine::DefaultSampleRate;

    static PlayLine Start(int64_t frame, int32_t timeBase, int32_t thousandths, int32_t rate);
    // The frame song time `time` (not before the anchor) falls in.
    int64_t FrameOf(WideTime time) const;
    // The song time played by the start of `frame` (not before the anchor's).
    WideTime TimeAtFrame(int64_t frame) const;
    // The first song time whose frame is `frame` or later: where a change of
    // the master tempo at that frame takes over.
    WideTime FirstTimeAtFrame(int64_t frame) const;
    // The same line from `frame` on at another speed.
    PlayLine Retimed(int64_t frame, int32_t timeBase, int32_t thousandths) const;
};

}  // namespace Tessaloop::Core::Synth
