// The exports driving the MIDI-out player on virtual time, into a recording
// output.
#include "MarkerSong.h"
#include "RecordingMidiOut.h"
#include "SmfBuilder.h"
#include "api/ControllerInstance.h"
#include "api/PlatformServices.h"
#include "api/Tsl3Controller.h"
#include "platform/time/VirtualClock.h"
#include "tessaloop3.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace Tessaloop::Core;
using TslTest::Bytes;
using TslTest::Smf;
using TslTest::Track;

// Calls the exported functions as a host would and checks what reaches the far end: return codes,
// the status record, the messages kept by a recording output and the timers still active. SetUp
// installs a fresh controller on a virtual clock and three recording outputs. The usual path is to
// choose a device, load a song into a slot, play it, advance the clock by hand and then look. Time
// moves only when a test advances it, so ticks and milliseconds can be compared exactly.
class ExportsPlaybackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InstallController(std::make_unique<Tsl3Controller>(std::make_shared<ComposedPlatform>(clock, devices)));
    }
    void TearDown() override { DestroyController(); }

    StatusRecord Status()
    {
        StatusRecord status{};
        // Size goes in before the call. The other fields start at zero, so a zero read back can
        // also mean that the export left the field alone.
        status.Size = sizeof status;
        TSLGetStatus(&status);
        return status;
    }
    int32_t Load(int32_t slot, const Bytes& bytes)
    {
        return TSLReadList(bytes.data(), static_cast<int32_t>(bytes.size()), TSL_LOAD_BUFFERED, slot);
    }
    // Counts control changes with controller 123 (all notes off) on whatever channel: 0xB5 & 0xF0
    // gives 0xB0. It counts messages, not distinct channels, and covers the log since it was last
    // cleared.
    size_t NoteOffsOnAllChannels() const
    {
        size_t count = 0;
        for (const auto& message : devices->Log().Messages()) {
            count += (message.Status() & 0xF0) == 0xB0 && message.bytes[1] == 123 ? 1 : 0;
        }
        return count;
    }

    // Must stay declared before devices, whose initializer dereferences it. The fixture shares
    // both with the platform, so they can still be inspected once the controller is destroyed.
    std::shared_ptr<Platform::VirtualClock> clock = std::make_shared<Platform::VirtualClock>();
    std::shared_ptr<TslTest::RecordingMidiOut> devices = std::make_shared<TslTest::RecordingMidiOut>(*clock, 3);
    Bytes song = TslTest::MarkerSong();
};

TEST_F(ExportsPlaybackTest, DeviceIdsOpenTheirOutputsOrFailWithNine)
{
    EXPECT_EQ(TSLSetDevice(TSL_DEVICE_DIRECTMUSIC_PORT, nullptr), TSL_ERR_DEVICE);
    EXPECT_EQ(TSLSetDevice(TSL_DEVICE_DIRECTMUSIC_PERFORMANCE, nullptr), TSL_ERR_DEVICE);
    EXPECT_EQ(TSLSetDevice(3, nullptr), TSL_ERR_DEVICE);  // ids 0 to 2 exist
    EXPECT_EQ(devices->Log().OpenPortCount(), 0);
    EXPECT_EQ(TSLSetDevice(2, nullptr), TSL_OK);
    EXPECT_EQ(TSLSetDevice(TSL_DEVICE_MIDI_MAPPER, nullptr), TSL_OK);
    // Output 2 was closed when the mapper was chosen; otherwise two ports would be open here.
    EXPECT_EQ(devices->Log().OpenPortCount(), 1);
    EXPECT_EQ(devices->Log().Opens().back().requestedId, -1);
    devices->SetOpens(1, false);
    EXPECT_EQ(TSLSetDevice(1, nullptr), TSL_ERR_DEVICE);
    EXPECT_EQ(devices->Log().OpenPortCount(), 0);  // the old output is closed too
    ASSERT_EQ(Load(1, song), TSL_OK);
    // The song did load, but the failed switch left no output to play it on.
    EXPECT_EQ(TSLPlay(1, 1, 0), TSL_ERR_NOTHING);
}

TEST_F(ExportsPlaybackTest, StatusBeforeAnyPlayIsZeroesWithoutAPlayerAnd120BpmWithOne)
{
    StatusRecord status = Status();
    EXPECT_EQ(status.State, TSL_STATE_STOPPED);
    EXPECT_EQ(status.Tempo, 0);
    ASSERT_EQ(TSLSetDevice(0, nullptr), TSL_OK);
    status = Status();
    EXPECT_EQ(status.State, TSL_STATE_STOPPED);
    EXPECT_EQ(status.Tempo, 120);  // the player's clock starts at the default tempo
    EXPECT_EQ(status.Tick, 0);
    EXPECT_EQ(status.Time, 0);
    EXPECT_EQ(status.LoopCount, 0);
}

TEST_F(ExportsPlaybackTest, PlayLoopsPausesChangesTempoAndStops)
{
    ASSERT_EQ(TSLSetDevice(0, nullptr), TSL_OK);
    ASSERT_EQ(Load(7, song), TSL_OK);
    ASSERT_EQ(TSLPlay(TSL_PLAY_LOOP, 7, 0), TSL_OK);
    // The song advances one tick every 5 ms at 120 BPM, so 755 ms give 755 / 5 = 151 ticks.
    clock->AdvanceMilliseconds(5 + 5 * 150);  // tick 150
    StatusRecord status = Status();
    EXPECT_EQ(status.State, TSL_STATE_PLAYING);
    EXPECT_EQ(status.Tick, 151);
    EXPECT_EQ(status.Time, 755);
    EXPECT_EQ(status.Tempo, 120);

    TSLPause();
    EXPECT_EQ(Status().State, TSL_STATE_PAUSED);
    clock->AdvanceMilliseconds(500);
    EXPECT_EQ(Status().Tick, 151);
    TSLPause();
    EXPECT_EQ(Status().State, TSL_STATE_PLAYING);

    TSLTempoDepth(50);  // twice as fast: 2 ticks a period
    // 100 periods of 2 ticks add 200 to 152, giving 352. That is 52 past the end at 300, so the
    // position becomes 100 + 52 = 152 after one loop.
    clock->AdvanceMilliseconds(5 * 100);
    status = Status();
    EXPECT_EQ(status.LoopCount, 1);  // the end at 300 came, back to the marker at 100
    EXPECT_EQ(status.Tick, 100 + (152 + 200 - 300));

    TSLStop();
    EXPECT_EQ(Status().State, TSL_STATE_STOPPED);
    // The log was not cleared since the device was opened, so all-notes-off messages from the
    // pause or the loop jump would push this above 16.
    EXPECT_EQ(NoteOffsOnAllChannels(), 16u);
    TSLFree();
    EXPECT_EQ(devices->Log().OpenPortCount(), 0);
    EXPECT_EQ(clock->ActiveTimerCount(), 0);
}

TEST_F(ExportsPlaybackTest, DeletingThePlayingSlotStopsFirst)
{
    ASSERT_EQ(TSLSetDevice(1, nullptr), TSL_OK);
    ASSERT_EQ(Load(4, song), TSL_OK);
    ASSERT_EQ(TSLPlay(TSL_PLAY_LOOP, 4, 0), TSL_OK);
    clock->AdvanceMilliseconds(100);
    TSLDeleteList(4);
    EXPECT_EQ(Status().State, TSL_STATE_STOPPED);
    EXPECT_EQ(NoteOffsOnAllChannels(), 16u);
    // A timer left active would fire during the next advance and read the deleted song.
    EXPECT_EQ(clock->ActiveTimerCount(), 0);
    clock->AdvanceMilliseconds(100);  // nothing runs on the freed song
}

TEST_F(ExportsPlaybackTest, MasterVolumeAndPitchReachThePlayerClamped)
{
    ASSERT_EQ(TSLSetDevice(1, nullptr), TSL_OK);
    ASSERT_EQ(Load(1, song), TSL_OK);
    ASSERT_EQ(TSLPlay(TSL_PLAY_LOOP | TSL_PLAY_WIDE_BEND_RANGE, 1, 0), TSL_OK);
    clock->AdvanceMilliseconds(60);
    // Drops the messages sent while starting, whose volumes and bends would fail the checks below.
    devices->Log().Clear();
    TSLMasterVolume(-500);  // -127: every channel silent
    TSLPitchDepth(20000);   // 8191: bends at the top
    clock->AdvanceMilliseconds(5);
    for (const auto& message : devices->Log().Messages()) {
        if ((message.Status() & 0xF0) == 0xB0) {
            EXPECT_EQ(message.bytes[2], 0) << message;
        } else if ((message.Status() & 0xF0) == 0xE0) {
            // A bend is 14 bits around 8192, low seven bits first: 8192 + 8191 = 16383, so both
            // data bytes are 0x7F.
            EXPECT_EQ(message.bytes[1], 0x7F) << message;
            EXPECT_EQ(message.bytes[2], 0x7F) << message;
        }
    }
    // The loop above would also pass on an empty log; these counts prove that messages were sent.
    EXPECT_EQ(devices->Log().OfKind(0xB0).size(), 16u);
    EXPECT_EQ(devices->Log().OfKind(0xE0).size(), 16u);
}

TEST_F(ExportsPlaybackTest, UnloadWhilePlayingStopsAndReleasesEverything)
{
    ASSERT_EQ(TSLSetDevice(1, nullptr), TSL_OK);
    ASSERT_EQ(Load(1, song), TSL_OK);
    ASSERT_EQ(TSLPlay(TSL_PLAY_LOOP, 1, 0), TSL_OK);
    clock->AdvanceMilliseconds(100);
    // No TSLStop or TSLFree comes first, so destroying the controller has to do both jobs.
    // TearDown calls it again, which must do no harm.
    DestroyController();
    EXPECT_EQ(clock->ActiveTimerCount(), 0);
    EXPECT_EQ(devices->Log().OpenPortCount(), 0);
    EXPECT_EQ(NoteOffsOnAllChannels(), 16u);
}

}  // namespace
