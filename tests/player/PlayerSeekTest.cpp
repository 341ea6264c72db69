// Starting at a tick: what is sent during and after the seek, and when.
#include "PlayerFixture.h"

#include <string>
#include <vector>

namespace TslTest {
namespace {

using Lines = std::vector<std::string>;

class PlayerSeekTest : public PlayerFixture {
protected:
    static bool IsNotStartUp(const RecordedMessage& m)
    {
        // Neither the reset nor the bend range nor the initial volumes of 100.
        if (m.Status() == 0xF0) {
            return false;
        }
        if ((m.Status() & 0xF0) == 0xB0 && (m.bytes[1] == 0x65 || m.bytes[1] == 0x64 || m.bytes[1] == 0x06)) {
            return false;
        }
        return !((m.Status() & 0xF0) == 0xB0 && m.bytes[1] == 7 && m.bytes[2] == 100);
    }
};

TEST_F(PlayerSeekTest, ReplaysTheLastStateOfEachChannelAfterTheSeek)
{
    const Bytes song = Smf({Track()
                                .Program(10, 0, 1)
                                .Control(10, 0, 0, 8)  // bank select: sent during the seek
                                .Program(10, 0, 2)
                                .Control(10, 0, 10, 20)
                                .Control(10, 0, 10, 30)
                                .Control(10, 0, 7, 90)
                                .Event(10, {0xD0, 40})
                                .Event(10, {0xA0, 60, 30})
                                .Event(10, {0xE0, 0x00, 0x50})
                                .Control(10, 0, 0, 9)
                                .NoteOn(0, 0, 60, 100)  // tick 100: not sounded by the seek
                                .NoteOn(100, 0, 62, 100)
                                .End(100),
                            Track().Program(15, 1, 5).Control(0, 1, 11, 99).End()},
                           100);
    ASSERT_EQ(Play(Song(song), 0, 150), 0);
    EXPECT_EQ(Take(IsNotStartUp), (Lines{"51 B0 00 08", "51 B0 00 09",  // in stream order, while seeking
                                         "51 C0 02", "51 C1 05",        // programs, by channel
                                         "51 B0 0A 1E", "51 B1 0B 63",  // controllers, by channel and number
                                         "51 B0 07 5A",                 // volume, as stored and offset
                                         "51 A0 3C 1E", "51 D0 28",     // key and channel pressure
                                         "51 E0 00 50"}));              // the bend
    Advance(1000);
    // The note at 200 sounds 50 ticks after the start position 150.
    EXPECT_EQ(Take(IsNote), (Lines{"306 90 3E 64"}));
}

TEST_F(PlayerSeekTest, PositionIsTheTargetAndLaterRecordsWait)
{
    // Records at 990 and 1010, start at 1000.
    const Bytes song = Smf({Track().NoteOn(0, 0, 50, 1).NoteOn(990, 0, 60, 100).NoteOn(20, 0, 61, 100).End(90)}, 100);
    ASSERT_EQ(Play(Song(song), 0, 1000), 0);
    PlayerStatus status = Status();
    EXPECT_EQ(status.tick, 1000);
    EXPECT_EQ(status.time, 5000);
    Take();
    Advance(54);
    EXPECT_TRUE(Take(IsNote).empty());
    Advance(1);
    EXPECT_EQ(Take(IsNote), (Lines{"106 90 3D 64"}));
}

TEST_F(PlayerSeekTest, StartBeyondTheLastNoteSeeksToTheLastNote)
{
    const Bytes song = Smf({Track().NoteOn(0, 0, 60, 100).NoteOff(300, 0, 60).End(700)}, 100);
    ASSERT_EQ(Play(Song(song), 0, 5000), 0);
    EXPECT_EQ(Status().tick, 300);
    EXPECT_EQ(Status().time, 1500);
    Take();
    Advance(5);
    EXPECT_EQ(Take(IsNote), (Lines{"56 80 3C 00"}));
}

TEST_F(PlayerSeekTest, SkipToFirstNoteSendsWhatComesBeforeItAtOnce)
{
    const Bytes song = Smf({Track().Tempo(0, 250000).Program(40, 0, 9).NoteOn(40, 0, 60, 100).End(20)}, 100);
    ASSERT_EQ(Play(Song(song), 0x02), 0);
    EXPECT_EQ(Take(IsNotStartUp), (Lines{"51 C0 09"}));
    const PlayerStatus status = Status();
    EXPECT_EQ(status.tick, 80);
    EXPECT_EQ(status.time, 200);  // 80 ticks at 2.5 ms
    EXPECT_EQ(status.tempo, 240);
    Advance(5);
    EXPECT_EQ(Take(IsNote), (Lines{"56 90 3C 64"}));
}

TEST_F(PlayerSeekTest, SeekCapturesTheLoopPointOnTheWay)
{
    // Marker at 50, start at 120, loop back to 50 at the end (200).
    const Bytes song = Smf(
        {Track().NoteOn(0, 0, 60, 100).Control(50, 0, 111, 0).NoteOn(0, 0, 61, 100).NoteOff(100, 0, 61).End(50)}, 100);
    ASSERT_EQ(Play(Song(song), 0x01, 120), 0);
    Take();
    Advance(5 + 5 * 80);
    EXPECT_EQ(Take(IsNote), (Lines{"206 80 3D 00", "456 90 3D 64"}));
}

}  // namespace
}  // namespace TslTest
