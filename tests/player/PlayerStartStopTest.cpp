// What the MIDI-out player sends, and when, as it starts and stops.
#include "PlayerFixture.h"

#include <string>
#include <vector>

namespace TslTest {
namespace {

using Lines = std::vector<std::string>;
using Tessaloop::Core::StatePaused;
using Tessaloop::Core::StatePlaying;
using Tessaloop::Core::StateStopped;

// Time base 100 at the default tempo: exactly one tick per 5 ms period.
Bytes OneNoteSong()
{
    return Smf({Track().NoteOn(0, 0, 60, 100).NoteOff(100, 0, 60).End(100)}, 100);
}

Lines BendRangeAndVolumes(const std::string& at, int range)
{
    Lines lines;
    char text[32];
    for (int channel = 0; channel < 16; ++channel) {
        for (const int controller : {0x65, 0x64, 0x06}) {
            std::snprintf(text, sizeof text, " B%X %02X %02X", channel, controller, controller == 6 ? range : 0);
            lines.push_back(at + text);
        }
    }
    for (int channel = 0; channel < 16; ++channel) {
        std::snprintf(text, sizeof text, " B%X 07 64", channel);
        lines.push_back(at + text);
    }
    return lines;
}

Lines Cat(Lines a, const Lines& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class PlayerStartStopTest : public PlayerFixture {};

TEST_F(PlayerStartStopTest, FirstPlaySendsResetWaitsThenBendRangeAndVolumes)
{
    auto* song = Song(OneNoteSong());
    ASSERT_EQ(Play(song, 0), 0);
    // The bend range waits 51 ms after the reset; the timer starts then and
    // its first period, 5 ms later, sends the records of tick 0.
    EXPECT_EQ(Take(), Cat({"0 F0 7E 7F 09 01 F7"}, BendRangeAndVolumes("51", 2)));
    Advance(5);
    EXPECT_EQ(Take(), (Lines{"56 90 3C 64"}));
    Advance(500);
    EXPECT_EQ(Take(), (Lines{"556 80 3C 00"}));
    EXPECT_EQ(Status().state, StatePlaying);
    Advance(500);
    // The end without a loop: nothing is sent, the player stops by itself.
    EXPECT_TRUE(Take().empty());
    const PlayerStatus status = Status();
    EXPECT_EQ(status.state, StateStopped);
    EXPECT_EQ(status.loopCount, 1);
    EXPECT_EQ(status.tick, 200);
    EXPECT_EQ(status.time, 1000);
    EXPECT_EQ(clock.ActiveTimerCount(), 0);
}

TEST_F(PlayerStartStopTest, WideBendRangeIsTwelveSemitones)
{
    ASSERT_EQ(Play(Song(OneNoteSong()), 0x08), 0);
    EXPECT_EQ(Take(), Cat({"0 F0 7E 7F 09 01 F7"}, BendRangeAndVolumes("51", 12)));
}

TEST_F(PlayerStartStopTest, PlayAfterStopWaitsOnlyForTheRestOfTheReset)
{
    auto* song = Song(OneNoteSong());
    ASSERT_EQ(Play(song, 0), 0);
    Advance(100);
    Take();
    const int64_t stopAt = clock.NowNanoseconds();
    player->Stop(0);
    Lines notesOff;
    for (int channel = 0; channel < 16; ++channel) {
        char text[32];
        std::snprintf(text, sizeof text, "151 B%X 7B 00", channel);
        notesOff.push_back(text);
    }
    EXPECT_EQ(Take(), Cat(notesOff, {"151 F0 7E 7F 09 01 F7"}));
    EXPECT_EQ(Status().state, StateStopped);

    Advance(20);
    ASSERT_EQ(Play(song, 0), 0);
    // No second reset; 20 ms have passed, so the wait is 1 - trunc(20 - 50) = 31 ms.
    const Lines lines = Take();
    ASSERT_EQ(lines.size(), 64u);
    EXPECT_EQ(lines.front(), "31 B0 65 00");
    EXPECT_EQ(clock.NowNanoseconds() - stopAt, 51'000'000);
}

TEST_F(PlayerStartStopTest, PlayAfterANaturalEndResetsAgain)
{
    auto* song = Song(OneNoteSong());
    ASSERT_EQ(Play(song, 0), 0);
    Advance(2000);
    ASSERT_EQ(Status().state, StateStopped);
    Take();
    ASSERT_EQ(Play(song, 0), 0);
    EXPECT_EQ(Take(IsExclusive), (Lines{"0 F0 7E 7F 09 01 F7"}));
}

TEST_F(PlayerStartStopTest, StopWhilePausedSendsNotesOffAndReset)
{
    ASSERT_EQ(Play(Song(OneNoteSong()), 0), 0);
    Advance(50);
    player->Pause();
    ASSERT_EQ(Status().state, StatePaused);
    Take();
    player->Stop(500);  // a fade is not possible while paused: stops at once
    const Lines lines = Take();
    ASSERT_EQ(lines.size(), 17u);
    EXPECT_EQ(lines.back().substr(lines.back().find(' ')), " F0 7E 7F 09 01 F7");
    EXPECT_EQ(Status().state, StateStopped);
    EXPECT_EQ(clock.ActiveTimerCount(), 0);
}

TEST_F(PlayerStartStopTest, StatusRightAfterPlayAndAfterOnePeriod)
{
    ASSERT_EQ(Play(Song(Smf({Track().NoteOn(0, 0, 60, 100).NoteOff(96, 0, 60).End()}, 96)), 0), 0);
    PlayerStatus status = Status();
    EXPECT_EQ(status.state, StatePlaying);
    EXPECT_EQ(status.tick, 0);
    EXPECT_EQ(status.time, 0);
    EXPECT_EQ(status.tempo, 120);
    Advance(5);
    status = Status();
    EXPECT_EQ(status.tick, 0);  // the position is 0.96
    EXPECT_EQ(status.time, 5);
}

TEST_F(PlayerStartStopTest, PlayFailsWithoutAnOpenDeviceOrALoadedSong)
{
    auto* song = Song(OneNoteSong());
    Tessaloop::Core::WindowsMultimedia::Player closed(clock, devices);
    EXPECT_EQ(closed.Play(song, 0, 0, 0, 0), 13);
    Tessaloop::Core::SmfController3Buffered empty;
    EXPECT_EQ(player->Play(&empty, 0, 0, 0, 0), 13);
    EXPECT_TRUE(Take().empty());
}

TEST_F(PlayerStartStopTest, SongWithoutNotesStartsNothingButStopsThePrevious)
{
    ASSERT_EQ(Play(Song(OneNoteSong()), 1), 0);
    Advance(20);
    Take();
    EXPECT_EQ(Play(Song(Smf({Track().Control(0, 0, 7, 90).End(100)}, 100)), 1), 0);
    EXPECT_EQ(Status().state, StateStopped);
    EXPECT_EQ(Take().size(), 17u);  // the stop's notes off and reset only
    EXPECT_EQ(clock.ActiveTimerCount(), 0);
}

TEST_F(PlayerStartStopTest, OpenFailureGivesNine)
{
    devices.SetOpens(1, false);
    EXPECT_EQ(player->Open(1, nullptr), 9);
    EXPECT_EQ(player->Play(Song(OneNoteSong()), 0, 0, 0, 0), 13);
    EXPECT_EQ(player->Open(0, nullptr), 0);
}

TEST_F(PlayerStartStopTest, DestroyingAPlayingPlayerStopsItCleanly)
{
    ASSERT_EQ(Play(Song(OneNoteSong()), 1), 0);
    Advance(30);
    Take();
    player.reset();
    EXPECT_EQ(Take().size(), 17u);
    EXPECT_EQ(clock.ActiveTimerCount(), 0);
    EXPECT_EQ(devices.Log().OpenPortCount(), 0);
}

// A clock whose timers run their first two periods before
// StartPeriodicTimer returns: a timer thread does so whenever the thread that
// started it is held up that long before it has stored the timer.
class EagerTimerClock final : public Tessaloop::Core::Platform::Clock {
public:
    int64_t NowNanoseconds() override { return time.NowNanoseconds(); }
    void SleepMilliseconds(int32_t milliseconds) override { time.SleepMilliseconds(milliseconds); }
    std::unique_ptr<Tessaloop::Core::Platform::PeriodicTimer>
    StartPeriodicTimer(int32_t periodMs, Tessaloop::Core::Platform::TimerCallback callback) override
    {
        auto timer = time.StartPeriodicTimer(periodMs, std::move(callback));
        time.AdvanceMilliseconds(2 * periodMs);
        return timer;
    }
    std::unique_ptr<Tessaloop::Core::Platform::CyclingThread>
    StartCyclingThread(int32_t sleepMs, Tessaloop::Core::Platform::ThreadCycle cycle) override
    {
        return time.StartCyclingThread(sleepMs, std::move(cycle));
    }

    Tessaloop::Core::Platform::VirtualClock time;
};

// A piece that ends in the timer's first periods stops that timer, though
// they come before the player has the timer in hand.
TEST(PlayerTimerStartTest, PieceEndingInTheFirstPeriodsStopsTheTimerItIsStartedOn)
{
    EagerTimerClock clock;
    RecordingMidiOut devices(clock, 1);
    Tessaloop::Core::Analyzer::Analyzer analyzer;
    Tessaloop::Core::Compiler::Compiler compiler;
    Tessaloop::Core::SmfController3Buffered song;
    song.SetAnalyzer(&analyzer);
    song.SetCompiler(&compiler);
    // One tick at 480 a quarter, about a millisecond: the second period
    // reaches the end.
    const Bytes bytes = Smf({Track().NoteOn(0, 0, 60, 100).NoteOff(1, 0, 60).End()}, 480);
    ASSERT_EQ(song.LoadMemory(bytes.data(), static_cast<int32_t>(bytes.size())), 0);
    Tessaloop::Core::WindowsMultimedia::Player player(clock, devices);
    ASSERT_EQ(player.Open(0, nullptr), 0);

    ASSERT_EQ(player.Play(&song, 0, 0, 0, 0), 0);
    PlayerStatus status;
    player.GetStatus(&status);
    EXPECT_EQ(status.state, StateStopped);
    EXPECT_EQ(status.loopCount, 1);
    EXPECT_EQ(clock.time.ActiveTimerCount(), 0) << "the finished piece's timer runs on";
    // And it plays again as it did the first time.
    ASSERT_EQ(player.Play(&song, 0, 0, 0, 0), 0);
    EXPECT_EQ(clock.time.ActiveTimerCount(), 0);
}

}  // namespace
}  // namespace TslTest
