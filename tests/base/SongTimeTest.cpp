// Exact song time: the tempo map walked in integers, and the conversions the
// status and the time stamps read from it.
#include "base/SongTime.h"
#include "base/TempoCursor.h"

#include "CaseName.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace Tessaloop::Core {
namespace {

constexpr float FactorOfDepth(int32_t depth)
{
    // How the exports turn a tempo depth into a factor.
    return static_cast<float>(depth < 0 ? depth / 200.0 + 1.0 : depth / 50.0 + 1.0);
}

TEST(TempoFactorTest, EveryFactorTheExportsGiveIsExactInThousandths)
{
    // -180..350 give 0.1..8.0 in steps of 0.005 and 0.02.
    for (int32_t depth = -180; depth <= 350; ++depth) {
        const int32_t expected = depth < 0 ? 1000 + depth * 5 : 1000 + depth * 20;
        EXPECT_EQ(TempoFactor::FromFloat(FactorOfDepth(depth)).Thousandths(), expected) << "depth " << depth;
    }
    EXPECT_EQ(TempoFactor::FromFloat(0.1F).Thousandths(), 100);
    EXPECT_EQ(TempoFactor::FromFloat(1.2344F).Thousandths(), 1234);
    // Nothing below one thousandth, not a number plays slowest too.
    EXPECT_EQ(TempoFactor::FromFloat(0.0F).Thousandths(), 1);
    EXPECT_EQ(TempoFactor::FromFloat(-2.0F).Thousandths(), 1);
    EXPECT_EQ(TempoFactor::FromFloat(std::numeric_limits<float>::quiet_NaN()).Thousandths(), 1);
    EXPECT_EQ(TempoFactor().Thousandths(), 1000);
}

TEST(TempoCursorTest, WalksTheTempoMapExactly)
{
    // Time base 480: 500000 us per quarter until tick 960, then 250000.
    TempoCursor clock(480);
    clock.AdvanceTo(960);
    EXPECT_EQ(clock.Time(), int64_t{960} * 500000);
    EXPECT_EQ(clock.Milliseconds(clock.Time()), 1000.0);
    clock.SetTempo(250000);
    clock.AdvanceTo(1440);
    EXPECT_EQ(clock.Milliseconds(clock.Time()), 1250.0);
    clock.AdvanceTo(1920);
    EXPECT_EQ(clock.TruncatedMilliseconds(clock.Time()), 1500);

    // A tempo of 0 plays as 1 microsecond per quarter note.
    clock.SetTempo(0);
    EXPECT_EQ(clock.Tempo(), 1);
    clock.Rewind();
    EXPECT_EQ(clock.Tick(), 0);
    EXPECT_EQ(clock.Time(), 0);
    EXPECT_EQ(clock.Tempo(), DefaultTempo);
    EXPECT_EQ(clock.TimeBase(), 480);
}

TEST(TempoCursorTest, ThirdsOfAMillisecondDoNotAddUp)
{
    // Time base 96 at 120 bpm: a tick is 5.2083... ms, a 5 ms period 0.96
    // ticks; neither is exact in binary, but the integers are.
    TempoCursor clock(96);
    const SongTime period = clock.PeriodTime(5, TempoFactor());
    SongTime now = 0;
    for (int n = 0; n < 100; ++n) {
        now += period;
    }
    clock.AdvanceTo(96);
    EXPECT_EQ(now, clock.Time());  // tick 96 is due in period 100, not 101
    EXPECT_EQ(clock.StatusTickAt(now), 192 - 96);
    EXPECT_EQ(clock.StatusMilliseconds(now), 500);
}

struct StatusTickCase {
    const char* name;
    int32_t timeBase;
    int32_t tempo;
    int32_t tick;      // where the clock stands
    SongTime offset;   // the song time asked for, relative to that tick's
    int32_t expected;  // trunc(position + 0.001)
};

class StatusTickTest : public ::testing::TestWithParam<StatusTickCase> {};

TEST_P(StatusTickTest, TruncatesThePositionPlusAThousandth)
{
    const StatusTickCase& c = GetParam();
    TempoCursor clock(c.timeBase);
    clock.SetTempo(c.tempo);
    clock.AdvanceTo(c.tick);
    EXPECT_EQ(clock.StatusTickAt(clock.Time() + c.offset), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatusTickTest,
    ::testing::Values(
        // 1000 units a tick: 998/1000 stays, 999/1000 carries into the next.
        StatusTickCase{"AtTheTick", 1, 1000, 10, 0, 10}, StatusTickCase{"JustShort", 1, 1000, 10, 998, 10},
        StatusTickCase{"WithinAThousandth", 1, 1000, 10, 999, 11}, StatusTickCase{"Whole", 1, 1000, 10, 1000, 11},
        // Before the tick the clock stands at (waiting for its records).
        StatusTickCase{"AThousandthBefore", 1, 1000, 10, -1, 10}, StatusTickCase{"BeforeTheTick", 1, 1000, 10, -2, 9},
        StatusTickCase{"TwoTicksBefore", 1, 1000, 10, -2000, 8},
        StatusTickCase{"SlowTempo", 96, 16777215, 5, 16777215 * 3, 8}),
    TslTest::CaseName());

TEST(TempoCursorTest, StatusMillisecondsCountAMicrosecondShortAsTheNext)
{
    const TempoCursor clock(96);
    // A millisecond is 96000 units at time base 96, a microsecond 96.
    EXPECT_EQ(clock.StatusMilliseconds(96000 * 7 - 97), 6);
    EXPECT_EQ(clock.StatusMilliseconds(96000 * 7 - 96), 7);
    EXPECT_EQ(clock.TruncatedMilliseconds(96000 * 7 - 1), 6);
    EXPECT_EQ(clock.StatusMilliseconds(int64_t{96000} * std::numeric_limits<int32_t>::max() * 2),
              std::numeric_limits<int32_t>::max());
}

TEST(TempoCursorTest, PeriodsAndStampsFollowTheFactor)
{
    const TempoCursor clock(480);
    // 5 ms at factor 1.5 are 7.5 ms of song time.
    EXPECT_EQ(clock.PeriodTime(5, TempoFactor::FromFloat(1.5F)), int64_t{7500} * 480);
    // 7.5 ms of song time at factor 1.5 take 5 ms: 50000 units of 100 ns.
    EXPECT_EQ(clock.HundredNanoseconds(int64_t{7500} * 480, TempoFactor::FromFloat(1.5F)), 50000);
    // One unit short rounds down.
    EXPECT_EQ(clock.HundredNanoseconds(int64_t{7500} * 480 - 1, TempoFactor::FromFloat(1.5F)), 49999);
    // The longest song at the slowest factor does not overflow: 2^31 ticks
    // at the slowest tempo and time base 1, at factor 0.1.
    const TempoCursor coarse(1);
    const SongTime longest = int64_t{std::numeric_limits<int32_t>::max()} * 16777215;
    EXPECT_EQ(coarse.HundredNanoseconds(longest, TempoFactor::FromFloat(0.1F)), longest * 100);
}

TEST(BeatsPerMinuteTest, MatchesTheStatusRule)
{
    struct Case {
        int32_t tempo;
        int32_t bpm;
    };
    // trunc(60000000 / tempo + 0.001)
    for (const Case c : {Case{500000, 120}, Case{1000000, 60}, Case{600001, 100}, Case{600100, 99}, Case{60000000, 1},
                         Case{16777215, 3}, Case{1, 60000000}, Case{0, 60000000}, Case{480000, 125}, Case{499999, 120},
                         Case{61, 983606}}) {
        EXPECT_EQ(BeatsPerMinute(c.tempo), c.bpm) << c.tempo;
    }
}

}  // namespace
}  // namespace Tessaloop::Core
