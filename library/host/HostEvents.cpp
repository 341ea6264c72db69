#include "HostEvents.h"

namespace Tessaloop::Host {

void EventTracker::Started(int32_t passes)
{
    passes_ = passes;
    playing_ = true;
}

void EventTracker::StoppedByHost()
{
    playing_ = false;
}

void EventTracker::Look(int32_t state, int32_t passes, bool outputLost)
{
    // Every pass is told, however many went by since the last look.
    while (playing_ && passes_ < passes) {
        ++passes_;
        Add(TSL_EVENT_PASS_ENDED, passes_);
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
