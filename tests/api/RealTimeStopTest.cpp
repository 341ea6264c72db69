// The MIDI-out player on the real 5 ms timer: stopping, replacing the device,
// deleting the playing slot or unloading while a period may be running never
// leaves a period running afterwards (the sanitizers watch the memory), and
// never hangs.
#include "RecordingMidiOut.h"
#include "SmfBuilder.h"
#include "api/ControllerInstance.h"
#include "api/PlatformServices.h"
#include "api/Tsl3Controller.h"
#include "platform/time/RealClock.h"
#include "tessaloop3.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

using namespace Tessaloop::Core;
using TslTest::Smf;
using TslTest::Track;

class RealTimeStopTest : public ::testing::Test {
protected:
    void SetUp() override { Install(); }
    void TearDown() override { DestroyController(); }

    void Install()
    {
        InstallController(std::make_unique<Tsl3Controller>(std::make_shared<ComposedPlatform>(clock, devices)));
        // A dense song: a note on every tick at 960 ticks a beat, looping.
        Track track;
        for (int i = 0; i < 400; ++i) {
            track.NoteOn(1, i % 16, 40 + i % 40, 90).NoteOff(0, i % 16, 40 + i % 40);
        }
        song = Smf({track.End()}, 960);
        ASSERT_EQ(TSLReadList(song.data(), static_cast<int32_t>(song.size()), TSL_LOAD_BUFFERED, 1), TSL_OK);
        ASSERT_EQ(TSLSetDevice(1, nullptr), TSL_OK);
    }

    // Nothing more is sent once the call has returned.
    void ExpectSilenceAfter()
    {
        const size_t count = devices->Log().MessageCount();
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        EXPECT_EQ(devices->Log().MessageCount(), count);
    }

    static void PlayABit(int iteration)
    {
        ASSERT_EQ(TSLPlay(TSL_PLAY_LOOP, 1, 0), TSL_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(55 + iteration % 7));
    }

    std::shared_ptr<Platform::Clock> clock = Platform::CreateRealClock();
    std::shared_ptr<TslTest::RecordingMidiOut> devices = std::make_shared<TslTest::RecordingMidiOut>(*clock, 3);
    TslTest::Bytes song;
};

TEST_F(RealTimeStopTest, StopPauseAndReplayWhilePeriodsRun)
{
    for (int i = 0; i < 20; ++i) {
        PlayABit(i);
        if (i % 3 == 0) {
            TSLPause();
            TSLPause();
        }
        TSLStop();
        StatusRecord status{};
        status.Size = sizeof status;
        TSLGetStatus(&status);
        EXPECT_EQ(status.State, TSL_STATE_STOPPED);
        ExpectSilenceAfter();
    }
}

TEST_F(RealTimeStopTest, ReplacingTheDeviceOrDeletingTheSlotWhilePlaying)
{
    for (int i = 0; i < 10; ++i) {
        PlayABit(i);
        ASSERT_EQ(TSLSetDevice(i % 2 == 0 ? 2 : 1, nullptr), TSL_OK);
        ExpectSilenceAfter();
        PlayABit(i);
        TSLDeleteList(1);
        ExpectSilenceAfter();
        ASSERT_EQ(TSLReadList(song.data(), static_cast<int32_t>(song.size()), TSL_LOAD_BUFFERED, 1), TSL_OK);
    }
    EXPECT_EQ(devices->Log().OpenPortCount(), 1);
}

TEST_F(RealTimeStopTest, UnloadingWhilePlaying)
{
    for (int i = 0; i < 10; ++i) {
        PlayABit(i);
        DestroyController();
        ExpectSilenceAfter();
        EXPECT_EQ(devices->Log().OpenPortCount(), 0);
        Install();
    }
}

}  // namespace
