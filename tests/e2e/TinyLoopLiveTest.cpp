// A loop of almost no time played live through the exports on every output
// that reaches JACK: the built-in synthesizer (0 and the mapper), the
// synthesizer port (-1100), the performance (-1000) and a JACK MIDI port of
// another program. The song (tempo 0, eight one-tick notes, the loop marker
// at tick 1: a pass of 0.07 us) plays once: every call returns within
// 100 ms, the players stop at its end, and the JACK server keeps running
// every client's cycles (a client of the test's own counts them).
#include "JackCycleWatch.h"
#include "JackServerClock.h"
#include "MidiOutTestSupport.h"
#include "SmfBuilder.h"
#include "TempDir.h"
#include "TinyLoopSong.h"
#include "api/ControllerInstance.h"
#include "api/PlatformServices.h"
#include "api/Tsl3Controller.h"
#include "platform/midiout/jack/JackClient.h"
#include "tessaloop3.h"

#include <gtest/gtest.h>

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace Tessaloop::Core;
using Clock = std::chrono::steady_clock;
using TslTest::CycleWatch;

using TslTest::TinyLoopSong;

StatusRecord Status()
{
    StatusRecord status{};
    status.Size = sizeof(status);
    TSLGetStatus(&status);
    return status;
}

// What a call may take: far more than any of them needs, far less than the
// seconds a loop of no time took.
constexpr auto CallLimit = std::chrono::milliseconds(100);

// Half a second of the song's aftermath: JACK cycles on (at least half
// of the cycles due come; a server held up by a client gives none).
void ExpectCycles(const CycleWatch& watch)
{
    const uint64_t before = watch.Cycles();
    usleep(500'000);
    EXPECT_GE(static_cast<int64_t>(watch.Cycles() - before), 250'000 / watch.PeriodMicroseconds())
        << "the server's cycles were held up";
}

class TinyLoopLive : public ::testing::TestWithParam<int32_t> {
protected:
    void TearDown() override { DestroyController(); }

    // `call`, timed.
    static Clock::duration Timed(const std::function<void()>& call)
    {
        const auto start = Clock::now();
        call();
        return Clock::now() - start;
    }

    // Plays the song in a loop on `device`; every call answers in time, the
    // song ends (when the output tells it), and JACK keeps cycling.
    void PlayOn(int32_t device, bool reportsEnd)
    {
        ASSERT_EQ(TSLSetDevice(device, nullptr), TSL_OK);
        // Listening to the engine, as a host's recorder would: a client whose
        // source is held up waits for it (one that listens to nothing would
        // go on getting its cycles).
        CycleWatch counter("tsl-cycle-watch", {"tessaloop:left", "tessaloop:right"});
        ASSERT_TRUE(counter.Runs()) << "the test's own JACK client did not start or connect";

        int32_t played = TSL_OK;
        EXPECT_LT(Timed([&] { played = TSLPlay(TSL_PLAY_LOOP, 1, 0); }), CallLimit) << "TSLPlay";
        ASSERT_EQ(played, TSL_OK);
        if (reportsEnd) {
            EXPECT_TRUE(TslTest::WaitUntil([] { return Status().State == TSL_STATE_STOPPED; }, std::chrono::seconds(5)))
                << "the song did not end";
            EXPECT_EQ(Status().LoopCount, 1) << "its end is passed once";
        }
        ExpectCycles(counter);

        EXPECT_LT(Timed([] { TSLStop(); }), CallLimit) << "TSLStop";
        EXPECT_LT(Timed([&] { played = TSLPlay(TSL_PLAY_LOOP, 1, 0); }), CallLimit) << "TSLPlay again";
        EXPECT_EQ(played, TSL_OK);
        EXPECT_LT(Timed([] { TSLFree(); }), std::chrono::milliseconds(500)) << "TSLFree";
    }

    static void SetUpHost()
    {
        InstallController(std::make_unique<Tsl3Controller>(CreateSystemPlatform()));
        const std::vector<uint8_t> song = TinyLoopSong();
        EXPECT_EQ(TSLReadList(song.data(), static_cast<int32_t>(song.size()), TSL_LOAD_BUFFERED, 1), TSL_OK);
    }
};

TEST_P(TinyLoopLive, PlaysOnceAndEveryCallAnswers)
{
    TSL_NEED_JACK_SERVER();
    SetUpHost();
    // The performance does not tell that its song ended.
    PlayOn(GetParam(), GetParam() != TSL_DEVICE_DIRECTMUSIC_PERFORMANCE);
}

std::string OutputName(const ::testing::TestParamInfo<int32_t>& output)
{
    switch (output.param) {
    case 0: return "BuiltInSynthesizer";
    case -1: return "Mapper";
    case TSL_DEVICE_DIRECTMUSIC_PORT: return "SynthesizerPort";
    default: return "SynthesizerPerformance";
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, TinyLoopLive,
                         ::testing::Values(0, -1, TSL_DEVICE_DIRECTMUSIC_PORT, TSL_DEVICE_DIRECTMUSIC_PERFORMANCE),
                         OutputName);

// A JACK MIDI port of another program (our recorder).
TEST(TinyLoopLiveOnAPort, PlaysOnceAndEveryCallAnswers)
{
    TSL_NEED_JACK_SERVER();
    TslTest::TempDir dir;
    const std::string client = "tsl-tiny-rec-" + std::to_string(::getpid());
    const auto events = dir.Path() / (client + ".events");
    TslTest::ChildProcess recorder({TSL_JACK_RECORDER, client, events.string()},
                                   (dir.Path() / (client + ".log")).string());
    ASSERT_TRUE(TslTest::WaitUntil([&] { return std::filesystem::exists(events) || !recorder.Running(); }));
    ASSERT_TRUE(recorder.Running()) << "the recorder did not start";

    std::shared_ptr<PlatformServices> platform = CreateSystemPlatform();
    int32_t device = -1;
    for (const auto& entry : platform->MidiOutDevices().Devices()) {
        if (entry.name == "JACK: " + client + ":in") {
            device = entry.id;
        }
    }
    ASSERT_GT(device, 0) << "the recorder's port is not listed";
    InstallController(std::make_unique<Tsl3Controller>(platform));
    const std::vector<uint8_t> song = TinyLoopSong();
    ASSERT_EQ(TSLReadList(song.data(), static_cast<int32_t>(song.size()), TSL_LOAD_BUFFERED, 1), TSL_OK);

    CycleWatch counter("tsl-cycle-watch");
    ASSERT_TRUE(counter.Runs());
    ASSERT_EQ(TSLSetDevice(device, nullptr), TSL_OK);
    const auto start = Clock::now();
    ASSERT_EQ(TSLPlay(TSL_PLAY_LOOP, 1, 0), TSL_OK);
    EXPECT_LT(Clock::now() - start, CallLimit) << "TSLPlay";
    EXPECT_TRUE(TslTest::WaitUntil([] { return Status().State == TSL_STATE_STOPPED; }, std::chrono::seconds(5)))
        << "the song did not end";
    EXPECT_EQ(Status().LoopCount, 1);
    ExpectCycles(counter);
    const auto stopStart = Clock::now();
    TSLStop();
    EXPECT_LT(Clock::now() - stopStart, CallLimit) << "TSLStop";
    TSLFree();
    DestroyController();
    recorder.Terminate();
}

}  // namespace
