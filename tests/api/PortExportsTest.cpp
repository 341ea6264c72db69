// The exports choosing the synthesizer port (-1100) and adding DLS
// collections to it, on virtual time against a recording port.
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
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using namespace Tessaloop::Core;
using TslTest::Bytes;
using TslTest::RecordingDirectMusic;
using TslTest::Smf;
using TslTest::Track;

class PortExportsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        port->SetClock([this] { return clock->NowNanoseconds() / 100; });
        port->AddFile(u"/songs/bank8.dls", {0x080019});
        port->AddFile(u"/songs/more.dls", {0x080019, 0x10});
        InstallController(std::make_unique<Tsl3Controller>(std::make_shared<ComposedPlatform>(clock, devices, port)));
    }
    void TearDown() override { DestroyController(); }

    std::shared_ptr<Platform::VirtualClock> clock = std::make_shared<Platform::VirtualClock>();
    std::shared_ptr<TslTest::RecordingMidiOut> devices = std::make_shared<TslTest::RecordingMidiOut>(*clock, 2);
    std::shared_ptr<RecordingDirectMusic> port = std::make_shared<RecordingDirectMusic>();
};

// TSLAddDLS loads into an open port only; failures leave the list as it was;
// every change of device empties it.
TEST_F(PortExportsTest, CollectionsLoadOnlyIntoAnOpenPort)
{
    EXPECT_EQ(TSLAddDLS("/songs/bank8.dls"), TSL_ERR_DLS_NOT_LOADED) << "no port open yet";
    ASSERT_EQ(TSLSetDevice(TSL_DEVICE_MIDI_MAPPER, nullptr), TSL_OK);
    EXPECT_EQ(TSLAddDLS("/songs/bank8.dls"), TSL_ERR_DLS_NOT_LOADED) << "the mapper takes no collections";

    ASSERT_EQ(TSLSetDevice(TSL_DEVICE_DIRECTMUSIC_PORT, nullptr), TSL_OK);
    port->ClearCalls();
    EXPECT_EQ(TSLAddDLS("/songs/bank8.dls"), TSL_OK);
    EXPECT_EQ(TSLAddDLS("/songs/bank8.dls"), TSL_OK);  // the same file again: a second entry
    EXPECT_EQ(TSLAddDLS("/songs/missing.dls"), TSL_ERR_DLS_NOT_LOADED);
    EXPECT_EQ(TSLAddDLS(nullptr), TSL_ERR_DLS_NOT_LOADED);
    EXPECT_EQ(TSLAddDLS("\xFF\xFE not text"), TSL_ERR_DLS_NOT_LOADED);
    std::vector<std::string> asked{"LoadCollectionFromFile /songs/bank8.dls", "LoadCollectionFromFile /songs/bank8.dls",
                                   "LoadCollectionFromFile /songs/missing.dls"};
    // A name that is not text in the locale's character set still reaches the
    // loader, which finds no such file. Linux opens it by its bytes (its text
    // shows each byte as the character of that number); Windows reads every
    // byte as a character of the ANSI code page (in 1252, "\xFF\xFE" is
    // "ÿþ").
#ifdef _WIN32
    if (GetACP() == 1252) {
        asked.push_back("LoadCollectionFromFile \xC3\xBF\xC3\xBE not text");
    }
#else
    asked.push_back("LoadCollectionFromFile \xC3\xBF\xC3\xBE not text");
#endif
    EXPECT_EQ(port->CallsStartingWith("LoadCollectionFromFile"), asked);

    // A song on bank 8, program 25: the first collection added supplies it,
    // after the default one was asked.
    Track track;
    track.Control(0, 0, 0, 8).Program(0, 0, 25).NoteOn(0, 0, 60, 100).NoteOff(96, 0, 60).End();
    const Bytes song = Smf({track}, 96);
    ASSERT_EQ(TSLReadList(song.data(), static_cast<int32_t>(song.size()), TSL_LOAD_BUFFERED, 1), TSL_OK);
    ASSERT_EQ(TSLPlay(0, 1, 0), TSL_OK);
    const std::vector<std::string> downloads = port->DownloadedInstruments();
    EXPECT_NE(std::find(downloads.begin(), downloads.end(), "/songs/bank8.dls 0x80019 as 0x80019"), downloads.end())
        << ::testing::PrintToString(downloads);
    TSLStop();

    ASSERT_EQ(TSLSetDevice(TSL_DEVICE_DIRECTMUSIC_PORT, nullptr), TSL_OK);
    EXPECT_EQ(port->CountOf("Release Collection /songs/bank8.dls"), 2u) << "reopening emptied the list";
    ASSERT_EQ(TSLSetDevice(TSL_DEVICE_MIDI_MAPPER, nullptr), TSL_OK);
    EXPECT_EQ(TSLAddDLS("/songs/bank8.dls"), TSL_ERR_DLS_NOT_LOADED) << "the port is closed again";
}

// The port opens with the exports as it opens on its own; when a required
// step fails, TSLSetDevice reports 9 and nothing stays open.
TEST_F(PortExportsTest, PortThatCannotBeMadeGivesNine)
{
    port->SetFails("CreatePort");
    EXPECT_EQ(TSLSetDevice(TSL_DEVICE_DIRECTMUSIC_PORT, nullptr), TSL_ERR_DEVICE);
    EXPECT_EQ(TSLAddDLS("/songs/bank8.dls"), TSL_ERR_DLS_NOT_LOADED);
    port->SetFails("CreatePort", false);
    EXPECT_EQ(TSLSetDevice(TSL_DEVICE_DIRECTMUSIC_PORT, nullptr), TSL_OK);
    TSLFree();
    DestroyController();
    EXPECT_EQ(port->LiveObjects(), 0);
    EXPECT_EQ(port->ComInitializations(), 0);
}

// Playing through the exports: the status follows the port player, and
// unloading the library while it plays stops it and releases everything.
TEST_F(PortExportsTest, PlaysAndUnloadsWhilePlaying)
{
    Track track;
    for (int i = 0; i < 8; ++i) {
        track.NoteOn(0, 0, 60, 100).NoteOff(96, 0, 60);
    }
    track.End();
    const Bytes song = Smf({track}, 96);
    ASSERT_EQ(TSLReadList(song.data(), static_cast<int32_t>(song.size()), TSL_LOAD_BUFFERED, 1), TSL_OK);
    ASSERT_EQ(TSLSetDevice(TSL_DEVICE_DIRECTMUSIC_PORT, nullptr), TSL_OK);
    clock->AdvanceMilliseconds(500);
    ASSERT_EQ(TSLPlay(TSL_PLAY_LOOP, 1, 0), TSL_OK);
    clock->AdvanceMilliseconds(1000);
    StatusRecord status{};
    status.Size = sizeof status;
    TSLGetStatus(&status);
    EXPECT_EQ(status.State, TSL_STATE_PLAYING);
    EXPECT_EQ(status.Tempo, 120);
    EXPECT_EQ(status.Time, 1059);  // the song 1 ms late, seen 60 ms ahead
    DestroyController();
    EXPECT_EQ(port->LiveObjects(), 0);
    const std::vector<TslTest::PlayedMessage> played = port->PlayedMessages();
    ASSERT_FALSE(played.empty());
    EXPECT_EQ(played.back().bytes.front(), 0xF0) << "the stop's GS Reset comes last";
}

}  // namespace
