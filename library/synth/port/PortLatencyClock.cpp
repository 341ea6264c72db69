/*
 * Gives the larger of the engine's present time and the latest time already handed out.
 */
#include "PortLatencyClock.h"

namespace Tessaloop::Core::Synth {

bool PortLatencyClock::GetTime(Platform::DirectMusic::ReferenceTime& time)
{
    const int64_t now = engine_->HundredNanosecondsAtFrameStart(nowFrame_());
    int64_t latest = latest_->load(std::memory_order_acquire);
    // A failed exchange reloads `latest`, so the loop ends either by storing `now` or by finding
    // that another thread stored a time at least as late.
    while (now > latest) {
        if (latest_->compare_exchange_weak(latest, now, std::memory_order_acq_rel)) {
            time = now;
            return true;
        }
    }
    time = latest;
    return true;
}

}  // namespace Tessaloop::Core::Synth
