// Where a song's passes start and end under the play options, as every
// player and the command-line tool take them.
#include "base/LoopPoints.h"
#include "CaseName.h"
#include "base/PlayOptions.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace Tessaloop::Core {
namespace {

using namespace PlayOption;

constexpr int32_t TimeBase = 96;

// A song's moments at one tempo throughout (microseconds per quarter note).
constexpr SongMoments AtTempo(int32_t tempo, int32_t total, int32_t firstNote, int32_t lastNote, int32_t loop)
{
    const auto time = [tempo](int32_t tick) { return tick == -1 ? SongTime{0} : SongTime{tick} * tempo; };
    return {total, firstNote, lastNote, loop, time(total), time(firstNote), time(lastNote), time(loop), TimeBase};
}
constexpr SongMoments At120(int32_t total, int32_t firstNote, int32_t lastNote, int32_t loop)
{
    return AtTempo(DefaultTempo, total, firstNote, lastNote, loop);
}

struct LoopCase {
    const char* name;
    SongMoments song;
    int32_t options;
    int32_t startTick;
    LoopPoints expected;  // start, loops, loop start, end (the pass time is not compared)
};

constexpr SongMoments Marker = At120(960, 96, 900, 480);
constexpr SongMoments NoMarker = At120(960, 96, 900, -1);

const LoopCase LoopCases[] = {
    {"MarkerLoopsFromItToTheEnd", Marker, PlayLoop, 0, {0, true, 480, 960}},
    {"MarkerToTheLastNote", Marker, PlayLoop | PlayToLastNote, 0, {0, true, 480, 900}},
    {"MarkerFromTheFirstNoteStartsThere", Marker, PlayLoop | PlayFromFirstNote, 0, {96, true, 480, 960}},
    {"NoMarkerLoopsFromTheStart", NoMarker, PlayLoop, 0, {0, true, 0, 960}},
    {"NoMarkerLoopsFromTheFirstNote", NoMarker, PlayLoop | PlayFromFirstNote, 0, {96, true, 96, 960}},
    {"MarkerAtTickZero", At120(960, 96, 900, 0), PlayLoop | PlayFromFirstNote, 0, {96, true, 0, 960}},
    // A marker at or after the last note leaves nothing to loop.
    {"MarkerAtTheLastNote", At120(960, 96, 900, 900), PlayLoop, 0, {0, false, 900, 960}},
    {"MarkerAfterTheLastNote", At120(960, 96, 900, 930), PlayLoop, 0, {0, false, 930, 960}},
    {"NoLoopOption", Marker, PlayFromFirstNote, 0, {96, false, 480, 960}},
    {"NoNoteAtAll", At120(960, -1, -1, -1), PlayLoop, 0, {0, false, 0, 960}},
    // A start tick asked for wins over the first note.
    {"StartTick", Marker, PlayLoop | PlayFromFirstNote, 700, {700, true, 480, 960}},
    {"StartTickZeroIsNoStartTick", Marker, PlayFromFirstNote, 0, {96, false, 480, 960}},
    // Every note on one tick, looping from it to it: a pass of no ticks
    // plays once.
    {"PassOfNoTicks", At120(96, 96, 96, -1), PlayLoop | PlayFromFirstNote | PlayToLastNote, 0, {96, false, 96, 96}},
    {"PassFromTheFirstNoteToTheLastOnOneTick",
     At120(192, 96, 96, 40),
     PlayLoop | PlayFromFirstNote | PlayToLastNote,
     0,
     {96, true, 40, 96}},
    // A pass shorter than 5 ms plays once, whatever its ticks: eight ticks
    // at a tempo of 1 us, a marker at tick 1 (a pass of 7 x 1 us / 96).
    {"PassOfAlmostNoTime", AtTempo(1, 8, 0, 7, 1), PlayLoop, 0, {0, false, 1, 8}},
    // At 1000 us a quarter, 480 ticks at 96 a quarter are exactly 5 ms.
    {"PassOfFiveMilliseconds", AtTempo(1000, 490, 0, 489, 10), PlayLoop, 0, {0, true, 10, 490}},
    {"PassJustUnderFiveMilliseconds", AtTempo(1000, 489, 0, 488, 10), PlayLoop, 0, {0, false, 10, 489}},
    // The pass is measured where it ends: to the last note, it is shorter.
    {"PassToTheLastNoteUnderFiveMilliseconds",
     AtTempo(1000, 490, 0, 489, 10),
     PlayLoop | PlayToLastNote,
     0,
     {0, false, 10, 489}},
};

class LoopPointsTest : public ::testing::TestWithParam<LoopCase> {};

TEST_P(LoopPointsTest, FollowTheOptions)
{
    const LoopCase& c = GetParam();
    const LoopPoints points = LoopPoints::Of(c.song, c.options, c.startTick);
    EXPECT_EQ(points.start, c.expected.start);
    EXPECT_EQ(points.loops, c.expected.loops);
    EXPECT_EQ(points.loopStart, c.expected.loopStart);
    EXPECT_EQ(points.end, c.expected.end);
}

INSTANTIATE_TEST_SUITE_P(Songs, LoopPointsTest, ::testing::ValuesIn(LoopCases), TslTest::CaseName());

TEST(LoopPointsPassTime, IsTheSongTimeFromTheLoopStartToTheEnd)
{
    // A marker at 480 to the end at 960 at 120 beats per minute; from the
    // first note at 96 to the last at 900.
    EXPECT_EQ(LoopPoints::Of(Marker, PlayLoop, 0).passTime, SongTime{480} * DefaultTempo);
    EXPECT_EQ(LoopPoints::Of(NoMarker, PlayLoop | PlayFromFirstNote | PlayToLastNote, 0).passTime,
              SongTime{804} * DefaultTempo);
    // A marker after the last note: the pass would end before it starts.
    EXPECT_EQ(LoopPoints::Of(At120(960, 96, 900, 930), PlayLoop | PlayToLastNote, 0).passTime, 0);
}

}  // namespace
}  // namespace Tessaloop::Core
