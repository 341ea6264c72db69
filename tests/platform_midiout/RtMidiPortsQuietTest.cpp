// The system port list where a backend is missing: no JACK server under the
// name asked for, and (in containers and CI) no ALSA sequencer.

#include "MidiOutTestSupport.h"
#include "device/SystemMidiOutDevices.h"
#include "platform/midiout/PortBackends.h"
#include "platform/midiout/jack/JackClient.h"

#include <gtest/gtest.h>

#include <climits>
#include <unistd.h>

namespace {

using namespace Tessaloop::Core;
using namespace Tessaloop::Core::Platform;

// Points libjack at a server name nobody runs, so the test does not depend on
// whether this machine runs a JACK server.
class WithoutJackServer : public testing::Test {
protected:
    WithoutJackServer() : server_("JACK_DEFAULT_SERVER", "tsl-absent-" + std::to_string(::getpid())) {}

    TslTest::ScopedEnvironment server_;
};

TEST_F(WithoutJackServer, EnumeratingAndOpeningPrintNothingAndStartNoServer)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    BackendPortList ports;
    const auto names = ports.PortNames();
    // Indices well past the end, even if ALSA ports come and go meanwhile.
    const auto pastEnd = ports.OpenPort(names.size() + 1000);
    SystemMidiOutDevices devices("Synth", nullptr);
    const auto listed = devices.Devices();
    const auto opened = devices.Open(static_cast<int32_t>(listed.size()) + 1000);
    const auto far = devices.Open(INT32_MAX);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    EXPECT_EQ(pastEnd, nullptr);
    EXPECT_EQ(opened, nullptr);
    EXPECT_EQ(far, nullptr);
    for (const auto& name : names) {
        EXPECT_EQ(name.rfind("ALSA: ", 0), 0u) << name << " listed without a JACK server";
    }
    // Had enumerating started a server under that name, it would answer now.
    EXPECT_EQ(OpenJackClient("tsl-check"), nullptr);
}

}  // namespace
