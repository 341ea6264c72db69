// The exports on the synthesizer port (-1100) and performance (-1000) over
// Wine's own DirectMusic, through the real COM services: nothing may crash
// or hang, and every result must be the one the library's rules give for
// what Wine answers. It checks our handling of Wine's answers, not sound.
//
// Run with ALSA's default device set to the null device (alsa-null.conf
// beside this file, as the CMake test sets it), so that Wine has an audio
// endpoint. What Wine 8 answers, and how that differs from Windows:
// - CoCreateInstance makes DirectMusic, the loader and the performance, as
//   Windows does.
// - SetDirectSound(NULL, window) makes a DirectSound device: S_OK on the null
//   device; with no audio endpoint at all it fails (Windows gives a device
//   whenever a sound card driver is installed).
// - GetDefaultPort, CreatePort (the software synthesizer), CreateMusicBuffer
//   and GetLatencyClock succeed; Activate is a stub that succeeds.
// - GetObject of GUID_DefaultGMCollection fails: Wine ships no gm.dls
//   (Windows has drivers\gm.dls), so the port's set-up fails and
//   TSLSetDevice(-1100) gives 9.
// - LoadObjectFromFile of a missing DLS fails, as
//   on Windows.
// - InitAudio succeeds. GetObject of a segment from memory succeeds, but the
//   segment holds nothing (Wine 8 does not read Standard MIDI Files);
//   SetParam(GUID_StandardMIDIFile), Download, Unload, PlaySegmentEx, Stop
//   and CloseDown are stubs that succeed, and PlaySegmentEx hands out no
//   segment state: the song "plays" silently and its position stays unknown.
// - SetGlobalParam of the master tempo and volume succeed, as on Windows.
#include "RecordingMidiOut.h"
#include "SmfBuilder.h"
#include "api/ControllerInstance.h"
#include "api/PlatformServices.h"
#include "api/Tsl3Controller.h"
#include "platform/directmusic/com/ComDirectMusic.h"
#include "platform/time/VirtualClock.h"
#include "tessaloop3.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace Tessaloop::Core;
using TslTest::Bytes;
using TslTest::Smf;
using TslTest::Track;

StatusRecord Status()
{
    StatusRecord status{};
    status.Size = sizeof status;
    TSLGetStatus(&status);
    return status;
}

TEST(WineDirectMusicSmokeTest, PortAndPerformanceOnWinesDirectMusic)
{
    auto clock = std::make_shared<Platform::VirtualClock>();
    auto devices = std::make_shared<TslTest::RecordingMidiOut>(*clock, 2);
    InstallController(std::make_unique<Tsl3Controller>(
        std::make_shared<ComposedPlatform>(clock, devices, Platform::DirectMusic::CreateComSystem())));
    // A marker at 96 ticks: the loop runs from there to the end.
    const Bytes song = Smf({Track()
                                .Program(0, 0, 0)
                                .NoteOn(0, 0, 60, 100)
                                .NoteOff(96, 0, 60)
                                .Control(0, 0, 111, 0)
                                .NoteOn(0, 0, 62, 100)
                                .NoteOff(192, 0, 62)
                                .End(96)},
                           96);
    ASSERT_EQ(TSLReadList(song.data(), static_cast<int32_t>(song.size()), TSL_LOAD_BUFFERED, 1), TSL_OK);

    // No default collection: the port cannot be set up.
    EXPECT_EQ(TSLSetDevice(TSL_DEVICE_DIRECTMUSIC_PORT, nullptr), TSL_ERR_DEVICE);
    EXPECT_EQ(TSLAddDLS("missing.dls"), TSL_ERR_DLS_NOT_LOADED);
    EXPECT_EQ(TSLPlay(TSL_PLAY_LOOP, 1, 0), TSL_ERR_NOTHING);
    TSLStop();

    // The performance is made; the song plays as far as Wine's stubs go.
    ASSERT_EQ(TSLSetDevice(TSL_DEVICE_DIRECTMUSIC_PERFORMANCE, nullptr), TSL_OK);
    EXPECT_EQ(TSLPlay(TSL_PLAY_LOOP, 1, 0), TSL_OK);
    TSLMasterVolume(-1000);
    TSLTempoDepth(50);
    clock->AdvanceMilliseconds(500);
    EXPECT_EQ(Status().State, TSL_STATE_PLAYING);
    TSLStop();
    EXPECT_EQ(Status().State, TSL_STATE_STOPPED);
    EXPECT_EQ(TSLPlay(0, 1, 0), TSL_OK) << "a second segment after the first was released";
    TSLStop();

    TSLFree();
    DestroyController();
}

}  // namespace
