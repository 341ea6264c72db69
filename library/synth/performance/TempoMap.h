#pragma once

#include "base/FloorDivision.h"
#include "base/MidiNumbers.h"

#include <cstdint>
#include <vector>

namespace Tessaloop::Core::Synth {

// Song time of a segment, kept exactly: 128 bits, since position units
// times tempos outgrow 64 bits for long songs at slow tempos.
__extension__ typedef __int128 WideTime;

// Positions in a segment are counted in units of 1/768 tick, which is
// 1/timeBase of a music time unit: a tick t lies at t x 768 and a music time
// m at m x timeBase, both exactly, so events (at ticks) and the start and
// loop points (in music time) are compared without rounding either.
using SegmentPosition = int64_t;

// A segment's tempo map. Song time is the sum over it of position units
// times the tempo (microseconds per quarter note): a quarter note of `tempo`
// microseconds takes 768 x timeBase x tempo. Kept as this integer, it never
// rounds, however long the song plays and loops. Past the last change the
// last tempo goes on.
class TempoMap {
public:
    TempoMap() = default;

    // A tempo from `position` on; positions come in ascending order, and of
    // several tempos at one position the last holds. A tempo of 0 plays as
    // the shortest one there is.
    void Add(SegmentPosition position, int32_t microsecondsPerQuarter);

    WideTime TimeAt(SegmentPosition position) const;
    // The position reached at `time`, rounded down.
    SegmentPosition PositionAt(WideTime time) const;
    int32_t TempoAt(SegmentPosition position) const;

private:
    struct Change {
        SegmentPosition position;
        WideTime time;
        int32_t tempo;
    };
    const Change& ChangeAt(SegmentPosition position) const;

    std::vector<Change> changes_{{0, 0, Midi::DefaultMicrosecondsPerQuarter}};  // ascending
};

}  // namespace Tessaloop::Core::Synth
