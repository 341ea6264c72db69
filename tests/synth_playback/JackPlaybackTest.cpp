// Device 0 through the exports, in real time: the built-in synthesizer plays
// the demo song through FluidSynth's JACK driver, and a JACK client of ours
// hears it. Run under tests/support/with-jack.sh, which provides a server.
#include "JackAudioCapture.h"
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
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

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

TEST(SynthPlaybackThroughJack, DeviceZeroIsHeardOnJack)
{
    TslTest::JackAudioCapture listener("tsl-listener");
    if (!listener.ServerRuns()) {
        if (std::getenv("TSL_EXPECT_JACK") != nullptr) {
            FAIL() << "no JACK server runs";
        }
        GTEST_SKIP() << "no JACK server runs (tests/support/with-jack.sh starts one)";
    }
    SystemPlatformOptions options;
    if (std::filesystem::exists("/usr/share/sounds/sf2/TimGM6mb.sf2")) {
        options.soundFontPath = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    }
    InstallController(std::make_unique<Tsl3Controller>(std::shared_ptr(CreateSystemPlatform(options))));
    const std::string demo = std::string(TSL_TEST_DATA_DIR) + "/../../data/demo/tessaloop-demo.mid";
    ASSERT_EQ(TSLAddList(demo.c_str(), 0, 1), TSL_OK);
    ASSERT_EQ(TSLSetDevice(0, nullptr), TSL_OK);
    // The synthesizer's JACK client is "tessaloop" (JACK adds a number when
    // the name is taken, which it is not here).
    ASSERT_TRUE(listener.Connect("tessaloop:left", 0));
    ASSERT_TRUE(listener.Connect("tessaloop:right", 1));
    EXPECT_LT(listener.Peak(), 1e-4F) << "sound before playing";
    ASSERT_EQ(TSLPlay(TSL_PLAY_LOOP, 1, 0), TSL_OK);
    EXPECT_TRUE(WaitFor([&] { return listener.Peak() > 0.01F; })) << "peak " << listener.Peak();
    TSLStop();
    TSLFree();
    DestroyController();
}

}  // namespace
