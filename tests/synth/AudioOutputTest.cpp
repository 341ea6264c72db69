#include "synth/AudioOutput.h"
#include "JackAudioCapture.h"
#include "SynthTestSupport.h"
#include "platform/midiout/jack/JackClient.h"
#include "platform/time/RealClock.h"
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
    const auto port = OpenRealTimeSynthesizer(engineOptions, options, *clock, error);
    ASSERT_TRUE(port) << error;
    ASSERT_NE(port->Output(), nullptr);
    EXPECT_EQ(port->Output()->DriverName(), "jack");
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
    const auto port = OpenRealTimeSynthesizer(engineOptions, options, *clock, error);
    const std::string printed = testing::internal::GetCapturedStderr();
    if (output || port) {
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
