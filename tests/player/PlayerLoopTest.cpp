// Ends and loops of the MIDI-out player, by loop kind and option.
#include "PlayerFixture.h"

#include <string>
#include <vector>

namespace TslTest {
namespace {

using Lines = std::vector<std::string>;
using Tessaloop::Core::StatePlaying;
using Tessaloop::Core::StateStopped;

// Time base 100 at 120 beats per minute: one tick per 5 ms period, so a record
// at tick n of a song played from tick 0 goes out at 56 + 5n ms (the reset
// wait is 51 ms and the first period comes 5 ms after it).
Bytes MarkerSong(int32_t markerTick, uint32_t lastNoteOff = 150)
{
    Track notes;
    notes.NoteOn(0, 0, 60, 100).NoteOff(100, 0, 60);
    Track second;
    second.NoteOn(50, 1, 62, 90).NoteOff(lastNoteOff - 50, 1, 62).End(200 - lastNoteOff);
    Track marker;
    if (markerTick >= 0) {
        marker.Control(static_cast<uint32_t>(markerTick), 0, 111, 0);
    }
    return Smf({notes.End(100), second, marker.End()}, 100);
}

class PlayerLoopTest : public PlayerFixture {};

TEST_F(PlayerLoopTest, LoopFromMarkerReturnsToTheMarkersRecordsWithNothingElse)
{
    ASSERT_EQ(Play(Song(MarkerSong(50)), 0x01), 0);
    Take();
    Advance(2000);
    EXPECT_EQ(Take(), (Lines{"56 90 3C 64", "306 91 3E 5A", "556 80 3C 00", "806 81 3E 00",
                             // tick 200 is the end: back to tick 50 in the same period
                             "1056 91 3E 5A", "1306 80 3C 00", "1556 81 3E 00", "1806 91 3E 5A"}));
    EXPECT_EQ(Status().loopCount, 2);
    EXPECT_EQ(Status().state, StatePlaying);
}

TEST_F(PlayerLoopTest, LoopFromStartRewindsToTickZero)
{
    ASSERT_EQ(Play(Song(MarkerSong(0)), 0x01), 0);
    Take();
    Advance(1100);
    EXPECT_EQ(Take(IsNote), (Lines{"56 90 3C 64", "306 91 3E 5A", "556 80 3C 00", "806 81 3E 00", "1056 90 3C 64"}));
    EXPECT_EQ(Status().loopCount, 1);
}

TEST_F(PlayerLoopTest, WithoutMarkerLoopsFromTheStartOrFromTheFirstNote)
{
    // A program change at 0, the first note at 30, the end at 200.
    const Bytes song = Smf({Track().Program(0, 0, 7).NoteOn(30, 0, 60, 100).NoteOff(20, 0, 60).End(150)}, 100);
    ASSERT_EQ(Play(Song(song), 0x01), 0);
    Take();
    Advance(1010);
    EXPECT_EQ(Take(), (Lines{"56 C0 07", "206 90 3C 64", "306 80 3C 00", "1056 C0 07"}));

    // From the first note: the records before it go out at once, at start and
    // at every loop.
    ASSERT_EQ(Play(Song(song), 0x03), 0);
    Lines lines = Take();
    EXPECT_EQ(lines.back(), "51 C0 07");
    Advance(1000);
    EXPECT_EQ(Take(), (Lines{"56 90 3C 64", "156 80 3C 00", "906 C0 07", "906 90 3C 64", "1006 80 3C 00"}));
    EXPECT_EQ(Status().loopCount, 1);
}

TEST_F(PlayerLoopTest, MarkerAtTheLastNotePlaysOnce)
{
    ASSERT_EQ(Play(Song(MarkerSong(150)), 0x01), 0);
    Advance(2000);
    EXPECT_EQ(Status().state, StateStopped);
    EXPECT_EQ(Status().loopCount, 1);
    EXPECT_EQ(clock.ActiveTimerCount(), 0);
}

TEST_F(PlayerLoopTest, ToLastNoteEndsAtTheFirstStepPastTheLastNote)
{
    ASSERT_EQ(Play(Song(MarkerSong(50)), 0x05), 0);
    Take();
    Advance(1300);
    // The last note event is at 150: the loop starts in that same period.
    EXPECT_EQ(Take(IsNote), (Lines{"56 90 3C 64", "306 91 3E 5A", "556 80 3C 00", "806 81 3E 00", "806 91 3E 5A",
                                   "1056 80 3C 00", "1306 81 3E 00", "1306 91 3E 5A"}));
}

TEST_F(PlayerLoopTest, ToLastNoteWithoutLoopStopsThere)
{
    ASSERT_EQ(Play(Song(MarkerSong(-1)), 0x04), 0);
    Advance(754);
    EXPECT_EQ(Status().state, StatePlaying);
    Advance(1);
    EXPECT_EQ(Status().state, StateStopped);
    EXPECT_EQ(Status().loopCount, 1);
}

TEST_F(PlayerLoopTest, LoopKeepsTheOvershootPastTheLastNote)
{
    player->SetTempo(1.5F);  // 1.5 ticks a period: the position reaches 151.5 for an end at 151
    ASSERT_EQ(Play(Song(MarkerSong(50, 151)), 0x05), 0);
    // Records at tick n go out in period ceil(n / 1.5) + 1.
    Advance(5 + 5 * 101);
    ASSERT_EQ(Status().loopCount, 1);
    // 151.5 - 151 + 50 = 50.5, then one period: 52, not 51.5.
    EXPECT_EQ(Status().tick, 52);
}

TEST_F(PlayerLoopTest, SongOfNoLengthPlaysOnceEvenWhenLooped)
{
    const Bytes song = Smf({Track().NoteOn(0, 0, 60, 100).NoteOff(0, 0, 60).End()}, 100);
    for (const int32_t options : {0x01, 0x03}) {
        ASSERT_EQ(Play(Song(song), options), 0);
        Advance(20);
        EXPECT_EQ(Status().state, StateStopped);
        EXPECT_EQ(Status().loopCount, 1);
        EXPECT_EQ(Take(IsNote).size(), 2u);
    }
}

}  // namespace
}  // namespace TslTest
