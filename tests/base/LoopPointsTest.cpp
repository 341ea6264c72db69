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

struct LoopCase {
    const char* name;
    SongMoments song;  // total, first note, last note, loop marker
    int32_t options;
    int32_t startTick;
    LoopPoints expected;  // start, loops, loop start, end
    bool passHasTicks;
};

constexpr SongMoments Marker{960, 96, 900, 480};
constexpr SongMoments NoMarker{960, 96, 900, -1};

const LoopCase LoopCases[] = {
    {"MarkerLoopsFromItToTheEnd", Marker, PlayLoop, 0, {0, true, 480, 960}, true},
    {"MarkerToTheLastNote", Marker, PlayLoop | PlayToLastNote, 0, {0, true, 480, 900}, true},
    {"MarkerFromTheFirstNoteStartsThere", Marker, PlayLoop | PlayFromFirstNote, 0, {96, true, 480, 960}, true},
    {"NoMarkerLoopsFromTheStart", NoMarker, PlayLoop, 0, {0, true, 0, 960}, true},
    {"NoMarkerLoopsFromTheFirstNote", NoMarker, PlayLoop | PlayFromFirstNote, 0, {96, true, 96, 960}, true},
    {"MarkerAtTickZero", {960, 96, 900, 0}, PlayLoop | PlayFromFirstNote, 0, {96, true, 0, 960}, true},
    // A marker at or after the last note leaves nothing to loop.
    {"MarkerAtTheLastNote", {960, 96, 900, 900}, PlayLoop, 0, {0, false, 900, 960}, true},
    {"MarkerAfterTheLastNote", {960, 96, 900, 930}, PlayLoop, 0, {0, false, 930, 960}, true},
    {"NoLoopOption", Marker, PlayFromFirstNote, 0, {96, false, 480, 960}, true},
    {"NoNoteAtAll", {960, -1, -1, -1}, PlayLoop, 0, {0, false, 0, 960}, true},
    // A start tick asked for wins over the first note.
    {"StartTick", Marker, PlayLoop | PlayFromFirstNote, 700, {700, true, 480, 960}, true},
    {"StartTickZeroIsNoStartTick", Marker, PlayFromFirstNote, 0, {96, false, 480, 960}, true},
    // Every note on one tick, looping from it to it: a pass of no ticks.
    {"PassOfNoTicks", {96, 96, 96, -1}, PlayLoop | PlayFromFirstNote | PlayToLastNote, 0, {96, true, 96, 96}, false},
    {"PassFromTheFirstNoteToTheLastOnOneTick",
     {192, 96, 96, 40},
     PlayLoop | PlayFromFirstNote | PlayToLastNote,
     0,
     {96, true, 40, 96},
     true},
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
    EXPECT_EQ(points.PassHasTicks(), c.passHasTicks);
}

INSTANTIATE_TEST_SUITE_P(Songs, LoopPointsTest, ::testing::ValuesIn(LoopCases), TslTest::CaseName());

}  // namespace
}  // namespace Tessaloop::Core
