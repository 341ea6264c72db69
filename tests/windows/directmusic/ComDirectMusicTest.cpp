// The COM services driven through the exports, the players and the device
// layer, on virtual time, against COM objects that record every call: each
// call, its arguments and its order, and every reference released once.
#include "platform/directmusic/com/ComDirectMusic.h"
#include "RecordingComObjects.h"
#include "RecordingDirectMusic.h"
#include "RecordingMidiOut.h"
#include "SmfBuilder.h"
#include "api/ControllerInstance.h"
#include "api/PlatformServices.h"
#include "api/Tsl3Controller.h"
#include "platform/time/VirtualClock.h"
#include "tessaloop3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Tessaloop::Core;
using Lines = std::vector<std::string>;
using TslTest::Bytes;
using TslTest::RecordingCom;
using TslTest::RecordingDirectMusic;
using TslTest::Smf;
using TslTest::Track;

constexpr long RpcChangedMode = static_cast<long>(0x80010106);  // RPC_E_CHANGED_MODE
constexpr long ComFalse = 1;                                    // S_FALSE

// At 96 ticks a quarter: notes from 0 to 300, a loop marker at 100, the end
// at 400. Program 25 of bank 8 on channel 1, program 26 of bank 9 on
// channel 2.
Bytes MarkerSong()
{
    // The first argument of an event is its delta: 0 and then 100 end the first note at tick 100,
    // where the loop marker (controller 111) and the second note follow; 200 more make 300, and
    // the closing 100 makes 400. Controller 0 selects the bank, so channel 1 asks for patch 8 <<
    // 16 | 25 = 0x80019 and channel 2 for 9 << 16 | 26 = 0x9001A.
    return Smf({Track()
                    .Control(0, 1, 0, 8)
                    .Program(0, 1, 25)
                    .Control(0, 2, 0, 9)
                    .Program(0, 2, 26)
                    .NoteOn(0, 0, 60, 100)
                    .NoteOff(100, 0, 60)
                    .Control(0, 0, 111, 0)
                    .NoteOn(0, 0, 62, 100)
                    .NoteOff(200, 0, 62)
                    .End(100)},
               96);
}

// Runs the exports against one installed controller whose DirectMusic layer calls the recording's
// COM functions. Each test gets its own clock, device recorder and COM recording, and TearDown
// checks the balance of references whatever the test did.
class ComDirectMusicTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The recording comes first: the function pointers in Api reach the newest live
        // RecordingCom, so one has to exist for as long as the controller does.
        com = std::make_unique<RecordingCom>();
        // Reference time counts units of 100 ns, so the virtual clock's nanoseconds are divided by
        // 100: 1 ms is 10000 units.
        com->SetClock([this] { return clock->NowNanoseconds() / 100; });
        // The one file the loader can open holds a single patch, program 25 (0x19) of bank 8,
        // which is what channel 1 of MarkerSong asks for.
        com->AddFile(u"/songs/bank8.dls", {0x080019});
        InstallController(std::make_unique<Tsl3Controller>(
            std::make_shared<ComposedPlatform>(clock, devices, Platform::DirectMusic::CreateComSystem(com->Api()))));
    }
    void TearDown() override
    {
        // This has to come before the checks, because the controller's services may still hold
        // references that LiveObjects would count. The two CountOf checks see the log since the
        // last ClearCalls.
        DestroyController();
        EXPECT_EQ(com->LiveObjects(), 0);
        EXPECT_EQ(com->CountOf("OverRelease"), 0u);
        EXPECT_EQ(com->CountOf("Unused"), 0u) << ::testing::PrintToString(com->CallsStartingWith("Unused"));
    }
    int32_t Load(const Bytes& song)
    {
        return TSLReadList(song.data(), static_cast<int32_t>(song.size()), TSL_LOAD_BUFFERED, 1);
    }

    // Declared before devices, whose initializer dereferences it: members are initialized in the
    // order of their declarations.
    std::shared_ptr<Platform::VirtualClock> clock = std::make_shared<Platform::VirtualClock>();
    std::shared_ptr<TslTest::RecordingMidiOut> devices = std::make_shared<TslTest::RecordingMidiOut>(*clock, 2);
    std::unique_ptr<RecordingCom> com;
};

TEST_F(ComDirectMusicTest, PortIsSetUpAndTornDownInOrder)
{
    ASSERT_EQ(TSLSetDevice(TSL_DEVICE_DIRECTMUSIC_PORT, nullptr), TSL_OK);
    // The log has not been cleared since SetUp, so the list also shows that installing the
    // controller makes no COM call. The sizes are those of the structures: nine 4-byte fields make
    // 36 for DMUS_PORTPARAMS8, and 4 + 4 + 16 + 4 make 28 for DMUS_BUFFERDESC; FakeDirectMusic
    // refuses other sizes.
    EXPECT_EQ(
        com->Calls(),
        (Lines{"CoInitializeEx MULTITHREADED", "CoCreateInstance DirectMusic INPROC_SERVER IDirectMusic8",
               "SetDirectSound dsound=null window=null", "GetDefaultPort",
               "CreatePort port=default DMUS_PORTPARAMS8{size=36 valid=0x2B voices=128 groups=1 audio=0 "
               "rate=44100 effects=0x3 share=0 features=0} outer=null",
               "Activate TRUE", "CreateMusicBuffer DMUS_BUFFERDESC{size=28 flags=0 format=null bytes=128} outer=null",
               "GetLatencyClock", "CoCreateInstance Loader INPROC_SERVER IDirectMusicLoader8",
               "GetCurrentDirectoryW 260", "SetSearchDirectory AllTypes /songs clear=0",
               "GetObject Collection object=DefaultGM valid=0x3 IDirectMusicCollection8"}));
    ASSERT_EQ(TSLAddDLS("/songs/bank8.dls"), TSL_OK);
    EXPECT_EQ(com->CallsStartingWith("LoadObjectFromFile"),
              Lines{"LoadObjectFromFile Collection /songs/bank8.dls IDirectMusicCollection8"});

    // Leaves only the tear-down in the log. Choosing the mapper closes the port while the
    // controller lives on.
    com->ClearCalls();
    ASSERT_EQ(TSLSetDevice(TSL_DEVICE_MIDI_MAPPER, nullptr), TSL_OK);
    // The port is deactivated before its release; COM is left last.
    EXPECT_EQ(com->Calls(), (Lines{"Release Collection /songs/bank8.dls", "Release LatencyClock", "Release Buffer",
                                   "Release Collection default", "Activate FALSE", "Release Port", "Release Loader",
                                   "Release DirectMusic", "CoUninitialize"}));
    EXPECT_EQ(com->ComInitializations(), 0);
}

// Only a CoInitializeEx that COM counted is undone.
TEST_F(ComDirectMusicTest, CoUninitializeOnlyWhenOwed)
{
    struct Case {
        long result;
        // How many CoUninitialize calls one device's set-up owes.
        std::size_t uninitializes;
    };
    // S_FALSE says that COM was initialized before, but the call still counts and must be balanced
    // like S_OK. RPC_E_CHANGED_MODE is not counted, and the set-up has to go on all the same, as
    // the TSL_OK results below require.
    for (const Case& c : {Case{0, 1}, Case{ComFalse, 1}, Case{RpcChangedMode, 0}}) {
        SCOPED_TRACE(c.result);
        com->SetCoInitializeResult(c.result);
        com->ClearCalls();
        ASSERT_EQ(TSLSetDevice(TSL_DEVICE_DIRECTMUSIC_PORT, nullptr), TSL_OK);
        ASSERT_EQ(TSLSetDevice(TSL_DEVICE_DIRECTMUSIC_PERFORMANCE, nullptr), TSL_OK);
        ASSERT_EQ(TSLSetDevice(TSL_DEVICE_MIDI_MAPPER, nullptr), TSL_OK);
        // The port and the performance initialize COM once each and the mapper does not, which
        // makes 2. The calls that undo them are 2 * 1 or 2 * 0.
        EXPECT_EQ(com->CountOf("CoInitializeEx"), 2u);
        EXPECT_EQ(com->CountOf("CoUninitialize"), 2 * c.uninitializes);
        EXPECT_EQ(com->ComInitializations(), 0);
    }
}

// A required call that fails makes TSLSetDevice give 9; the others are
// ignored. What a failed set-up made stays until the next set-up, which
// releases it (and undoes its CoInitializeEx) once.
TEST_F(ComDirectMusicTest, FailingCallsOfThePortsSetUp)
{
    struct Case {
        const char* call;
        int32_t result;
    };
    // Each name is matched with the first word of a logged call, so it covers every call of that
    // name. The rows with TSL_OK are the calls whose failure the set-up passes over.
    for (const Case& c : {Case{"CoCreateInstance", TSL_ERR_DEVICE}, Case{"SetDirectSound", TSL_ERR_DEVICE},
                          Case{"GetDefaultPort", TSL_ERR_DEVICE}, Case{"CreatePort", TSL_ERR_DEVICE},
                          Case{"CreateMusicBuffer", TSL_ERR_DEVICE}, Case{"GetLatencyClock", TSL_ERR_DEVICE},
                          Case{"GetObject", TSL_ERR_DEVICE}, Case{"Activate", TSL_OK},
                          Case{"SetSearchDirectory", TSL_OK}, Case{"GetCurrentDirectoryW", TSL_OK}}) {
        SCOPED_TRACE(c.call);
        com->SetFails(c.call);
        EXPECT_EQ(TSLSetDevice(TSL_DEVICE_DIRECTMUSIC_PORT, nullptr), c.result);
        com->SetFails(c.call, false);
        // This set-up runs on top of what the failed one left. A CoInitializeEx still outstanding
        // from the first would make the count below 2 instead of 1.
        ASSERT_EQ(TSLSetDevice(TSL_DEVICE_DIRECTMUSIC_PORT, nullptr), TSL_OK);
        EXPECT_EQ(com->ComInitializations(), 1);
        ASSERT_EQ(TSLSetDevice(TSL_DEVICE_MIDI_MAPPER, nullptr), TSL_OK);
        EXPECT_EQ(com->LiveObjects(), 0);
        EXPECT_EQ(com->ComInitializations(), 0);
    }
}

// The current directory is read into 260 characters; one that does not fit
// is not guessed at.
TEST_F(ComDirectMusicTest, SearchDirectoryFromTheCurrentDirectory)
{
    struct Case {
        std::u16string directory;
        std::string searched;
    };
    // 259 characters and the terminator fill the 260 exactly. 260 characters would need 261, so
    // the last directory is not used.
    for (const Case& c : {Case{u"C:\\games", "C:\\games"}, Case{std::u16string(259, u'a'), std::string(259, 'a')},
                          Case{std::u16string(260, u'a'), ""}}) {
        com->SetWorkingDirectory(c.directory);
        com->ClearCalls();
        ASSERT_EQ(TSLSetDevice(TSL_DEVICE_DIRECTMUSIC_PORT, nullptr), TSL_OK);
        EXPECT_EQ(com->CallsStartingWith("SetSearchDirectory"),
                  Lines{"SetSearchDirectory AllTypes " + c.searched + " clear=0"});
    }
}

// Instruments: the default collection first, then the added ones in order;
// a bank nobody has plays the default's program relabelled to the song's
// patch; each is downloaded for the whole keyboard, then the port compacts.
TEST_F(ComDirectMusicTest, InstrumentsAreFoundDownloadedAndUnloaded)
{
    ASSERT_EQ(Load(MarkerSong()), TSL_OK);
    ASSERT_EQ(TSLSetDevice(TSL_DEVICE_DIRECTMUSIC_PORT, nullptr), TSL_OK);
    ASSERT_EQ(TSLAddDLS("/songs/bank8.dls"), TSL_OK);
    com->ClearCalls();
    ASSERT_EQ(TSLPlay(0, 1, 0), TSL_OK);
    Lines instruments;
    // Playing also packs and sends messages; the filter keeps the instrument calls alone, still in
    // their order.
    for (const std::string& call : com->Calls()) {
        for (const char* prefix : {"GetInstrument", "SetPatch", "DownloadInstrument", "Compact"}) {
            if (call.rfind(prefix, 0) == 0) {
                instruments.push_back(call);
            }
        }
    }
    // Four patches are wanted. 0x0 is in the default collection; 0x80019 is missed there and found
    // in the file; 0x9001A is missed in both, so the default's 0x1A is fetched and relabelled;
    // 0x80000000 is the default's drum kit. The log's "as" shows the patch an instrument has when
    // it is downloaded.
    EXPECT_EQ(
        instruments,
        (Lines{"GetInstrument default 0x0", "DownloadInstrument default 0x0 as 0x0 ranges=1 notes=0-127",
               "GetInstrument default 0x80019", "GetInstrument /songs/bank8.dls 0x80019",
               "DownloadInstrument /songs/bank8.dls 0x80019 as 0x80019 ranges=1 notes=0-127",
               "GetInstrument default 0x9001A", "GetInstrument /songs/bank8.dls 0x9001A", "GetInstrument default 0x1A",
               "SetPatch default 0x1A to 0x9001A", "DownloadInstrument default 0x1A as 0x9001A ranges=1 notes=0-127",
               "GetInstrument default 0x80000000",
               "DownloadInstrument default 0x80000000 as 0x80000000 ranges=1 notes=0-127", "Compact"}))
        << ::testing::PrintToString(com->Calls());
    TSLStop();
    com->ClearCalls();
    ASSERT_EQ(TSLSetDevice(TSL_DEVICE_MIDI_MAPPER, nullptr), TSL_OK);
    // One for each DownloadInstrument above. The log was cleared after TSLStop, so finding all
    // four here shows that the instruments outlive a stop and go with the device.
    EXPECT_EQ(com->CountOf("UnloadInstrument"), 4u);
    EXPECT_EQ(com->CountOf("Release DownloadedInstrument"), 4u);
}

// Messages reach the buffer one at a time: a channel message as
// status | data1 << 8 | data2 << 16, a system-exclusive one as its bytes.
TEST_F(ComDirectMusicTest, MessagesArePackedPlayedAndFlushed)
{
    ASSERT_EQ(Load(Smf({Track().NoteOn(0, 0, 60, 100).NoteOff(96, 0, 60).End()}, 96)), TSL_OK);
    ASSERT_EQ(TSLSetDevice(TSL_DEVICE_DIRECTMUSIC_PORT, nullptr), TSL_OK);
    com->ClearCalls();
    ASSERT_EQ(TSLPlay(0, 1, 0), TSL_OK);
    // One copy serves both searches: Calls returns a new vector each time, so begin and end have
    // to come from the same one.
    const Lines calls = com->Calls();
    const auto reset = std::find_if(calls.begin(), calls.end(),
                                    [](const std::string& c) { return c.rfind("PackUnstructured", 0) == 0; });
    ASSERT_NE(reset, calls.end());
    EXPECT_NE(reset->find(" group=0 length=11"), std::string::npos) << *reset;  // the GS Reset
    // Guards the reads of the two following lines, which would otherwise run past the end of the
    // log.
    ASSERT_LT(reset + 2, calls.end());
    EXPECT_EQ(*(reset + 1), "PlayBuffer");
    EXPECT_EQ(*(reset + 2), "Flush");
    // Note 60 at velocity 100 on channel 0 packs as 0x90 | 0x3C << 8 | 0x64 << 16 = 0x643C90. The
    // time is left out of the match.
    const auto note = std::find_if(calls.begin(), calls.end(), [](const std::string& c) {
        return c.rfind("PackStructured", 0) == 0 && c.find("message=0x643C90") != std::string::npos;
    });
    ASSERT_NE(note, calls.end()) << ::testing::PrintToString(calls);
    ASSERT_LT(note + 2, calls.end());
    EXPECT_EQ(*(note + 1), "PlayBuffer");
    EXPECT_EQ(*(note + 2), "Flush");
    TSLStop();
}

TEST_F(ComDirectMusicTest, PerformancePlaysTheMarkerSongAsASegment)
{
    const Bytes song = MarkerSong();
    ASSERT_EQ(Load(song), TSL_OK);
    ASSERT_EQ(TSLSetDevice(TSL_DEVICE_DIRECTMUSIC_PERFORMANCE, nullptr), TSL_OK);
    // The song was loaded before this without clearing the log, so the list also shows that
    // loading it makes no COM call.
    EXPECT_EQ(com->Calls(),
              (Lines{"CoInitializeEx MULTITHREADED", "CoCreateInstance Performance INPROC IDirectMusicPerformance8",
                     "CoCreateInstance Loader INPROC_SERVER IDirectMusicLoader8",
                     "InitAudio dm=null ds=null window=null path=1 channels=128 features=0x3F params=null",
                     "GetCurrentDirectoryW 260", "SetSearchDirectory AllTypes /songs clear=0"}));
    com->ClearCalls();
    ASSERT_EQ(TSLPlay(TSL_PLAY_LOOP | TSL_PLAY_TO_LAST_NOTE, 1, 0), TSL_OK);
    const std::string size = std::to_string(song.size());
    // DirectMusic counts 768 units a quarter, 8 for each of the song's 96 ticks: the marker at 100
    // becomes 800, and the last note's end at 300 becomes 2400, where the track's end would give
    // 3200. 0xFFFFFFFF repeats without end. No release follows the QueryInterface because the log
    // shows just the one that drops an object's last reference.
    EXPECT_EQ(com->Calls(), (Lines{"GetObject Segment memory=" + size + " valid=0x402 IDirectMusicSegment8",
                                   "ReleaseObjectByUnknown Segment memory",
                                   "SetParam memory StandardMIDIFile groups=0xFFFFFFFF index=0 time=0 param=null",
                                   "Download memory performance", "SetStartPoint memory 0",
                                   "SetRepeats memory 0xFFFFFFFF", "SetLoopPoints memory 800 2400",
                                   "PlaySegmentEx memory name=null transition=null flags=0 start=0 from=null path=null",
                                   "QueryInterface SegmentState IDirectMusicSegmentState8"}));
    // The loader read a copy of the song that lives with the segment.
    const auto memories = com->SegmentMemories();
    ASSERT_EQ(memories.size(), 1u);
    // The first check compares the bytes seen during GetObject; the second reads the same address
    // again now. That address is good only while the segment's copy lives, so both stay ahead of
    // TSLFree.
    EXPECT_EQ(memories[0].read, song);
    EXPECT_EQ(std::vector<uint8_t>(memories[0].address, memories[0].address + song.size()), song);

    com->ClearCalls();
    TSLMasterVolume(-2000);
    TSLTempoDepth(50);
    // The volume is passed on unchanged, and a depth of 50 arrives as the factor 2.
    EXPECT_EQ(com->Calls(),
              (Lines{"SetGlobalParam MasterVolume long=-2000 size=4", "SetGlobalParam MasterTempo float=2 size=4"}));
    com->ClearCalls();
    TSLFree();
    DestroyController();
    // The segment is stopped and unloaded before its release, and the performance is closed down
    // before its own. TearDown calls DestroyController once more after this.
    EXPECT_EQ(com->Calls(), (Lines{"Stop segment=null state=null time=0 flags=0", "Release SegmentState",
                                   "Unload memory performance", "Release Segment memory", "Release Loader", "CloseDown",
                                   "Release Performance", "CoUninitialize"}));
}

// The same use of the exports makes the same calls of the seam, in the same
// order, whether the seam is recorded itself or reached through COM.
TEST(ComDirectMusicSeamTest, ComCallsAreTheSeamsCalls)
{
    const Bytes song = MarkerSong();
    struct Scenario {
        const char* name;
        // Takes the clock of the current run, so the same steps drive either recording. A failing
        // ASSERT leaves the scenario alone, and the comparison after it still runs.
        std::function<void(Platform::VirtualClock&)> run;
    };
    const std::vector<Scenario> scenarios = {
        {"port",
         [&](Platform::VirtualClock& clock) {
             ASSERT_EQ(TSLReadList(song.data(), static_cast<int32_t>(song.size()), TSL_LOAD_BUFFERED, 1), TSL_OK);
             ASSERT_EQ(TSLSetDevice(TSL_DEVICE_DIRECTMUSIC_PORT, nullptr), TSL_OK);
             ASSERT_EQ(TSLAddDLS("/songs/bank8.dls"), TSL_OK);
             EXPECT_EQ(TSLAddDLS("/songs/missing.dls"), TSL_ERR_DLS_NOT_LOADED);
             // Moves the reference clock on by 2000000 units of 100 ns before anything is played.
             clock.AdvanceMilliseconds(200);
             ASSERT_EQ(TSLPlay(TSL_PLAY_LOOP, 1, 0), TSL_OK);
             // At the default 120 quarters a minute the song's 400 ticks last about 2083 ms, so
             // 3000 ms takes the looping player past one whole pass.
             clock.AdvanceMilliseconds(3000);
             TSLStop();
             TSLFree();
         }},
        {"performance",
         [&](Platform::VirtualClock& clock) {
             ASSERT_EQ(TSLReadList(song.data(), static_cast<int32_t>(song.size()), TSL_LOAD_BUFFERED, 1), TSL_OK);
             ASSERT_EQ(TSLSetDevice(TSL_DEVICE_DIRECTMUSIC_PERFORMANCE, nullptr), TSL_OK);
             ASSERT_EQ(TSLPlay(TSL_PLAY_LOOP, 1, 0), TSL_OK);
             clock.AdvanceMilliseconds(500);
             TSLPause();
             TSLPause();
             TSLMasterVolume(-500);
             TSLTempoDepth(-50);
             TSLStop();
             ASSERT_EQ(TSLPlay(0, 1, 96), TSL_OK);
             TSLFree();
         }},
    };
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        Lines seam;
        {
            // Both runs start from a fresh clock, since the times of packed messages are part of
            // the lines compared.
            auto clock = std::make_shared<Platform::VirtualClock>();
            auto recording = std::make_shared<RecordingDirectMusic>();
            recording->SetClock([&clock] { return clock->NowNanoseconds() / 100; });
            recording->AddFile(u"/songs/bank8.dls", {0x080019});
            InstallController(std::make_unique<Tsl3Controller>(std::make_shared<ComposedPlatform>(
                clock, std::make_shared<TslTest::RecordingMidiOut>(*clock, 2), recording)));
            scenario.run(*clock);
            // Destroyed before the log is read, so that the tear-down is compared too, and before
            // the clock, which the recorder's lambda holds by reference, goes out of scope.
            DestroyController();
            seam = recording->Calls();
        }
        auto clock = std::make_shared<Platform::VirtualClock>();
        RecordingCom com;
        com.SetClock([&clock] { return clock->NowNanoseconds() / 100; });
        com.AddFile(u"/songs/bank8.dls", {0x080019});
        InstallController(std::make_unique<Tsl3Controller>(
            std::make_shared<ComposedPlatform>(clock, std::make_shared<TslTest::RecordingMidiOut>(*clock, 2),
                                               Platform::DirectMusic::CreateComSystem(com.Api()))));
        scenario.run(*clock);
        // Has to come before com ends: the COM functions reach the recording through a pointer
        // that its destructor clears.
        DestroyController();
        // SeamCalls leaves out what exists in COM alone, such as QueryInterface and
        // ReleaseObjectByUnknown. What remains has to match word for word.
        EXPECT_EQ(com.SeamCalls(), seam);
        EXPECT_EQ(com.LiveObjects(), 0);
    }
}

}  // namespace
