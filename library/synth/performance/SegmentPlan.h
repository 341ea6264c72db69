#pragma once

#include "SegmentTimeline.h"
#include "platform/directmusic/DirectMusic.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Tessaloop::Core::Synth {

// One playing of a segment as it was set when it started: its start point,
// loop points and repeats, and what is sent to start there and at each
// return to the loop start. Shared by the host's thread and the rendering
// thread, and never changed.
//
// Its passes lie one after the other on one long line of song time (the
// unfolded song time, 0 at the start point): the first from the start point
// to the loop end, each later one from the loop start to the loop end, and
// the last (after the last return) on to the segment's end. Where a pass
// turns is decided here alone, for the player that plays the passes and for
// the clock that tells where the music is.
struct SegmentPlan {
    // `loopEnd` 0 means the segment's length. The segment loops when
    // `repeats` is not 0, the loop start lies before the loop end and the
    // start point before the loop end too.
    static std::shared_ptr<const SegmentPlan> Create(std::shared_ptr<const SegmentTimeline> timeline,
                                                     Platform::DirectMusic::MusicTime startPoint,
                                                     Platform::DirectMusic::MusicTime loopStart,
                                                     Platform::DirectMusic::MusicTime loopEnd, uint32_t repeats);

    // One pass: from `startTime` (song time of its first position) until its
    // limit, starting at `base` on the unfolded line.
    struct Pass {
        uint64_t returns = 0;  // to the loop start before this pass: 0 for the first
        WideTime base = 0;
        SegmentPosition start = 0;
        WideTime startTime = 0;
        SegmentPosition limit = 0;
        WideTime limitTime = 0;
        size_t firstEvent = 0;
        // No return to the loop start follows: the segment ends at the limit.
        bool last = true;
        // Where the pass starts with the loops unfolded (the position the
        // performance reports before it folds the loops back).
        SegmentPosition unfoldedStart = 0;
    };
    // The pass after `returns` returns to the loop start (the last one when
    // there are no more).
    Pass PassAfter(uint64_t returns) const;
    // The pass that `played` unfolded song time falls in; past the last
    // pass's limit, the last pass (it goes on at the song's last tempo).
    Pass PassAt(WideTime played) const;

    // Where the segment is after `played` song time from its start: the
    // position with its loops unfolded, and the position in the song. Past
    // the end both go on at the song's last tempo.
    struct Place {
        SegmentPosition unfolded = 0;
        SegmentPosition position = 0;
    };
    Place At(WideTime played) const;

    // Whether another return to the loop start follows the `returns`-th.
    bool ReturnsAfter(uint64_t returns) const
    {
        return looping && (repeats == Platform::DirectMusic::RepeatInfinite || returns < repeats);
    }

    std::shared_ptr<const SegmentTimeline> timeline;
    Platform::DirectMusic::MusicTime startPoint = 0;
    SegmentPosition start = 0;
    SegmentPosition loopStart = 0;
    SegmentPosition loopEnd = 0;
    SegmentPosition end = 0;
    WideTime startTime = 0;
    WideTime loopStartTime = 0;
    WideTime loopEndTime = 0;
    WideTime endTime = 0;
    bool looping = false;
    uint32_t repeats = 0;
    size_t startEvent = 0;
    size_t loopEvent = 0;
    std::vector<ChaseMessage> startChase;
    std::vector<ChaseMessage> loopChase;
};

}  // namespace Tessaloop::Core::Synth
