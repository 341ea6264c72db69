// The real clock on Windows: the performance counter for time, the
// multimedia timer for periodic calls, and a time-critical thread for
// playback.
#include "RealClock.h"
#include "base/TimeUnits.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <windows.h>
// mmsystem.h needs windows.h first.
#include <mmsystem.h>

namespace Tessaloop::Core::Platform {
namespace {

// The multimedia timer's resolution, asked for while a timer runs.
constexpr UINT TimerResolutionMs = 1;

int64_t CounterFrequency()
{
    static const int64_t frequency = [] {
        LARGE_INTEGER value{};
        return QueryPerformanceFrequency(&value) && value.QuadPart > 0 ? value.QuadPart : int64_t{0};
    }();
    return frequency;
}

// Set while one of our multimedia timer callbacks runs on this thread: a
// timer stopped from there cannot wait for the callback to end.
thread_local bool t_inTimerCallback = false;

// What the multimedia timer's callback reaches through its user value. It
// lives until the event has been killed synchronously, so no callback can
// find it gone.
struct TimerState {
    TimerCallback callback;
    int64_t startNs = 0;
    int64_t periodNs = 0;
    int64_t lastIndex = 0;
    std::atomic<bool> stopped{false};
    UINT id = 0;
};

// The deadline of a call is the last point of the grid start + k x period
// that is not more than the timer's resolution after it: the multimedia
// timer keeps its own schedule, firing up to its resolution early (under
// Wine, on its own millisecond clock) and late when the machine is busy,
// and then makes up missed periods in a burst. Deadlines never go back; a
// burst's calls may share one.
void CALLBACK OnMultimediaTimer(UINT /*id*/, UINT /*message*/, DWORD_PTR user, DWORD_PTR /*dw1*/, DWORD_PTR /*dw2*/)
{
    auto* state = reinterpret_cast<TimerState*>(user);
    if (state->stopped.load()) {
        return;
    }
    const int64_t now = MonotonicNanoseconds();
    const int64_t reached = (now - state->startNs + TimerResolutionMs * NanosecondsPerMillisecond) / state->periodNs;
    state->lastIndex = reached > state->lastIndex ? reached : state->lastIndex;
    t_inTimerCallback = true;
    state->callback(state->startNs + state->lastIndex * state->periodNs);
    t_inTimerCallback = false;
}

// Kills the event, waiting for a callback in progress, then frees its state.
void KillTimer(TimerState* state)
{
    timeKillEvent(state->id);
    timeEndPeriod(TimerResolutionMs);
    delete state;
}

DWORD WINAPI KillTimerLater(LPVOID parameter)
{
    KillTimer(static_cast<TimerState*>(parameter));
    return 0;
}

class MultimediaTimer final : public PeriodicTimer {
public:
    explicit MultimediaTimer(TimerState* state) : state_(state) {}

    ~MultimediaTimer() override
    {
        Stop();
        if (state_ == nullptr) {
            return;
        }
        // Destroyed from its own callback: the event can only be killed once
        // the callback has returned, so another thread waits for that.
        HANDLE killer = CreateThread(nullptr, 0, KillTimerLater, state_, 0, nullptr);
        if (killer != nullptr) {
            CloseHandle(killer);
        }
        // Without a thread the state is left to the stopped event: a small
        // leak rather than a callback reaching freed memory.
    }

    MultimediaTimer(const MultimediaTimer&) = delete;
    MultimediaTimer& operator=(const MultimediaTimer&) = delete;

    void Stop() override
    {
        std::lock_guard lock(stopMutex_);
        if (state_ == nullptr) {
            return;
        }
        state_->stopped = true;
        if (t_inTimerCallback) {
            return;  // no further callback runs; the event is killed later
        }
        KillTimer(state_);
        state_ = nullptr;
    }

private:
    std::mutex stopMutex_;
    TimerState* state_;
};

// What a playback thread and its handle share; the thread keeps it alive.
struct CyclingState {
    ThreadCycle cycle;
    int64_t sleepMs = 0;
    HANDLE wake = nullptr;  // set by Join to cut a sleep short
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> active{true};
    ~CyclingState()
    {
        if (wake != nullptr) {
            CloseHandle(wake);
        }
    }
};

DWORD WINAPI RunCyclingThread(LPVOID parameter)
{
    const std::unique_ptr<std::shared_ptr<CyclingState>> owned(static_cast<std::shared_ptr<CyclingState>*>(parameter));
    const std::shared_ptr<CyclingState> state = *owned;
    while (!state->stopRequested.load()) {
        if (!state->cycle()) {
            break;
        }
        // Waits may end a little early; the rest is waited again. A join
        // cuts the sleep short.
        const int64_t wakeAt = MonotonicNanoseconds() + state->sleepMs * NanosecondsPerMillisecond;
        for (int64_t left = wakeAt - MonotonicNanoseconds(); left > 0 && !state->stopRequested.load();
             left = wakeAt - MonotonicNanoseconds()) {
            WaitForSingleObject(state->wake,
                                static_cast<DWORD>((left + NanosecondsPerMillisecond - 1) / NanosecondsPerMillisecond));
        }
    }
    state->active = false;
    return 0;
}

class TimeCriticalThread final : public CyclingThread {
public:
    TimeCriticalThread(std::shared_ptr<CyclingState> state, HANDLE thread, DWORD threadId)
        : state_(std::move(state)), thread_(thread), threadId_(threadId)
    {
    }

    ~TimeCriticalThread() override
    {
        Join();
        std::lock_guard lock(joinMutex_);
        if (thread_ != nullptr) {
            CloseHandle(thread_);  // destroyed from its own cycle: it ends alone
        }
    }

    TimeCriticalThread(const TimeCriticalThread&) = delete;
    TimeCriticalThread& operator=(const TimeCriticalThread&) = delete;

    void Join() override
    {
        state_->stopRequested = true;
        SetEvent(state_->wake);
        if (GetCurrentThreadId() == threadId_) {
            return;
        }
        std::lock_guard lock(joinMutex_);
        if (thread_ != nullptr) {
            WaitForSingleObject(thread_, INFINITE);
            CloseHandle(thread_);
            thread_ = nullptr;
        }
    }

    bool Active() const override { return state_->active.load(); }

private:
    std::shared_ptr<CyclingState> state_;
    std::mutex joinMutex_;
    HANDLE thread_;
    DWORD threadId_;
};

class RealClock final : public Clock {
public:
    // The multimedia timer's callbacks run at the priority Windows gives
    // them; the flag decides the cycling threads' priority only.
    explicit RealClock(bool realtime) : realtime_(realtime) {}

    int64_t NowNanoseconds() override { return MonotonicNanoseconds(); }

    // Sleep may wake a little before its time; the rest is slept again, so
    // the sleep is never shorter than asked.
    void SleepMilliseconds(int32_t milliseconds) override
    {
        if (milliseconds <= 0) {
            return;
        }
        const int64_t deadline = MonotonicNanoseconds() + milliseconds * NanosecondsPerMillisecond;
        for (int64_t left = deadline - MonotonicNanoseconds(); left > 0; left = deadline - MonotonicNanoseconds()) {
            Sleep(static_cast<DWORD>((left + NanosecondsPerMillisecond - 1) / NanosecondsPerMillisecond));
        }
    }

    std::unique_ptr<PeriodicTimer> StartPeriodicTimer(int32_t periodMs, TimerCallback callback) override
    {
        if (periodMs <= 0 || !callback) {
            return nullptr;
        }
        auto state = std::unique_ptr<TimerState>(new (std::nothrow) TimerState);
        if (!state) {
            return nullptr;
        }
        state->callback = std::move(callback);
        state->periodNs = periodMs * NanosecondsPerMillisecond;
        state->startNs = MonotonicNanoseconds();
        timeBeginPeriod(TimerResolutionMs);
        // Killing the event waits for a callback in progress, so that none
        // runs once Stop has returned.
        state->id = timeSetEvent(static_cast<UINT>(periodMs), TimerResolutionMs, OnMultimediaTimer,
                                 reinterpret_cast<DWORD_PTR>(state.get()),
                                 TIME_PERIODIC | TIME_CALLBACK_FUNCTION | TIME_KILL_SYNCHRONOUS);
        if (state->id == 0) {
            timeEndPeriod(TimerResolutionMs);
            return nullptr;
        }
        return std::make_unique<MultimediaTimer>(state.release());
    }

    std::unique_ptr<CyclingThread> StartCyclingThread(int32_t sleepMs, ThreadCycle cycle) override
    {
        if (sleepMs <= 0 || !cycle) {
            return nullptr;
        }
        auto state = std::make_shared<CyclingState>();
        state->cycle = std::move(cycle);
        state->sleepMs = sleepMs;
        state->wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (state->wake == nullptr) {
            return nullptr;
        }
        auto parameter = std::make_unique<std::shared_ptr<CyclingState>>(state);
        DWORD threadId = 0;
        HANDLE thread = CreateThread(nullptr, 0, RunCyclingThread, parameter.get(), CREATE_SUSPENDED, &threadId);
        if (thread == nullptr) {
            return nullptr;
        }
        parameter.release();  // the thread owns it now
        if (realtime_) {
            SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL);
        }
        ResumeThread(thread);
        return std::make_unique<TimeCriticalThread>(std::move(state), thread, threadId);
    }

private:
    bool realtime_;
};

}  // namespace

// The performance counter in nanoseconds, split so that the product cannot
// overflow and no fraction is lost: whole seconds, then the remainder.
int64_t MonotonicNanoseconds()
{
    LARGE_INTEGER counter{};
    const int64_t frequency = CounterFrequency();
    if (frequency == 0 || !QueryPerformanceCounter(&counter)) {
        return static_cast<int64_t>(timeGetTime()) * NanosecondsPerMillisecond;
    }
    const int64_t ticks = counter.QuadPart;
    return ticks / frequency * NanosecondsPerSecond + ticks % frequency * NanosecondsPerSecond / frequency;
}

std::unique_ptr<Clock> CreateRealClock(bool realtimePriority)
{
    return std::make_unique<RealClock>(realtimePriority);
}

}  // namespace Tessaloop::Core::Platform
