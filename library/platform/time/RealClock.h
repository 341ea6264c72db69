#pragma once

#include "Clock.h"

namespace Tessaloop::Core::Platform {

// The monotonic clock of the system. Timers run on their own thread, waking
// at absolute deadlines; with `realtimePriority` its threads take the highest
// scheduling priority the process may have (real-time where allowed, else
// the normal priority), without it they keep the normal one.
std::unique_ptr<Clock> CreateRealClock(bool realtimePriority = true);

// The names its threads carry (as debuggers, top -H and /proc show them).
inline constexpr const char* TimerThreadName = "tsl-timer";
inline constexpr const char* PlaybackThreadName = "tsl-playback";

// The monotonic clock the real clock reads, in nanoseconds: for the MIDI port
// backends, which stamp and place messages on the real-time platform's time.
int64_t MonotonicNanoseconds();

}  // namespace Tessaloop::Core::Platform
