// The exports choosing the synthesizer performance (-1000) and playing on it,
// against a recording performance.
#include "RecordingDirectMusic.h"
#include "RecordingMidiOut.h"
#include "SmfBuilder.h"
#include "api/ControllerInstance.h"
#include "api/PlatformServices.h"
#include "api/Tsl3Controller.h"
#include "platform/time/VirtualClock.h"
#include "tessaloop3.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Tessaloop::Core;
using Lines = std::vector<std::string>;
using TslTest::Bytes;
using TslTest::RecordingDirectMusic;
using TslTest::Smf;
using TslTest::Track;

const Lines StopCalls = {"Stop", "Release SegmentState", "Unload memory", "Release Segment memory"};

class PerformanceExportsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The third argument supplies the performance, and the fixture keeps its own reference so
        // that the log and the object counts can be read after the controller is gone.
        InstallController(
            std::make_unique<Tsl3Controller>(std::make_shared<ComposedPlatform>(clock, devices, performance)));
    }
    void TearDown() override { DestroyController(); }

    StatusRecord Status()
    {
        StatusRecord status{};
        status.Size = sizeof status;
        TSLGetStatus(&status);
        return status;
    }
    // On this device tempo, tick, time and loop count read zero in every state checked here, even
    // while playing; only State changes.
    void ExpectStatus(int32_t state)
    {
        const StatusRecord status = Status();
        EXPECT_EQ(status.State, state);
        EXPECT_EQ(status.Tempo, 0);
        EXPECT_EQ(status.Tick, 0);
        EXPECT_EQ(status.Time, 0);
        EXPECT_EQ(status.LoopCount, 0);
    }
    int32_t Load(int32_t slot)
    {
        return TSLReadList(song.data(), static_cast<int32_t>(song.size()), TSL_LOAD_BUFFERED, slot);
    }

    std::shared_ptr<Platform::VirtualClock> clock = std::make_shared<Platform::VirtualClock>();
    std::shared_ptr<TslTest::RecordingMidiOut> devices = std::make_shared<TslTest::RecordingMidiOut>(*clock, 2);
    std::shared_ptr<RecordingDirectMusic> performance = std::make_shared<RecordingDirectMusic>();
    // At 96 ticks a quarter: notes from 0 to 300, a marker at 100, the end at 400.
    Bytes song = Smf({Track()
                          .NoteOn(0, 0, 60, 100)
                          .NoteOff(100, 0, 60)
                          .Control(0, 0, 111, 0)
                          .NoteOn(0, 0, 62, 100)
                          .NoteOff(200, 0, 62)
                          .End(100)},
                     96);
};

TEST_F(PerformanceExportsTest, PlaysPausesResumesAndStopsASegment)
{
    // The song is loaded before a device is chosen; slots do not depend on an open output.
    ASSERT_EQ(Load(3), TSL_OK);
    ASSERT_EQ(TSLSetDevice(TSL_DEVICE_DIRECTMUSIC_PERFORMANCE, nullptr), TSL_OK);
    EXPECT_EQ(performance->CountOf("CreatePerformance"), 1u);
    EXPECT_EQ(performance->CountOf("CreateDirectMusic"), 0u) << "the port is not made";
    ExpectStatus(TSL_STATE_STOPPED);

    performance->ClearCalls();
    ASSERT_EQ(TSLPlay(TSL_PLAY_LOOP | TSL_PLAY_TO_LAST_NOTE, 3, 0), TSL_OK);
    // Music time has 768 units a quarter, so at 96 ticks a quarter one tick is 8 units. The marker
    // at tick 100 becomes 800, and playing to the last note ends the loop at tick 300, or 2400,
    // rather than at the track's end at 400. The repeat count 0xFFFFFFFF means endless.
    EXPECT_EQ(performance->Calls(),
              (Lines{"LoadSegmentFromMemory size=" + std::to_string(song.size()), "SetStandardMidiFile memory",
                     "Download memory", "SetStartPoint memory 0", "SetRepeats memory 0xFFFFFFFF",
                     "SetLoopPoints memory 800 2400", "PlaySegmentEx memory"}));
    ExpectStatus(TSL_STATE_PLAYING);

    // Pausing keeps the segment; the second TSLPause resumes it from where
    // it stood: 3000 music units in, the loop 800..2400 unfolded.
    performance->SetMusicTime(3000);
    performance->ClearCalls();
    TSLPause();
    ExpectStatus(TSL_STATE_PAUSED);
    EXPECT_EQ(performance->CallsStartingWith("Stop"), Lines{"Stop"});
    TSLPause();
    ExpectStatus(TSL_STATE_PLAYING);
    // The loop is 2400 - 800 = 1600 units long. Position 3000 is 600 past its end, so playback
    // resumes at 800 + 600 = 1400.
    EXPECT_EQ(performance->CallsStartingWith("SetStartPoint"), Lines{"SetStartPoint memory 1400"});
    EXPECT_EQ(performance->CountOf("PlaySegmentEx"), 1u);

    performance->ClearCalls();
    TSLStop();
    // Equality with the whole list also shows that pausing and resuming left just one segment
    // state to release.
    EXPECT_EQ(performance->Calls(), StopCalls);
    ExpectStatus(TSL_STATE_STOPPED);
}

TEST_F(PerformanceExportsTest, VolumeTempoAndPitch)
{
    ASSERT_EQ(TSLSetDevice(TSL_DEVICE_DIRECTMUSIC_PERFORMANCE, nullptr), TSL_OK);
    performance->ClearCalls();
    // -2000 is -20 dB. The value arrives unchanged, unlike on a MIDI output, where the volume is
    // limited to -127.
    TSLMasterVolume(-2000);  // hundredths of a decibel here, not clamped
    TSLMasterVolume(0);
    TSLTempoDepth(50);
    TSLTempoDepth(-200);  // the controller's lowest factor
    TSLPitchDepth(4000);
    // A depth of 50 doubles the tempo, and -200 ends at the floor of 0.1. The list has no entry
    // for TSLPitchDepth, so a pitch change makes no call on the performance.
    EXPECT_EQ(performance->Calls(),
              (Lines{"SetMasterVolume -2000", "SetMasterVolume 0", "SetMasterTempo 2", "SetMasterTempo 0.1"}));
}

TEST_F(PerformanceExportsTest, PerformanceThatCannotBeMadeGivesNineAndPlayThatFailsGivesTen)
{
    ASSERT_EQ(Load(1), TSL_OK);
    // Fails partway through setup, so what was created before this step has to be undone: no
    // object and no COM initialization may remain.
    performance->SetFails("InitAudio");
    EXPECT_EQ(TSLSetDevice(TSL_DEVICE_DIRECTMUSIC_PERFORMANCE, nullptr), TSL_ERR_DEVICE);
    EXPECT_EQ(performance->ComInitializations(), 0);
    EXPECT_EQ(performance->LiveObjects(), 0);
    // With no performance open, play reports that there is nothing to play on, not that starting
    // failed.
    EXPECT_EQ(TSLPlay(0, 1, 0), TSL_ERR_NOTHING);

    performance->SetFails("InitAudio", false);
    ASSERT_EQ(TSLSetDevice(TSL_DEVICE_DIRECTMUSIC_PERFORMANCE, nullptr), TSL_OK);
    performance->SetFails("LoadSegmentFromMemory");
    EXPECT_EQ(TSLPlay(0, 1, 0), TSL_ERR_PLAY_START);
    ExpectStatus(TSL_STATE_STOPPED);
    // Loading has to work again, or play would stop there and never reach the failing download.
    performance->SetFails("LoadSegmentFromMemory", false);
    performance->SetFails("Download");
    EXPECT_EQ(TSLPlay(0, 1, 0), TSL_ERR_PLAY_START);
    ExpectStatus(TSL_STATE_STOPPED);
    // The two survivors are the loader and the performance, which stay for the next play. The
    // segment had already been loaded when the download failed, so the error path must release it.
    EXPECT_EQ(performance->LiveObjects(), 2) << "no segment is left";
}

// Choosing another output, or unloading the library, while a segment plays
// stops it and releases the whole performance.
TEST_F(PerformanceExportsTest, AnotherDeviceOrUnloadingReleasesEverything)
{
    ASSERT_EQ(Load(1), TSL_OK);
    ASSERT_EQ(TSLSetDevice(TSL_DEVICE_DIRECTMUSIC_PERFORMANCE, nullptr), TSL_OK);
    ASSERT_EQ(TSLPlay(TSL_PLAY_LOOP, 1, 0), TSL_OK);
    performance->ClearCalls();
    ASSERT_EQ(TSLSetDevice(1, nullptr), TSL_OK);
    // The order matters: the segment goes first, while the performance it was downloaded to still
    // exists, CloseDown comes before the performance is released, and COM is uninitialized only
    // after the last object is gone.
    EXPECT_EQ(performance->Calls(), (Lines{"Stop", "Release SegmentState", "Unload memory", "Release Segment memory",
                                           "Release Loader", "CloseDown", "Release Performance", "Uninitialize"}));

    ASSERT_EQ(TSLSetDevice(TSL_DEVICE_DIRECTMUSIC_PERFORMANCE, nullptr), TSL_OK);
    ASSERT_EQ(TSLPlay(TSL_PLAY_LOOP, 1, 0), TSL_OK);
    // This time the controller is destroyed in the middle of playing, with no stop or change of
    // device before it.
    DestroyController();
    EXPECT_EQ(performance->LiveObjects(), 0);
    EXPECT_EQ(performance->ComInitializations(), 0);
    // COM must outlive every object made through it, so its release has to be the very last call.
    EXPECT_EQ(performance->Calls().back(), "Uninitialize");
}

}  // namespace
