// The synthesizer performance's context: its set-up and teardown, how a song
// becomes a segment with its start point, loop points and repeats, the
// position with the loops unfolded, pause and resume.
#include "device/DirectMusicContext.h"

#include "CaseName.h"
#include "RecordingDirectMusic.h"
#include "base/PlayOptions.h"
#include "base/ResultCode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace TslTest {
namespace {

using Lines = std::vector<std::string>;
using Tessaloop::Core::DefaultTempo;
using Tessaloop::Core::DirectMusicContext;
using Tessaloop::Core::PerformanceContext;
using Tessaloop::Core::SegmentSource;
using Tessaloop::Core::SongTime;
namespace DM = Tessaloop::Core::Platform::DirectMusic;
namespace ResultCode = Tessaloop::Core::ResultCode;
namespace PlayOption = Tessaloop::Core::PlayOption;

// These short names are option bits that the cases combine with |, as in Loop | FromFirstNote |
// ToLastNote.
constexpr int32_t Loop = PlayOption::PlayLoop;
constexpr int32_t FromFirstNote = PlayOption::PlayFromFirstNote;
constexpr int32_t ToLastNote = PlayOption::PlayToLastNote;

// A made-up handle. The tests only compare how it is printed in the log, as window=0x1234, so no
// real window has to stand behind it.
void* const Window = reinterpret_cast<void*>(0x1234);

// The calls of a successful set-up, from the directory "/songs".
const Lines SetUpCalls = {
    "Initialize",       "CreatePerformance",
    "CreateLoader",     "InitAudio window=0x1234 path=1 channels=128 features=0x3F",
    "CurrentDirectory", "SetSearchDirectory /songs",
};

// What stopping a playing segment does.
const Lines StopCalls = {"Stop", "Release SegmentState", "Unload memory", "Release Segment memory"};

// What a teardown releases after the segment is gone.
const Lines ReleaseCalls = {"Release Loader", "CloseDown", "Release Performance", "Uninitialize"};

// The calls GetPosition makes, in order.
const Lines PositionCalls = {"GetStartTime",         "GetStartPoint",    "GetMusicTime",
                             "GetLoopPoints memory", "GetLength memory", "GetRepeats memory"};

// Builds an expected log out of shared pieces. `first` is taken by value, so constants such as
// StopCalls stay unchanged however often they are joined, and calls can be nested.
Lines Joined(Lines first, const Lines& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// A song's moments, in ticks at `timeBase`, at one tempo throughout.
struct Song {
    // The field order matters, because the cases fill a Song by position: {480, 4000, 0, 3000, -1}
    // is 480 ticks a quarter, 4000 ticks in all, first note at 0, last note at 3000 and no loop
    // marker.
    int32_t timeBase = 96;
    int32_t totalTick = 400;
    int32_t firstNoteTick = 48;
    int32_t lastNoteTick = 380;
    // -1 stands for no loop marker. The note ticks use -1 in the same way for a song without
    // notes.
    int32_t loopTick = -1;
    // Microseconds a quarter. Left out of most cases, since it matters only where the length of a
    // loop pass in real time decides whether the song loops.
    int32_t tempo = DefaultTempo;
};

// Gives each test a fresh recording system and a context on top of it that is not set up yet.
// Tests compare the whole call log, so the helpers empty it after the preparation and leave just
// the calls under test.
class PerformanceContextTest : public ::testing::Test {
protected:
    // A memory source of the fixture's image with `song`'s moments.
    SegmentSource Memory(const Song& song) const
    {
        SegmentSource source;
        source.fromMemory = true;
        source.data = image.data();
        source.size = static_cast<int32_t>(image.size());
        source.timeBase = song.timeBase;
        // A moment's time is tick times tempo, not yet divided by the time base: 100 ticks at 1000
        // microseconds a quarter give 100000, which at 96 ticks a quarter is about 1041
        // microseconds. An absent moment, tick -1, gets time 0 instead of a negative one.
        const auto time = [&song](int32_t tick) { return tick == -1 ? SongTime{0} : SongTime{tick} * song.tempo; };
        // Filled by position: the four ticks (total, first note, last note, loop marker), then
        // their four times in the same order, then the time base.
        source.moments = {song.totalTick,          song.firstNoteTick,   song.lastNoteTick,
                          song.loopTick,           time(song.totalTick), time(song.firstNoteTick),
                          time(song.lastNoteTick), time(song.loopTick),  song.timeBase};
        return source;
    }

    // Set up, and the log emptied.
    void Open()
    {
        // A failed ASSERT leaves only this helper, not the test that called it, so the test body
        // still runs on after a failed set-up.
        ASSERT_EQ(context.SetUp(Window), ResultCode::Ok);
        system.ClearCalls();
    }

    // Plays a loop from 768 to 3840 (the marker to the last note at 768
    // ticks a quarter, music time and ticks alike), started at music time
    // `startTime`; the log emptied.
    void PlayLoopFromMarker(DM::MusicTime startTime)
    {
        // Set before the play, because the segment's start time is taken from this clock and
        // positions are counted from it.
        system.SetMusicTime(startTime);
        // The time base 768 equals music time's own resolution, so ticks need no conversion. The
        // marker at 768 and the last note at 3840 make a loop of 3072.
        const Song song{768, 4000, 0, 3840, 768};
        ASSERT_EQ(context.PlaySegment(Loop | ToLastNote, Memory(song), 0), ResultCode::Ok);
        system.ClearCalls();
    }

    // The source points into this vector without owning it, so it has to stay alive and keep its
    // size while a segment is loaded from it. The 180 bytes show up in the log as size=180.
    const std::vector<uint8_t> image = std::vector<uint8_t>(180, 0x4D);
    // Declared before the context, which is built on it. Members are destroyed in reverse order,
    // so the system is still there when the context goes.
    RecordingDirectMusic system;
    PerformanceContext context{system};
};

// Compares the complete log, so an extra, missing or swapped call fails the test as surely as a
// wrong parameter.
TEST_F(PerformanceContextTest, SetUpMakesThePerformanceAndItsLoaderInOrder)
{
    EXPECT_FALSE(context.ComInitialized());
    ASSERT_EQ(context.SetUp(Window), ResultCode::Ok);
    EXPECT_EQ(system.Calls(), SetUpCalls);
    EXPECT_TRUE(context.ComInitialized());
    // The performance and the loader.
    EXPECT_EQ(system.LiveObjects(), 2);
    EXPECT_EQ(system.ComInitializations(), 1);
    EXPECT_FALSE(context.Playing());
    EXPECT_FALSE(context.Paused());
}

TEST_F(PerformanceContextTest, SearchDirectoryIsTheCurrentOneCutTo260CharactersAndMayBeRefused)
{
    // 262 characters: the trailing "bc" lies beyond the limit and must be missing from the
    // directory that is passed on.
    system.SetCurrentDirectory(std::u16string(260, u'a') + u"bc");
    // A refused search directory does not fail the set-up, unlike the steps in
    // PerformanceRequiredStep. The call is still logged, which lets the test read its argument.
    system.SetFails("SetSearchDirectory");
    ASSERT_EQ(context.SetUp(nullptr), ResultCode::Ok);
    EXPECT_EQ(system.CallsStartingWith("InitAudio"), Lines{"InitAudio window=null path=1 channels=128 features=0x3F"});
    EXPECT_EQ(system.CallsStartingWith("SetSearchDirectory "), Lines{"SetSearchDirectory " + std::string(260, 'a')});
}

// `calls` holds the steps up to the failing one and then the cleanup, since both happen inside the
// same SetUp.
struct RequiredStepCase {
    std::string name;  // the call that fails
    Lines calls;       // every call of the SetUp
};

class PerformanceRequiredStep : public PerformanceContextTest,
                                public ::testing::WithParamInterface<RequiredStepCase> {};

// A failed SetUp cleans up after itself before it returns. The port's context differs: it leaves
// what it made to the next teardown or set-up.
TEST_P(PerformanceRequiredStep, FailingTearsEverythingDownAtOnce)
{
    const RequiredStepCase& step = GetParam();
    system.SetFails(step.name);
    EXPECT_EQ(context.SetUp(Window), ResultCode::DeviceOpenFailed);
    EXPECT_EQ(system.Calls(), step.calls);
    EXPECT_EQ(system.LiveObjects(), 0);
    // Initialize and Uninitialize have to balance on the failure path too.
    EXPECT_EQ(system.ComInitializations(), 0);
    EXPECT_FALSE(context.ComInitialized());

    // Nothing is left to play on or to tear down.
    system.ClearCalls();
    // Returns before it reaches the system: the log is still empty two lines further down, after
    // the teardown as well.
    EXPECT_EQ(context.PlaySegment(Loop, Memory(Song{}), 0), ResultCode::NothingToActOn);
    context.TearDown();
    EXPECT_TRUE(system.Calls().empty());

    // With the failure lifted, the log must hold just the calls of a first set-up. Any release in
    // front of Initialize would mean that the failed attempt had left something behind.
    system.SetFails(step.name, false);
    EXPECT_EQ(context.SetUp(Window), ResultCode::Ok);
    EXPECT_EQ(system.Calls(), SetUpCalls);
}

// Each later failure adds what has been made by then to the cleanup. Without a performance there
// is nothing to close down. Once it exists it is closed down even if InitAudio was not reached,
// and the loader goes before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, PerformanceRequiredStep,
    ::testing::Values(RequiredStepCase{"CreatePerformance", {"Initialize", "CreatePerformance", "Uninitialize"}},
                      RequiredStepCase{"CreateLoader",
                                       {"Initialize", "CreatePerformance", "CreateLoader", "CloseDown",
                                        "Release Performance", "Uninitialize"}},
                      RequiredStepCase{"InitAudio",
                                       {"Initialize", "CreatePerformance", "CreateLoader",
                                        "InitAudio window=0x1234 path=1 channels=128 features=0x3F", "Release Loader",
                                        "CloseDown", "Release Performance", "Uninitialize"}}),
    CaseName{});

TEST_F(PerformanceContextTest, TearDownStopsTheSegmentThenReleasesInItsOrderOnce)
{
    Open();
    ASSERT_EQ(context.PlaySegment(Loop, Memory(Song{}), 0), ResultCode::Ok);
    // Pausing first shows that a teardown ends the pause too, and that a paused segment goes
    // through the same full stop, with its own Stop call, as a playing one.
    context.Pause();
    system.ClearCalls();

    context.TearDown();
    // The segment has to be unloaded and released while the performance still exists, so the stop
    // calls come before the release calls.
    EXPECT_EQ(system.Calls(), Joined(StopCalls, ReleaseCalls));
    EXPECT_EQ(system.LiveObjects(), 0);
    EXPECT_EQ(system.ComInitializations(), 0);
    EXPECT_FALSE(context.ComInitialized());
    EXPECT_FALSE(context.Playing());
    EXPECT_FALSE(context.Paused());

    // A second teardown finds nothing to release and must not undo COM's initialisation twice.
    system.ClearCalls();
    context.TearDown();
    EXPECT_TRUE(system.Calls().empty());
}

// SetUp on a context already in use tears it down first, so a caller need not call TearDown in
// between. The segment that was playing is gone afterwards.
TEST_F(PerformanceContextTest, SecondSetUpStartsFromNothing)
{
    Open();
    ASSERT_EQ(context.PlaySegment(0, Memory(Song{}), 0), ResultCode::Ok);
    system.ClearCalls();
    ASSERT_EQ(context.SetUp(Window), ResultCode::Ok);
    EXPECT_EQ(system.Calls(), Joined(Joined(StopCalls, ReleaseCalls), SetUpCalls));
    EXPECT_EQ(system.LiveObjects(), 2);
    // One and not two, because the first initialisation is undone before the second is made.
    EXPECT_EQ(system.ComInitializations(), 1);
    EXPECT_FALSE(context.Playing());
}

TEST_F(PerformanceContextTest, InitialisationOfAnotherModeIsNotUndone)
{
    // Initialize reporting false means that COM was already initialised on this thread in another
    // mode. The set-up carries on and counts as initialised, but the teardown must not call
    // Uninitialize, which would undo somebody else's initialisation.
    system.SetInitializeResult(false);
    ASSERT_EQ(context.SetUp(Window), ResultCode::Ok);
    EXPECT_TRUE(context.ComInitialized());
    context.TearDown();
    EXPECT_EQ(system.CountOf("Uninitialize"), 0u);
    EXPECT_EQ(system.Calls().back(), "Release Performance");
    EXPECT_FALSE(context.ComInitialized());
}

// What PlaySegment sets on the segment between its download and its start.
struct SegmentCase {
    std::string name;
    // PlayOption bits. Without Loop, neither SetRepeats nor SetLoopPoints is expected, even if the
    // song has a marker.
    int32_t options;
    // In the song's ticks. It becomes music time as tick * 768 / timeBase: 960 at 480 a quarter is
    // 1536. Any start above 0 is taken as it is, even before the first note; otherwise
    // FromFirstNote picks the first note, and without that option the start is 0.
    int32_t startTick;
    Song song;
    // Expected in this order: the start point first, then for a loop the repeats and after them
    // the loop points.
    Lines settings;
};

class SegmentSettings : public PerformanceContextTest, public ::testing::WithParamInterface<SegmentCase> {};

// The settings must fall between Download and PlaySegmentEx. The rest of the log is the same for
// every case, so a case lists only its settings.
TEST_P(SegmentSettings, AreTheStartPointAndTheLoop)
{
    const SegmentCase& segment = GetParam();
    Open();
    const SegmentSource source = Memory(segment.song);
    ASSERT_EQ(context.PlaySegment(segment.options, source, segment.startTick), ResultCode::Ok);
    Lines calls = {"LoadSegmentFromMemory size=180", "SetStandardMidiFile memory", "Download memory"};
    calls = Joined(Joined(calls, segment.settings), {"PlaySegmentEx memory"});
    EXPECT_EQ(system.Calls(), calls);
    // The system was given the image's own address and its 180 bytes.
    EXPECT_EQ(system.SegmentMemories(), (std::vector<RecordingDirectMusic::SegmentMemory>{{image.data(), 180}}));
    EXPECT_TRUE(context.Playing());
    EXPECT_FALSE(context.Paused());
}

// The log's form of DM::RepeatInfinite, which a looping segment gets as its repeat count.
const std::string Infinite = "SetRepeats memory 0xFFFFFFFF";

// At 96 ticks a quarter one tick is 8 of music time, so marker 100 is 800, last note 380 is 3040
// and the end 400 is 3200. A loop starts at the marker, else at the first note with FromFirstNote,
// else at 0, and ends at the last note with ToLastNote, else at the song's end. A marker at or
// after the last note gives no loop. Division drops the fraction: tick 1 at 480 is 1.6, so 1, and
// -1 gives -1. For 3000000 ticks the product 2304000000 no longer fits a signed 32-bit integer.
INSTANTIATE_TEST_SUITE_P(
    Cases, SegmentSettings,
    ::testing::Values(
        // Start points.
        SegmentCase{"StartTickAt480", 0, 960, {480, 4000, 0, 3000, -1}, {"SetStartPoint memory 1536"}},
        SegmentCase{
            "StartTickBeforeFirstNote", FromFirstNote, 960, {480, 4000, 1200, 3000, -1}, {"SetStartPoint memory 1536"}},
        SegmentCase{"StartTickZeroFromFirstNote", FromFirstNote, 0, Song{}, {"SetStartPoint memory 384"}},
        SegmentCase{"StartTickZeroFromTheStart", 0, 0, Song{}, {"SetStartPoint memory 0"}},
        SegmentCase{"NegativeStartTickFromTheStart", 0, -5, Song{}, {"SetStartPoint memory 0"}},
        SegmentCase{"StartTickPastTheEndNotClamped", 0, 1000, Song{}, {"SetStartPoint memory 8000"}},
        SegmentCase{"TruncatedTowardZero", 0, 1, {480, 4000, 0, 3000, -1}, {"SetStartPoint memory 1"}},
        SegmentCase{"NoNotesFromFirstNote", FromFirstNote, 0, {480, 4000, -1, -1, -1}, {"SetStartPoint memory -1"}},
        SegmentCase{"LongSongMultipliesIn64Bits",
                    0,
                    3'000'000,
                    {960, 4'000'000, 0, 3'900'000, -1},
                    {"SetStartPoint memory 2400000"}},
        // Loops.
        SegmentCase{"MarkerToTheEnd",
                    Loop,
                    0,
                    {96, 400, 48, 380, 100},
                    {"SetStartPoint memory 0", Infinite, "SetLoopPoints memory 800 3200"}},
        SegmentCase{"MarkerToLastNote",
                    Loop | ToLastNote,
                    0,
                    {96, 400, 48, 380, 100},
                    {"SetStartPoint memory 0", Infinite, "SetLoopPoints memory 800 3040"}},
        SegmentCase{"MarkerWinsOverFirstNote",
                    Loop | FromFirstNote,
                    0,
                    {96, 400, 48, 380, 100},
                    {"SetStartPoint memory 384", Infinite, "SetLoopPoints memory 800 3200"}},
        SegmentCase{
            "NoMarkerWholeSong", Loop, 0, Song{}, {"SetStartPoint memory 0", Infinite, "SetLoopPoints memory 0 3200"}},
        SegmentCase{"NoMarkerFirstToLastNote",
                    Loop | FromFirstNote | ToLastNote,
                    0,
                    Song{},
                    {"SetStartPoint memory 384", Infinite, "SetLoopPoints memory 384 3040"}},
        SegmentCase{"OtherBitsIgnored",
                    Loop | 0x38 | 0x4000,
                    0,
                    Song{},
                    {"SetStartPoint memory 0", Infinite, "SetLoopPoints memory 0 3200"}},
        SegmentCase{
            "MarkerAtLastNotePlaysOnce", Loop | ToLastNote, 0, {96, 400, 48, 380, 380}, {"SetStartPoint memory 0"}},
        SegmentCase{"MarkerAfterLastNotePlaysOnce", Loop, 0, {96, 400, 48, 380, 390}, {"SetStartPoint memory 0"}},
        SegmentCase{"NoNotesPlaysOnce", Loop, 0, {96, 400, -1, -1, -1}, {"SetStartPoint memory 0"}},
        SegmentCase{"ToLastNoteWithoutLoop",
                    ToLastNote | FromFirstNote,
                    0,
                    {96, 400, 48, 380, 100},
                    {"SetStartPoint memory 384"}},
        // A pass of 10 ticks at 9600 a quarter is less than one tick of music
        // time (768 a quarter): both points fall on music time 8, and the
        // song plays once, though the pass lasts 16 ms at 16 s a quarter.
        SegmentCase{
            "PassOfNoMusicTimePlaysOnce", Loop, 0, {9600, 110, 0, 109, 100, 16'000'000}, {"SetStartPoint memory 0"}},
        // Under 5 ms a pass plays once: 100 ticks at 96 a quarter and 1 ms a
        // quarter are 1.04 ms.
        SegmentCase{"PassOfAlmostNoTimePlaysOnce", Loop, 0, {96, 400, 48, 380, 300, 1000}, {"SetStartPoint memory 0"}},
        // A time base of 0 has no music time: every point is 0, nothing loops.
        SegmentCase{"TimeBaseZero", Loop | FromFirstNote, 960, {0, 400, 48, 380, 100}, {"SetStartPoint memory 0"}}),
    CaseName{});

TEST_F(PerformanceContextTest, FileSegmentIsLoadedByItsPath)
{
    // The recording system finds only files it has been told about; MissingFileIsNotASegment shows
    // the result for a path it does not know.
    system.AddSegmentFile(u"/songs/a.mid");
    Open();
    const Tessaloop::Core::Platform::FileName path(u"/songs/a.mid");
    SegmentSource source = Memory(Song{});
    // `fromMemory` chooses between the image and the path. The memory fields are cleared so that
    // nothing can be loaded from them by mistake.
    source.fromMemory = false;
    source.data = nullptr;
    source.size = 0;
    // The source keeps only a pointer, so `path` must outlive the PlaySegment call.
    source.path = &path;
    ASSERT_EQ(context.PlaySegment(Loop, source, 0), ResultCode::Ok);
    EXPECT_EQ(system.Calls(),
              (Lines{"LoadSegmentFromFile /songs/a.mid", "SetStandardMidiFile /songs/a.mid", "Download /songs/a.mid",
                     "SetStartPoint /songs/a.mid 0", "SetRepeats /songs/a.mid 0xFFFFFFFF",
                     "SetLoopPoints /songs/a.mid 0 3200", "PlaySegmentEx /songs/a.mid"}));
    EXPECT_TRUE(system.SegmentMemories().empty());
}

struct FailureCase {
    std::string name;
    std::string failing;  // the call made to fail, or empty
    // Usually the image's real 180 bytes. 0 is refused by the load itself, without any call being
    // made to fail.
    int32_t imageSize;    // of the memory image given
    int32_t result;
    Lines calls;
};

class SegmentFailure : public PerformanceContextTest, public ::testing::WithParamInterface<FailureCase> {};

// Runs a looping play with one call failing, so that the load, the settings and the start are all
// on the tested path. The result decides both whether something plays and how many objects stay
// alive.
TEST_P(SegmentFailure, ReleasesTheSegmentOrIsIgnored)
{
    const FailureCase& failure = GetParam();
    Open();
    if (!failure.failing.empty()) {
        // After Open, so that the failure hits the play and not the set-up.
        system.SetFails(failure.failing);
    }
    SegmentSource source = Memory(Song{});
    source.size = failure.imageSize;
    EXPECT_EQ(context.PlaySegment(Loop, source, 0), failure.result);
    EXPECT_EQ(system.Calls(), failure.calls);
    const bool plays = failure.result == ResultCode::Ok;
    EXPECT_EQ(context.Playing(), plays);
    // The performance and the loader, and the segment with its state.
    EXPECT_EQ(system.LiveObjects(), plays ? 4 : 2);
}

// The three pieces that the expected logs below are put together from: loading, the settings of a
// whole-song loop, and the cleanup of a segment that did not start.
const Lines Loaded = {"LoadSegmentFromMemory size=180", "SetStandardMidiFile memory", "Download memory"};
const Lines Settings = {"SetStartPoint memory 0", "SetRepeats memory 0xFFFFFFFF", "SetLoopPoints memory 0 3200"};
const Lines Released = {"Unload memory", "Release Segment memory"};

// A refused load is NotSmf and leaves nothing to release. A failure in SetStandardMidiFile,
// Download or PlaySegmentEx is Failed, and the segment is unloaded and released, with no Stop and
// no state because nothing has started. Refused settings are ignored and the segment plays anyway.
INSTANTIATE_TEST_SUITE_P(
    Cases, SegmentFailure,
    ::testing::Values(
        FailureCase{
            "LoadRefused", "LoadSegmentFromMemory", 180, ResultCode::NotSmf, {"LoadSegmentFromMemory size=180"}},
        FailureCase{"EmptyImage", "", 0, ResultCode::NotSmf, {"LoadSegmentFromMemory size=0"}},
        FailureCase{"NotStandardMidiFile",
                    "SetStandardMidiFile",
                    180,
                    ResultCode::Failed,
                    {"LoadSegmentFromMemory size=180", "SetStandardMidiFile memory", "Unload memory",
                     "Release Segment memory"}},
        FailureCase{"DownloadRefused", "Download", 180, ResultCode::Failed, Joined(Loaded, Released)},
        FailureCase{"PlayRefused", "PlaySegmentEx", 180, ResultCode::Failed,
                    Joined(Joined(Loaded, Settings), Joined({"PlaySegmentEx memory"}, Released))},
        FailureCase{"StartPointRefused", "SetStartPoint", 180, ResultCode::Ok,
                    Joined(Joined(Loaded, Settings), {"PlaySegmentEx memory"})},
        FailureCase{"RepeatsRefused", "SetRepeats", 180, ResultCode::Ok,
                    Joined(Joined(Loaded, Settings), {"PlaySegmentEx memory"})},
        FailureCase{"LoopPointsRefused", "SetLoopPoints", 180, ResultCode::Ok,
                    Joined(Joined(Loaded, Settings), {"PlaySegmentEx memory"})}),
    CaseName{});

TEST_F(PerformanceContextTest, MissingFileIsNotASegment)
{
    Open();
    const Tessaloop::Core::Platform::FileName path(u"missing.mid");
    SegmentSource source = Memory(Song{});
    // `data` and `size` still describe the image, yet the path is used: the log shows a load from
    // the file only.
    source.fromMemory = false;
    source.path = &path;
    EXPECT_EQ(context.PlaySegment(Loop, source, 0), ResultCode::NotSmf);
    EXPECT_EQ(system.Calls(), Lines{"LoadSegmentFromFile missing.mid"});
    EXPECT_FALSE(context.Playing());
}

// The old segment is stopped before the new one is loaded, so a failed play leaves silence and not
// the earlier song. The pause belongs to the old segment and ends with it.
TEST_F(PerformanceContextTest, PlayingAgainStopsTheSegmentFirstEvenWhenTheNewOneFails)
{
    Open();
    ASSERT_EQ(context.PlaySegment(Loop, Memory(Song{}), 0), ResultCode::Ok);
    context.Pause();
    system.ClearCalls();
    system.SetFails("Download");
    EXPECT_EQ(context.PlaySegment(Loop, Memory(Song{}), 0), ResultCode::Failed);
    EXPECT_EQ(system.Calls(), Joined(Joined(StopCalls, Loaded), Released));
    EXPECT_FALSE(context.Playing());
    EXPECT_FALSE(context.Paused());
    // Just the performance and the loader; neither the old segment nor the refused one is left.
    EXPECT_EQ(system.LiveObjects(), 2);
}

TEST_F(PerformanceContextTest, PlayWithoutSetUpIsNothingToActOn)
{
    EXPECT_EQ(context.PlaySegment(Loop, Memory(Song{}), 0), ResultCode::NothingToActOn);
    EXPECT_TRUE(system.Calls().empty());
    EXPECT_FALSE(context.Playing());
}

// The position from the segment as loaded and played from `startPoint` at
// music time `startTime`, read at `now`.
struct PositionCase {
    std::string name;
    // What the segment reports about itself once loaded. The play below sets no loop, so the
    // position follows these values and not the Song.
    RecordingDirectMusic::LoadedSegment segment;  // length, repeats, loop start, loop end
    DM::MusicTime startPoint;
    DM::MusicTime startTime;
    DM::MusicTime now;
    // The expected result: startPoint + (now - startTime), folded back into the loop where that
    // applies.
    DM::MusicTime position;
    std::string failing = {};  // a call made to fail, or empty
};

class Position : public PerformanceContextTest, public ::testing::WithParamInterface<PositionCase> {};

// Sets the reported segment first, plays at `startTime`, then moves the clock to `now` before
// asking.
TEST_P(Position, UnfoldsTheLoops)
{
    const PositionCase& at = GetParam();
    system.SetLoadedSegment(at.segment);
    Open();
    system.SetMusicTime(at.startTime);
    // At 768 ticks a quarter, ticks and music time are alike.
    const Song song{768, 100000, 0, 90000, -1};
    ASSERT_EQ(context.PlaySegment(0, Memory(song), at.startPoint), ResultCode::Ok);
    system.SetMusicTime(at.now);
    if (!at.failing.empty()) {
        // Set after the play, so that only the position's own reading fails.
        system.SetFails(at.failing);
    }
    system.ClearCalls();
    EXPECT_EQ(context.GetPosition(), at.position);
    // The six readings are made in every case, even when one of them fails or the loop turns out
    // not to matter.
    EXPECT_EQ(system.Calls(), PositionCalls);
}

constexpr uint32_t Forever = DM::RepeatInfinite;
// For the case where the clock passes the largest 32-bit value: from Largest - 99 to -Largest +
// 100 is 201 ticks once the difference wraps.
constexpr int32_t Largest = std::numeric_limits<int32_t>::max();

// With the loop 768 to 3840, 3072 long, time 5000 is 4232 past the loop start; the remainder by
// 3072 is 1160, so the position is 768 + 1160 = 1928. Two repeats take off at most 2 * 3072 =
// 6144, so 10044 becomes 3900. A loop of length 0 is not unfolded, which also avoids a division by
// zero, nor is a start point at or after the loop's end: 3840 + 100 stays 3940. If the repeats
// can't be read, the segment counts as unrepeated.
INSTANTIATE_TEST_SUITE_P(
    Cases, Position,
    ::testing::Values(PositionCase{"InfiniteLoop", {4000, Forever, 768, 3840}, 0, 0, 5000, 1928},
                      PositionCase{"InfiniteLoopStartedLater", {4000, Forever, 768, 3840}, 0, 10000, 15000, 1928},
                      PositionCase{"BeforeTheLoop", {4000, Forever, 768, 3840}, 0, 0, 500, 500},
                      PositionCase{"AtTheLoopStart", {4000, Forever, 768, 3840}, 0, 0, 768, 768},
                      PositionCase{"AtTheLoopEnd", {4000, Forever, 768, 3840}, 0, 0, 3840, 768},
                      PositionCase{"FromAStartPoint", {4000, Forever, 768, 3840}, 1000, 0, 2000, 3000},
                      PositionCase{"LoopEndZeroIsTheLength", {3840, Forever, 768, 0}, 0, 0, 5000, 1928},
                      PositionCase{"NoRepeats", {4000, 0, 768, 3840}, 0, 0, 5000, 5000},
                      // Two repeats: three passes through 768..3840 end at 6912.
                      PositionCase{"FiniteInTheRepeats", {4000, 2, 768, 3840}, 0, 0, 6000, 2928},
                      PositionCase{"FiniteAtTheLastRepeat", {4000, 2, 768, 3840}, 0, 0, 6912, 768},
                      PositionCase{"FiniteInTheLastPass", {4000, 2, 768, 3840}, 0, 0, 7000, 856},
                      // After the last pass the segment plays on past the loop to its end.
                      PositionCase{"FinitePastTheLoop", {4000, 2, 768, 3840}, 0, 0, 10044, 3900},
                      PositionCase{"LoopStartAtTheEnd", {4000, Forever, 3840, 3840}, 0, 0, 5000, 5000},
                      PositionCase{"StartPointAtTheEnd", {4000, Forever, 768, 3840}, 3840, 0, 100, 3940},
                      PositionCase{"RepeatsUnreadable", {4000, Forever, 768, 3840}, 0, 0, 5000, 5000, "GetRepeats"},
                      PositionCase{"TimeWrapsAround", {4000, 0, 0, 0}, 0, Largest - 99, -Largest + 100, 201},
                      // The loop length 3072 times 1398101 repeats wraps to -1024 in 32
                      // bits: 5000 lies past loop start + span (-256), so the span is
                      // taken off.
                      PositionCase{"SpanWrapsAround", {4000, 1398101, 768, 3840}, 0, 0, 5000, 6024}),
    CaseName{});

TEST_F(PerformanceContextTest, PositionIsZeroWhenNothingPlays)
{
    Open();
    // A clock away from 0, so that a position taken from it by mistake would show.
    system.SetMusicTime(5000);
    EXPECT_EQ(context.GetPosition(), 0);
    EXPECT_TRUE(system.Calls().empty());
}

// The position has to be read before the Stop. A second Pause must not read it again, or the time
// spent paused would move the resume point.
TEST_F(PerformanceContextTest, PauseSavesThePositionOnceAndStops)
{
    Open();
    PlayLoopFromMarker(0);
    system.SetMusicTime(5000);
    context.Pause();
    EXPECT_EQ(system.Calls(), Joined(PositionCalls, {"Stop"}));
    EXPECT_TRUE(context.Paused());
    // A paused segment still counts as playing; Paused tells the two apart.
    EXPECT_TRUE(context.Playing());
    EXPECT_EQ(context.PausedPosition(), 1928);

    system.ClearCalls();
    system.SetMusicTime(6000);
    context.Pause();
    EXPECT_TRUE(system.Calls().empty());
    EXPECT_EQ(context.PausedPosition(), 1928);
    EXPECT_EQ(system.LiveObjects(), 4) << "the segment and its state stay";
}

// A song that has played to its end is not paused: the performance would
// play it again from its start at the resume.
struct PauseAtEndCase {
    std::string name;
    RecordingDirectMusic::LoadedSegment segment;  // length, repeats, loop start, loop end
    DM::MusicTime now;
    // Whether Pause takes effect with the clock at `now`.
    bool paused;
};

class PauseAtTheEnd : public PerformanceContextTest, public ::testing::WithParamInterface<PauseAtEndCase> {};

// The position is read in either case, but Stop follows only if something is left to play. The end
// comes from the length the segment reports, 4000, and not from the Song, which has 100000 ticks
// here.
TEST_P(PauseAtTheEnd, PausesOnlyWhatIsLeftToPlay)
{
    const PauseAtEndCase& c = GetParam();
    system.SetLoadedSegment(c.segment);
    Open();
    ASSERT_EQ(context.PlaySegment(0, Memory(Song{768, 100000, 0, 90000, -1}), 0), ResultCode::Ok);
    system.SetMusicTime(c.now);
    system.ClearCalls();
    context.Pause();
    EXPECT_EQ(context.Paused(), c.paused);
    EXPECT_EQ(system.Calls(), c.paused ? Joined(PositionCalls, {"Stop"}) : PositionCalls);
    // Reaching the end does not clear Playing; that takes a stop.
    EXPECT_TRUE(context.Playing());
    system.ClearCalls();
    context.ResumeSegment();
    EXPECT_EQ(system.Calls().empty(), !c.paused) << "a resume plays only what a pause stopped";
}

// The boundary belongs to the end: a segment of 4000 can be paused at 3999 but not at 4000. With
// two repeats the end moves by 2 * 3072 to 10144.
INSTANTIATE_TEST_SUITE_P(Cases, PauseAtTheEnd,
                         ::testing::Values(PauseAtEndCase{"OnceBeforeItsEnd", {4000, 0, 0, 0}, 3999, true},
                                           PauseAtEndCase{"OnceAtItsEnd", {4000, 0, 0, 0}, 4000, false},
                                           PauseAtEndCase{"OncePastItsEnd", {4000, 0, 0, 0}, 90000, false},
                                           // Two repeats of 768..3840, then on to 4000: the end at 10144.
                                           PauseAtEndCase{"RepeatsInTheLastPass", {4000, 2, 768, 3840}, 10143, true},
                                           PauseAtEndCase{"RepeatsOver", {4000, 2, 768, 3840}, 10144, false},
                                           PauseAtEndCase{"LoopingNeverEnds", {4000, Forever, 768, 3840}, 90000, true}),
                         CaseName{});

TEST_F(PerformanceContextTest, ResumePlaysFromThePausedPositionAndKeepsLooping)
{
    Open();
    // Started at 100 and paused at 5100, it has run for 5000, which the loop folds to 1928.
    PlayLoopFromMarker(100);
    system.SetMusicTime(5100);
    context.Pause();
    system.SetMusicTime(9000);
    system.ClearCalls();

    context.ResumeSegment();
    // The start point is set on the segment before it is played again, and the old state is
    // released before a new one takes its place. The segment is neither loaded nor downloaded
    // again.
    EXPECT_EQ(system.Calls(), (Lines{"SetStartPoint memory 1928", "Release SegmentState", "PlaySegmentEx memory"}));
    EXPECT_FALSE(context.Paused());
    EXPECT_TRUE(context.Playing());
    // The new state starts at 9000 from 1928; the loop 768..3840 is still set.
    system.SetMusicTime(11000);
    // 1928 plus the 2000 since the resume is 3928, which is 3160 past the loop start; the
    // remainder by 3072 is 88, so 768 + 88 = 856.
    EXPECT_EQ(context.GetPosition(), 856);

    system.ClearCalls();
    context.ResumeSegment();
    EXPECT_TRUE(system.Calls().empty()) << "not paused";
}

// Tries both ways of having nothing paused: with no segment at all, and with one that is playing.
// Neither may reach the system, since a resume there would start the song again.
TEST_F(PerformanceContextTest, ResumeWithNothingPausedDoesNothing)
{
    Open();
    context.ResumeSegment();
    ASSERT_EQ(context.PlaySegment(0, Memory(Song{}), 0), ResultCode::Ok);
    system.ClearCalls();
    context.ResumeSegment();
    EXPECT_TRUE(system.Calls().empty());
    EXPECT_TRUE(context.Playing());
}

// The segment and its state outlive a pause, so a stop still has to release them, and it must
// forget the pause as well, or the later resume would try to play a released segment.
TEST_F(PerformanceContextTest, StopWhilePausedEndsBoth)
{
    Open();
    PlayLoopFromMarker(0);
    context.Pause();
    system.ClearCalls();
    context.StopSegment();
    EXPECT_EQ(system.Calls(), StopCalls);
    EXPECT_FALSE(context.Playing());
    EXPECT_FALSE(context.Paused());
    system.ClearCalls();
    context.StopSegment();
    context.ResumeSegment();
    EXPECT_TRUE(system.Calls().empty());
}

// Before the set-up there is no performance to pass the values to, so they cause no call.
// Afterwards they go through unchanged; even the positive volume 500 is not clamped.
TEST_F(PerformanceContextTest, TempoAndVolumeGoToThePerformanceOnlyWhileSetUp)
{
    context.SetMasterTempo(2.0F);
    context.SetMasterVolume(-2000);
    EXPECT_TRUE(system.Calls().empty());
    Open();
    context.SetMasterTempo(0.1F);
    context.SetMasterVolume(-2000);
    context.SetMasterVolume(500);
    EXPECT_EQ(system.Calls(), (Lines{"SetMasterTempo 0.1", "SetMasterVolume -2000", "SetMasterVolume 500"}));
}

// The process-wide context: its performance is torn down before its port.
class ProcessContextTest : public ::testing::Test {
protected:
    // `system` has its initialiser at the member, so it exists before this body runs.
    ProcessContextTest() { DirectMusicContext::UseSystem(system); }
    ~ProcessContextTest() override
    {
        // Runs even if the test left early through an ASSERT. The instance goes first, while its
        // system is still in place; after a test that has already destroyed it, the call finds
        // nothing to do.
        DirectMusicContext::DestroyInstance();
        DirectMusicContext::UseSystem(nullptr);
    }
    ProcessContextTest(const ProcessContextTest&) = delete;
    ProcessContextTest& operator=(const ProcessContextTest&) = delete;

    // Shared with the context. The test keeps its own reference, so it can still read the log
    // after the instance is destroyed.
    std::shared_ptr<RecordingDirectMusic> system = std::make_shared<RecordingDirectMusic>();
};

TEST_F(ProcessContextTest, DestroyInstanceTearsThePerformanceDownFirst)
{
    DirectMusicContext* context = DirectMusicContext::Instance();
    ASSERT_NE(context, nullptr);
    // Both contexts are set up, the port first, so that the teardown order between them can be
    // seen in one log.
    ASSERT_EQ(context->Port().SetUp(nullptr), ResultCode::Ok);
    ASSERT_EQ(context->Performance().SetUp(nullptr), ResultCode::Ok);
    const std::vector<uint8_t> image(64, 0x4D);
    SegmentSource source;
    source.fromMemory = true;
    source.data = image.data();
    source.size = 64;
    source.timeBase = 96;
    ASSERT_EQ(context->Performance().PlaySegment(0, source, 0), ResultCode::Ok);
    system->ClearCalls();

    DirectMusicContext::DestroyInstance();
    const Lines calls = system->Calls();
    // Stops the test before the range below could run past the end of a shorter log. The 8 is the
    // four stop calls and the four release calls.
    ASSERT_GE(calls.size(), 8u);
    EXPECT_EQ(Lines(calls.begin(), calls.begin() + 8), Joined(StopCalls, ReleaseCalls));
    EXPECT_EQ(calls.back(), "Uninitialize") << "the port's, last";
    // Each context undoes its own initialisation once.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Uninitialize"), 2);
    EXPECT_EQ(system->LiveObjects(), 0);
    EXPECT_EQ(system->ComInitializations(), 0);
}

}  // namespace
}  // namespace TslTest
