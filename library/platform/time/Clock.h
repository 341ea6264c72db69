#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace Tessaloop::Core::Platform {

// A periodic timer made by a Clock. It calls its callback once per period
// until it is stopped; a period that comes late is not made up, and the
// schedule does not drift (deadlines are start + k x period).
class PeriodicTimer {
public:
    virtual ~PeriodicTimer() = default;  // stops, as Stop() does

    // No callback runs after Stop() returns, except when Stop() is called
    // from the callback itself: then the current callback finishes and no
    // further one starts. Safe from any thread, any number of times.
    virtual void Stop() = 0;
};

// What a periodic timer calls: `deadlineNs` is the time the call was due, on
// the clock that made the timer (the call itself may come a little later).
using TimerCallback = std::function<void(int64_t deadlineNs)>;

// Every clock read, sleep and periodic timer of the library goes through a
// Clock, so that tests and offline rendering can run the library on virtual
// time.
class Clock {
public:
    virtual ~Clock() = default;

    // Monotonic time in nanoseconds since an arbitrary origin.
    virtual int64_t NowNanoseconds() = 0;

    virtual void SleepMilliseconds(int32_t milliseconds) = 0;

    // Starts calling `callback` every `periodMs` milliseconds, the first call
    // one period from now. Null when no timer can be made.
    virtual std::unique_ptr<PeriodicTimer> StartPeriodicTimer(int32_t periodMs, TimerCallback callback) = 0;
};

}  // namespace Tessaloop::Core::Platform
