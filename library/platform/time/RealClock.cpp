#include "RealClock.h"

#include "PeriodicSchedule.h"
#include "base/TimeUnits.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <system_error>
#include <thread>
#include <utility>

namespace Tessaloop::Core::Platform {
namespace {

timespec ToTimespec(int64_t nanoseconds)
{
    timespec result{};
    result.tv_sec = static_cast<time_t>(nanoseconds / NanosecondsPerSecond);
    result.tv_nsec = static_cast<long>(nanoseconds % NanosecondsPerSecond);
    return result;
}

// libstdc++'s steady_clock reads CLOCK_MONOTONIC from its origin, so a
// deadline on our time line is a steady_clock time point as it is; waiting
// for it is a wait on an absolute CLOCK_MONOTONIC deadline
// (pthread_cond_clockwait).
std::chrono::steady_clock::time_point ToSteadyTimePoint(int64_t nanoseconds)
{
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::nanoseconds(nanoseconds)));
}

// Puts the calling thread on SCHED_FIFO at the highest priority it may have:
// the maximum with CAP_SYS_NICE, else the ceiling RLIMIT_RTPRIO sets. When
// both are refused the thread keeps the normal policy, without a word: the
// timer still works, only with the scheduler's ordinary latency.
void RaiseToRealtimePriority()
{
    const int highest = ::sched_get_priority_max(SCHED_FIFO);
    const int lowest = ::sched_get_priority_min(SCHED_FIFO);
    if (highest < 0 || lowest < 0) {
        return;
    }
    sched_param param{};
    param.sched_priority = highest;
    if (::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param) == 0) {
        return;
    }
    rlimit limit{};
    if (::getrlimit(RLIMIT_RTPRIO, &limit) != 0 || limit.rlim_cur == 0) {
        return;
    }
    const auto allowed = limit.rlim_cur == RLIM_INFINITY ? static_cast<rlim_t>(highest) : limit.rlim_cur;
    param.sched_priority =
        static_cast<int>(std::clamp(allowed, static_cast<rlim_t>(lowest), static_cast<rlim_t>(highest)));
    (void)::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param);
}

// Blocks every asynchronous signal on the calling thread for its lifetime
// and restores the previous mask on destruction. Threads started meanwhile
// inherit the blocked mask, so the host's signals go to the host's threads.
class SignalsBlocked {
public:
    SignalsBlocked()
    {
        sigset_t all;
        ::sigfillset(&all);
        blocked_ = ::pthread_sigmask(SIG_SETMASK, &all, &previous_) == 0;
    }
    ~SignalsBlocked()
    {
        if (blocked_) {
            ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
        }
    }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t previous_{};
    bool blocked_ = false;
};

// The stop request a thread of the clock's and its owner share.
struct StopSignal {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopRequested = false;
};

// A thread of the clock's, running `run` over the state it shares with its
// owner (which it keeps alive, so that the owner may be destroyed from the
// thread itself), with every asynchronous signal blocked. Stop asks it to end
// and returns once it has, except when called from the thread itself.
template <typename Shared> class StoppableThread {
public:
    // Throws std::system_error when the thread cannot be made.
    StoppableThread(std::shared_ptr<Shared> shared, void (*run)(const std::shared_ptr<Shared>&))
        : shared_(std::move(shared))
    {
        const SignalsBlocked signalsBlocked;
        thread_ = std::thread(run, shared_);
        threadId_ = thread_.get_id();
    }

    ~StoppableThread()
    {
        Stop();
        // Destroyed from its own thread: it cannot be joined from itself; it
        // finishes what it is doing, sees the stop and ends alone.
        std::lock_guard joinLock(joinMutex_);
        if (thread_.joinable()) {
            thread_.detach();
        }
    }

    StoppableThread(const StoppableThread&) = delete;
    StoppableThread& operator=(const StoppableThread&) = delete;

    void Stop()
    {
        {
            std::lock_guard lock(shared_->mutex);
            shared_->stopRequested = true;
        }
        shared_->wake.notify_all();
        if (std::this_thread::get_id() == threadId_) {
            return;
        }
        // Joining under a lock of its own lets several threads stop it at
        // once: each returns only after the thread has ended.
        std::lock_guard joinLock(joinMutex_);
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    const Shared& State() const { return *shared_; }

private:
    std::shared_ptr<Shared> shared_;
    std::mutex joinMutex_;
    std::thread thread_;
    std::thread::id threadId_;
};

// What the timer thread and the timer object share.
struct TimerShared : StopSignal {
    bool realtime = true;
    int64_t startNs = 0;
    int64_t periodNs = 0;
    TimerCallback callback;
};

void RunTimerThread(const std::shared_ptr<TimerShared>& shared)
{
    ::pthread_setname_np(::pthread_self(), TimerThreadName);
    if (shared->realtime) {
        RaiseToRealtimePriority();
    }
    const int64_t start = shared->startNs;
    const int64_t period = shared->periodNs;
    int64_t index = 1;
    std::unique_lock lock(shared->mutex);
    for (;;) {
        const int64_t deadlineNs = start + index * period;
        if (shared->wake.wait_until(lock, ToSteadyTimePoint(deadlineNs), [&] { return shared->stopRequested; })) {
            return;
        }
        lock.unlock();
        shared->callback(deadlineNs);
        // Deadlines that passed while the thread was late or the callback
        // ran are dropped, not made up; the next one stays on the grid.
        index = NextDeadlineIndex(start, period, index, MonotonicNanoseconds());
        lock.lock();
    }
}

std::shared_ptr<TimerShared> MakeTimerShared(int64_t periodNs, TimerCallback callback, bool realtime)
{
    auto shared = std::make_shared<TimerShared>();
    shared->realtime = realtime;
    shared->periodNs = periodNs;
    shared->callback = std::move(callback);
    shared->startNs = MonotonicNanoseconds();
    return shared;
}

class RealPeriodicTimer final : public PeriodicTimer {
public:
    // Throws std::system_error when the thread cannot be made.
    RealPeriodicTimer(int64_t periodNs, TimerCallback callback, bool realtime)
        : thread_(MakeTimerShared(periodNs, std::move(callback), realtime), RunTimerThread)
    {
    }

    void Stop() override { thread_.Stop(); }

private:
    StoppableThread<TimerShared> thread_;
};

// What a cycling thread and its handle share.
struct CyclingShared : StopSignal {
    bool realtime = true;
    std::atomic<bool> active{true};
    int64_t sleepNs = 0;
    ThreadCycle cycle;
};

void RunCyclingThread(const std::shared_ptr<CyclingShared>& shared)
{
    ::pthread_setname_np(::pthread_self(), PlaybackThreadName);
    if (shared->realtime) {
        RaiseToRealtimePriority();
    }
    std::unique_lock lock(shared->mutex);
    while (!shared->stopRequested) {
        lock.unlock();
        const bool goOn = shared->cycle();
        lock.lock();
        if (!goOn) {
            break;
        }
        // A relative sleep after the work; a join cuts it short.
        const int64_t wakeAt = MonotonicNanoseconds() + shared->sleepNs;
        shared->wake.wait_until(lock, ToSteadyTimePoint(wakeAt), [&] { return shared->stopRequested; });
    }
    shared->active = false;
}

std::shared_ptr<CyclingShared> MakeCyclingShared(int64_t sleepNs, ThreadCycle cycle, bool realtime)
{
    auto shared = std::make_shared<CyclingShared>();
    shared->realtime = realtime;
    shared->sleepNs = sleepNs;
    shared->cycle = std::move(cycle);
    return shared;
}

class RealCyclingThread final : public CyclingThread {
public:
    // Throws std::system_error when the thread cannot be made.
    RealCyclingThread(int64_t sleepNs, ThreadCycle cycle, bool realtime)
        : thread_(MakeCyclingShared(sleepNs, std::move(cycle), realtime), RunCyclingThread)
    {
    }

    void Join() override { thread_.Stop(); }
    bool Active() const override { return thread_.State().active; }

private:
    StoppableThread<CyclingShared> thread_;
};

class RealClock final : public Clock {
public:
    explicit RealClock(bool realtime) : realtime_(realtime) {}

    int64_t NowNanoseconds() override { return MonotonicNanoseconds(); }

    void SleepMilliseconds(int32_t milliseconds) override
    {
        if (milliseconds <= 0) {
            return;
        }
        // An absolute deadline survives restarts after signals unchanged, so
        // the sleep is never shorter than asked, nor longer for the restarts.
        const timespec deadline = ToTimespec(MonotonicNanoseconds() + milliseconds * NanosecondsPerMillisecond);
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
        }
    }

    std::unique_ptr<PeriodicTimer> StartPeriodicTimer(int32_t periodMs, TimerCallback callback) override
    {
        if (periodMs <= 0 || !callback) {
            return nullptr;
        }
        try {
            return std::make_unique<RealPeriodicTimer>(periodMs * NanosecondsPerMillisecond, std::move(callback),
                                                       realtime_);
        } catch (const std::system_error&) {
            return nullptr;
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }

    std::unique_ptr<CyclingThread> StartCyclingThread(int32_t sleepMs, ThreadCycle cycle) override
    {
        if (sleepMs <= 0 || !cycle) {
            return nullptr;
        }
        try {
            return std::make_unique<RealCyclingThread>(sleepMs * NanosecondsPerMillisecond, std::move(cycle),
                                                       realtime_);
        } catch (const std::system_error&) {
            return nullptr;
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }

private:
    bool realtime_;
};

}  // namespace

int64_t MonotonicNanoseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * NanosecondsPerSecond + now.tv_nsec;
}

std::unique_ptr<Clock> CreateRealClock(bool realtimePriority)
{
    return std::make_unique<RealClock>(realtimePriority);
}

}  // namespace Tessaloop::Core::Platform
