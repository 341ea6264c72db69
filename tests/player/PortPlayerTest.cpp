// The synthesizer-port player on virtual time, against a recording port: the
// stamps of its messages (100 ns units on the port's clock, which the test
// binds to the virtual clock), what its thread queues in each 5 ms cycle,
// pause, tempo, the loop seams, status, stop and close.
#include "CaseName.h"
#include "RecordingDirectMusic.h"
#include "SmfBuilder.h"
#include "compile/Analyzer.h"
#include "compile/Compiler.h"
#include "compile/SmfController.h"
#include "device/DirectMusicContext.h"
#include "platform/time/RealClock.h"
#include "platform/time/VirtualClock.h"
#include "player/DirectMusicPortPlayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace TslTest {
namespace {

using Tessaloop::Core::DirectMusicContext;
using Tessaloop::Core::PlayerStatus;
using Tessaloop::Core::StatePaused;
using Tessaloop::Core::StatePlaying;
using Tessaloop::Core::StateStopped;
using Tessaloop::Core::DirectMusicPort::Player;

constexpr int64_t UnitsPerMs = 10'000;  // 100 ns units
constexpr int32_t Loop = 0x01;
constexpr int32_t ToLastNote = 0x04;
const std::vector<uint8_t> GsReset{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};

bool IsNoteOn(const PlayedMessage& m)
{
    return m.bytes.size() == 3 && (m.bytes[0] & 0xF0) == 0x90 && m.bytes[2] > 0;
}
bool IsNote(const PlayedMessage& m)
{
    return m.bytes.size() == 3 && ((m.bytes[0] & 0xF0) == 0x90 || (m.bytes[0] & 0xF0) == 0x80);
}
bool IsController(const PlayedMessage& m, int controller)
{
    return m.bytes.size() == 3 && (m.bytes[0] & 0xF0) == 0xB0 && m.bytes[1] == controller;
}

// Notes of `lengthTicks` one after another on channel 0, `count` of them,
// every `stepTicks`, at `tempo`; optionally a loop marker at `markerTick`.
Bytes NoteRow(int32_t timeBase, uint32_t tempo, int count, uint32_t stepTicks, uint32_t lengthTicks,
              int32_t markerTick = -1, uint32_t tailTicks = 0)
{
    Track track;
    track.Tempo(0, tempo);
    uint32_t at = 0;
    uint32_t written = 0;
    for (int i = 0; i < count; ++i) {
        if (markerTick >= 0 && static_cast<uint32_t>(markerTick) == at) {
            track.Control(at - written, 0, 111, 0);
            written = at;
        }
        track.NoteOn(at - written, 0, 60 + i % 12, 100).NoteOff(lengthTicks, 0, 60 + i % 12);
        written = at + lengthTicks;
        at += stepTicks;
    }
    track.End(tailTicks);
    return Smf({track}, timeBase);
}

class PortPlayerTest : public ::testing::Test {
protected:
    PortPlayerTest()
    {
        port->SetClock([this] { return clock.NowNanoseconds() / 100; });
        DirectMusicContext::UseSystem(port);
        // Time does not start at 0, so that a stamp of 0 shows up as wrong.
        clock.AdvanceMilliseconds(1000);
        player = std::make_unique<Player>(clock);
        EXPECT_EQ(player->Open(-1100, nullptr), 0);
        port->ClearPlayedMessages();
        port->ClearCalls();
    }
    ~PortPlayerTest() override
    {
        player.reset();
        DirectMusicContext::DestroyInstance();
        DirectMusicContext::UseSystem(nullptr);
    }

    Tessaloop::Core::SmfController* Song(const Bytes& bytes)
    {
        auto smf = std::make_unique<Tessaloop::Core::SmfController3Buffered>();
        smf->SetAnalyzer(&analyzer);
        smf->SetCompiler(&compiler);
        EXPECT_EQ(smf->LoadMemory(bytes.data(), static_cast<int32_t>(bytes.size())), 0);
        songs.push_back(std::move(smf));
        return songs.back().get();
    }

    // Plays and takes the latency clock at the call as the origin of stamps.
    int32_t Play(Tessaloop::Core::SmfController* smf, int32_t options, int32_t startTick = 0, int32_t fadeInMs = 0)
    {
        origin = clock.NowNanoseconds() / 100;
        return player->Play(smf, options, startTick, fadeInMs, 0);
    }

    void AdvanceUntilMs(int64_t ms)
    {
        clock.AdvanceNanoseconds(origin * 100 + ms * 1'000'000 - clock.NowNanoseconds());
    }

    PlayerStatus Status()
    {
        PlayerStatus status;
        player->GetStatus(&status);
        return status;
    }

    // The messages played so far that `keep` selects (all without one), as
    // "<ms since the origin> <bytes>", the played list emptied.
    std::vector<std::string> Take(bool (*keep)(const PlayedMessage&) = nullptr)
    {
        std::vector<std::string> lines;
        for (const PlayedMessage& message : port->PlayedMessages()) {
            if (keep != nullptr && !keep(message)) {
                continue;
            }
            const int64_t units = message.time - origin;
            char text[32];
            if (units % UnitsPerMs == 0) {
                std::snprintf(text, sizeof text, "%lld", static_cast<long long>(units / UnitsPerMs));
            } else {
                std::snprintf(text, sizeof text, "%.4f", static_cast<double>(units) / UnitsPerMs);
            }
            std::string line = text;
            for (const uint8_t byte : message.bytes) {
                std::snprintf(text, sizeof text, " %02X", byte);
                line += text;
            }
            lines.push_back(line);
        }
        port->ClearPlayedMessages();
        return lines;
    }

    // The stamps (relative to the origin) of the played messages `keep`
    // selects, the played list emptied.
    std::vector<int64_t> TakeStamps(bool (*keep)(const PlayedMessage&))
    {
        std::vector<int64_t> stamps;
        for (const PlayedMessage& message : port->PlayedMessages()) {
            if (keep(message)) {
                stamps.push_back(message.time - origin);
            }
        }
        port->ClearPlayedMessages();
        return stamps;
    }

    Tessaloop::Core::Platform::VirtualClock clock;
    std::shared_ptr<RecordingDirectMusic> port = std::make_shared<RecordingDirectMusic>();
    Tessaloop::Core::Analyzer::Analyzer analyzer;
    Tessaloop::Core::Compiler::Compiler compiler;
    std::vector<std::unique_ptr<Tessaloop::Core::SmfController>> songs;
    std::unique_ptr<Player> player;
    int64_t origin = 0;
};

// Play downloads the song's instruments, then stamps the GS Reset at the
// clock's time, and the bend range, the volumes and the first records 1 ms
// later; the records beyond 60 ms wait for the thread.
TEST_F(PortPlayerTest, StartsWithTheResetAndQueuesTheFirstWindow)
{
    Track track;
    track.Control(0, 0, 0, 8).Program(0, 0, 25).NoteOn(0, 0, 60, 100).NoteOff(48, 0, 60);
    track.NoteOn(48, 0, 62, 100).NoteOff(48, 0, 62).End();
    ASSERT_EQ(Play(Song(Smf({track}, 96)), 0), 0);

    const std::vector<std::string> calls = port->Calls();
    const auto download =
        std::find(calls.begin(), calls.end(), "DownloadInstrument default 0x19 as 0x80019 notes=0-127");
    const auto firstPack =
        std::find_if(calls.begin(), calls.end(), [](const std::string& call) { return call.rfind("Pack", 0) == 0; });
    EXPECT_NE(download, calls.end());
    EXPECT_LT(download, firstPack) << "instruments are downloaded before anything is played";

    const std::vector<std::string> played = Take();
    ASSERT_EQ(played.size(), 1u + 48u + 16u + 3u);
    EXPECT_EQ(played[0], "0 F0 41 10 42 12 40 00 7F 00 41 F7");
    // Per channel the bend range (RPN 0 by 101, 100, then the data entry),
    // then every channel's volume.
    for (size_t i = 0; i < 48; ++i) {
        static const char* const rpn[] = {" 65 00", " 64 00", " 06 02"};
        char expected[16];
        std::snprintf(expected, sizeof expected, "1 B%zX%s", i / 3, rpn[i % 3]);
        EXPECT_EQ(played[1 + i], expected);
    }
    for (size_t channel = 0; channel < 16; ++channel) {
        char expected[16];
        std::snprintf(expected, sizeof expected, "1 B%zX 07", channel);
        EXPECT_EQ(played[49 + channel].substr(0, 7), expected);
    }
    EXPECT_EQ(std::vector<std::string>(played.end() - 3, played.end()),
              (std::vector<std::string>{"1 B0 00 08", "1 C0 19", "1 90 3C 64"}));
    EXPECT_EQ(Status().state, StatePlaying);

    // The note-off at 251 ms enters the window in the cycle at 195 ms (191
    // would do, but the cycles come every 5 ms from Play on).
    AdvanceUntilMs(190);
    EXPECT_TRUE(Take().empty());
    AdvanceUntilMs(195);
    EXPECT_EQ(Take(IsNote), (std::vector<std::string>{"251 80 3C 00"}));
}

// A note every 10 ms: after each cycle the port holds exactly the records up
// to 60 ms after the clock.
TEST_F(PortPlayerTest, EachCycleQueuesTheNextSixtyMilliseconds)
{
    // Time base 100 at 1 s per quarter: a tick is 10 ms.
    ASSERT_EQ(Play(Song(NoteRow(100, 1'000'000, 100, 1, 1)), 0), 0);
    int64_t lastQueued = -1;
    for (int64_t cycleMs : {0, 5, 10, 35, 100, 405}) {
        SCOPED_TRACE(cycleMs);
        AdvanceUntilMs(cycleMs);  // at 0: what Play itself queued
        const std::vector<int64_t> onsets = TakeStamps(IsNoteOn);
        if (!onsets.empty()) {
            lastQueued = onsets.back();
        }
        // Note i is stamped at 1 ms + 10 i ms; the last one queued is the
        // last within the window.
        const int64_t windowEnd = (cycleMs + 60) * UnitsPerMs;
        EXPECT_EQ(lastQueued, UnitsPerMs + (windowEnd - UnitsPerMs) / (10 * UnitsPerMs) * 10 * UnitsPerMs);
    }
}

// A 2 s pause moves every later stamp by exactly the 2 s the clock measured;
// what was queued before the pause stays.
TEST_F(PortPlayerTest, PauseMovesEveryLaterStampByThePause)
{
    // A note every 100 ms (time base 100 at 1 s per quarter, 10 ticks).
    ASSERT_EQ(Play(Song(NoteRow(100, 1'000'000, 20, 10, 5)), 0), 0);
    AdvanceUntilMs(100);
    player->Pause();  // handled by the cycle at 105 ms
    EXPECT_EQ(Status().state, StatePaused);
    AdvanceUntilMs(2100);
    player->Resume();  // the cycle at 2105 ms: 2000 ms after the pause took effect
    EXPECT_EQ(Status().state, StatePlaying);
    AdvanceUntilMs(4500);

    const std::vector<PlayedMessage> played = port->PlayedMessages();
    std::vector<int64_t> onsets;
    bool mutedAtPause = false;
    for (const PlayedMessage& m : played) {
        if (IsNoteOn(m)) {
            onsets.push_back(m.time - origin);
        }
        mutedAtPause = mutedAtPause || (IsController(m, 7) && m.bytes[2] == 0);
    }
    EXPECT_TRUE(mutedAtPause);
    ASSERT_EQ(onsets.size(), 20u);
    for (size_t i = 0; i < onsets.size(); ++i) {
        const int64_t unpaused = (1 + 100 * static_cast<int64_t>(i)) * UnitsPerMs;
        // Queued before the pause: up to 105 + 60 ms.
        const int64_t shift = unpaused <= 165 * UnitsPerMs ? 0 : 2000 * UnitsPerMs;
        EXPECT_EQ(onsets[i], unpaused + shift) << "note " << i;
    }
}

// A resume in the middle of a long rest gives the volumes back within the
// cycle that resumes, not with the next note ten seconds later; a fade-out
// then ends on time, and the position never goes before the song's start.
TEST_F(PortPlayerTest, ResumeInALongRestRestoresTheVolumesAtOnce)
{
    // Two notes 10 s apart (time base 100 at 1 s per quarter, 1000 ticks).
    ASSERT_EQ(Play(Song(NoteRow(100, 1'000'000, 2, 1000, 5)), 0), 0);
    AdvanceUntilMs(100);
    player->Pause();  // the cycle at 105 ms
    AdvanceUntilMs(2100);
    port->ClearPlayedMessages();
    player->Resume();  // the cycle at 2105 ms
    ASSERT_EQ(Status().state, StatePlaying);
    const std::vector<int64_t> volumes = TakeStamps([](const PlayedMessage& m) { return IsController(m, 7); });
    ASSERT_EQ(volumes.size(), 16u);
    for (const int64_t stamp : volumes) {
        EXPECT_GE(stamp, 2105 * UnitsPerMs);
        EXPECT_LE(stamp, 2165 * UnitsPerMs) << "the volumes wait for the next note";
    }
    AdvanceUntilMs(2500);
    EXPECT_GE(Status().time, 0);
    EXPECT_GE(Status().tick, 0);

    player->Stop(100);  // a fade of 100 ms from the cycle at 2505 ms
    AdvanceUntilMs(3000);
    EXPECT_EQ(Status().state, StateStopped);
    const std::vector<int64_t> ends = TakeStamps([](const PlayedMessage& m) { return IsController(m, 123); });
    ASSERT_FALSE(ends.empty());
    for (const int64_t stamp : ends) {
        EXPECT_LE(stamp, 2800 * UnitsPerMs) << "the fade's all-notes-off waits for the next note";
    }
}

// The status describes the song where the look-ahead window ends: the
// clock's time plus 60 ms.
TEST_F(PortPlayerTest, StatusDescribesTheEndOfTheWindow)
{
    // Time base 96 at 120 bpm, a note every quarter (500 ms); the song starts
    // 1 ms after Play.
    ASSERT_EQ(Play(Song(NoteRow(96, 500'000, 8, 96, 48)), 0), 0);
    AdvanceUntilMs(1000);
    PlayerStatus status = Status();
    // At 1060 ms the song has played 1059 ms: 2 quarters and 59 ms, that is
    // 192 + trunc(59 x 96 / 500) = 203 ticks.
    EXPECT_EQ(status.time, 1059);
    EXPECT_EQ(status.tick, 203);
    EXPECT_EQ(status.tempo, 120);

    // At twice the speed the song time runs at twice the clock's rate.
    player->SetTempo(2.0f);
    AdvanceUntilMs(1500);
    // From the cycle at 1005 ms on, the record due next (song time 1250 ms,
    // stamped at 1251 ms) anchors the song: song = 1250 + 2 x (window end -
    // 1251).
    EXPECT_EQ(Status().time, 1250 + 2 * (1560 - 1251));
    AdvanceUntilMs(1600);
    EXPECT_EQ(Status().time, 1250 + 2 * (1660 - 1251));
}

// Played again right after a stop, the song starts after the reset queued
// 62 ms ahead, beyond the window's end: the status stays at the song's start
// until the window reaches it, then runs on from there.
TEST_F(PortPlayerTest, StatusNeverLiesBeforeTheSongsStart)
{
    auto* song = Song(NoteRow(96, 500'000, 40, 96, 48));
    ASSERT_EQ(Play(song, 0), 0);
    AdvanceUntilMs(700);
    player->Stop(0);
    ASSERT_EQ(Play(song, 0), 0);
    // The reset is stamped at 762 ms after the first start, the song 1 ms
    // later: 3 ms past the end of the window at 700 ms.
    PlayerStatus status = Status();
    EXPECT_EQ(status.time, 0);
    EXPECT_EQ(status.tick, 0);
    clock.AdvanceMilliseconds(5);
    EXPECT_EQ(Status().time, 2);  // the window now ends at 765 ms
    EXPECT_EQ(Status().tick, 0);
}

struct FactorCase {
    const char* name;
    float factor;
    int64_t gapUnits;  // between notes 500 ms apart in song time
};

class PortPlayerTempoTest : public PortPlayerTest, public ::testing::WithParamInterface<FactorCase> {};

// The tempo factor divides the distance of the stamps; a factor set while
// playing applies from the next record on.
TEST_P(PortPlayerTempoTest, FactorDividesTheStampDistances)
{
    const FactorCase& c = GetParam();
    player->SetTempo(c.factor);
    ASSERT_EQ(Play(Song(NoteRow(96, 500'000, 12, 96, 48)), 0), 0);
    AdvanceUntilMs(13000);
    const std::vector<int64_t> onsets = TakeStamps(IsNoteOn);
    ASSERT_EQ(onsets.size(), 12u);
    for (size_t i = 0; i < onsets.size(); ++i) {
        // The 1 ms after the reset is real time; the song's is divided.
        EXPECT_EQ(onsets[i], UnitsPerMs + static_cast<int64_t>(i) * c.gapUnits) << "note " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Factors, PortPlayerTempoTest,
                         ::testing::Values(FactorCase{"normal", 1.0f, 5'000'000}, FactorCase{"double", 2.0f, 2'500'000},
                                           FactorCase{"half", 0.5f, 10'000'000}),
                         CaseName());

TEST_F(PortPlayerTest, FactorChangedWhilePlayingAppliesFromTheNextRecord)
{
    ASSERT_EQ(Play(Song(NoteRow(96, 500'000, 12, 96, 48)), 0), 0);
    // By 1200 ms the window reached 1260 ms: note 2 (1001 ms) and its note-off
    // (1251 ms) are queued, and the DeltaTime to note 3 is dispatched: note 3
    // keeps its stamp of 1501 ms.
    AdvanceUntilMs(1200);
    player->SetTempo(2.0f);
    AdvanceUntilMs(6000);
    const std::vector<int64_t> onsets = TakeStamps(IsNoteOn);
    ASSERT_EQ(onsets.size(), 12u);
    EXPECT_EQ(onsets[2], 1001 * UnitsPerMs);
    EXPECT_EQ(onsets[3], 1501 * UnitsPerMs);
    for (size_t i = 4; i < onsets.size(); ++i) {
        EXPECT_EQ(onsets[i] - onsets[i - 1], 2'500'000) << "note " << i;
    }
}

// 1000 passes through a marker loop at a factor that makes a pass a
// non-whole number of 100 ns units: the loop start of pass k is stamped
// exactly at its own time, rounded down once, without drift.
TEST_F(PortPlayerTest, ThousandLoopPassesDoNotDrift)
{
    // Time base 96 at 120 bpm: notes at beats 0, 1, 2, the marker at beat 1,
    // the end at beat 3; a pass is 1000 ms of song time, 666.666... ms at 1.5.
    Track notes;
    notes.NoteOn(0, 0, 60, 100).NoteOff(48, 0, 60).Control(48, 0, 111, 0).NoteOn(0, 0, 64, 100).NoteOff(48, 0, 64);
    notes.NoteOn(48, 0, 67, 100).NoteOff(48, 0, 67).End(48);
    player->SetTempo(1.5f);
    ASSERT_EQ(Play(Song(Smf({notes}, 96)), Loop), 0);
    constexpr int Passes = 1000;
    std::vector<int64_t> e4;
    for (int step = 0; step < Passes + 2; ++step) {
        clock.AdvanceMilliseconds(667);
        for (const PlayedMessage& m : port->PlayedMessages()) {
            if (IsNoteOn(m) && m.bytes[1] == 64) {
                e4.push_back(m.time - origin);
            }
        }
        port->ClearPlayedMessages();
    }
    ASSERT_GE(e4.size(), static_cast<size_t>(Passes));
    for (int k = 0; k < Passes; ++k) {
        // 1 ms, then beat 1 (500 ms of song) and k passes (1000 ms each), all
        // divided by 1.5, in 100 ns units rounded down.
        const int64_t expected = UnitsPerMs + (500 + 1000 * int64_t{k}) * UnitsPerMs * 2 / 3;
        ASSERT_EQ(e4[static_cast<size_t>(k)], expected) << "pass " << k;
    }
    // Each pass's E4 follows the end of the pass before it: one more E4 than
    // passes through the end.
    EXPECT_EQ(Status().loopCount + 1, static_cast<int32_t>(e4.size()));
}

// With PlayToLastNote a loop back to the marker is stamped at the last note,
// not at the end of the track after it: no trailing silence.
TEST_F(PortPlayerTest, ToLastNoteStampsTheLoopStartAtTheLastNote)
{
    Track notes;
    notes.NoteOn(0, 0, 60, 100).NoteOff(48, 0, 60).Control(48, 0, 111, 0).NoteOn(0, 0, 64, 100).NoteOff(48, 0, 64);
    notes.NoteOn(48, 0, 67, 100).NoteOff(48, 0, 67).End(480);  // the last note event at tick 240, the end at 720
    ASSERT_EQ(Play(Song(Smf({notes}, 96)), Loop | ToLastNote), 0);
    AdvanceUntilMs(3000);
    std::vector<int64_t> e4;
    for (const PlayedMessage& m : port->PlayedMessages()) {
        if (IsNoteOn(m) && m.bytes[1] == 64) {
            e4.push_back(m.time - origin);
        }
    }
    ASSERT_GE(e4.size(), 3u);
    // From the marker (500 ms) to the last note event (1250 ms): 750 ms a pass.
    EXPECT_EQ(e4[0], 501 * UnitsPerMs);
    EXPECT_EQ(e4[1] - e4[0], 750 * UnitsPerMs);
    EXPECT_EQ(e4[2] - e4[1], 750 * UnitsPerMs);
}

// A piece that fits the first window is queued whole by Play; no thread
// runs, the state stays stopped, and the queued messages still sound.
TEST_F(PortPlayerTest, PieceShorterThanTheWindowIsQueuedWhole)
{
    ASSERT_EQ(Play(Song(NoteRow(100, 1'000'000, 3, 1, 1)), 0), 0);  // three 10 ms notes
    EXPECT_EQ(Status().state, StateStopped);
    EXPECT_EQ(clock.ActiveTimerCount(), 0) << "no playback thread";
    EXPECT_EQ(TakeStamps(IsNoteOn), (std::vector<int64_t>{10'000, 110'000, 210'000}));
}

// Stop at once sends the GS Reset only, after the last stamp used; a fade-out
// ends in all notes off after everything queued, then the GS Reset.
TEST_F(PortPlayerTest, StopSendsOnlyTheResetAndAFadeEndsInAllNotesOffThenTheReset)
{
    auto* song = Song(NoteRow(96, 500'000, 40, 96, 48));
    ASSERT_EQ(Play(song, 0), 0);
    AdvanceUntilMs(700);
    port->ClearPlayedMessages();
    player->Stop(0);
    const std::vector<PlayedMessage> stopped = port->PlayedMessages();
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].bytes, GsReset);
    // 1 ms after the stamp for messages in between: the last record queued
    // (the note-off at 751 ms, dispatched in the cycle at 695 ms), moved on
    // by 5 ms in that cycle and the next.
    EXPECT_EQ(stopped[0].time - origin, 762 * UnitsPerMs);
    EXPECT_EQ(Status().state, StateStopped);
    EXPECT_EQ(clock.ActiveTimerCount(), 0);

    // Started again right after the reset: no second reset, and the records
    // start 1 ms after it.
    port->ClearPlayedMessages();
    ASSERT_EQ(Play(song, 0), 0);
    std::vector<PlayedMessage> restarted = port->PlayedMessages();
    ASSERT_FALSE(restarted.empty());
    EXPECT_NE(restarted[0].bytes, GsReset);

    AdvanceUntilMs(1000);
    port->ClearPlayedMessages();
    player->Stop(200);
    EXPECT_EQ(Status().state, StatePlaying) << "a fade-out ends on the thread";
    AdvanceUntilMs(1500);
    EXPECT_EQ(Status().state, StateStopped);
    const std::vector<PlayedMessage> faded = port->PlayedMessages();
    ASSERT_GE(faded.size(), 17u);
    EXPECT_EQ(faded.back().bytes, GsReset);
    int allNotesOff = 0;
    for (size_t i = faded.size() - 17; i + 1 < faded.size(); ++i) {
        allNotesOff += IsController(faded[i], 123) ? 1 : 0;
    }
    EXPECT_EQ(allNotesOff, 16);
    EXPECT_EQ(clock.ActiveTimerCount(), 0);
}

// Close stops, waits 150 ms so the last messages still sound, then releases
// the port.
TEST_F(PortPlayerTest, CloseWaitsBeforeReleasingThePort)
{
    ASSERT_EQ(Play(Song(NoteRow(96, 500'000, 40, 96, 48)), 0), 0);
    AdvanceUntilMs(300);
    port->ClearCalls();
    const int64_t before = clock.NowNanoseconds();
    player->Close();
    EXPECT_EQ(clock.NowNanoseconds() - before, 150'000'000);
    const std::vector<std::string> calls = port->Calls();
    const auto reset = std::find_if(calls.begin(), calls.end(), [](const std::string& call) {
        return call.rfind("PackUnstructured", 0) == 0 && call.find("length=11") != std::string::npos;
    });
    const auto release = std::find(calls.begin(), calls.end(), "Release Port");
    EXPECT_NE(reset, calls.end());
    EXPECT_NE(release, calls.end());
    EXPECT_LT(reset, release);
    EXPECT_EQ(player->Play(Song(NoteRow(96, 500'000, 4, 96, 48)), 0, 0, 0, 0), 13) << "closed";
}

TEST_F(PortPlayerTest, SongWithoutNotesPlaysNothing)
{
    Track empty;
    empty.Control(0, 0, 7, 100).End(96);
    ASSERT_EQ(Play(Song(Smf({empty}, 96)), Loop), 0);
    EXPECT_TRUE(port->PlayedMessages().empty());
    EXPECT_EQ(Status().state, StateStopped);
}

// The thread against the host's calls in real time: play, pause, resume,
// tempo, stop, close and destruction while the thread cycles, for the
// sanitizers to watch.
TEST(PortPlayerRealTime, HostCallsWhileTheThreadRuns)
{
    auto clock = Tessaloop::Core::Platform::CreateRealClock();
    auto port = std::make_shared<RecordingDirectMusic>();
    port->SetClock([&clock] { return clock->NowNanoseconds() / 100; });
    DirectMusicContext::UseSystem(port);
    Tessaloop::Core::Analyzer::Analyzer analyzer;
    Tessaloop::Core::Compiler::Compiler compiler;
    Tessaloop::Core::SmfController3Buffered song;
    song.SetAnalyzer(&analyzer);
    song.SetCompiler(&compiler);
    // A dense loop: a note every 10 ms for 400 ms.
    const Bytes bytes = NoteRow(100, 1'000'000, 40, 1, 1, 10);
    ASSERT_EQ(song.LoadMemory(bytes.data(), static_cast<int32_t>(bytes.size())), 0);
    for (int round = 0; round < 6; ++round) {
        auto player = std::make_unique<Player>(*clock);
        ASSERT_EQ(player->Open(-1100, nullptr), 0);
        ASSERT_EQ(player->Play(&song, Loop, 0, 0, 0), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        player->SetTempo(round % 2 == 0 ? 2.0f : 0.5f);
        player->SetPitch(100 * round);
        player->SetMasterVolume(-round);
        player->Pause();
        PlayerStatus status;
        player->GetStatus(&status);
        player->Resume();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(player->Play(&song, Loop | ToLastNote, 0, 0, 0), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        switch (round % 3) {
        case 0: player->Stop(0); break;
        case 1: player->Close(); break;
        default: break;  // destroyed while playing
        }
        player.reset();
    }
    EXPECT_GT(port->PlayedMessages().size(), 100u);
    DirectMusicContext::DestroyInstance();
    DirectMusicContext::UseSystem(nullptr);
    EXPECT_EQ(port->LiveObjects(), 0);
}

}  // namespace
}  // namespace TslTest
