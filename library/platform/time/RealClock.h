#pragma once

#include "Clock.h"

namespace Tessaloop::Core::Platform {

// The monotonic clock of the system. Timers run on their own thread at the
// highest scheduling priority the process may have (real-time where allowed,
// else the normal priority), waking at absolute deadlines.
std::unique_ptr<Clock> CreateRealClock();

}  // namespace Tessaloop::Core::Platform
