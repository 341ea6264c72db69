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

// A playback thread made by a Clock: it runs its cycle, sleeps, and runs it
// again, until the cycle says it is done or the thread is joined.
class CyclingThread {
public:
    virtual ~CyclingThread() = default;  // joins, as Join() does

    // Asks the thread to leave before its next cycle and waits until it has:
    // a cycle in progress finishes first. From the thread's own cycle it
    // only asks. Safe from any thread, any number of times.
    virtual void Join() = 0;
    // False once the thread has left, by itself or joined.
    virtual bool Active() const = 0;
};

// One cycle of a playback thread; returning false ends the thread.
using ThreadCycle = std::function<bool()>;

// Every clock read, sleep, periodic timer and playback thread of the library
// goes through a Clock, so that tests and offline rendering can run the library on virtual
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

    // Starts a thread that runs `cycle` at once and then again after each
    // sleep of `sleepMs` milliseconds (the sleep follows the cycle's work, as
    // a thread that sleeps at the end of its loop does). In real time it runs
    // at the highest priority the process may have. Null when no thread can
    // be made.
    virtual std::unique_ptr<CyclingThread> StartCyclingThread(int32_t sleepMs, ThreadCycle cycle) = 0;
};

}  // namespace Tessaloop::Core::Platform
