// Device 0 through the exports, in real time: the built-in synthesizer plays
// through FluidSynth's JACK driver, and a JACK client of ours hears it: the
// demo song, and notes whose spacing it measures in JACK's frames. Run under
// tests/support/with-jack.sh, which provides a server.
#include "JackAudioCapture.h"
#include "SmfBuilder.h"
#include "SpoiltRuns.h"
#include "api/ControllerInstance.h"
#include "api/PlatformServices.h"
#include "api/Tsl3Controller.h"
#include "platform/midiout/jack/JackClient.h"
#include "tessaloop3.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Tessaloop::Core;

bool WaitFor(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// TimGM6mb when it is there (small and quick to load), else the default.
SystemPlatformOptions TestPlatformOptions()
{
    SystemPlatformOptions options;
    if (std::filesystem::exists("/usr/share/sounds/sf2/TimGM6mb.sf2")) {
        options.soundFontPath = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    }
    return options;
}

// Skips without a server, except under ctest (TSL_EXPECT_JACK), where the
// wrapper promised one.
#define TSL_NEED_JACK_SERVER(capture)                                                                                  \
    do {                                                                                                               \
        if (!(capture).ServerRuns()) {                                                                                 \
            if (std::getenv("TSL_EXPECT_JACK") != nullptr) {                                                           \
                FAIL() << "no JACK server runs";                                                                       \
            }                                                                                                          \
            GTEST_SKIP() << "no JACK server runs (tests/support/with-jack.sh starts one)";                             \
        }                                                                                                              \
    } while (false)

// Device 0, the synthesizer port (-1100), which plays an engine of its own
// through its own thread, and the synthesizer performance (-1000), which plays
// the whole file.
class SynthPlaybackThroughJack : public ::testing::TestWithParam<int32_t> {};

std::string DeviceName(const ::testing::TestParamInfo<int32_t>& device)
{
    switch (device.param) {
    case 0: return "BuiltInSynthesizer";
    case TSL_DEVICE_DIRECTMUSIC_PORT: return "SynthesizerPort";
    default: return "SynthesizerPerformance";
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, SynthPlaybackThroughJack,
                         ::testing::Values(0, TSL_DEVICE_DIRECTMUSIC_PORT, TSL_DEVICE_DIRECTMUSIC_PERFORMANCE),
                         DeviceName);

TEST_P(SynthPlaybackThroughJack, DemoIsHeardOnJack)
{
    TslTest::JackAudioCapture listener("tsl-listener");
    TSL_NEED_JACK_SERVER(listener);
    InstallController(std::make_unique<Tsl3Controller>(std::shared_ptr(CreateSystemPlatform(TestPlatformOptions()))));
    const std::string demo = std::string(TSL_TEST_DATA_DIR) + "/../../data/demo/tessaloop-demo.mid";
    ASSERT_EQ(TSLAddList(demo.c_str(), 0, 1), TSL_OK);
    ASSERT_EQ(TSLSetDevice(GetParam(), nullptr), TSL_OK);
    // The synthesizer's JACK client is "tessaloop" (JACK adds a number when
    // the name is taken, which it is not here).
    ASSERT_TRUE(listener.Connect("tessaloop:left", 0));
    ASSERT_TRUE(listener.Connect("tessaloop:right", 1));
    EXPECT_LT(listener.Peak(), 1e-4F) << "sound before playing";
    ASSERT_EQ(TSLPlay(TSL_PLAY_LOOP, 1, 0), TSL_OK);
    EXPECT_TRUE(WaitFor([&] { return listener.Peak() > 0.01F; })) << "peak " << listener.Peak();
    // The host's calls while the playback context runs, then the library
    // unloaded while it plays: for the sanitizers to watch.
    StatusRecord status{};
    status.Size = sizeof status;
    const auto reaches = [&](int32_t state) {
        return WaitFor([&] {
            TSLGetStatus(&status);
            return status.State == state;
        });
    };
    TSLPause();
    EXPECT_TRUE(reaches(TSL_STATE_PAUSED));
    TSLPause();
    EXPECT_TRUE(reaches(TSL_STATE_PLAYING));
    TSLTempoDepth(50);
    TSLPitchDepth(1000);
    TSLMasterVolume(-20);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    DestroyController();
}

// Notes 500 ms apart come out of the synthesizer 500 ms apart, to the frame
// but for FluidSynth's 64-frame voice grid; sent at the start of the next
// audio block, they would be off by up to a block (at 1024 frames a period
// and 48 kHz, 490.7 or 512 ms apart).
class SynthPlaybackTiming : public ::testing::Test {
protected:
    void TearDown() override { DestroyController(); }

    // Time base 400 at 120 beats a minute: 400 ticks = 500 ms, a 5 ms timer
    // period = 4 ticks. NoteCount strokes of a wood block (short, and silent
    // well before the next) on the rhythm channel, 500 ms apart.
    static std::vector<uint8_t> Strokes()
    {
        TslTest::Track track;
        for (int note = 0; note < NoteCount; ++note) {
            track.NoteOn(note == 0 ? 0 : 400 - 40, 9, WoodBlock, 127).NoteOff(40, 9, WoodBlock);
        }
        track.End(400);
        return TslTest::Smf({track}, 400);
    }

    // One play of the strokes: "" when they came out 500 ms apart, else what
    // came out instead. `spoilt` when the machine rather than the library may
    // be to blame.
    std::string PlayOnce(int attempt, uint32_t rate, bool& spoilt, int32_t device = 0)
    {
        spoilt = false;
        TslTest::JackAudioCapture listener(("tsl-timing-" + std::to_string(attempt)).c_str(),
                                           size_t{RecordSeconds} * rate);
        if (!listener.ServerRuns()) {
            return "no JACK server runs";
        }
        InstallController(
            std::make_unique<Tsl3Controller>(std::shared_ptr(CreateSystemPlatform(TestPlatformOptions()))));
        const std::vector<uint8_t> song = Strokes();
        if (TSLReadList(song.data(), static_cast<int32_t>(song.size()), TSL_LOAD_BUFFERED, 1) != TSL_OK) {
            return "the song does not load";
        }
        if (TSLSetDevice(device, nullptr) != TSL_OK) {
            return "device " + std::to_string(device) + " does not open";
        }
        if (!listener.Connect("tessaloop:left", 0) || !listener.Connect("tessaloop:right", 1)) {
            return "the synthesizer's JACK ports cannot be connected";
        }
        listener.StartRecording();
        if (TSLPlay(0, 1, 0) != TSL_OK) {
            return "TSLPlay failed";
        }
        StatusRecord status{};
        status.Size = sizeof status;
        const bool ended = WaitFor([&] {
            TSLGetStatus(&status);
            return status.State == TSL_STATE_STOPPED;
        });
        // The last stroke's sound.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const TslTest::CapturedAudio audio = listener.Recorded();
        TSLFree();
        DestroyController();
        spoilt = listener.Xruns() > 0;
        if (!ended) {
            return "the song did not come to its end";
        }

        const std::vector<uint32_t> onsets =
            TslTest::StrokeOnsets(audio, GridFrames, Loud, Quiet, int64_t{QuietMs} * rate / 1000);
        std::string gaps;
        for (size_t i = 1; i < onsets.size(); ++i) {
            gaps += " " + std::to_string(static_cast<int32_t>(onsets[i] - onsets[i - 1]));
        }
        std::printf("run %d: %zu strokes heard, gaps in frames:%s\n", attempt, onsets.size(), gaps.c_str());
        if (onsets.size() != NoteCount) {
            return std::to_string(onsets.size()) + " strokes heard, not " + std::to_string(NoteCount);
        }
        // 500 ms, to within the grid and a frame or two of rounding.
        const int64_t expected = int64_t{500} * rate / 1000;
        const int64_t timerPeriod = int64_t{5} * rate / 1000;
        const auto near = [](int64_t gap, int64_t target) { return std::abs(gap - target) <= GridFrames + 2; };
        std::string fault;
        bool anyRight = false;
        bool onlySkippedPeriods = true;
        for (size_t i = 1; i < onsets.size(); ++i) {
            const int64_t gap = static_cast<int32_t>(onsets[i] - onsets[i - 1]);
            if (near(gap, expected)) {
                anyRight = true;
                continue;
            }
            // Whole timer periods more: the player's timer thread was held up
            // past deadlines it then skipped, and the strokes kept the time it
            // gave them.
            bool skipped = false;
            for (int64_t missed = 1; missed <= 20; ++missed) {
                skipped = skipped || near(gap, expected + missed * timerPeriod);
            }
            onlySkippedPeriods = onlySkippedPeriods && skipped;
            if (fault.empty()) {
                fault = "stroke " + std::to_string(i) + " came " + std::to_string(gap) +
                        " frames after the one before, not " + std::to_string(expected);
            }
        }
        // Skipped periods excuse a run only when its other gaps are right:
        // strokes moved to block starts are never right (see
        // BlockStartsAreTold), so they could never pass for a stalled timer.
        spoilt = spoilt || (!fault.empty() && anyRight && onlySkippedPeriods);
        return fault;
    }

    // Whether strokes moved to the starts of `period`-frame blocks would come
    // a whole number of blocks apart that is never taken for 500 ms: at
    // 1024 frames and 48 kHz, 23552 or 24576 frames for 24000.
    static bool BlockStartsAreTold(uint32_t period, uint32_t rate)
    {
        const int64_t expected = int64_t{500} * rate / 1000;
        const int64_t below = expected / period * period;
        return expected - below > GridFrames + 2 && below + period - expected > GridFrames + 2;
    }

    static constexpr int NoteCount = 8;
    static constexpr int WoodBlock = 76;
    static constexpr int64_t GridFrames = 64;
    static constexpr float Loud = 0.02F;
    static constexpr float Quiet = 0.005F;
    static constexpr int QuietMs = 200;
    static constexpr int RecordSeconds = 20;
};

TEST_F(SynthPlaybackTiming, NotesKeepTheirSpacingToFluidSynthsGrid)
{
    TslTest::JackAudioCapture probe("tsl-timing-probe");
    TSL_NEED_JACK_SERVER(probe);
    if (const char* period = std::getenv("WITH_JACK_PERIOD")) {
        ASSERT_EQ(std::to_string(probe.Period()), period);
    }
    if (!BlockStartsAreTold(probe.Period(), probe.SampleRate())) {
        GTEST_SKIP() << "at " << probe.Period() << " frames a period, strokes moved to block starts could pass for "
                     << "500 ms apart (run under tests/support/with-jack.sh --period 1024)";
    }
    // Short runs, so more of them: a timer period skipped anywhere spoils
    // one.
    TslTest::RepeatSpoiltRuns(10,
                              [&](int attempt, bool& spoilt) { return PlayOnce(attempt, probe.SampleRate(), spoilt); });
}

// The synthesizer port stamps every message ahead on the engine's clock, so
// its strokes land at their frames whatever the block size, and a late cycle
// of its thread (less than the 60 ms it works ahead) changes nothing.
TEST_F(SynthPlaybackTiming, PortNotesKeepTheirSpacingToFluidSynthsGrid)
{
    TslTest::JackAudioCapture probe("tsl-timing-probe");
    TSL_NEED_JACK_SERVER(probe);
    if (!BlockStartsAreTold(probe.Period(), probe.SampleRate())) {
        GTEST_SKIP() << "at " << probe.Period() << " frames a period, strokes moved to block starts could pass for "
                     << "500 ms apart (run under tests/support/with-jack.sh --period 1024)";
    }
    TslTest::RepeatSpoiltRuns(5, [&](int attempt, bool& spoilt) {
        return PlayOnce(attempt, probe.SampleRate(), spoilt, TSL_DEVICE_DIRECTMUSIC_PORT);
    });
}

}  // namespace
