#pragma once

#include "Clock.h"

namespace Tessaloop::Core::Platform {

// The monotonic clock of the system. Timers run on their own thread at the
// highest scheduling priority the process may have (real-time where allowed,
// else the normal priority), waking at absolute deadlines.
std::unique_ptr<Clock> CreateRealClock();

// The names its threads carry (as debuggers, top -H and /proc show them).
inline constexpr const char* TimerThreadName = "tsl-timer";
inline constexpr const char* PlaybackThreadName = "tsl-playback";

// The monotonic clock the real clock reads, in nanoseconds: for the MIDI port
// backends, which stamp and place messages on the real-time platform's time.
int64_t MonotonicNanoseconds();

}  // namespace Tessaloop::Core::Platform
