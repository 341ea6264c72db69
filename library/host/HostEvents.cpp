#include "HostEvents.h"

#include <algorithm>

namespace Tessaloop::Host {

void EventTracker::Started(int32_t passes, bool looping)
{
    passes_ = passes;
    playing_ = true;
    looping_ = looping;
}

void EventTracker::StoppedByHost(int32_t passes)
{
    while (playing_ && looping_ && passes_ < passes) {
        ++passes_;
        Add(TSL_EVENT_PASS_ENDED, passes_);
    }
    playing_ = false;
}

void EventTracker::Look(int32_t state, int32_t passes, bool outputLost)
{
    // Every pass is told, however many went by since the last look. A song
    // played once counts its end as a pass, and so does a loop too short to
    // play (it plays once): the pass it stopped at is its end, not a pass.
    const bool ended = playing_ && state == TSL_PLAYER_STOPPED && !outputLost;
    const int32_t goneOn = looping_ ? (ended ? passes - 1 : passes) : passes_;
    while (playing_ && passes_ < goneOn) {
        ++passes_;
        Add(TSL_EVENT_PASS_ENDED, passes_);
    }
    if (playing_) {
        passes_ = std::max(passes_, passes);
    }
    if (outputLost && !lostTold_) {
        lostTold_ = true;
        playing_ = false;
        Add(TSL_EVENT_OUTPUT_LOST, passes_);
        return;
    }
    if (playing_ && state == TSL_PLAYER_STOPPED) {
        playing_ = false;
        Add(TSL_EVENT_SONG_ENDED, passes_);
    }
}

bool EventTracker::Take(tsl_event& event)
{
    if (waiting_.empty()) {
        return false;
    }
    event = waiting_.front();
    waiting_.pop_front();
    return true;
}

void EventTracker::Add(int32_t type, int32_t passes)
{
    if (waiting_.size() == MostWaiting) {
        waiting_.pop_front();
    }
    waiting_.push_back(tsl_event{type, passes, ++sequence_});
}

}  // namespace Tessaloop::Host
