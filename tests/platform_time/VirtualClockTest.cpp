/*
 * Drives a VirtualClock by hand and checks which callbacks run, in what order and at what clock
 * reading. TimerScript turns a row's Steps into clock calls; its callbacks write to one log and
 * may take further Steps through Reactions, so a row can change timers while time is moving. The
 * observer rows put their time spans into that same log, which fixes their order against the
 * calls. The later tests use the clock directly, for lifetimes, threads and cycling threads that a
 * list of steps cannot express.
 */
#include "platform/time/VirtualClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Tessaloop::Core::Platform {
namespace {

constexpr int64_t NsPerMs = 1'000'000;

// One thing a script does to the clock, at the top level or from a callback.
struct Step {
    // Decides which other fields count: Start reads timer and value, Stop and Destroy read only
    // timer, Advance and Sleep read only value.
    enum class Kind { Start, Stop, Destroy, Advance, Sleep } kind;
    std::string timer;
    int64_t value = 0;  // period for Start, milliseconds for Advance and Sleep
};

Step StartTimer(std::string timer, int64_t periodMs)
{
    return {Step::Kind::Start, std::move(timer), periodMs};
}
Step StopTimer(std::string timer)
{
    return {Step::Kind::Stop, std::move(timer), 0};
}
Step DestroyTimer(std::string timer)
{
    return {Step::Kind::Destroy, std::move(timer), 0};
}
Step Advance(int64_t milliseconds)
{
    return {Step::Kind::Advance, {}, milliseconds};
}
Step Sleep(int64_t milliseconds)
{
    return {Step::Kind::Sleep, {}, milliseconds};
}

// A step a timer's callback takes on its n-th call (counted from 1).
struct Reaction {
    std::string timer;
    // Counted per name, not per timer object, so the count runs on when a timer is started again
    // under the same name.
    int call;
    Step step;
};

// Runs steps against a VirtualClock and writes down every callback as
// "name@ms", the time being what the clock reads inside the callback.
class TimerScript {
public:
    explicit TimerScript(std::vector<Reaction> reactions = {}) : reactions_(std::move(reactions)) {}

    void Run(const std::vector<Step>& steps)
    {
        for (const auto& step : steps) {
            Do(step);
        }
    }

    // Gives the entries in call order with one space between them, and an empty string when no
    // callback ran, which is what the row with zero and negative advances expects.
    std::string Log() const
    {
        std::ostringstream joined;
        for (size_t i = 0; i < log_.size(); ++i) {
            joined << (i == 0 ? "" : " ") << log_[i];
        }
        return joined.str();
    }

    VirtualClock& Clock() { return clock_; }
    // Writable, so that an observer can add its spans between the callbacks' own entries.
    std::vector<std::string>& Events() { return log_; }

private:
    // Runs one step, from Run or from inside a callback. It returns void because ASSERT_NE needs
    // that; a failed assertion leaves only this step, and Run goes on with the next.
    void Do(const Step& step)
    {
        switch (step.kind) {
        case Step::Kind::Start: {
            // The callback keeps its own copy of the name, so it does not depend on how long the
            // step lives.
            const std::string name = step.timer;
            // The new timer starts before the old one under this name, if there is one, is
            // destroyed by the assignment. In RestartedInItsOwnCallback the old A is thus
            // destroyed during its own call at 4, and the new one with period 7 runs at 11 and 18.
            timers_[name] =
                clock_.StartPeriodicTimer(static_cast<int32_t>(step.value), [this, name](int64_t) { OnCall(name); });
            ASSERT_NE(timers_[name], nullptr);
            break;
        }
        // The name must have been started before, or at() throws. A stopped timer keeps its entry,
        // so it can be stopped again; a destroyed one leaves a null pointer, so no Stop may follow
        // until a new Start.
        case Step::Kind::Stop: timers_.at(step.timer)->Stop(); break;
        case Step::Kind::Destroy: timers_.at(step.timer).reset(); break;
        case Step::Kind::Advance: clock_.AdvanceMilliseconds(step.value); break;
        case Step::Kind::Sleep: clock_.SleepMilliseconds(static_cast<int32_t>(step.value)); break;
        }
    }

    // Logs the call before taking its reactions, so the entry stands ahead of whatever they cause.
    // The count goes up first as well, which makes the first call number 1.
    void OnCall(const std::string& name)
    {
        log_.push_back(name + "@" + std::to_string(clock_.NowNanoseconds() / NsPerMs));
        const int call = ++calls_[name];
        for (const auto& reaction : reactions_) {
            if (reaction.timer == name && reaction.call == call) {
                Do(reaction.step);
            }
        }
    }

    // Declared first and so destroyed last: the timers still held in the map go before their
    // clock.
    VirtualClock clock_;
    std::vector<Reaction> reactions_;
    std::map<std::string, std::unique_ptr<PeriodicTimer>> timers_;
    std::map<std::string, int> calls_;
    std::vector<std::string> log_;
};

struct ScheduleCase {
    // Becomes part of the test's name, so it must be unique in its table and made of letters and
    // digits.
    const char* name;
    std::vector<Step> steps;
    std::vector<Reaction> reactions;
    std::string expectedCalls;
    // The sum of the positive top-level advances and sleeps, whatever the callbacks do to the
    // timers on the way.
    int64_t expectedNowMs;
    int expectedActiveTimers;
};

void PrintTo(const ScheduleCase& c, std::ostream* out)
{
    *out << c.name;
}

class VirtualClockSchedule : public testing::TestWithParam<ScheduleCase> {};

TEST_P(VirtualClockSchedule, CallsEachCallbackAtItsDeadlineInOrder)
{
    const auto& c = GetParam();
    TimerScript script(c.reactions);
    script.Run(c.steps);
    EXPECT_EQ(script.Log(), c.expectedCalls);
    EXPECT_EQ(script.Clock().NowNanoseconds(), c.expectedNowMs * NsPerMs);
    EXPECT_EQ(script.Clock().ActiveTimerCount(), c.expectedActiveTimers);
}

// Ties go by start order, not by name or period: at 6, C, A and B run in the order they were
// started. A stop takes effect within the same instant: A, started first, stops B at 10, so B@10
// is missing, while with B started first it has already run. A timer started in a callback counts
// from that moment: C with period 3, started at 5, runs at 8, 11 and 14. Moving the clock from a
// callback adds nothing: 100 ms asked for at 5 still ends at 10.
const ScheduleCase scheduleCases[] = {
    {"FirstCallOnePeriodAfterStart", {StartTimer("A", 5), Advance(4), Advance(1), Advance(9)}, {}, "A@5 A@10", 14, 1},
    {"AdvanceEndingOnADeadlineRunsIt", {StartTimer("A", 5), Advance(5)}, {}, "A@5", 5, 1},
    {"StartedLaterKeepsItsOwnGrid", {Advance(3), StartTimer("A", 5), Advance(10)}, {}, "A@8 A@13", 13, 1},
    {"DifferentPeriodsInterleave",
     {StartTimer("A", 5), StartTimer("B", 3), Advance(15)},
     {},
     "B@3 A@5 B@6 B@9 A@10 B@12 A@15 B@15",
     15,
     2},
    {"TiesFollowStartOrder",
     {StartTimer("B", 3), StartTimer("A", 5), Advance(15)},
     {},
     "B@3 A@5 B@6 B@9 A@10 B@12 B@15 A@15",
     15,
     2},
    {"SplitAdvancesGiveTheSameCalls",
     {StartTimer("A", 5), StartTimer("B", 3), Advance(1), Advance(5), Advance(4), Advance(5)},
     {},
     "B@3 A@5 B@6 B@9 A@10 B@12 A@15 B@15",
     15,
     2},
    {"ThreeTimersOneInstant",
     {StartTimer("C", 6), StartTimer("A", 2), StartTimer("B", 3), Advance(6)},
     {},
     "A@2 B@3 A@4 C@6 A@6 B@6",
     6,
     3},
    {"SleepAdvances", {StartTimer("A", 2), Sleep(5), Sleep(0), Sleep(-3)}, {}, "A@2 A@4", 5, 1},
    {"ZeroAndNegativeAdvancesDoNothing", {StartTimer("A", 1), Advance(0), Advance(-5)}, {}, "", 0, 1},
    {"StoppedBetweenAdvances", {StartTimer("A", 5), Advance(10), StopTimer("A"), Advance(10)}, {}, "A@5 A@10", 20, 0},
    {"StopTwiceCountsOnce",
     {StartTimer("A", 5), StartTimer("B", 5), StopTimer("A"), StopTimer("A"), Advance(5)},
     {},
     "B@5",
     5,
     1},
    {"RestartedTimerBeginsAtTheRestart",
     {StartTimer("A", 5), Advance(7), DestroyTimer("A"), StartTimer("A", 5), Advance(10)},
     {},
     "A@5 A@12 A@17",
     17,
     1},
    {"StopsItself", {StartTimer("A", 2), Advance(10)}, {{"A", 3, StopTimer("A")}}, "A@2 A@4 A@6", 10, 0},
    {"DestroysItself", {StartTimer("A", 5), Advance(20)}, {{"A", 2, DestroyTimer("A")}}, "A@5 A@10", 20, 0},
    {"StopsATimerDueAtTheSameInstant",
     {StartTimer("A", 10), StartTimer("B", 5), Advance(20)},
     {{"A", 1, StopTimer("B")}},
     "B@5 A@10 A@20",
     20,
     1},
    {"StopsATimerThatAlreadyRanAtThatInstant",
     {StartTimer("B", 5), StartTimer("A", 10), Advance(20)},
     {{"A", 1, StopTimer("B")}},
     "B@5 B@10 A@10 A@20",
     20,
     1},
    {"StopsTheTimerThatStartedIt",
     {StartTimer("A", 4), Advance(20)},
     {{"A", 1, StartTimer("B", 3)}, {"B", 2, StopTimer("A")}},
     "A@4 B@7 A@8 B@10 B@13 B@16 B@19",
     20,
     1},
    {"StartedInACallbackFiresOnePeriodLater",
     {StartTimer("A", 5), Advance(16)},
     {{"A", 1, StartTimer("C", 3)}},
     "A@5 C@8 A@10 C@11 C@14 A@15",
     16,
     2},
    {"StartedInACallbackTiesAfterItsStarter",
     {StartTimer("A", 5), Advance(10)},
     {{"A", 1, StartTimer("C", 5)}},
     "A@5 A@10 C@10",
     10,
     2},
    {"RestartedInItsOwnCallback",
     {StartTimer("A", 4), Advance(20)},
     {{"A", 1, StartTimer("A", 7)}},
     "A@4 A@11 A@18",
     20,
     1},
    {"AdvanceInACallbackDoesNotMoveTime",
     {StartTimer("A", 5), Advance(10)},
     {{"A", 1, Advance(100)}},
     "A@5 A@10",
     10,
     1},
    {"SleepInACallbackDoesNotMoveTime", {StartTimer("A", 5), Advance(10)}, {{"A", 1, Sleep(100)}}, "A@5 A@10", 10, 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, VirtualClockSchedule, testing::ValuesIn(scheduleCases),
                         [](const auto& row) { return std::string(row.param.name); });

// The observer's spans interleaved with the callbacks, as one event list.
struct ObserverCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> expectedEvents;
};

void PrintTo(const ObserverCase& c, std::ostream* out)
{
    *out << c.name;
}

class VirtualClockObserver : public testing::TestWithParam<ObserverCase> {};

TEST_P(VirtualClockObserver, ReportsContiguousSpansBeforeTheCallbacksAtTheirEnd)
{
    const auto& c = GetParam();
    TimerScript script;
    auto& events = script.Events();
    // The end of the last span reported. The next one must start there, so a gap or an overlap
    // fails at the span that causes it.
    int64_t covered = 0;
    script.Clock().SetTimeObserver([&](int64_t fromNs, int64_t toNs) {
        EXPECT_EQ(fromNs, covered) << "spans must be contiguous";
        EXPECT_LT(fromNs, toNs) << "spans must not be empty";
        // The clock already reads the span's end here, though the callbacks due at that time have
        // not run yet.
        EXPECT_EQ(script.Clock().NowNanoseconds(), toNs);
        covered = toNs;
        events.push_back("[" + std::to_string(fromNs / NsPerMs) + "," + std::to_string(toNs / NsPerMs) + ")");
    });
    script.Run(c.steps);
    EXPECT_EQ(events, c.expectedEvents);
    // The check inside the observer sees gaps between spans only; this one also catches a last
    // stretch that was never reported.
    EXPECT_EQ(covered, script.Clock().NowNanoseconds()) << "spans must cover all the time advanced";
}

// An advance of zero reports no span. Spans are cut at deadlines, not per timer: with periods 2
// and 4, both timers are due at 4, and the single span [2,4) comes before both calls.
const ObserverCase observerCases[] = {
    {"NoTimersOneSpanPerAdvance", {Advance(3), Advance(0), Sleep(2), Advance(7)}, {"[0,3)", "[3,5)", "[5,12)"}},
    {"SpansEndAtEachDeadline",
     {StartTimer("A", 5), StartTimer("B", 3), Advance(11)},
     {"[0,3)", "B@3", "[3,5)", "A@5", "[5,6)", "B@6", "[6,9)", "B@9", "[9,10)", "A@10", "[10,11)"}},
    {"SharedDeadlineIsOneSpan",
     {StartTimer("A", 2), StartTimer("B", 4), Advance(4), Advance(1)},
     {"[0,2)", "A@2", "[2,4)", "A@4", "B@4", "[4,5)"}},
    {"AdvanceEndingOnADeadline", {StartTimer("A", 5), Advance(5), Advance(5)}, {"[0,5)", "A@5", "[5,10)", "A@10"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, VirtualClockObserver, testing::ValuesIn(observerCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(VirtualClockObserverChanges, TimerStartedByTheObserverBeginsAtTheSpanEnd)
{
    VirtualClock clock;
    std::vector<int64_t> calls;
    std::unique_ptr<PeriodicTimer> timer;
    clock.SetTimeObserver([&](int64_t, int64_t) {
        // The observer runs again for later spans, so it starts the timer once only. The first
        // span ends at 3, which puts the deadlines at 7 and 11; the second advance ends exactly on
        // 11.
        if (!timer) {
            timer = clock.StartPeriodicTimer(4, [&](int64_t) { calls.push_back(clock.NowNanoseconds() / NsPerMs); });
        }
    });
    clock.AdvanceMilliseconds(3);
    clock.AdvanceMilliseconds(8);
    EXPECT_EQ(calls, (std::vector<int64_t>{7, 11}));
}

TEST(VirtualClockObserverChanges, ReplacedOrClearedObserverIsNotCalledAgain)
{
    VirtualClock clock;
    int first = 0;
    int second = 0;
    clock.SetTimeObserver([&](int64_t, int64_t) { ++first; });
    clock.AdvanceMilliseconds(1);
    clock.SetTimeObserver([&](int64_t, int64_t) { ++second; });
    clock.AdvanceMilliseconds(1);
    // Null removes the observer, so the third advance raises neither count.
    clock.SetTimeObserver(nullptr);
    clock.AdvanceMilliseconds(1);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}

struct RefusedCase {
    const char* name;
    int32_t periodMs;
    bool withCallback;
};

void PrintTo(const RefusedCase& c, std::ostream* out)
{
    *out << c.name;
}

class VirtualClockRefusesTimer : public testing::TestWithParam<RefusedCase> {};

// The row without a callback has a valid period of 5, so its null result can come only from the
// missing callback. The count shows that a refused timer leaves nothing registered.
TEST_P(VirtualClockRefusesTimer, GivesNullAndCountsNothing)
{
    const auto& c = GetParam();
    VirtualClock clock;
    TimerCallback callback;
    if (c.withCallback) {
        callback = [](int64_t) {};
    }
    EXPECT_EQ(clock.StartPeriodicTimer(c.periodMs, callback), nullptr);
    EXPECT_EQ(clock.ActiveTimerCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, VirtualClockRefusesTimer,
                         testing::Values(RefusedCase{"ZeroPeriod", 0, true}, RefusedCase{"NegativePeriod", -5, true},
                                         RefusedCase{"NoCallback", 5, false}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(VirtualClockLifetime, TimerOutlivesItsClock)
{
    int calls = 0;
    std::unique_ptr<PeriodicTimer> kept;
    {
        VirtualClock clock;
        kept = clock.StartPeriodicTimer(1, [&](int64_t) { ++calls; });
        clock.AdvanceMilliseconds(2);
    }
    // The clock is gone by now, so both stopping and destroying the timer have to work without it.
    // The two calls are those at 1 and 2 ms.
    kept->Stop();
    kept.reset();
    EXPECT_EQ(calls, 2);
}

TEST(VirtualClockLifetime, ClockDestroyedByACallbackEndsTheAdvance)
{
    auto clock = std::make_unique<VirtualClock>();
    // The callback empties the unique_ptr while the advance is still running, so the advance is
    // called through this plain pointer. It dangles afterwards and must not be used again.
    VirtualClock* const raw = clock.get();
    std::vector<std::string> calls;
    auto other = raw->StartPeriodicTimer(5, [&](int64_t) { calls.push_back("other"); });
    auto destroyer = raw->StartPeriodicTimer(5, [&](int64_t) {
        calls.push_back("destroyer");
        clock.reset();
    });
    raw->AdvanceMilliseconds(20);
    EXPECT_EQ(clock, nullptr);
    // Both timers are due at 5 and the one started first runs first. The clock dies in the second
    // call, so the 15 ms left of the advance bring no more calls.
    EXPECT_EQ(calls, (std::vector<std::string>{"other", "destroyer"}));
}

// Callbacks never overlap and time never goes back when two threads move the
// clock at once; the plain counter makes overlap visible to ThreadSanitizer.
TEST(VirtualClockThreads, AdvancesFromTwoThreadsTakeTurns)
{
    VirtualClock clock;
    // Neither this nor lastNs and backwards is locked or atomic: they rely on the clock running
    // one callback at a time, whichever thread moves it.
    int calls = 0;
    int64_t lastNs = 0;
    bool backwards = false;
    auto timer = clock.StartPeriodicTimer(1, [&](int64_t) {
        ++calls;
        const int64_t now = clock.NowNanoseconds();
        // An equal reading counts as a failure too, since a timer with a period of 1 ms has only
        // one call per millisecond.
        backwards = backwards || now <= lastNs;
        lastNs = now;
    });
    constexpr int Steps = 500;
    auto mover = [&clock](bool sleep) {
        for (int i = 0; i < Steps; ++i) {
            if (sleep) {
                clock.SleepMilliseconds(1);
            } else {
                clock.AdvanceMilliseconds(1);
            }
        }
    };
    std::thread first(mover, false);
    std::thread second(mover, true);
    first.join();
    second.join();
    EXPECT_EQ(clock.NowNanoseconds(), 2 * Steps * NsPerMs);
    // Two threads of 500 steps move the clock 1000 ms in all, so a lost or doubled step shows in
    // the time or in the number of calls.
    EXPECT_EQ(calls, 2 * Steps);
    EXPECT_FALSE(backwards);
}

// Stop from another thread returns only once a running callback of that timer
// has returned.
TEST(VirtualClockThreads, StopFromAnotherThreadWaitsForTheRunningCallback)
{
    VirtualClock clock;
    std::atomic<bool> stopReturned{false};
    std::atomic<bool> stopReturnedDuringCallback{false};
    std::unique_ptr<PeriodicTimer> timer;
    std::thread stopper;
    timer = clock.StartPeriodicTimer(5, [&](int64_t) {
        // A thread object that is still joinable must not be assigned to, as that ends the
        // program, so a further call leaves at once.
        if (stopper.joinable()) {
            return;
        }
        stopper = std::thread([&] {
            timer->Stop();
            stopReturned = true;
        });
        // Stop has begun once the timer no longer counts as active; from
        // then on it must wait for this callback.
        while (clock.ActiveTimerCount() != 0) {
            std::this_thread::yield();
        }
        // Gives a Stop that does not wait plenty of turns to return while this callback is still
        // running, and samples the flag at each turn.
        for (int i = 0; i < 1000; ++i) {
            stopReturnedDuringCallback = stopReturnedDuringCallback || stopReturned;
            std::this_thread::yield();
        }
    });
    clock.AdvanceMilliseconds(5);
    stopper.join();
    EXPECT_TRUE(stopReturned);
    EXPECT_FALSE(stopReturnedDuringCallback);
    // Covers four more periods, in which the stopped timer must not come back.
    clock.AdvanceMilliseconds(20);
    EXPECT_EQ(clock.ActiveTimerCount(), 0);
}

// A playback thread's cycles: the first when time next moves, at the moment
// it started, then one a sleep after each, in deadline order with the
// timers (ties in the order they started); a cycle that says it is done
// ends the thread.
TEST(VirtualClockCyclingThread, CyclesFromItsStartUntilItSaysItIsDone)
{
    VirtualClock clock;
    clock.AdvanceMilliseconds(3);
    std::vector<std::string> calls;
    auto timer = clock.StartPeriodicTimer(
        5, [&](int64_t deadline) { calls.push_back("timer " + std::to_string(deadline / NsPerMs)); });
    int cycles = 0;
    auto thread = clock.StartCyclingThread(5, [&] {
        calls.push_back("cycle " + std::to_string(clock.NowNanoseconds() / NsPerMs));
        // True for the first two cycles and false for the third, so the cycles come at 3, 8 and 13
        // and the thread then ends, while the timer goes on to 33. At 8 and 13 the timer goes
        // first because it was started first.
        return ++cycles < 3;
    });
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(thread->Active());
    EXPECT_TRUE(calls.empty()) << "nothing runs before time moves";
    clock.AdvanceMilliseconds(30);
    EXPECT_EQ(calls, (std::vector<std::string>{"cycle 3", "timer 8", "cycle 8", "timer 13", "cycle 13", "timer 18",
                                               "timer 23", "timer 28", "timer 33"}));
    EXPECT_FALSE(thread->Active());
    // Only the periodic timer is left; the thread that ended is not counted.
    EXPECT_EQ(clock.ActiveTimerCount(), 1);
    thread->Join();  // after it left by itself: nothing to wait for
}

TEST(VirtualClockCyclingThread, JoinedThreadCyclesNoMoreAndJoinFromItsCycleOnlyAsks)
{
    VirtualClock clock;
    int cycles = 0;
    std::unique_ptr<CyclingThread> thread;
    // The callback uses the pointer assigned here. That works because no cycle runs before time
    // moves.
    thread = clock.StartCyclingThread(5, [&] {
        if (++cycles == 2) {
            // A Join that waited here would wait for the very cycle it is called from. It only
            // marks the thread as finished, so returning true below does not bring a third cycle:
            // they run at 0 and 5, and none at 10.
            thread->Join();
        }
        return true;
    });
    clock.AdvanceMilliseconds(50);
    EXPECT_EQ(cycles, 2);
    EXPECT_FALSE(thread->Active());

    int others = 0;
    // The result is true at each cycle, so only Join can end this thread.
    auto other = clock.StartCyclingThread(5, [&] { return ++others > 0; });
    clock.AdvanceMilliseconds(12);
    // It starts at 50 and time moves to 62, which gives cycles at 50, 55 and 60.
    EXPECT_EQ(others, 3);
    other->Join();
    clock.AdvanceMilliseconds(50);
    EXPECT_EQ(others, 3);
    EXPECT_EQ(clock.ActiveTimerCount(), 0);
    // A sleep of zero is refused with null, as a timer with a zero period is.
    EXPECT_EQ(clock.StartCyclingThread(0, [] { return true; }), nullptr);
}

}  // namespace
}  // namespace Tessaloop::Core::Platform
