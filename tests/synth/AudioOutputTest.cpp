#include "synth/AudioOutput.h"
#include "JackAudioCapture.h"
#include "PrivateJackServer.h"
#include "SynthTestSupport.h"
#include "TempDir.h"
#include "platform/midiout/jack/JackClient.h"
#include "platform/time/RealClock.h"
#include "synth/EngineOutputs.h"
#include "synth/SynthMidiOutPort.h"

#include <gtest/gtest.h>

#include <jack/jack.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace Tessaloop::Core::Synth {
using namespace Tessaloop::Core::Platform;
namespace {

using JackCapture = TslTest::JackAudioCapture;

// Waits for something the audio thread brings about; false after 10 s.
bool WaitFor(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(AudioOutputJackTest, PlaysThroughARunningJackServer)
{
    JackCapture capture;
    if (!capture.ServerRuns()) {
        if (std::getenv("TSL_EXPECT_JACK") != nullptr) {
            FAIL() << "no JACK server runs";
        }
        GTEST_SKIP() << "no JACK server runs (tests/support/with-jack.sh starts one)";
    }
    SynthEngineOptions engineOptions;
    engineOptions.soundFontPath = TslTest::TimGm6mb;
    AudioOutputOptions options;
    options.drivers = {"jack"};
    options.jackClientName = "tsl-synth-test-" + std::to_string(::getpid());
    std::string error;
    const std::unique_ptr<Clock> clock = CreateRealClock();
    auto output = LiveEngineOutputs(engineOptions, options, *clock)->Open({}, error);
    ASSERT_TRUE(output) << error;
    const auto port = std::make_unique<SynthMidiOutPort>(std::move(output));
    ASSERT_NE(port->Output().Audio(), nullptr);
    EXPECT_EQ(port->Output().Audio()->DriverName(), "jack");
    SynthEngine& engine = port->Engine();
    // FluidSynth follows the server's rate, and the engine knows it.
    EXPECT_EQ(engine.SampleRate(), static_cast<int32_t>(capture.SampleRate()));
    ASSERT_TRUE(capture.Connect(options.jackClientName + ":left", 0));
    ASSERT_TRUE(capture.Connect(options.jackClientName + ":right", 1));

    const int64_t started = engine.RenderedFrames();
    ASSERT_TRUE(WaitFor([&] { return engine.RenderedFrames() > started + engine.SampleRate() / 10; }))
        << "the server does not call the driver";
    EXPECT_LT(capture.Peak(), TslTest::SilenceLevel) << "sound before any note";

    port->SendShortMessage(0x90, 60, 127);
    EXPECT_TRUE(WaitFor([&] { return capture.Peak() > 0.01F; })) << "peak " << capture.Peak();
}

// A block source that holds the first block it is asked for until the test
// lets it go, and says whether that block ran to its end.
class HeldBlock final : public BlockSource {
public:
    void BeforeBlock(SynthEngine& /*engine*/, int64_t /*firstFrame*/, int64_t /*endFrame*/) override
    {
        if (entered.exchange(true)) {
            return;
        }
        while (!released.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        finished.store(true);
    }
    std::atomic<bool> entered{false};
    std::atomic<bool> released{false};
    std::atomic<bool> finished{false};
};

// Closing the output while a block is being rendered waits for that block.
// libjack stops a client's thread with an asynchronous cancel when the client
// closes: a block cut off there leaves the engine's queue half swapped or a
// vector half grown (a leak, or worse, a lock never released).
TEST(AudioOutputJackTest, ClosingWaitsForTheBlockInProgress)
{
    if (!OpenJackClient("tsl-synth-probe")) {
        if (std::getenv("TSL_EXPECT_JACK") != nullptr) {
            FAIL() << "no JACK server runs";
        }
        GTEST_SKIP() << "no JACK server runs (tests/support/with-jack.sh starts one)";
    }
    auto engine = TslTest::MakeEngine();
    ASSERT_TRUE(engine);
    const auto held = std::make_shared<HeldBlock>();
    engine->SetBlockSource(held);
    AudioOutputOptions options;
    options.drivers = {"jack"};
    options.jackClientName = "tsl-synth-close-" + std::to_string(::getpid());
    auto output = AudioOutput::Open(*engine, options);
    ASSERT_TRUE(output);
    ASSERT_TRUE(WaitFor([&] { return held->entered.load(); })) << "the server does not call the driver";

    std::atomic<bool> closed{false};
    std::thread closer([&] {
        output.reset();
        closed.store(true);
    });
    // Long enough for the server to pass several cycles and for a client
    // close that does not wait to have cut the block off.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(closed.load()) << "the output closed under a block in progress";
    held->released.store(true);
    closer.join();
    EXPECT_TRUE(closed.load());
    EXPECT_TRUE(held->finished.load()) << "the block in progress was cut off";
    engine->ClearBlockSource(held.get());
}

// The rate of our JACK client's server is the engine's, and a server that
// goes away is reported as lost rather than left unseen.
TEST(AudioOutputJackTest, ReportsAServerThatGoesAway)
{
    TslTest::TempDir dir;
    TslTest::PrivateJackServer server("tsl-synth-lost-" + std::to_string(::getpid()),
                                      (dir.Path() / "jackd.log").string());
    ASSERT_TRUE(server.Answers()) << "the private JACK server did not start";
    auto engine = TslTest::MakeEngine();
    ASSERT_TRUE(engine);
    AudioOutputOptions options;
    options.drivers = {"jack"};
    auto output = AudioOutput::Open(*engine, options);
    ASSERT_TRUE(output);
    EXPECT_EQ(engine->SampleRate(), 48000);
    const int64_t started = engine->RenderedFrames();
    ASSERT_TRUE(WaitFor([&] { return engine->RenderedFrames() > started; }));
    EXPECT_FALSE(output->Lost());
    server.Kill();
    EXPECT_TRUE(WaitFor([&] { return output->Lost(); })) << "the server's death went unnoticed";
    const auto closing = std::chrono::steady_clock::now();
    output.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(2)) << "closing hung";
}

TEST(AudioOutputTest, DriversThatCannotOpenFailQuietly)
{
    // Unknown and unbuilt drivers are skipped; PulseAudio without a server
    // and ALSA without a sound card fail without a word on stderr; JACK
    // without a server is not started.
    const bool jackRan = static_cast<bool>(OpenJackClient("tsl-synth-probe"));
    AudioOutputOptions options;
    options.drivers = {"no-such-driver", "pipewire", "pulseaudio", "alsa"};
    if (!jackRan) {
        options.drivers.emplace_back("jack");
    }
    auto engine = TslTest::MakeEngine();
    ASSERT_TRUE(engine);
    testing::internal::CaptureStderr();
    auto output = AudioOutput::Open(*engine, options);
    std::string error;
    SynthEngineOptions engineOptions;
    engineOptions.soundFontPath = TslTest::TimGm6mb;
    const std::unique_ptr<Clock> clock = CreateRealClock();
    const auto live = LiveEngineOutputs(engineOptions, options, *clock)->Open({}, error);
    const std::string printed = testing::internal::GetCapturedStderr();
    if (output || live) {
        GTEST_SKIP() << "this machine has audio output";
    }
    EXPECT_EQ(printed, "");
    EXPECT_EQ(error, "no audio output could be opened");
    if (!jackRan) {
        EXPECT_FALSE(OpenJackClient("tsl-synth-probe")) << "a JACK server was started";
    }
    EXPECT_EQ(engine->SampleRate(), 44100);
}

}  // namespace
}  // namespace Tessaloop::Core::Synth
