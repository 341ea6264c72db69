/*
 * Converts between positions and exact song time over a list of tempo changes, each storing the
 * time at which it begins. Add extends that list, and the lookups find the change in force and go
 * on linearly from it.
 */
#include "TempoMap.h"

#include "base/SongTime.h"

#include <algorithm>

namespace Tessaloop::Core::Synth {

void TempoMap::Add(SegmentPosition position, int32_t microsecondsPerQuarter)
{
    Change& last = changes_.back();
    // The new tempo replaces the last one; that entry's start time stands, since it depends only
    // on earlier tempos.
    if (position <= last.position) {
        last.tempo = PlayableTempo(microsecondsPerQuarter);
        return;
    }
    // With 500000 from 0, adding 250000 at 768 stores time 384000000; TimeAt(1000) then adds 232 x
    // 250000, giving 442000000.
    changes_.push_back(
        {position, last.time + WideTime{position - last.position} * last.tempo, PlayableTempo(microsecondsPerQuarter)});
}

const TempoMap::Change& TempoMap::ChangeAt(SegmentPosition position) const
{
    const auto after = std::upper_bound(changes_.begin(), changes_.end(), position,
                                        [](SegmentPosition p, const Change& change) { return p < change.position; });
    return after == changes_.begin() ? changes_.front() : *(after - 1);
}

WideTime TempoMap::TimeAt(SegmentPosition position) const
{
    const Change& change = ChangeAt(position);
    return change.time + WideTime{position - change.position} * change.tempo;
}

SegmentPosition TempoMap::PositionAt(WideTime time) const
{
    const auto after = std::upper_bound(changes_.begin(), changes_.end(), time,
                                        [](WideTime t, const Change& change) { return t < change.time; });
    const Change& change = after == changes_.begin() ? changes_.front() : *(after - 1);
    // Needs a tempo above 0, hence PlayableTempo in Add.
    return change.position + static_cast<SegmentPosition>(FloorDivide(time - change.time, WideTime{change.tempo}));
}

int32_t TempoMap::TempoAt(SegmentPosition position) const
{
    return ChangeAt(position).tempo;
}

}  // namespace Tessaloop::Core::Synth
