// Through the exports alone, the peers of a playing song go away: first the
// program that listens (killed), then the JACK server itself (killed). The
// host must see no crash and no hang: playing goes on while only the
// listener is gone; once the server is gone the song stops by itself,
// TSLStop returns at once, the memory stays flat, TSLPlay says it cannot
// start however often it is asked, and setting the device again reports
// that it cannot be opened.
//
// Runs JACK servers of its own, so the shared one is never touched.
#include "MidiOutTestSupport.h"
#include "PrivateJackServer.h"
#include "SmfBuilder.h"
#include "TempDir.h"
#include "api/ControllerInstance.h"
#include "api/PlatformServices.h"
#include "api/Tsl3Controller.h"
#include "tessaloop3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace Tessaloop::Core;
using TslTest::ChildProcess;
using TslTest::WaitUntil;
using Clock = std::chrono::steady_clock;

StatusRecord Status()
{
    StatusRecord status{};
    status.Size = sizeof(status);
    TSLGetStatus(&status);
    return status;
}

// 600 messages a second at 120 beats a minute: a note on and off every
// 5 ticks at 480 a beat, on four channels, looping from the start.
std::vector<uint8_t> DenseLoop()
{
    TslTest::Track track;
    track.Control(0, 0, 111, 0);
    for (int note = 0; note < 400; ++note) {
        const int channel = note % 4;
        track.NoteOn(note == 0 ? 0 : 5, channel, 48 + note % 24, 90).NoteOff(5, channel, 48 + note % 24);
    }
    track.End(0);
    return TslTest::Smf({track});
}

// The process's resident memory in kB, from /proc/self/status.
int64_t ResidentKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stoll(line.substr(6));
        }
    }
    return -1;
}

class PeerLoss : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A name for each test: the two may run side by side.
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        server_ =
            std::make_unique<TslTest::PrivateJackServer>("tsl-loss-" + test, (dir_.Path() / "jackd.log").string());
        ASSERT_TRUE(server_->Answers()) << "the private JACK server did not start";
        platform_ = CreateSystemPlatform();
        InstallController(std::make_unique<Tsl3Controller>(platform_));
        const std::vector<uint8_t> song = DenseLoop();
        ASSERT_EQ(TSLReadList(song.data(), static_cast<int32_t>(song.size()), TSL_LOAD_BUFFERED, 1), TSL_OK);
    }

    void TearDown() override
    {
        TSLFree();
        DestroyController();
    }

    // The device id of `portName` in the system's MIDI-out list; -1 if none.
    int32_t FindDevice(const std::string& portName) const
    {
        for (const auto& entry : platform_->MidiOutDevices().Devices()) {
            if (entry.name == portName) {
                return entry.id;
            }
        }
        return -1;
    }

    // Plays in a loop with `listener` started; kills it once the song has
    // played a while, then the server, and checks everything the host sees.
    // `deviceId` must be set already; `playing` tells that the song goes on
    // (by default, its tick advances).
    void PlayThenLosePeers(ChildProcess& listener, const std::function<bool(int32_t round)>& playing = {})
    {
        const auto advances = [&playing](int32_t round) {
            const int32_t tick = Status().Tick;
            return playing ? WaitUntil([&] { return playing(round); })
                           : WaitUntil([&] { return Status().Tick > tick + 480 || Status().LoopCount > round; });
        };
        ASSERT_EQ(TSLPlay(TSL_PLAY_LOOP, 1, 0), TSL_OK);
        ASSERT_TRUE(advances(0)) << "the song does not advance";

        ASSERT_TRUE(listener.Running()) << "the listener did not stay up";
        listener.Kill();
        EXPECT_TRUE(advances(1)) << "the song stopped advancing when only the listener went away";
        EXPECT_EQ(Status().State, TSL_STATE_PLAYING);

        server_->Kill();
        EXPECT_TRUE(WaitUntil([] { return Status().State == TSL_STATE_STOPPED; }, std::chrono::seconds(10)))
            << "the song goes on playing into a server that is gone";

        // Nothing is queued for an output that cannot take it: the memory
        // stays where it is while the host waits.
        const int64_t before = ResidentKilobytes();
        usleep(1'500'000);
        const int64_t after = ResidentKilobytes();
        EXPECT_LT(after - before, 1024) << "resident memory grew from " << before << " kB to " << after << " kB";

        const auto stopStart = Clock::now();
        TSLStop();
        EXPECT_LT(Clock::now() - stopStart, std::chrono::milliseconds(500)) << "TSLStop did not return at once";
        EXPECT_EQ(TSLPlay(TSL_PLAY_LOOP, 1, 0), TSL_ERR_PLAY_START);
        EXPECT_EQ(Status().State, TSL_STATE_STOPPED);

        // A host that keeps trying: every call answers at once, the song
        // never counts as playing, and nothing of it is kept.
        const int64_t beforeCalls = ResidentKilobytes();
        Clock::duration longest{};
        int32_t refused = 0;
        for (int call = 0; call < ThousandsOfCalls; ++call) {
            const auto start = Clock::now();
            refused += TSLPlay(TSL_PLAY_LOOP, 1, 0) == TSL_ERR_PLAY_START ? 1 : 0;
            TSLPause();
            TSLStop();
            longest = std::max(longest, Clock::now() - start);
        }
        EXPECT_EQ(refused, ThousandsOfCalls);
        EXPECT_EQ(Status().State, TSL_STATE_STOPPED);
        EXPECT_LT(longest, std::chrono::milliseconds(100)) << "a call took its time with the server gone";
        const int64_t afterCalls = ResidentKilobytes();
        EXPECT_LT(afterCalls - beforeCalls, 2048)
            << "resident memory grew from " << beforeCalls << " kB to " << afterCalls << " kB over the calls";
    }

    // One of the synthesizer outputs through the private JACK server, heard
    // by jack_rec: plays, loses its listener and then the server, and cannot
    // be set again.
    void SynthesizerLosesItsServer(int32_t device)
    {
        ASSERT_EQ(TSLSetDevice(device, nullptr), TSL_OK);
        ASSERT_TRUE(WaitUntil([] { return TslTest::JackServerAnswers(); }));
        const auto heard = dir_.Path() / "heard.wav";
        ChildProcess recorder({"jack_rec", "-f", heard.string(), "-d", "60", "tessaloop:left", "tessaloop:right"},
                              (dir_.Path() / "jack_rec.log").string());
        ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(heard) || !recorder.Running(); }));
        if (!recorder.Running()) {
            GTEST_SKIP() << "the synthesizer did not play through the private JACK server (another sound server "
                            "took it) or jack_rec cannot run";
        }
        // The performance tells neither tick nor passes: the engine's sound
        // reaching the recorder shows it plays, before the recorder goes.
        const auto soundReaches = [&](int32_t round) {
            if (round > 0) {
                return Status().State == TSL_STATE_PLAYING;
            }
            std::error_code unused;
            return std::filesystem::file_size(heard, unused) > 64 * 1024;
        };
        if (device == TSL_DEVICE_DIRECTMUSIC_PERFORMANCE) {
            PlayThenLosePeers(recorder, soundReaches);
        } else {
            PlayThenLosePeers(recorder);
        }
        if (HasFatalFailure()) {
            return;
        }
        EXPECT_EQ(TSLSetDevice(device, nullptr), TSL_ERR_DEVICE) << "the lost server was not reported";
    }

    static constexpr int32_t ThousandsOfCalls = 5000;

    TslTest::TempDir dir_;
    std::unique_ptr<TslTest::PrivateJackServer> server_;
    std::shared_ptr<PlatformServices> platform_;
};

// The synthesizer outputs playing through JACK into a recording program:
// the built-in synthesizer (0), the synthesizer port (-1100) and the
// performance (-1000).
TEST_F(PeerLoss, BuiltInSynthesizerOnJack)
{
    SynthesizerLosesItsServer(0);
}

TEST_F(PeerLoss, SynthesizerPortOnJack)
{
    SynthesizerLosesItsServer(TSL_DEVICE_DIRECTMUSIC_PORT);
}

TEST_F(PeerLoss, SynthesizerPerformanceOnJack)
{
    SynthesizerLosesItsServer(TSL_DEVICE_DIRECTMUSIC_PERFORMANCE);
}

// A MIDI port of another program (our JACK MIDI recorder).
TEST_F(PeerLoss, MidiPortOfAnotherProgram)
{
    const std::string client = "tsl-loss-rec-" + std::to_string(::getpid());
    const auto events = dir_.Path() / (client + ".events");
    ChildProcess recorder({TSL_JACK_RECORDER, client, events.string()}, (dir_.Path() / (client + ".log")).string());
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(events) || !recorder.Running(); }));
    ASSERT_TRUE(recorder.Running()) << "the recorder did not start";
    const int32_t device = FindDevice("JACK: " + client + ":in");
    ASSERT_GT(device, 0) << "the recorder's port is not listed";
    ASSERT_EQ(TSLSetDevice(device, nullptr), TSL_OK);
    PlayThenLosePeers(recorder);
    if (HasFatalFailure()) {
        return;
    }
    EXPECT_EQ(TSLSetDevice(device, nullptr), TSL_ERR_DEVICE) << "the lost port was not reported";
}

}  // namespace
