#include "VirtualClock.h"

#include "base/TimeUnits.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// How time moves, in order, for each step of an advance:
//   1. the next stop is the earliest deadline of a running timer, or the
//      target when none comes sooner;
//   2. when the stop is later than now, time is set to it and the observer is
//      told the span [now, stop); it runs with NowNanoseconds() already
//      reading the stop, so a timer it starts begins there;
//   3. the callbacks due at the stop run one by one, earliest deadline first,
//      ties in the order the timers were started. The set of timers is read
//      again after each callback, since a callback may start or stop any.
// Only one advance runs at a time. Sleep and Advance called on the advancing
// thread itself (from a callback or the observer) return at once without
// moving time, so callbacks never nest and run exactly in deadline order;
// called from another thread they wait for the running advance to finish.
// No lock is held while a callback or the observer runs.

namespace Tessaloop::Core::Platform {
namespace {

// Time ends one tick before the largest value, so that a deadline pushed
// past the end (saturated to the largest value) never comes due.
constexpr int64_t EndOfTime = std::numeric_limits<int64_t>::max() - 1;

int64_t SaturatingAdd(int64_t a, int64_t b)
{
    if (b > 0 && a > std::numeric_limits<int64_t>::max() - b) {
        return std::numeric_limits<int64_t>::max();
    }
    return a + b;
}

struct VirtualTimerEntry {
    int64_t periodNs = 0;
    int64_t deadlineNs = 0;
    TimerCallback callback;
};

struct VirtualClockState {
    mutable std::mutex mutex;
    // Signalled when an advance ends and when a callback returns.
    std::condition_variable changed;
    int64_t nowNs = 0;
    // Running timers, in the order they were started.
    std::vector<std::shared_ptr<VirtualTimerEntry>> timers;
    std::shared_ptr<const VirtualClock::TimeObserver> observer;
    bool advancing = false;
    std::thread::id advancingThread;
    // The timer whose callback is running, if any.
    const VirtualTimerEntry* runningTimer = nullptr;

    void Remove(const VirtualTimerEntry* entry)
    {
        const auto found =
            std::find_if(timers.begin(), timers.end(), [entry](const auto& timer) { return timer.get() == entry; });
        if (found != timers.end()) {
            timers.erase(found);
        }
    }

    // The timer due soonest, the earliest started among equals; null if none.
    std::shared_ptr<VirtualTimerEntry> Earliest() const
    {
        std::shared_ptr<VirtualTimerEntry> earliest;
        for (const auto& timer : timers) {
            if (!earliest || timer->deadlineNs < earliest->deadlineNs) {
                earliest = timer;
            }
        }
        return earliest;
    }
};

class VirtualPeriodicTimer final : public PeriodicTimer {
public:
    VirtualPeriodicTimer(std::weak_ptr<VirtualClockState> state, std::shared_ptr<const VirtualTimerEntry> entry)
        : state_(std::move(state)), entry_(std::move(entry))
    {
    }
    ~VirtualPeriodicTimer() override { Stop(); }

    VirtualPeriodicTimer(const VirtualPeriodicTimer&) = delete;
    VirtualPeriodicTimer& operator=(const VirtualPeriodicTimer&) = delete;

    void Stop() override
    {
        // The clock may be gone already; then there is nothing to stop.
        const auto state = state_.lock();
        if (!state) {
            return;
        }
        std::unique_lock lock(state->mutex);
        state->Remove(entry_.get());
        // From another thread, wait until a callback of ours that is running
        // has returned; from the advancing thread it is our caller.
        if (std::this_thread::get_id() != state->advancingThread) {
            state->changed.wait(lock, [&] { return state->runningTimer != entry_.get(); });
        }
    }

private:
    std::weak_ptr<VirtualClockState> state_;
    // Held so that its address names this timer alone while the timer lives;
    // its fields belong to the clock and are not read here.
    std::shared_ptr<const VirtualTimerEntry> entry_;
};

// A playback thread on virtual time: its cycles are timer callbacks, the
// first due at the moment it starts, the next a sleep after each.
class VirtualCyclingThread final : public CyclingThread {
public:
    VirtualCyclingThread(std::weak_ptr<VirtualClockState> state, std::shared_ptr<VirtualTimerEntry> entry,
                         std::shared_ptr<std::atomic<bool>> active)
        : timer_(std::move(state), std::move(entry)), active_(std::move(active))
    {
    }
    ~VirtualCyclingThread() override { Join(); }

    VirtualCyclingThread(const VirtualCyclingThread&) = delete;
    VirtualCyclingThread& operator=(const VirtualCyclingThread&) = delete;

    // Its cycles are its timer's callbacks: stopping the timer is the join.
    void Join() override
    {
        timer_.Stop();
        *active_ = false;
    }

    bool Active() const override { return *active_; }

private:
    VirtualPeriodicTimer timer_;
    std::shared_ptr<std::atomic<bool>> active_;
};

}  // namespace

// The state lives apart from the clock so that timers, which hold it weakly,
// may outlive the clock, and so that a callback may destroy the clock.
struct VirtualClock::State : VirtualClockState {};

VirtualClock::VirtualClock() : state_(std::make_shared<State>()) {}

// An advance still running (the clock destroyed from a callback or the
// observer) ends without calling anything more.
VirtualClock::~VirtualClock()
{
    std::vector<std::shared_ptr<VirtualTimerEntry>> timers;
    std::shared_ptr<const TimeObserver> observer;
    std::lock_guard lock(state_->mutex);
    timers.swap(state_->timers);
    observer.swap(state_->observer);
}

int64_t VirtualClock::NowNanoseconds()
{
    std::lock_guard lock(state_->mutex);
    return state_->nowNs;
}

void VirtualClock::SleepMilliseconds(int32_t milliseconds)
{
    if (milliseconds > 0) {
        AdvanceMilliseconds(milliseconds);
    }
}

std::unique_ptr<PeriodicTimer> VirtualClock::StartPeriodicTimer(int32_t periodMs, TimerCallback callback)
{
    if (periodMs <= 0 || !callback) {
        return nullptr;
    }
    auto entry = std::make_shared<VirtualTimerEntry>();
    entry->periodNs = int64_t{periodMs} * NanosecondsPerMillisecond;
    entry->callback = std::move(callback);
    auto timer = std::make_unique<VirtualPeriodicTimer>(state_, entry);
    std::lock_guard lock(state_->mutex);
    entry->deadlineNs = SaturatingAdd(state_->nowNs, entry->periodNs);
    state_->timers.push_back(std::move(entry));
    return timer;
}

std::unique_ptr<CyclingThread> VirtualClock::StartCyclingThread(int32_t sleepMs, ThreadCycle cycle)
{
    if (sleepMs <= 0 || !cycle) {
        return nullptr;
    }
    auto entry = std::make_shared<VirtualTimerEntry>();
    auto active = std::make_shared<std::atomic<bool>>(true);
    entry->periodNs = int64_t{sleepMs} * NanosecondsPerMillisecond;
    // The callback runs on the advancing thread with the clock unlocked; a
    // cycle that ends the thread takes its entry out of the running timers.
    std::weak_ptr<VirtualClockState> weakState = state_;
    const VirtualTimerEntry* self = entry.get();
    entry->callback = [cycle = std::move(cycle), weakState, self, active](int64_t) {
        if (cycle()) {
            return;
        }
        *active = false;
        if (const auto state = weakState.lock()) {
            std::lock_guard lock(state->mutex);
            state->Remove(self);
        }
    };
    auto thread = std::make_unique<VirtualCyclingThread>(state_, entry, active);
    std::lock_guard lock(state_->mutex);
    entry->deadlineNs = state_->nowNs;
    state_->timers.push_back(std::move(entry));
    return thread;
}

namespace {

// Marks the clock as advancing on this thread, and no longer when it goes,
// even when a callback throws.
class AdvanceScope {
public:
    AdvanceScope(VirtualClockState& state, std::unique_lock<std::mutex>& lock) : state_(state), lock_(lock)
    {
        state_.advancing = true;
        state_.advancingThread = std::this_thread::get_id();
    }
    ~AdvanceScope()
    {
        if (!lock_.owns_lock()) {
            lock_.lock();
        }
        state_.advancing = false;
        state_.advancingThread = std::thread::id();
        state_.runningTimer = nullptr;
        state_.changed.notify_all();
    }
    AdvanceScope(const AdvanceScope&) = delete;
    AdvanceScope& operator=(const AdvanceScope&) = delete;

private:
    VirtualClockState& state_;
    std::unique_lock<std::mutex>& lock_;
};

}  // namespace

void VirtualClock::AdvanceNanoseconds(int64_t nanoseconds)
{
    if (nanoseconds <= 0) {
        return;
    }
    // A callback may destroy the clock; the state lives until we are done.
    const std::shared_ptr<State> state = state_;
    std::unique_lock lock(state->mutex);
    if (state->advancing) {
        if (state->advancingThread == std::this_thread::get_id()) {
            return;
        }
        state->changed.wait(lock, [&] { return !state->advancing; });
    }
    const int64_t target = std::min(SaturatingAdd(state->nowNs, nanoseconds), EndOfTime);
    const AdvanceScope scope(*state, lock);

    for (;;) {
        const auto due = state->Earliest();
        if (due && due->deadlineNs <= state->nowNs) {
            const int64_t deadline = due->deadlineNs;
            due->deadlineNs = SaturatingAdd(deadline, due->periodNs);
            state->runningTimer = due.get();
            lock.unlock();
            due->callback(deadline);
            lock.lock();
            state->runningTimer = nullptr;
            state->changed.notify_all();
            continue;
        }
        if (state->nowNs >= target) {
            break;
        }
        const int64_t from = state->nowNs;
        const int64_t to = due ? std::min(due->deadlineNs, target) : target;
        state->nowNs = to;
        if (const auto observer = state->observer) {
            lock.unlock();
            (*observer)(from, to);
            lock.lock();
        }
    }
}

void VirtualClock::SetTimeObserver(TimeObserver observer)
{
    auto shared = observer ? std::make_shared<const TimeObserver>(std::move(observer)) : nullptr;
    std::lock_guard lock(state_->mutex);
    state_->observer = std::move(shared);
}

int VirtualClock::ActiveTimerCount() const
{
    std::lock_guard lock(state_->mutex);
    return static_cast<int>(state_->timers.size());
}

}  // namespace Tessaloop::Core::Platform
