#pragma once

#include "Clock.h"
#include "base/TimeUnits.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace Tessaloop::Core::Platform {

// Deterministic time that moves only when told. Sleeping advances it, and so
// does Advance(). While time moves, every timer callback that comes due runs
// on the calling thread, in deadline order (ties in the order the timers were
// started), with NowNanoseconds() reading exactly its deadline. Playback
// threads' cycles are timer callbacks in that order too.
class VirtualClock final : public Clock {
public:
    VirtualClock();
    ~VirtualClock() override;

    int64_t NowNanoseconds() override;
    void SleepMilliseconds(int32_t milliseconds) override;
    std::unique_ptr<PeriodicTimer> StartPeriodicTimer(int32_t periodMs, TimerCallback callback) override;
    // Its cycles run like timer callbacks: the first at the current time
    // (when time next moves), then one every `sleepMs`.
    std::unique_ptr<CyclingThread> StartCyclingThread(int32_t sleepMs, ThreadCycle cycle) override;

    void AdvanceNanoseconds(int64_t nanoseconds);
    void AdvanceMilliseconds(int64_t milliseconds) { AdvanceNanoseconds(milliseconds * NanosecondsPerMillisecond); }

    // Called whenever time is about to move from `from` to `to`, before the
    // callbacks due at `to` run (an offline renderer produces the audio of
    // that span here). Spans are contiguous and never empty.
    using TimeObserver = std::function<void(int64_t fromNs, int64_t toNs)>;
    void SetTimeObserver(TimeObserver observer);

    // Number of timers started and not yet stopped.
    int ActiveTimerCount() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace Tessaloop::Core::Platform
