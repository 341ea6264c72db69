// A song's bars and beats from its time base and time signatures: each case
// checks moments worked out by hand, and every tick of its first bars
// against a walk that counts the bars and beats tick by tick.
#include "base/Meter.h"
#include "CaseName.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace Tessaloop::Core {
namespace {

// The last two fields are fixed at 24 and 8, the values the default signature is expected to carry
// as well: the first case finds Sig(0, 4, 2) in force in a song without signatures. The
// denominator is a power of two, so Sig(0, 6, 3) is 6/8.
TimeSignature Sig(int32_t tick, int32_t numerator, int32_t denominatorPower)
{
    return {tick, numerator, denominatorPower, 24, 8};
}

// What the meter answers at one tick.
struct Point {
    int32_t tick;
    BarPosition position;
    // The first bar line at or after the tick, so a tick on a line is its own answer: in 4/4 at
    // time base 480, 1920 gives 1920, while 2000 gives 3840. nextBeat follows the same rule and
    // gives 2400 for tick 2000.
    int64_t nextBar;
    int64_t nextBeat;
};

// Designated initializers must name the fields in the order declared here, so moving a field
// breaks the rows below. A list left out is empty and its loop in the test checks nothing, but the
// walk still covers the row.
struct MeterCase {
    const char* name;
    int32_t timeBase = 480;
    std::vector<TimeSignature> signatures = {};
    std::vector<Point> points = {};
    std::vector<int64_t> barStarts = {};                      // of bars 0, 1, ...
    std::vector<std::pair<int32_t, int32_t>> barCounts = {};  // song length in ticks, bars
    std::vector<TimeSignature> inForce = {};                  // SignatureAt(each one's tick) is that signature
    int32_t walkTo = 8000;                                    // the ticks the walk checks
};

void PrintTo(const MeterCase& c, std::ostream* out)
{
    *out << c.name;
}

// A beat is timeBase * 4 divided by two to the power, and a bar is numerator beats, counted afresh
// from each signature. In ChangesOneAfterAnother the 7/16 at 4440 has beats of 1920 / 16 = 120 and
// bars of 840, so lines fall at 5280 and 6120, and tick 5200 is 760 ticks in: beat 6, 40 ticks
// over. In AbsurdPowerIsThirty 1920 shifted by 30 gives 0, which is raised to 1, so a 4-beat bar
// lasts 4 ticks.
const MeterCase MeterCases[] = {
    {.name = "NoSignatureIsFourFour",
     .points = {{0, {0, 0, 0}, 0, 0},
                {479, {0, 0, 479}, 1920, 480},
                {1919, {0, 3, 479}, 1920, 1920},
                {1920, {1, 0, 0}, 1920, 1920},
                {2000, {1, 0, 80}, 3840, 2400}},
     .barStarts = {0, 1920, 3840},
     .barCounts = {{0, 0}, {1, 1}, {1920, 1}, {1921, 2}, {3840, 2}},
     .inForce = {Sig(0, 4, 2)}},
    {.name = "ThreeFour",
     .signatures = {Sig(0, 3, 2)},
     .points = {{1439, {0, 2, 479}, 1440, 1440}, {1440, {1, 0, 0}, 1440, 1440}, {1500, {1, 0, 60}, 2880, 1920}},
     .barStarts = {0, 1440, 2880},
     .barCounts = {{2880, 2}, {2881, 3}},
     .inForce = {Sig(0, 3, 2)}},
    {.name = "SixEightHasSixEighths",
     .signatures = {Sig(0, 6, 3)},
     .points = {{1000, {0, 4, 40}, 1440, 1200}, {1440, {1, 0, 0}, 1440, 1440}, {2639, {1, 4, 239}, 2880, 2640}},
     .barStarts = {0, 1440, 2880},
     .barCounts = {{1440, 1}, {1441, 2}}},
    {.name = "FirstSignatureAfterTheStart",
     // 4/4 until the first signature, which comes on a bar line.
     .signatures = {Sig(1920, 2, 2)},
     .points = {{1919, {0, 3, 479}, 1920, 1920}, {2500, {1, 1, 100}, 2880, 2880}},
     .barStarts = {0, 1920, 2880, 3840},
     .inForce = {Sig(0, 4, 2), Sig(1920, 2, 2)}},
    {.name = "ChangeOnABarLine",
     .signatures = {Sig(0, 4, 2), Sig(3840, 3, 2)},
     .points = {{3839, {1, 3, 479}, 3840, 3840}, {4000, {2, 0, 160}, 5280, 4320}, {5000, {2, 2, 200}, 5280, 5280}},
     .barStarts = {0, 1920, 3840, 5280, 6720},
     .barCounts = {{3840, 2}, {5280, 3}, {5281, 4}},
     .inForce = {Sig(0, 4, 2), Sig(3840, 3, 2)}},
    {.name = "ChangeOffABarLineStartsABar",
     // Bar 1 is cut short after one beat; bar 2 starts at the change.
     .signatures = {Sig(0, 4, 2), Sig(2400, 3, 2)},
     .points = {{2000, {1, 0, 80}, 2400, 2400},
                {2399, {1, 0, 479}, 2400, 2400},
                {2400, {2, 0, 0}, 2400, 2400},
                {3839, {2, 2, 479}, 3840, 3840},
                {3840, {3, 0, 0}, 3840, 3840}},
     .barStarts = {0, 1920, 2400, 3840, 5280},
     .barCounts = {{2400, 2}, {2401, 3}, {3840, 3}},
     .inForce = {Sig(0, 4, 2), Sig(2400, 3, 2)}},
    {.name = "ChangeOffABeatCutsTheBeat",
     .signatures = {Sig(0, 4, 2), Sig(2000, 2, 2)},
     .points = {{1930, {1, 0, 10}, 2000, 2000}, {1999, {1, 0, 79}, 2000, 2000}, {2100, {2, 0, 100}, 2960, 2480}},
     .barStarts = {0, 1920, 2000, 2960},
     .barCounts = {{2000, 2}, {2001, 3}}},
    {.name = "ChangesOneAfterAnother",
     // 5/8 from 0 (bars of 1200); 3/4 at 3000, in the middle of bar 2;
     // 7/16 at 4440, on a bar line of the 3/4.
     .signatures = {Sig(0, 5, 3), Sig(3000, 3, 2), Sig(4440, 7, 4)},
     .points = {{2500, {2, 0, 100}, 3000, 2640},
                {4439, {3, 2, 479}, 4440, 4440},
                {5200, {4, 6, 40}, 5280, 5280},
                {5300, {5, 0, 20}, 6120, 5400}},
     .barStarts = {0, 1200, 2400, 3000, 4440, 5280, 6120},
     .barCounts = {{4440, 4}, {4441, 5}},
     .inForce = {Sig(0, 5, 3), Sig(3000, 3, 2), Sig(4440, 7, 4)}},
    {.name = "LastOfSeveralOnOneTickWins",
     // Given out of order: sorted by tick, ties keep their order.
     .signatures = {Sig(1920, 3, 2), Sig(0, 2, 2), Sig(1920, 2, 2), Sig(1920, 7, 3)},
     .points = {{1919, {1, 1, 479}, 1920, 1920}, {1920, {2, 0, 0}, 1920, 1920}, {3599, {2, 6, 239}, 3600, 3600}},
     .barStarts = {0, 960, 1920, 3600},
     .inForce = {Sig(0, 2, 2), Sig(1920, 7, 3)}},
    {.name = "SignatureBeforeTickZeroCountsAtZero",
     .signatures = {Sig(-10, 3, 2)},
     .points = {{1440, {1, 0, 0}, 1440, 1440}},
     .inForce = {Sig(0, 3, 2)}},
    {.name = "TimeBaseOneInEighthsHasBeatsOfATick",
     .timeBase = 1,
     .signatures = {Sig(0, 3, 3)},
     .points = {{4, {1, 1, 0}, 6, 4}},
     .barStarts = {0, 3, 6},
     .barCounts = {{6, 2}, {7, 3}},
     .walkTo = 40},
    {.name = "TimeBase96InSixtyFourths",
     .timeBase = 96,
     .signatures = {Sig(0, 5, 6)},
     .points = {{40, {1, 1, 4}, 60, 42}},
     .barStarts = {0, 30, 60},
     .walkTo = 400},
    {.name = "TimeBase10InSixteenthsRoundsDown",
     // 40 / 16 = 2.5 ticks: beats of 2.
     .timeBase = 10,
     .signatures = {Sig(0, 3, 4), Sig(13, 4, 2)},
     .points = {{11, {1, 2, 1}, 12, 12},
                {12, {2, 0, 0}, 12, 12},
                {13, {3, 0, 0}, 13, 13},
                {60, {4, 0, 7}, 93, 63},
                {75, {4, 2, 2}, 93, 83}},
     .barStarts = {0, 6, 12, 13, 53},
     .walkTo = 200},
    {.name = "NumeratorZeroIsOne",
     .signatures = {Sig(0, 0, 2)},
     .points = {{1000, {2, 0, 40}, 1440, 1440}},
     .barStarts = {0, 480, 960},
     .inForce = {Sig(0, 1, 2)}},
    {.name = "AbsurdPowerIsThirty",
     .signatures = {Sig(0, 4, 255)},
     .points = {{9, {2, 1, 0}, 12, 9}},
     .barStarts = {0, 4, 8},
     .inForce = {Sig(0, 4, 30)},
     .walkTo = 100},
};

class MeterTest : public ::testing::TestWithParam<MeterCase> {};

TEST_P(MeterTest, AnswersTheMomentsWorkedOutByHand)
{
    const MeterCase& c = GetParam();
    const Meter meter(c.timeBase, c.signatures);
    for (const Point& point : c.points) {
        SCOPED_TRACE("tick " + std::to_string(point.tick));
        EXPECT_EQ(meter.PositionAt(point.tick), point.position);
        EXPECT_EQ(meter.NextBarAt(point.tick), point.nextBar);
        EXPECT_EQ(meter.NextBeatAt(point.tick), point.nextBeat);
    }
    for (size_t bar = 0; bar < c.barStarts.size(); ++bar) {
        EXPECT_EQ(meter.BarStart(static_cast<int32_t>(bar)), c.barStarts[bar]) << "bar " << bar;
    }
    // BarCount takes a length, not a tick: a 4/4 song of 1920 ticks ends with tick 1919 and fills
    // one bar, and one tick more opens a second.
    for (const auto& [ticks, bars] : c.barCounts) {
        EXPECT_EQ(meter.BarCount(ticks), bars) << ticks << " ticks";
    }
    // The signature's own tick is both the question and part of the answer, so these entries hold
    // the values after clamping: a signature given at -10 is expected back with tick 0, a
    // numerator of 0 as 1.
    for (const TimeSignature& signature : c.inForce) {
        EXPECT_EQ(meter.SignatureAt(signature.tick), signature) << "at " << signature.tick;
    }
}

// The bar and beat lines of the first `end` ticks, found by counting ticks:
// a signature starts a bar at its tick, and otherwise a bar or beat line
// comes when a whole bar or beat has passed since the last one.
struct WalkedLines {
    std::vector<int64_t> bars;
    std::vector<int64_t> beats;
    std::vector<TimeSignature> inForce;  // at each tick
};

WalkedLines WalkTicks(int32_t timeBase, std::vector<TimeSignature> signatures, int32_t end)
{
    // Ticks below zero move to zero before the sort. The loop starts at tick 0 and compares for
    // equality, so a signature left at -10 would never be taken and would hold back those behind
    // it.
    for (TimeSignature& signature : signatures) {
        signature.tick = std::max(signature.tick, 0);
    }
    // Stable, so that signatures on one tick keep the order given and the last one listed is the
    // last one taken.
    std::stable_sort(signatures.begin(), signatures.end(),
                     [](const TimeSignature& a, const TimeSignature& b) { return a.tick < b.tick; });
    const int64_t wholeNote = int64_t{std::clamp(timeBase, 1, 0x7FFF)} * 4;
    TimeSignature current = Sig(0, 4, 2);
    int64_t beat = 0;
    int64_t bar = 0;
    const auto take = [&](const TimeSignature& signature, int32_t tick) {
        current = signature;
        current.tick = tick;
        current.numerator = std::clamp(current.numerator, 1, 255);
        current.denominatorPower = std::clamp(current.denominatorPower, 0, 30);
        // Rounds down but not below one tick: at time base 10 a sixteenth is 40 / 16 = 2. A beat
        // of 0 would never match a distance in the loop, and a default bar would show no lines
        // after its first.
        beat = std::max<int64_t>(wholeNote / (int64_t{1} << current.denominatorPower), 1);
        bar = beat * current.numerator;
    };
    take(current, 0);
    WalkedLines lines;
    int64_t barStart = 0;
    int64_t beatStart = 0;
    size_t next = 0;
    for (int32_t tick = 0; tick < end; ++tick) {
        bool changed = false;
        while (next < signatures.size() && signatures[next].tick == tick) {
            take(signatures[next++], tick);
            changed = true;
        }
        // A change opens a bar even if the running one is unfinished: with 4/4 from 0 and 3/4 at
        // 2400, the bar from 1920 ends after 480 ticks. Beats restart with the bar.
        if (tick == 0 || changed || tick - barStart == bar) {
            lines.bars.push_back(tick);
            lines.beats.push_back(tick);
            barStart = beatStart = tick;
        } else if (tick - beatStart == beat) {
            lines.beats.push_back(tick);
            beatStart = tick;
        }
        lines.inForce.push_back(current);
    }
    return lines;
}

TEST_P(MeterTest, AgreesAtEveryTickWithAWalkThatCountsThem)
{
    const MeterCase& c = GetParam();
    const Meter meter(c.timeBase, c.signatures);
    // Far enough past the end that the last checked tick has a bar line
    // after it.
    const int32_t end = c.walkTo + 3 * meter.BarTicksAt(c.walkTo);
    const WalkedLines lines = WalkTicks(c.timeBase, c.signatures, end);
    for (int32_t tick = 0; tick < c.walkTo; ++tick) {
        // The entry before the first line past the tick is the last line at or before it. Stepping
        // back is valid because both lists start with 0 and the tick is not negative.
        const auto barLine = std::upper_bound(lines.bars.begin(), lines.bars.end(), tick) - 1;
        const auto beatLine = std::upper_bound(lines.beats.begin(), lines.beats.end(), tick) - 1;
        // The bar line's place among the beats, so the distance from it to beatLine counts whole
        // beats. For tick 1500 in 4/4 at time base 480 that is index 3 less index 0, and 60 ticks
        // remain.
        const auto firstBeat = std::lower_bound(lines.beats.begin(), lines.beats.end(), *barLine);
        const BarPosition expected{static_cast<int32_t>(barLine - lines.bars.begin()),
                                   static_cast<int32_t>(beatLine - firstBeat), static_cast<int32_t>(tick - *beatLine)};
        ASSERT_EQ(meter.PositionAt(tick), expected) << "tick " << tick;
        const auto nextBar = std::lower_bound(lines.bars.begin(), lines.bars.end(), tick);
        const auto nextBeat = std::lower_bound(lines.beats.begin(), lines.beats.end(), tick);
        ASSERT_TRUE(nextBar != lines.bars.end() && nextBeat != lines.beats.end()) << "tick " << tick;
        ASSERT_EQ(meter.NextBarAt(tick), *nextBar) << "tick " << tick;
        ASSERT_EQ(meter.NextBeatAt(tick), *nextBeat) << "tick " << tick;
        ASSERT_EQ(meter.SignatureAt(tick), lines.inForce[static_cast<size_t>(tick)]) << "tick " << tick;
        // BarTicksAt has to give the full length also inside a bar that a signature cuts short,
        // and SignatureAt the clamped numerator: a numerator of 0 counts as 1 here.
        ASSERT_EQ(meter.BeatTicksAt(tick) * meter.SignatureAt(tick).numerator, meter.BarTicksAt(tick));
        // A song that ends after this tick has every bar up to this one.
        ASSERT_EQ(meter.BarCount(tick + 1), expected.bar + 1) << "tick " << tick;
    }
    for (size_t bar = 0; bar < lines.bars.size(); ++bar) {
        ASSERT_EQ(meter.BarStart(static_cast<int32_t>(bar)), lines.bars[bar]) << "bar " << bar;
    }
}

INSTANTIATE_TEST_SUITE_P(Songs, MeterTest, ::testing::ValuesIn(MeterCases), TslTest::CaseName());

// Both arguments are clamped first: the time base to 1..32767, the power to 0..30. So 100000
// counts as 32767 and gives 131068, -5 counts as 1 and gives 4, and power -1 counts as 0 and gives
// 1920.
TEST(MeterBeatTicks, TimeBaseTimesFourShiftedByThePowerAtLeastOne)
{
    const struct {
        int32_t timeBase;
        int32_t power;
        int32_t ticks;
    } cases[] = {
        {480, 2, 480},   {480, 3, 240}, {480, 0, 1920},     {96, 6, 6},          {1, 3, 1},
        {1, 2, 1},       {1, 1, 2},     {10, 4, 2},         {480, 30, 1},        {480, 255, 1},
        {480, -1, 1920}, {0, 2, 1},     {32767, 0, 131068}, {100000, 0, 131068}, {-5, 0, 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Meter::BeatTicks(c.timeBase, c.power), c.ticks) << c.timeBase << " " << c.power;
    }
}

// The first signature's bars run on backwards from tick 0, with beats and ticks still counted
// upwards. Tick -1441 is the last tick of the 3/4 bar that starts at -2880: bar -2, beat 2, tick
// 479. Division that rounds toward zero would get this wrong.
TEST(MeterBeforeTheStart, TicksBeforeZeroLieInBarsBeforeBarZero)
{
    const Meter meter(480, std::vector<TimeSignature>{Sig(0, 3, 2), Sig(2880, 2, 2)});
    EXPECT_EQ(meter.PositionAt(-1), (BarPosition{-1, 2, 479}));
    EXPECT_EQ(meter.PositionAt(-1440), (BarPosition{-1, 0, 0}));
    EXPECT_EQ(meter.PositionAt(-1441), (BarPosition{-2, 2, 479}));
    EXPECT_EQ(meter.BarStart(-1), -1440);
    EXPECT_EQ(meter.BarStart(-2), -2880);
    EXPECT_EQ(meter.NextBarAt(-1), 0);
    EXPECT_EQ(meter.NextBarAt(-1439), 0);
    EXPECT_EQ(meter.NextBeatAt(-1439), -960);
    EXPECT_EQ(meter.BarCount(-5), 0);
    EXPECT_EQ(meter.SignatureAt(-1), Sig(0, 3, 2));
}

// The largest tick is 1118481 bars of 1920 plus 127, so the line after it, 2147485440, no longer
// fits in an int32. That is why lines are 64-bit while ticks are not.
TEST(MeterLimits, BarsAndLinesBeyondInt32AreExact)
{
    constexpr int32_t Max = std::numeric_limits<int32_t>::max();
    const Meter fourFour(480);
    EXPECT_EQ(fourFour.PositionAt(Max), (BarPosition{1118481, 0, 127}));
    EXPECT_EQ(fourFour.NextBarAt(Max), int64_t{2147485440});
    EXPECT_EQ(fourFour.NextBeatAt(Max), int64_t{2147483520} + 480);
    EXPECT_EQ(fourFour.BarStart(Max), int64_t{4123168602240});
    EXPECT_EQ(fourFour.BarCount(Max), 1118482);
    // The longest bar there is: 255 half notes at the widest time base.
    const Meter widest(32767, std::vector<TimeSignature>{Sig(0, 255, 1)});
    EXPECT_EQ(widest.BarTicksAt(0), 16711170);
    EXPECT_EQ(widest.BarStart(Max), int64_t{35886964297236990});
    // The lowest int32 is one further from zero than the highest, hence one more bar of 16711170
    // ticks.
    EXPECT_EQ(widest.BarStart(std::numeric_limits<int32_t>::min()), -int64_t{35886964297236990} - 16711170);
    EXPECT_EQ(widest.PositionAt(Max), (BarPosition{128, 129, 1}));
    EXPECT_EQ(widest.NextBarAt(Max), int64_t{16711170} * 129);
}

}  // namespace
}  // namespace Tessaloop::Core
