// Pause, resume, master volume, pitch, tempo, fades, transpose and exclusive
// messages while the MIDI-out player plays.
#include "PlayerFixture.h"

#include <string>
#include <vector>

namespace TslTest {
namespace {

using Lines = std::vector<std::string>;
using Tessaloop::Core::StatePaused;
using Tessaloop::Core::StatePlaying;
using Tessaloop::Core::StateStopped;

// With no tempo event the song runs at MIDI's default of 120 beats a minute, so 100 ticks a
// quarter make one tick per 5 ms period. The two notes fill ticks 0 to 100 and 100 to 200.
Bytes LongNoteSong()
{
    return Smf({Track().NoteOn(0, 0, 60, 100).NoteOff(100, 0, 60).NoteOn(0, 0, 62, 100).NoteOff(100, 0, 62).End()},
               100);
}

// `format` must take the channel first and the value second. The lines come in ascending channel
// order, so a comparison also checks the order of sending.
Lines AllChannels(const std::string& at, const char* format, int value)
{
    Lines lines;
    for (int channel = 0; channel < 16; ++channel) {
        char text[32];
        std::snprintf(text, sizeof text, format, channel, value);
        lines.push_back(at + text);
    }
    return lines;
}

class PlayerControlsTest : public PlayerFixture {};

TEST_F(PlayerControlsTest, PauseMutesAndHoldsThePositionResumeRestores)
{
    ASSERT_EQ(Play(Song(LongNoteSong()), 0), 0);
    Advance(100);  // now 151: periods up to tick 19 have run
    Take();
    player->Pause();  // handled by the period at 156
    // Pause returns after that period has run, so the state and the sixteen muting messages are
    // there without another Advance.
    EXPECT_EQ(Status().state, StatePaused);
    EXPECT_EQ(Take(), AllChannels("156", " B%X 07 %02X", 0));
    const int32_t tick = Status().tick;
    Advance(1000);
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(Status().tick, tick);
    player->Pause();  // paused already: nothing
    // Resume waits for a period too: 156 + 1000 = 1156, so the next one is at 1161. It sends back
    // the volume 100 that the channels had before the pause.
    player->Resume();
    EXPECT_EQ(Status().state, StatePlaying);
    EXPECT_EQ(Take(), AllChannels("1161", " B%X 07 %02X", 100));
    player->Resume();  // playing already: nothing
    Advance(1000);
    // Ticks 100 and 200 would have come at 556 and 1056; the pause moved them
    // by 1005 ms.
    EXPECT_EQ(Take(IsNote), (Lines{"1561 80 3C 00", "1561 90 3E 64", "2061 80 3E 00"}));
}

TEST_F(PlayerControlsTest, PauseAndResumeWhileStoppedDoNothing)
{
    player->Pause();
    player->Resume();
    EXPECT_EQ(Status().state, StateStopped);
    EXPECT_TRUE(Take().empty());
}

TEST_F(PlayerControlsTest, MasterVolumeGoesOutOnTheNextPeriod)
{
    ASSERT_EQ(Play(Song(LongNoteSong()), 0), 0);
    Advance(20);
    Take();
    // The call itself sends nothing. The offset is added to the channel volume: 100 - 27 = 73,
    // while -127 would give -27 and is clamped to 0.
    player->SetMasterVolume(-27);
    EXPECT_TRUE(Take().empty());
    Advance(5);
    EXPECT_EQ(Take(IsVolume), AllChannels("76", " B%X 07 %02X", 73));
    player->SetMasterVolume(-127);
    Advance(5);
    EXPECT_EQ(Take(IsVolume), AllChannels("81", " B%X 07 %02X", 0));
}

TEST_F(PlayerControlsTest, MasterVolumeWhilePausedWaitsForTheResume)
{
    ASSERT_EQ(Play(Song(LongNoteSong()), 0), 0);
    Advance(20);
    player->Pause();
    Take();
    // The pause took hold at 76, so 100 ms later it is 176 and the resume falls into the period at
    // 181.
    player->SetMasterVolume(-50);
    Advance(100);
    EXPECT_TRUE(Take().empty());
    player->Resume();
    // The resume sends the volumes, and the pending change sends them again.
    const Lines lines = Take(IsVolume);
    // An ASSERT, because the iterators below would run past the end of a shorter list.
    ASSERT_EQ(lines.size(), 32u);
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + 16), AllChannels("181", " B%X 07 %02X", 50));
    EXPECT_EQ(Lines(lines.begin() + 16, lines.end()), AllChannels("181", " B%X 07 %02X", 50));
}

TEST_F(PlayerControlsTest, PitchOffsetWithWideRangeResendsEveryBend)
{
    const Bytes song = Smf({Track().NoteOn(0, 0, 60, 100).Event(50, {0xE0, 0x00, 0x40}).End(150)}, 100);
    ASSERT_EQ(Play(Song(song), 0x08), 0);
    Advance(20);
    Take();
    // All sixteen channels get the bend, though the song bends just channel 0 and not before 306.
    // One period sends it and the next does not repeat it. The low byte is written into the
    // format, as AllChannels takes a single value.
    player->SetPitch(100);  // 8192 + 100 = 8292: 64 40
    Advance(5);
    EXPECT_EQ(Take(IsBend), AllChannels("76", " E%X 64 %02X", 0x40));
    Advance(5);
    EXPECT_TRUE(Take(IsBend).empty());
}

TEST_F(PlayerControlsTest, PitchOffsetWithoutWideRangeWaitsForTheNextBend)
{
    const Bytes song =
        Smf({Track().NoteOn(0, 0, 60, 100).Event(50, {0xE0, 0x00, 0x00}).Event(10, {0xE1, 0x7F, 0x7F}).End(140)}, 100);
    ASSERT_EQ(Play(Song(song), 0), 0);
    Advance(20);
    player->SetPitch(-100);
    // The bend at tick 50 is due at 56 + 5 * 50 = 306. The clock now reads 51 + 20 + 234 = 305, so
    // the offset has been set for many periods without sending anything.
    Advance(234);
    EXPECT_TRUE(Take(IsBend).empty());
    Advance(1);
    EXPECT_EQ(Take(IsBend), (Lines{"306 E0 00 00"}));  // -8192 - 100, clamped
    player->SetPitch(100);
    Advance(50);
    EXPECT_EQ(Take(IsBend), (Lines{"356 E1 7F 7F"}));  // 8191 + 100, clamped
}

TEST_F(PlayerControlsTest, TempoFactorScalesTheAdvanceOfEachPeriod)
{
    ASSERT_EQ(Play(Song(LongNoteSong()), 0), 0);
    // Each period now advances two ticks: the 51st, at 306, plays tick 100 and leaves the position
    // at 102. The time reported is song time, 102 * 5 = 510 ms, not the 255 ms that have passed.
    player->SetTempo(2.0F);
    Advance(5 * 51);
    EXPECT_EQ(Take(IsNote), (Lines{"56 90 3C 64", "306 80 3C 00", "306 90 3E 64"}));
    const PlayerStatus status = Status();
    EXPECT_EQ(status.tick, 102);
    EXPECT_EQ(status.time, 510);
    EXPECT_EQ(status.tempo, 120);  // the song's tempo, without the factor
}

TEST_F(PlayerControlsTest, FadeInStartsSilentAndRisesToTheVolumes)
{
    ASSERT_EQ(Play(Song(LongNoteSong()), 0, 0, 100), 0);
    // The volumes sent at the start are already silenced, so no note can sound at full volume
    // before the first step of the fade.
    EXPECT_EQ(Take(IsVolume), AllChannels("51", " B%X 07 %02X", 0));
    Advance(100);
    Lines lines = Take(IsVolume);
    // 100 ms at 5 ms: attenuation -121, -114, ... reaching 0 on the 20th period.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "151 BF 07 64");
    Advance(100);
    EXPECT_TRUE(Take(IsVolume).empty());
}

TEST_F(PlayerControlsTest, FadeOutStopsByItselfWithNotesOffAndReset)
{
    ASSERT_EQ(Play(Song(LongNoteSong()), 0x01), 0);
    Advance(20);
    Take();
    // Stop with a fade returns at once. The steps fall at 76, 81 and so on to 171, twenty in all,
    // and the player still counts as playing until the one at 176.
    player->Stop(100);
    EXPECT_EQ(Status().state, StatePlaying);
    Advance(100);
    EXPECT_EQ(Status().state, StatePlaying);
    Advance(5);  // the 21st step takes the fade below zero
    EXPECT_EQ(Status().state, StateStopped);
    Lines lines = Take();
    // The fade's own volume messages come first, so the last 17 lines are compared; the ASSERT
    // keeps `lines.end() - 17` valid.
    ASSERT_GE(lines.size(), 17u);
    const Lines tail(lines.end() - 17, lines.end());
    Lines expected = AllChannels("176", " B%X 7B %02X", 0);
    expected.push_back("176 F0 7E 7F 09 01 F7");
    EXPECT_EQ(tail, expected);
    EXPECT_EQ(clock.ActiveTimerCount(), 0);
}

TEST_F(PlayerControlsTest, TransposeSparesRhythmChannels)
{
    const Bytes song = Smf({Track().NoteOn(0, 0, 120, 100).NoteOn(0, 9, 36, 100).Event(0, {0xA1, 10, 5}).End(10)}, 100);
    // 120 + 12 = 132 is clamped to 127 (7F), and key 36 (24) on channel 9 stays. Key pressure
    // moves with its note, 10 + 12 = 22 (16), but its amount is unchanged.
    ASSERT_EQ(Play(Song(song), 0, 0, 0, 12), 0);
    Take();
    Advance(5);
    EXPECT_EQ(Take(), (Lines{"56 90 7F 64", "56 99 24 64", "56 A1 16 05"}));
}

TEST_F(PlayerControlsTest, ExclusiveMessagesOnlyWithTheirOption)
{
    const Bytes rhythmPart3{0x41, 0x10, 0x42, 0x12, 0x40, 0x13, 0x15, 0x01, 0x17, 0xF7};  // channel 2
    const Bytes song = Smf({Track().Exclusive(0, rhythmPart3).NoteOn(0, 2, 40, 100).End(10)}, 100);
    ASSERT_EQ(Play(Song(song), 0, 0, 0, 5), 0);
    Advance(5);
    EXPECT_EQ(Take(IsNote), (Lines{"56 92 2D 64"}));  // transposed: channel 2 is melodic
    EXPECT_TRUE(Take(IsExclusive).empty());

    // With 0x20 the message goes out and channel 2 then counts as rhythm, so key 40 stays 28
    // instead of becoming 45 (2D). This Play restarts a song still running and resets the origin,
    // hence 56 again.
    ASSERT_EQ(Play(Song(song), 0x20, 0, 0, 5), 0);
    Take();
    Advance(5);
    EXPECT_EQ(Take(), (Lines{"56 F0 41 10 42 12 40 13 15 01 17 F7", "56 92 28 64"}));
}

TEST_F(PlayerControlsTest, NormalizedVolumesRiseByTheHeadroom)
{
    const Bytes song = Smf({Track().Control(0, 0, 7, 110).NoteOn(0, 0, 60, 100).End(10)}, 100);
    // The song's highest volume is 110, which leaves 127 - 110 = 17. Channels start at 100 + 17 =
    // 117.
    ASSERT_EQ(Play(Song(song), 0x10), 0);
    EXPECT_EQ(Take(IsVolume), AllChannels("51", " B%X 07 %02X", 117));
    Advance(5);
    EXPECT_EQ(Take(IsVolume), (Lines{"56 B0 07 7F"}));  // 110 + 17
}

TEST_F(PlayerControlsTest, ModeControllersAreNeverSent)
{
    // The song's own mode controllers are dropped; the player itself does send 123 (7B) when a
    // fade-out ends.
    const Bytes song = Smf({Track().Control(0, 0, 121, 0).Control(0, 0, 123, 0).NoteOn(0, 0, 60, 1).End(10)}, 100);
    ASSERT_EQ(Play(Song(song), 0), 0);
    Take();
    Advance(5);
    EXPECT_EQ(Take(), (Lines{"56 90 3C 01"}));
}

}  // namespace
}  // namespace TslTest
