// When the MIDI-out player's records go out, exactly, over many periods and
// loop passes: time bases and tempos whose ticks per period are not exact in
// binary, tempo changes, tempo factors, and the loop seams.
#include "CaseName.h"
#include "PlayerFixture.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace TslTest {
namespace {

using Tessaloop::Core::StatePlaying;
using Tessaloop::Core::StateStopped;

// The first timer period comes 56 ms after Play began (the reset wait is
// 51 ms); period n is due n x 5 ms later.
constexpr int64_t FirstPeriodMs = 56;

// The loop-marker song: notes C4, E4 and G4 at beats 0, 1 and 2, the marker
// at beat 1, the end at beat 3; optionally a tempo change at beat 2. Beats
// are `timeBase` ticks.
Bytes LoopMarkerSong(int32_t timeBase, uint32_t tempo, uint32_t tempoAtBeat2 = 0)
{
    const auto beat = static_cast<uint32_t>(timeBase);
    Track notes;
    notes.Tempo(0, tempo).NoteOn(0, 0, 60, 100).NoteOff(beat, 0, 60);
    notes.Control(0, 0, 111, 0).NoteOn(0, 0, 64, 100).NoteOff(beat, 0, 64);
    if (tempoAtBeat2 != 0) {
        notes.Tempo(0, tempoAtBeat2);
    }
    notes.NoteOn(0, 0, 67, 100).NoteOff(beat, 0, 67).End();
    return Smf({notes}, timeBase);
}

// ceil(a / b) for a >= 0, b > 0.
int64_t CeilDiv(int64_t a, int64_t b)
{
    return (a + b - 1) / b;
}

struct PassCase {
    const char* name;
    int32_t timeBase;
    uint32_t tempo;
    uint32_t tempoAtBeat2;  // 0: none
    float factor;
};

class TimingFixture : public PlayerFixture {
protected:
    // Lets time run until `ms` after the start of Play.
    void AdvanceUntil(int64_t ms) { Advance(ms - (clock.NowNanoseconds() - origin) / 1'000'000); }
    void AdvanceUntilPeriod(int64_t n) { AdvanceUntil(FirstPeriodMs + 5 * n); }
};

class PlayerLoopPassTest : public TimingFixture, public ::testing::WithParamInterface<PassCase> {};

// 1000 passes through the loop of the loop-marker song. In song time the E4
// of pass k lies at beat 1 plus k passes; it goes out in the first period
// whose song time (n x 5 ms x factor) has reached that, exactly, however many
// periods and passes came before: no rounding builds up, no seam is short.
TEST_P(PlayerLoopPassTest, EveryPassLastsExactlyItsSongTime)
{
    const PassCase& c = GetParam();
    player->SetTempo(c.factor);
    ASSERT_EQ(Play(Song(LoopMarkerSong(c.timeBase, c.tempo, c.tempoAtBeat2)), 0x01), 0);
    Take();
    // Song times in microseconds: one beat at each tempo.
    const int64_t beat1Us = c.tempo;
    const int64_t passUs = c.tempo + (c.tempoAtBeat2 != 0 ? c.tempoAtBeat2 : c.tempo);
    const int64_t thousandths = std::llround(static_cast<double>(c.factor) * 1000);
    constexpr int Passes = 1000;
    // Period n has played n x 5000 x factor microseconds of song time.
    const int64_t lastUs = beat1Us + Passes * passUs;
    AdvanceUntilPeriod(CeilDiv(lastUs * 1000, 5000 * thousandths));

    std::vector<int64_t> e4Ms;
    for (const RecordedMessage& m : devices.Log().Messages()) {
        if (m.bytes == std::vector<uint8_t>{0x90, 64, 100}) {
            e4Ms.push_back((m.timeNs - origin) / 1'000'000);
            ASSERT_EQ((m.timeNs - origin) % 1'000'000, 0);
        }
    }
    ASSERT_EQ(e4Ms.size(), static_cast<size_t>(Passes + 1));
    for (int k = 0; k <= Passes; ++k) {
        const int64_t songUs = beat1Us + k * passUs;
        const int64_t period = CeilDiv(songUs * 1000, 5000 * thousandths);
        ASSERT_EQ(e4Ms[static_cast<size_t>(k)], FirstPeriodMs + 5 * period) << "pass " << k;
    }
    EXPECT_EQ(Status().loopCount, Passes);
    EXPECT_EQ(Status().state, StatePlaying);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayerLoopPassTest,
                         ::testing::Values(
                             // 0.96 ticks a period; 4.8; 0.64 at 180 bpm.
                             PassCase{"TimeBase96", 96, 500000, 0, 1.0F}, PassCase{"TimeBase480", 480, 500000, 0, 1.0F},
                             PassCase{"TimeBase96At180Bpm", 96, 333333, 0, 1.0F},
                             // The loop section speeds up inside; every pass starts again at the
                             // tempo of the loop's start.
                             PassCase{"TempoChangeInsideTheLoop", 96, 500000, 250000, 1.0F},
                             PassCase{"SlowerInsideTheLoop", 480, 500000, 1000000, 1.0F},
                             PassCase{"HalfSpeed", 96, 500000, 0, 0.5F}, PassCase{"OneAndAHalf", 96, 500000, 0, 1.5F},
                             PassCase{"DoubleSpeed", 96, 500000, 0, 2.0F},
                             PassCase{"OneAndAHalfAt480", 480, 500000, 0, 1.5F},
                             PassCase{"FactorWithTempoChange", 96, 500000, 250000, 1.5F}),
                         TslTest::CaseName());

class PlayerTimingTest : public TimingFixture {};

TEST_F(PlayerTimingTest, TheFirstLoopRecordGoesOutInPeriodOneHundred)
{
    ASSERT_EQ(Play(Song(LoopMarkerSong(96, 500000)), 0x01), 0);
    Take();
    // Period n sends what is due at n x 5 ms of song time, then moves on.
    AdvanceUntilPeriod(98);
    EXPECT_EQ(Status().tick, 95);  // 99 x 0.96 = 95.04
    AdvanceUntilPeriod(99);
    EXPECT_EQ(Status().tick, 96);
    EXPECT_EQ(Status().time, 500);
    EXPECT_EQ(Take(IsNote), (std::vector<std::string>{"56 90 3C 64"}));
    AdvanceUntilPeriod(100);
    EXPECT_EQ(Take(IsNote), (std::vector<std::string>{"556 80 3C 00", "556 90 40 64"}));
    EXPECT_EQ(Status().tick, 96);
    EXPECT_EQ(Status().time, 505);
}

TEST_F(PlayerTimingTest, LoopBackPlaysAtTheTempoOfTheLoopStart)
{
    // 120 bpm from the marker at beat 1, 60 bpm from beat 2 to the end.
    ASSERT_EQ(Play(Song(LoopMarkerSong(96, 500000, 1000000)), 0x01), 0);
    Take();
    AdvanceUntilPeriod(200);  // beat 2 at 1000 ms
    EXPECT_EQ(Status().tempo, 60);
    AdvanceUntilPeriod(400);  // the end (beat 3) at 2000 ms: back to beat 1
    EXPECT_EQ(Status().loopCount, 1);
    EXPECT_EQ(Status().tempo, 120);
    EXPECT_EQ(Status().tick, 96);
    // The loop section takes as long as the first time: E4 at 500 + 1500 k
    // ms, G4 500 ms after it. (The marker's tick starts with the C4's end.)
    AdvanceUntilPeriod(800);
    EXPECT_EQ(Take(IsNote), (std::vector<std::string>{
                                "56 90 3C 64", "556 80 3C 00", "556 90 40 64", "1056 80 40 00", "1056 90 43 64",
                                "2056 80 43 00", "2056 80 3C 00", "2056 90 40 64", "2556 80 40 00", "2556 90 43 64",
                                "3556 80 43 00", "3556 80 3C 00", "3556 90 40 64", "4056 80 40 00", "4056 90 43 64"}));
}

// A loop from the start or the first note carries the time played past the
// end into the next pass, as the loop back to a marker does, so a pass that
// is not a whole number of periods does not grow to the next period.
TEST_F(PlayerTimingTest, LoopsFromTheStartCarryThePartOfThePeriodPastTheEnd)
{
    // Time base 500 at 120 bpm: a tick is a millisecond. The first note at
    // 3 ms, the end at 1002 ms.
    struct Case {
        const char* name;
        bool markerAtStart;
        int32_t options;
        int64_t restartMs;  // song time each pass starts from
    };
    for (const Case c : {Case{"no marker", false, 0x01, 0}, Case{"marker at 0", true, 0x01, 0},
                         Case{"from the first note", false, 0x03, 3}}) {
        SCOPED_TRACE(c.name);
        Track track;
        if (c.markerAtStart) {
            track.Control(0, 0, 111, 0);
        }
        track.NoteOn(3, 0, 60, 100).NoteOff(999, 0, 60).End();
        ASSERT_EQ(Play(Song(Smf({track}, 500)), c.options), 0);
        Take();
        AdvanceUntil(FirstPeriodMs + 10 * 1002);
        std::vector<int64_t> got;
        for (const RecordedMessage& m : devices.Log().Messages()) {
            if (m.bytes == std::vector<uint8_t>{0x90, 60, 100}) {
                got.push_back((m.timeNs - origin) / 1'000'000);
            }
        }
        // Pass k plays song time from restart + k x (1002 - restart).
        ASSERT_GE(got.size(), 10u);
        for (size_t k = 0; k < 10; ++k) {
            const int64_t songMs = 3 + static_cast<int64_t>(k) * (1002 - c.restartMs) - c.restartMs;
            const int64_t period = CeilDiv(songMs, 5);
            EXPECT_EQ(got[k], FirstPeriodMs + 5 * period) << "pass " << k;
        }
        player->Stop(0);
    }
}

struct OnceCase {
    const char* name;
    Bytes song;
    int32_t options;
    size_t noteMessages;
};

class PlayerZeroLengthPassTest : public TimingFixture, public ::testing::WithParamInterface<OnceCase> {};

// Looping to the last note where every note lies on the tick the loop
// restarts from: the pass takes no time, so the song plays once instead of
// repeating without end inside one timer period.
TEST_P(PlayerZeroLengthPassTest, PlaysOnce)
{
    const OnceCase& c = GetParam();
    ASSERT_EQ(Play(Song(c.song), c.options), 0);
    Advance(3000);
    EXPECT_EQ(Status().state, StateStopped);
    EXPECT_EQ(Status().loopCount, 1);
    EXPECT_EQ(clock.ActiveTimerCount(), 0);
    EXPECT_EQ(Take(IsNote).size(), c.noteMessages);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerZeroLengthPassTest,
    ::testing::Values(
        // A drum hit at tick 100 with its note-off there too, the track ending
        // at 480; from the first note.
        OnceCase{"DrumHitFromTheFirstNote", Smf({Track().NoteOn(100, 9, 36, 100).NoteOff(0, 9, 36).End(380)}, 96), 0x07,
                 2},
        // A chord of note-ons at tick 0 without note-offs, the end at 384.
        OnceCase{"ChordAtTheStart",
                 Smf({Track().NoteOn(0, 0, 60, 100).NoteOn(0, 0, 64, 100).NoteOn(0, 0, 67, 100).End(384)}, 96), 0x05,
                 3},
        OnceCase{"ChordAtTheStartFromTheFirstNote",
                 Smf({Track().NoteOn(0, 0, 60, 100).NoteOn(0, 0, 64, 100).NoteOn(0, 0, 67, 100).End(384)}, 96), 0x07,
                 3}),
    TslTest::CaseName());

TEST_F(PlayerTimingTest, ToTheLastNoteStillLoopsWhenThePassTakesTime)
{
    // The drum hit at 100 played from tick 0: the pass is 100 ticks long.
    ASSERT_EQ(Play(Song(Smf({Track().NoteOn(100, 9, 36, 100).NoteOff(0, 9, 36).End(380)}, 100)), 0x05), 0);
    Take();
    AdvanceUntilPeriod(300);
    // 0.5 s a pass: hits at 500, 1000 and 1500 ms of song time.
    EXPECT_EQ(Take(IsNote), (std::vector<std::string>{"556 99 24 64", "556 89 24 00", "1056 99 24 64", "1056 89 24 00",
                                                      "1556 99 24 64", "1556 89 24 00"}));
    EXPECT_EQ(Status().loopCount, 3);
    EXPECT_EQ(Status().state, StatePlaying);
}

TEST_F(PlayerTimingTest, StatusShowsTheDefaultTempoBeforeTheFirstPlay)
{
    EXPECT_EQ(Status().tempo, 120);
    EXPECT_EQ(Status().state, StateStopped);
    EXPECT_EQ(Status().tick, 0);
    EXPECT_EQ(Status().time, 0);
}

TEST_F(PlayerTimingTest, PeriodMessagesCarryTheirPeriodsDeadline)
{
    ASSERT_EQ(Play(Song(LoopMarkerSong(96, 500000)), 0x01), 0);
    Advance(1000);
    const auto messages = devices.Log().Messages();
    ASSERT_FALSE(messages.empty());
    for (const RecordedMessage& m : messages) {
        EXPECT_EQ(m.scheduledNs, m.timeNs) << m;
    }
}

}  // namespace
}  // namespace TslTest
