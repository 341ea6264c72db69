#pragma once

#include "PlayLine.h"
#include "SegmentPlan.h"
#include "base/MidiNumbers.h"

#include <cstdint>
#include <memory>

namespace Tessaloop::Core::Synth {

// The performance's music time, kept on the host's thread as the player
// keeps the frames: from the moment the performance starts, its music time
// runs at the tempo in force (the playing segment's, at the master tempo),
// so that a segment's position is "now - start time + start point" with its
// loops unfolded (SegmentPlan::At). Between segments it runs on at the last
// tempo.
class PerformanceClock {
public:
    PerformanceClock(int64_t frame, int32_t rate, int32_t thousandths);

    // Music time at `frame` (not before the last change).
    int64_t At(int64_t frame) const;
    // A segment starts at `frame`; returns the music time it starts at.
    int64_t Play(int64_t frame, std::shared_ptr<const SegmentPlan> plan, int32_t rate);
    void Stop(int64_t frame);
    void SetTempo(int64_t frame, int32_t thousandths);
    bool Playing() const { return plan_ != nullptr; }

private:
    // Where the playing segment is at `frame`.
    SegmentPlan::Place PlaceAt(int64_t frame) const;

    int32_t rate_;
    int32_t thousandths_;
    // Between segments: music time `idleTime_` at `idleFrame_`, at `idleTempo_`.
    int64_t idleFrame_;
    int64_t idleTime_ = 0;
    int32_t idleTempo_ = Midi::DefaultMicrosecondsPerQuarter;
    // While a segment plays.
    std::shared_ptr<const SegmentPlan> plan_;
    PlayLine line_;
    int64_t startTime_ = 0;
};

}  // namespace Tessaloop::Core::Synth
