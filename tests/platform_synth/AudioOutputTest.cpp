/*
 * Tries the synthesizer on real audio drivers: once through a running JACK server, and once with
 * drivers expected to fail. For the first test a JACK client of its own is connected to the
 * synthesizer's outputs. Its callback keeps the loudest sample in an atomic, which the test thread
 * polls. Both tests depend on the machine and can skip themselves.
 */
#include "SynthTestSupport.h"
#include "platform/midiout/jack/JackClient.h"
#include "platform/synth/AudioOutput.h"
#include "platform/synth/SynthMidiOutPort.h"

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

namespace Tessaloop::Core::Platform {
namespace {

// The loudest sample in a buffer of a JACK port, at least `peak`.
float PeakOfJackPortBuffer(jack_port_t* port, jack_nframes_t frames, float peak)
{
    // JACK's buffer belongs to the current cycle, so it is fetched on each call. The thread
    // sanitizer's suppression list names this function; renaming it or moving the loop elsewhere
    // would bring the reports back.
    const auto* samples = static_cast<const float*>(jack_port_get_buffer(port, frames));
    for (jack_nframes_t i = 0; i < frames; ++i) {
        peak = std::max(peak, std::fabs(samples[i]));
    }
    return peak;
}

// A JACK client of the test's own that records the loudest sample arriving
// at its two inputs. Never starts a server.
class JackCapture {
public:
    JackCapture() : client_(OpenJackClient("tsl-synth-capture"))
    {
        // Without a server the ports stay null, and a caller has to ask ServerRuns before using
        // the other JACK calls.
        if (!client_) {
            return;
        }
        ports_[0] = jack_port_register(client_.get(), "in_left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        ports_[1] = jack_port_register(client_.get(), "in_right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client_.get(), &JackCapture::Process, this);
        // Comes last because JACK may call Process from here on, and Process reads both ports.
        jack_activate(client_.get());
    }
    ~JackCapture()
    {
        // `peak_` and `ports_` are destroyed before `client_`, so the callback has to be stopped
        // here, while they still exist.
        if (client_) {
            jack_deactivate(client_.get());
        }
    }
    // JACK holds the address of this object for the callback, so a copy or move would not be
    // followed.
    JackCapture(const JackCapture&) = delete;
    JackCapture& operator=(const JackCapture&) = delete;

    bool ServerRuns() const { return client_ != nullptr; }
    jack_nframes_t SampleRate() const { return jack_get_sample_rate(client_.get()); }
    bool Connect(const std::string& source, int input)
    {
        // `source` is a full port name, client and port joined by a colon. `input` is 0 or 1 and
        // is not checked.
        return jack_connect(client_.get(), source.c_str(), jack_port_name(ports_[input])) == 0;
    }
    float Peak() const { return peak_.load(); }
    void ResetPeak() { peak_.store(0.0F); }

private:
    // Runs on JACK's own thread, which must not be held up, so the result goes through an atomic
    // and not a lock. Returning 0 keeps the client running.
    static int Process(jack_nframes_t frames, void* data)
    {
        auto* self = static_cast<JackCapture*>(data);
        float peak = self->peak_.load(std::memory_order_relaxed);
        for (jack_port_t* port : self->ports_) {
            peak = PeakOfJackPortBuffer(port, frames, peak);
        }
        self->peak_.store(peak);
        return 0;
    }

    JackClientHandle client_;
    jack_port_t* ports_[2] = {nullptr, nullptr};
    std::atomic<float> peak_{0.0F};
};

// Waits for something the audio thread brings about; false after 10 s.
bool WaitFor(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The condition is tested before the clock, so one that already holds returns at once.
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
        // With this variable set, a missing server is a failure, so a run meant to cover JACK
        // cannot pass by skipping.
        if (std::getenv("TSL_EXPECT_JACK") != nullptr) {
            FAIL() << "no JACK server runs";
        }
        GTEST_SKIP() << "no JACK server runs (tests/support/with-jack.sh starts one)";
    }
    SynthEngineOptions engineOptions;
    engineOptions.soundFontPath = TslTest::TimGm6mb;
    AudioOutputOptions options;
    options.drivers = {"jack"};
    // The process id keeps parallel runs apart. The port names for Connect below are built from
    // this name.
    options.jackClientName = "tsl-synth-test-" + std::to_string(::getpid());
    std::string error;
    const auto port = OpenRealTimeSynthesizer(engineOptions, options, error);
    ASSERT_TRUE(port) << error;
    ASSERT_NE(port->Output(), nullptr);
    EXPECT_EQ(port->Output()->DriverName(), "jack");
    SynthEngine& engine = port->Engine();
    // FluidSynth follows the server's rate, and the engine knows it.
    EXPECT_EQ(engine.SampleRate(), static_cast<int32_t>(capture.SampleRate()));
    ASSERT_TRUE(capture.Connect(options.jackClientName + ":left", 0));
    ASSERT_TRUE(capture.Connect(options.jackClientName + ":right", 1));

    const int64_t started = engine.RenderedFrames();
    // Waits for more than a tenth of a second of rendered sound, 4800 frames at 48000 Hz.
    // Otherwise the silence check below could pass merely because nothing had been played yet.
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
    // A running server would let "jack" open, so it is tried only when the probe found none.
    if (!jackRan) {
        options.drivers.emplace_back("jack");
    }
    auto engine = TslTest::MakeEngine();
    ASSERT_TRUE(engine);
    // Starts after the engine is made, so what that may print is not counted.
    testing::internal::CaptureStderr();
    auto output = AudioOutput::Open(*engine, options);
    std::string error;
    SynthEngineOptions engineOptions;
    engineOptions.soundFontPath = TslTest::TimGm6mb;
    const auto port = OpenRealTimeSynthesizer(engineOptions, options, error);
    // Fetched before the skip below, since this call also ends the capture.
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
}  // namespace Tessaloop::Core::Platform
