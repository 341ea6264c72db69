#include "platform/time/RealClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#endif

// Functional checks only: what the timer guarantees whatever the machine's
// load (ordering, stopping, lower bounds). How close it keeps to its periods
// is measured by bench/timer_jitter.

namespace Tessaloop::Core::Platform {
namespace {

constexpr int64_t NsPerMs = 1'000'000;

// A count that threads can wait on.
class Counter {
public:
    // Notifies under the lock: a waiter may destroy the counter as soon as
    // it sees the new value.
    void Add()
    {
        std::lock_guard lock(mutex_);
        ++value_;
        changed_.notify_all();
    }
    void WaitFor(int atLeast)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return value_ >= atLeast; });
    }
    int Value()
    {
        std::lock_guard lock(mutex_);
        return value_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int value_ = 0;
};

// Counts its own destruction. Captured by a callback, it tells when the
// timer has let go of the callback for good.
class DestructionSignal {
public:
    explicit DestructionSignal(Counter& destroyed) : destroyed_(destroyed) {}
    ~DestructionSignal() { destroyed_.Add(); }
    DestructionSignal(const DestructionSignal&) = delete;
    DestructionSignal& operator=(const DestructionSignal&) = delete;

private:
    Counter& destroyed_;
};

TEST(RealClock, NowNeverGoesBack)
{
    auto clock = CreateRealClock();
    int64_t previous = clock->NowNanoseconds();
    for (int i = 0; i < 10000; ++i) {
        const int64_t now = clock->NowNanoseconds();
        ASSERT_GE(now, previous);
        previous = now;
    }
}

#ifndef _WIN32
void IgnoreSignal(int) {}

// Installs a handler without SA_RESTART for the test's life, so that the
// signal interrupts a sleep with EINTR.
class InterruptingSignal {
public:
    explicit InterruptingSignal(int signal) : signal_(signal)
    {
        struct sigaction action {};
        action.sa_handler = IgnoreSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(signal_, &action, &previous_);
    }
    ~InterruptingSignal() { sigaction(signal_, &previous_, nullptr); }
    InterruptingSignal(const InterruptingSignal&) = delete;
    InterruptingSignal& operator=(const InterruptingSignal&) = delete;

private:
    int signal_;
    struct sigaction previous_ {};
};

TEST(RealClock, SleepIsNeverShorterThanAskedEvenWhenInterrupted)
{
    const InterruptingSignal interrupting(SIGUSR1);
    auto clock = CreateRealClock();
    constexpr int32_t SleepMs = 30;
    std::atomic<bool> done{false};
    int64_t sleptNs = 0;
    std::thread sleeper([&] {
        const int64_t before = clock->NowNanoseconds();
        clock->SleepMilliseconds(SleepMs);
        sleptNs = clock->NowNanoseconds() - before;
        done = true;
    });
    const pthread_t target = sleeper.native_handle();
    while (!done) {
        pthread_kill(target, SIGUSR1);
        std::this_thread::yield();
    }
    sleeper.join();
    EXPECT_GE(sleptNs, SleepMs * NsPerMs);
}

#endif

TEST(RealClock, RefusesTimersThatCannotRun)
{
    auto clock = CreateRealClock();
    EXPECT_EQ(clock->StartPeriodicTimer(0, [](int64_t) {}), nullptr);
    EXPECT_EQ(clock->StartPeriodicTimer(-5, [](int64_t) {}), nullptr);
    EXPECT_EQ(clock->StartPeriodicTimer(5, nullptr), nullptr);
}

#ifdef _WIN32
// The multimedia timer keeps its own schedule: it fires up to its resolution
// (1 ms) early (under Wine, on its own millisecond clock) and late when the
// machine is busy, then makes up missed periods in a burst. What it
// promises: each call carries a deadline on the grid start + k x period, no
// more than the resolution after the call's time; deadlines never go back,
// and they keep up with the calls (forty calls span at least twenty periods).
TEST(RealClockTimer, CallsKeepToTheGridWithinTheResolution)
{
    auto clock = CreateRealClock();
    constexpr int32_t PeriodMs = 5;
    constexpr int Calls = 40;
    Counter calls;
    std::vector<std::pair<int64_t, int64_t>> seen;  // (deadline, time of the call)
    std::mutex seenMutex;
    const int64_t before = clock->NowNanoseconds();
    auto timer = clock->StartPeriodicTimer(PeriodMs, [&](int64_t deadline) {
        {
            std::lock_guard lock(seenMutex);
            seen.emplace_back(deadline, clock->NowNanoseconds());
        }
        calls.Add();
    });
    ASSERT_NE(timer, nullptr);
    calls.WaitFor(Calls);
    timer->Stop();
    std::lock_guard lock(seenMutex);
    const int64_t first = seen.front().first;
    EXPECT_GE(first, before);
    for (size_t k = 0; k < seen.size(); ++k) {
        const auto [deadline, time] = seen[k];
        EXPECT_EQ((deadline - first) % (PeriodMs * NsPerMs), 0) << "call " << k;
        EXPECT_GE(time, deadline - NsPerMs) << "call " << k;
        if (k > 0) {
            EXPECT_GE(deadline, seen[k - 1].first) << "call " << k;
        }
    }
    EXPECT_GE(seen.back().first - first, (Calls / 2) * PeriodMs * NsPerMs);
}

// The playback thread runs at time-critical priority.
TEST(RealClockCyclingThread, RunsAtTimeCriticalPriority)
{
    auto clock = CreateRealClock();
    Counter cycles;
    int priority = 0;
    auto thread = clock->StartCyclingThread(1, [&] {
        priority = GetThreadPriority(GetCurrentThread());
        cycles.Add();
        return false;
    });
    ASSERT_NE(thread, nullptr);
    cycles.WaitFor(1);
    thread->Join();
    EXPECT_EQ(priority, THREAD_PRIORITY_TIME_CRITICAL);
}
#else
// Call k (from 1) is never before start + k x period: neither early nor made up
// in a burst ahead of the grid.
TEST(RealClockTimer, NoCallComesBeforeItsDeadline)
{
    auto clock = CreateRealClock();
    constexpr int32_t PeriodMs = 2;
    constexpr int Calls = 20;
    Counter calls;
    std::vector<int64_t> times;
    std::mutex timesMutex;
    const int64_t before = clock->NowNanoseconds();
    auto timer = clock->StartPeriodicTimer(PeriodMs, [&](int64_t) {
        {
            std::lock_guard lock(timesMutex);
            times.push_back(clock->NowNanoseconds());
        }
        calls.Add();
    });
    ASSERT_NE(timer, nullptr);
    calls.WaitFor(Calls);
    timer->Stop();
    std::lock_guard lock(timesMutex);
    for (size_t k = 1; k <= times.size(); ++k) {
        EXPECT_GE(times[k - 1], before + static_cast<int64_t>(k) * PeriodMs * NsPerMs) << "call " << k;
    }
}

TEST(RealClockTimer, RunsOnItsOwnThreadWithSignalsBlocked)
{
    auto clock = CreateRealClock();
    Counter calls;
    std::thread::id callbackThread;
    bool sigintBlocked = false;
    auto timer = clock->StartPeriodicTimer(1, [&](int64_t) {
        if (calls.Value() == 0) {
            callbackThread = std::this_thread::get_id();
            sigset_t mask;
            pthread_sigmask(SIG_SETMASK, nullptr, &mask);
            sigintBlocked = sigismember(&mask, SIGINT) == 1;
        }
        calls.Add();
    });
    ASSERT_NE(timer, nullptr);
    calls.WaitFor(1);
    timer.reset();
    EXPECT_NE(callbackThread, std::this_thread::get_id());
    EXPECT_TRUE(sigintBlocked);
}

// Whether this process may use SCHED_FIFO at the top priority, tried on a
// thread of its own.
bool CanUseTopRealtimePriority()
{
    bool allowed = false;
    std::thread probe([&] {
        sched_param param{};
        param.sched_priority = sched_get_priority_max(SCHED_FIFO);
        allowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    });
    probe.join();
    return allowed;
}

TEST(RealClockTimer, RunsAtTopRealtimePriorityWhenAllowed)
{
    if (!CanUseTopRealtimePriority()) {
        GTEST_SKIP() << "this process may not use SCHED_FIFO at the top priority";
    }
    auto clock = CreateRealClock();
    Counter calls;
    int policy = -1;
    sched_param param{};
    auto timer = clock->StartPeriodicTimer(1, [&](int64_t) {
        if (calls.Value() == 0) {
            pthread_getschedparam(pthread_self(), &policy, &param);
        }
        calls.Add();
    });
    ASSERT_NE(timer, nullptr);
    calls.WaitFor(1);
    timer.reset();
    EXPECT_EQ(policy, SCHED_FIFO);
    EXPECT_EQ(param.sched_priority, sched_get_priority_max(SCHED_FIFO));
}

#endif

// Stop is called while a callback runs; it must return only after that
// callback has returned, and the callback is released right when the timer
// is destroyed (the thread holds it no more), so none can run later.
TEST(RealClockTimer, NoCallbackRunsAfterStopReturns)
{
    auto clock = CreateRealClock();
    Counter entered;
    Counter stopCalled;
    Counter destroyed;
    std::atomic<int> running{0};
    std::atomic<bool> calledAfterStop{false};
    std::atomic<bool> stopReturned{false};
    auto timer = clock->StartPeriodicTimer(1, [&, signal = std::make_shared<DestructionSignal>(destroyed)](int64_t) {
        calledAfterStop = calledAfterStop || stopReturned;
        ++running;
        entered.Add();
        stopCalled.WaitFor(1);
        --running;
    });
    ASSERT_NE(timer, nullptr);
    entered.WaitFor(1);
    stopCalled.Add();
    timer->Stop();
    stopReturned = true;
    EXPECT_EQ(running, 0) << "Stop returned while the callback was running";
    const int callsAtStop = entered.Value();
    timer->Stop();
    timer.reset();
    EXPECT_EQ(destroyed.Value(), 1) << "the timer thread still holds the callback";
    EXPECT_EQ(entered.Value(), callsAtStop);
    EXPECT_FALSE(calledAfterStop);
}

enum class InsideAction { Stop, StopTwice, Destroy };

class RealClockTimerFromItsCallback : public testing::TestWithParam<InsideAction> {};

// Stopping or destroying the timer from its own callback neither deadlocks
// nor lets another call start; the thread then ends and lets go of the
// callback by itself.
TEST_P(RealClockTimerFromItsCallback, EndsAfterTheCurrentCall)
{
    auto clock = CreateRealClock();
    Counter calls;
    Counter acted;
    Counter destroyed;
    std::mutex timerMutex;
    std::unique_ptr<PeriodicTimer> timer;
    {
        // The callback waits for the timer to be stored before using it.
        std::lock_guard lock(timerMutex);
        timer = clock->StartPeriodicTimer(1, [&, signal = std::make_shared<DestructionSignal>(destroyed)](int64_t) {
            calls.Add();
            if (calls.Value() != 2) {
                return;
            }
            std::lock_guard callbackLock(timerMutex);
            switch (GetParam()) {
            case InsideAction::Stop: timer->Stop(); break;
            case InsideAction::StopTwice:
                timer->Stop();
                timer->Stop();
                break;
            case InsideAction::Destroy: timer.reset(); break;
            }
            acted.Add();
        });
        ASSERT_NE(timer, nullptr);
    }
    acted.WaitFor(1);
    if (GetParam() != InsideAction::Destroy) {
        std::lock_guard lock(timerMutex);
        timer.reset();
    }
    destroyed.WaitFor(1);
    EXPECT_EQ(calls.Value(), 2);
}

INSTANTIATE_TEST_SUITE_P(Actions, RealClockTimerFromItsCallback,
                         testing::Values(InsideAction::Stop, InsideAction::StopTwice, InsideAction::Destroy),
                         [](const auto& row) {
                             switch (row.param) {
                             case InsideAction::Stop: return "Stop";
                             case InsideAction::StopTwice: return "StopTwice";
                             case InsideAction::Destroy: return "Destroy";
                             }
                             return "Unknown";
                         });

// Many timers started and stopped from two threads at once, some stopped
// before their first call and some after; meant for ThreadSanitizer.
TEST(RealClockTimer, StartStopCyclesFromTwoThreads)
{
    auto clock = CreateRealClock();
    constexpr int Cycles = 100;
    auto cycles = [&clock](int seed) {
        for (int i = 0; i < Cycles; ++i) {
            Counter calls;
            int plainCount = 0;
            auto timer = clock->StartPeriodicTimer(1, [&](int64_t) {
                ++plainCount;
                calls.Add();
            });
            ASSERT_NE(timer, nullptr);
            if ((i + seed) % 2 == 0) {
                calls.WaitFor(1);
            }
            timer->Stop();
            // Read without a lock: only safe if Stop waited for the thread.
            EXPECT_EQ(plainCount, calls.Value());
        }
    };
    std::thread first(cycles, 0);
    std::thread second(cycles, 1);
    first.join();
    second.join();
}

// One timer stopped from two threads at the same moment: both calls return
// with the callback finished.
TEST(RealClockTimer, StopFromTwoThreadsAtOnce)
{
    auto clock = CreateRealClock();
    for (int round = 0; round < 50; ++round) {
        Counter calls;
        int plainCount = 0;
        auto timer = clock->StartPeriodicTimer(1, [&](int64_t) {
            ++plainCount;
            calls.Add();
        });
        ASSERT_NE(timer, nullptr);
        calls.WaitFor(1);
        std::atomic<int> ready{0};
        int seenByFirst = -1;
        int seenBySecond = -1;
        auto stopper = [&](int& seen) {
            ++ready;
            while (ready < 2) {
                std::this_thread::yield();
            }
            timer->Stop();
            seen = plainCount;
        };
        std::thread first(stopper, std::ref(seenByFirst));
        std::thread second(stopper, std::ref(seenBySecond));
        first.join();
        second.join();
        EXPECT_EQ(seenByFirst, plainCount);
        EXPECT_EQ(seenBySecond, plainCount);
    }
}

// A playback thread runs on a thread of its own, sleeps at least its sleep
// between cycles, ends by itself when a cycle says so, and no cycle runs
// after Join returns.
TEST(RealClockCyclingThread, CyclesOnItsOwnThreadUntilDoneOrJoined)
{
    auto clock = CreateRealClock();
    Counter cycles;
    std::vector<int64_t> starts;
    std::thread::id cycleThread;
    auto thread = clock->StartCyclingThread(2, [&] {
        cycleThread = std::this_thread::get_id();
        starts.push_back(MonotonicNanoseconds());
        cycles.Add();
        return starts.size() < 4;
    });
    ASSERT_NE(thread, nullptr);
    cycles.WaitFor(4);
    while (thread->Active()) {
        std::this_thread::yield();
    }
    thread->Join();
    ASSERT_EQ(starts.size(), 4u);
    EXPECT_NE(cycleThread, std::this_thread::get_id());
    for (size_t i = 1; i < starts.size(); ++i) {
        EXPECT_GE(starts[i] - starts[i - 1], 2 * NsPerMs);
    }

    std::atomic<bool> joined{false};
    std::atomic<bool> cycledAfterJoin{false};
    std::atomic<int> running{0};
    Counter entered;
    auto endless = clock->StartCyclingThread(1, [&] {
        ++running;
        cycledAfterJoin = cycledAfterJoin || joined;
        entered.Add();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        --running;
        return true;
    });
    entered.WaitFor(2);
    endless->Join();
    joined = true;
    EXPECT_EQ(running, 0) << "Join returned while a cycle ran";
    EXPECT_FALSE(endless->Active());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(cycledAfterJoin);
}

}  // namespace
}  // namespace Tessaloop::Core::Platform
