// The synthesizer-performance player against a recording performance: what
// it opens and closes, how it hands a song over, the status it reports, and
// tempo, volume and pitch.
#include "CaseName.h"
#include "RecordingDirectMusic.h"
#include "SmfBuilder.h"
#include "TempDir.h"
#include "base/PlayOptions.h"
#include "base/ResultCode.h"
#include "compile/Analyzer.h"
#include "compile/Compiler.h"
#include "compile/SmfController.h"
#include "device/DirectMusicContext.h"
#include "platform/TextConversion.h"
#include "player/DirectMusicPerformancePlayer.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace TslTest {
namespace {

using Lines = std::vector<std::string>;
using Tessaloop::Core::DirectMusicContext;
using Tessaloop::Core::PlayerStatus;
using Tessaloop::Core::SmfController;
using Tessaloop::Core::StatePaused;
using Tessaloop::Core::StatePlaying;
using Tessaloop::Core::StateStopped;
using Tessaloop::Core::DirectMusicPerformance::Player;
namespace ResultCode = Tessaloop::Core::ResultCode;
namespace PlayOption = Tessaloop::Core::PlayOption;

constexpr int32_t Loop = PlayOption::PlayLoop;
constexpr int32_t ToLastNote = PlayOption::PlayToLastNote;

// An arbitrary non-null handle that no test dereferences. SetUpCalls expects the same value in its
// InitAudio line, so the two must change together.
void* const Window = reinterpret_cast<void*>(0x1234);

// The calls of a successful Open, in order. The performance and the loader created here are the
// two objects that stay alive while the player is open.
const Lines SetUpCalls = {
    "Initialize",       "CreatePerformance",
    "CreateLoader",     "InitAudio window=0x1234 path=1 channels=128 features=0x3F",
    "CurrentDirectory", "SetSearchDirectory /songs",
};
// The segment state goes before the segment. The word "memory" labels a song loaded from memory; a
// file song shows its path there, so this list fits songs from MemorySong, not file documents.
const Lines StopCalls = {"Stop", "Release SegmentState", "Unload memory", "Release Segment memory"};
// What reading the position asks of the segment state, performance and segment.
const Lines PositionCalls = {"GetStartTime",         "GetStartPoint",    "GetMusicTime",
                             "GetLoopPoints memory", "GetLength memory", "GetRepeats memory"};
// The set-up undone: the loader is released, the performance is closed down and then released, and
// COM is uninitialized last, because its objects must be gone by then.
const Lines TearDownCalls = {"Release Loader", "CloseDown", "Release Performance", "Uninitialize"};

// `first` is a copy, so the shared constants stay unchanged and calls can be nested.
Lines Joined(Lines first, const Lines& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// At 96 ticks a quarter: the first note at 48, a loop marker at 100, the
// last note ending at 300, the end at 400.
Bytes MarkedSong()
{
    // The first argument is the distance from the event before: 48 + 52 = 100 for the note off and
    // the marker, 100 + 104 = 204 for the second note, 204 + 96 = 300 for its end and 300 + 100 =
    // 400 for the track's.
    return Smf({Track()
                    .NoteOn(48, 0, 60, 100)
                    .NoteOff(52, 0, 60)
                    .Control(0, 0, 111, 0)
                    .NoteOn(104, 0, 62, 100)
                    .NoteOff(96, 0, 62)
                    .End(100)},
               96);
}

class PerformancePlayerTest : public ::testing::Test {
protected:
    // The members, the player included, are built before this body runs, so the player must not
    // reach for the system before Open.
    PerformancePlayerTest() { DirectMusicContext::UseSystem(system); }
    // The player goes first, because destroying an open player still stops and tears down through
    // the shared context. The context instance goes next, while the recording system is still
    // installed, so that no instance carries over to the next test.
    ~PerformancePlayerTest() override
    {
        player.reset();
        DirectMusicContext::DestroyInstance();
        DirectMusicContext::UseSystem(nullptr);
    }
    PerformancePlayerTest(const PerformancePlayerTest&) = delete;
    PerformancePlayerTest& operator=(const PerformancePlayerTest&) = delete;

    // A memory document that refers to `bytes` (not a copy of them).
    SmfController* MemorySong(const Bytes& bytes)
    {
        auto smf = std::make_unique<Tessaloop::Core::SmfController3NotBuffered>();
        smf->SetAnalyzer(&analyzer);
        smf->SetCompiler(&compiler);
        // EXPECT, because gtest's ASSERT macros need a function that returns void. The caller must
        // keep `bytes` alive as long as the song is used; a temporary would leave the song
        // pointing at freed memory.
        EXPECT_EQ(smf->LoadMemory(bytes.data(), static_cast<int32_t>(bytes.size())), ResultCode::Ok);
        songs.push_back(std::move(smf));
        return songs.back().get();
    }

    // Empties the log so that a test's expectations start after the set-up calls. A failing ASSERT
    // leaves this helper, not the test that called it.
    void Open()
    {
        ASSERT_EQ(player->Open(-1000, Window), ResultCode::Ok);
        system->ClearCalls();
    }

    // Every field of the status: the performance reports its state only.
    void ExpectStatus(int32_t state)
    {
        PlayerStatus status;
        // Filled with -7 so that the zeros below prove GetStatus writes these fields rather than
        // leaving them as they were.
        status.tempo = status.tick = status.time = status.loopCount = -7;
        player->GetStatus(&status);
        EXPECT_EQ(status.state, state);
        EXPECT_EQ(status.tempo, 0);
        EXPECT_EQ(status.tick, 0);
        EXPECT_EQ(status.time, 0);
        EXPECT_EQ(status.loopCount, 0);
    }

    std::shared_ptr<RecordingDirectMusic> system = std::make_shared<RecordingDirectMusic>();
    Tessaloop::Core::Analyzer::Analyzer analyzer;
    Tessaloop::Core::Compiler::Compiler compiler;
    std::vector<std::unique_ptr<SmfController>> songs;
    std::unique_ptr<Player> player = std::make_unique<Player>();
    const Bytes marked = MarkedSong();
};

TEST_F(PerformancePlayerTest, OpenSetsUpTheSharedPerformanceFromScratchEachTime)
{
    ASSERT_EQ(player->Open(7, Window), ResultCode::Ok) << "the device id is not looked at";
    EXPECT_EQ(system->Calls(), SetUpCalls);
    EXPECT_TRUE(DirectMusicContext::Instance()->Performance().ComInitialized());

    // A song has to be playing here, or the second Open would have nothing to stop and StopCalls
    // would not show up.
    ASSERT_EQ(player->Play(MemorySong(marked), 0, 0, 0, 0), ResultCode::Ok);
    system->ClearCalls();
    ASSERT_EQ(player->Open(-1000, Window), ResultCode::Ok);
    EXPECT_EQ(system->Calls(), Joined(Joined(StopCalls, TearDownCalls), SetUpCalls));
    ExpectStatus(StateStopped);
}

TEST_F(PerformancePlayerTest, OpenThatFailsGivesNineAndLeavesThePlayerClosed)
{
    system->SetFails("InitAudio");
    // InitAudio is the fourth call, so COM, the performance and the loader exist when it fails.
    // Both counts at zero show that Open takes them back itself.
    EXPECT_EQ(player->Open(-1000, Window), ResultCode::DeviceOpenFailed);
    EXPECT_EQ(system->ComInitializations(), 0);
    EXPECT_EQ(system->LiveObjects(), 0);
    system->ClearCalls();
    // The log was just emptied, so finding it empty at the end shows that none of these four calls
    // gets through, and that Close does not tear down a second time.
    EXPECT_EQ(player->Play(MemorySong(marked), Loop, 0, 0, 0), ResultCode::NothingToActOn);
    player->SetTempo(2.0F);
    player->SetMasterVolume(-100);
    player->Close();
    EXPECT_TRUE(system->Calls().empty());
}

TEST_F(PerformancePlayerTest, PlayHandsOverTheHostsImageAndTheSongsMoments)
{
    Open();
    SmfController* song = MemorySong(marked);
    const Tessaloop::Core::SmfAnalysis& analysis = song->GetDocument().analysis;
    ASSERT_EQ(analysis.firstNoteTick, 48);
    ASSERT_EQ(analysis.loopTick, 100);
    ASSERT_EQ(analysis.lastNoteTick, 300);
    ASSERT_EQ(analysis.totalTick, 400);

    // Fade-in and transposition mean nothing to the performance.
    ASSERT_EQ(player->Play(song, Loop | ToLastNote, 0, 500, 3), ResultCode::Ok);
    // Moments are handed over at 768 units a quarter, which is 768 / 96 = 8 a tick. The loop runs
    // from 100 * 8 = 800 to 300 * 8 = 2400, the last note's end, because of ToLastNote. The count
    // 0xFFFFFFFF repeats without end.
    EXPECT_EQ(system->Calls(),
              (Lines{"LoadSegmentFromMemory size=" + std::to_string(marked.size()), "SetStandardMidiFile memory",
                     "Download memory", "SetStartPoint memory 0", "SetRepeats memory 0xFFFFFFFF",
                     "SetLoopPoints memory 800 2400", "PlaySegmentEx memory"}));
    // The recorded pointer is the test's own buffer: the image is not copied on the way, so it has
    // to outlive the playing.
    EXPECT_EQ(system->SegmentMemories(),
              (std::vector<RecordingDirectMusic::SegmentMemory>{{marked.data(), static_cast<int64_t>(marked.size())}}));
    ExpectStatus(StatePlaying);

    // Without this the SetRepeats of the looped Play above would still be counted below. Starting
    // at tick 200 gives 200 * 8 = 1600.
    system->ClearCalls();
    ASSERT_EQ(player->Play(song, 0, 200, 0, 0), ResultCode::Ok);
    EXPECT_EQ(system->CallsStartingWith("SetStartPoint"), Lines{"SetStartPoint memory 1600"});
    EXPECT_EQ(system->CountOf("SetRepeats"), 0u);
}

TEST_F(PerformancePlayerTest, PlayOfAFileDocumentGivesItsPath)
{
    const TempDir folder;
    const std::string file = folder.Write("marked.mid", marked);
    const std::optional<std::u16string> path = Tessaloop::Core::Platform::NarrowToUtf16(file.c_str());
    ASSERT_TRUE(path.has_value());
    system->AddSegmentFile(*path);
    auto smf = std::make_unique<Tessaloop::Core::SmfController3NotBuffered>();
    smf->SetAnalyzer(&analyzer);
    smf->SetCompiler(&compiler);
    ASSERT_EQ(smf->LoadFile(*path), ResultCode::Ok);
    Open();

    // Without ToLastNote the loop runs to the song's end, 400 * 8 = 3200, instead of 2400.
    ASSERT_EQ(player->Play(smf.get(), Loop, 0, 0, 0), ResultCode::Ok);
    EXPECT_EQ(system->Calls(), (Lines{"LoadSegmentFromFile " + file, "SetStandardMidiFile " + file, "Download " + file,
                                      "SetStartPoint " + file + " 0", "SetRepeats " + file + " 0xFFFFFFFF",
                                      "SetLoopPoints " + file + " 800 3200", "PlaySegmentEx " + file}));
    EXPECT_TRUE(system->SegmentMemories().empty());
    // `smf` is a local and dies before the fixture's player, so the playing has to end here.
    player->Stop(0);
}

struct FailingCall {
    // Handed to SetFails, so it is spelled as the call's first word in the log.
    std::string name;  // the call that fails
};

class PlayFailure : public PerformancePlayerTest, public ::testing::WithParamInterface<FailingCall> {};

TEST_P(PlayFailure, GivesTenAndLeavesNothingPlaying)
{
    Open();
    system->SetFails(GetParam().name);
    EXPECT_EQ(player->Play(MemorySong(marked), Loop, 0, 0, 0), ResultCode::PlayStartFailed);
    ExpectStatus(StateStopped);
    // The two left are the performance and the loader: a failed Play gives up its segment but
    // leaves the player open.
    EXPECT_EQ(system->LiveObjects(), 2) << "the segment is released";
}

// Steps one, two, three and seven of a looped Play from memory: a failure before there is a
// segment, two while it is prepared, and one at the start itself.
INSTANTIATE_TEST_SUITE_P(Cases, PlayFailure,
                         ::testing::Values(FailingCall{"LoadSegmentFromMemory"}, FailingCall{"SetStandardMidiFile"},
                                           FailingCall{"Download"}, FailingCall{"PlaySegmentEx"}),
                         CaseName{});

TEST_F(PerformancePlayerTest, PlayOnAClosedPlayerIsThirteen)
{
    SmfController* song = MemorySong(marked);
    // A player not yet opened and one closed again must answer alike, the latter without a single
    // call.
    EXPECT_EQ(player->Play(song, 0, 0, 0, 0), ResultCode::NothingToActOn);
    Open();
    player->Close();
    system->ClearCalls();
    EXPECT_EQ(player->Play(song, 0, 0, 0, 0), ResultCode::NothingToActOn);
    EXPECT_TRUE(system->Calls().empty());
}

TEST_F(PerformancePlayerTest, StatusFollowsPlayPauseResumeAndStopOnly)
{
    ExpectStatus(StateStopped);
    Open();
    // 3200 is the song's length, 400 ticks * 8. Against it, the music time 1000 lies inside the
    // song and 100000 far past its end.
    system->SetLoadedSegment({3200, 0, 0, 0});
    ASSERT_EQ(player->Play(MemorySong(marked), 0, 0, 0, 0), ResultCode::Ok);
    ExpectStatus(StatePlaying);
    system->SetMusicTime(1000);
    player->Pause();
    ExpectStatus(StatePaused);
    player->Resume();
    ExpectStatus(StatePlaying);

    // Long after the song played once has ended, nobody has said so; and
    // there is nothing left to pause.
    system->SetMusicTime(100000);
    ExpectStatus(StatePlaying);
    system->ClearCalls();
    // Pause asks for the position, finds the song over and leaves the state alone. Resume then has
    // nothing to take up, so the log holds one set of position calls and no new start.
    player->Pause();
    ExpectStatus(StatePlaying);
    player->Resume();
    EXPECT_EQ(system->Calls(), PositionCalls) << "nothing plays again";
    player->Pause();
    system->ClearCalls();
    // The ended song's segment is still held, so Stop has to release it. The 2000 asks for a fade,
    // which this player does not make.
    player->Stop(2000);
    EXPECT_EQ(system->Calls(), StopCalls) << "at once, without a fade";
    ExpectStatus(StateStopped);
}

TEST_F(PerformancePlayerTest, TempoAndVolumeReachThePerformanceUnchangedPitchNothing)
{
    Open();
    ASSERT_EQ(player->Play(MemorySong(marked), Loop, 0, 0, 0), ResultCode::Ok);
    system->ClearCalls();
    // Nothing is clamped or converted, not even the positive volume 1200. The two pitch values are
    // the ends of the 14-bit bend range, and neither leaves a call.
    player->SetTempo(1.5F);
    player->SetMasterVolume(-2000);
    player->SetMasterVolume(1200);
    player->SetPitch(8191);
    player->SetPitch(-8192);
    EXPECT_EQ(system->Calls(), (Lines{"SetMasterTempo 1.5", "SetMasterVolume -2000", "SetMasterVolume 1200"}));

    player->Close();
    system->ClearCalls();
    player->SetTempo(1.5F);
    player->SetMasterVolume(-2000);
    EXPECT_TRUE(system->Calls().empty()) << "only while open";
}

TEST_F(PerformancePlayerTest, CloseAndDestructionStopAndTearDown)
{
    Open();
    ASSERT_EQ(player->Play(MemorySong(marked), Loop, 0, 0, 0), ResultCode::Ok);
    system->ClearCalls();
    player->Close();
    EXPECT_EQ(system->Calls(), Joined(StopCalls, TearDownCalls));
    EXPECT_EQ(system->LiveObjects(), 0);
    EXPECT_EQ(system->ComInitializations(), 0);
    system->ClearCalls();
    player->Close();
    EXPECT_TRUE(system->Calls().empty());

    Open();
    ASSERT_EQ(player->Play(MemorySong(marked), Loop, 0, 0, 0), ResultCode::Ok);
    // A paused player still holds its segment and segment state, so destruction owes the same stop
    // calls as while playing. The reset leaves a null pointer, which the fixture's destructor can
    // reset again.
    player->Pause();
    system->ClearCalls();
    player.reset();
    EXPECT_EQ(system->Calls(), Joined(StopCalls, TearDownCalls));
    EXPECT_EQ(system->LiveObjects(), 0);
}

}  // namespace
}  // namespace TslTest
