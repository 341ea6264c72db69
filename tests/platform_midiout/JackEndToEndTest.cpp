// Through a real JACK server: a recorder client of our own (JackMidiRecorder)
// reports what a port opened from the system device list sends. ctest runs
// this program under tests/support/with-jack.sh, which provides a server.

#include "JackRecorderOutput.h"
#include "MidiOutTestSupport.h"
#include "TempDir.h"
#include "device/SystemMidiOutDevices.h"
#include "platform/midiout/PortBackends.h"
#include "platform/midiout/jack/JackClient.h"
#include "platform/midiout/jack/JackOutPort.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

using namespace Tessaloop::Core;
using namespace Tessaloop::Core::Platform;
using Bytes = std::vector<uint8_t>;
using TslTest::ChildProcess;
using TslTest::WaitUntil;

using TslTest::ReadRecorderOutput;
using TslTest::ReceivedEvent;
using TslTest::RecorderOutput;

std::vector<Bytes> BytesOf(const std::vector<ReceivedEvent>& events)
{
    std::vector<Bytes> bytes;
    for (const auto& event : events) {
        bytes.push_back(event.bytes);
    }
    return bytes;
}

using TslTest::Hex;

// "" when equal; otherwise where the two first differ, briefly.
std::string Mismatch(const std::vector<Bytes>& got, const std::vector<Bytes>& want)
{
    for (std::size_t i = 0; i < got.size() && i < want.size(); ++i) {
        if (got[i] != want[i]) {
            return "message " + std::to_string(i) + " is [" + Hex(got[i]) + "], not [" + Hex(want[i]) + "]";
        }
    }
    if (got.size() != want.size()) {
        return std::to_string(got.size()) + " messages arrived, not " + std::to_string(want.size());
    }
    return "";
}

bool JackServerAnswers()
{
    return OpenJackClient("tsl-probe") != nullptr;
}

// Skips without a server, except under ctest (TSL_REQUIRE_JACK), where the
// wrapper promised one.
#define TSL_NEED_JACK_SERVER()                                                                                         \
    do {                                                                                                               \
        if (!JackServerAnswers()) {                                                                                    \
            if (std::getenv("TSL_REQUIRE_JACK") != nullptr) {                                                          \
                FAIL() << "no JACK server answers, though TSL_REQUIRE_JACK is set";                                    \
            }                                                                                                          \
            GTEST_SKIP() << "no JACK server answers (run under tests/support/with-jack.sh)";                           \
        }                                                                                                              \
    } while (false)

int32_t FindDevice(MidiOutDeviceList& devices, const std::string& name)
{
    for (const auto& device : devices.Devices()) {
        if (device.name == name) {
            return device.id;
        }
    }
    return -1;
}

// A running JackMidiRecorder and its output file.
class Recorder {
public:
    Recorder(const TslTest::TempDir& dir, const std::string& clientName)
        : clientName_(clientName), output_(dir.Path() / (clientName + ".events")),
          process_({TSL_JACK_RECORDER, clientName, output_.string()}, (dir.Path() / (clientName + ".log")).string())
    {
    }

    // The recorder creates its output file once its port is active.
    bool WaitReady()
    {
        WaitUntil([this] { return std::filesystem::exists(output_) || !process_.Running(); });
        return std::filesystem::exists(output_) && process_.Running();
    }

    RecorderOutput Read() const { return ReadRecorderOutput(output_); }

    // Polls until `count` events have arrived, or more than `xrunsBefore`
    // xruns have been reported, or the bound passes.
    RecorderOutput WaitFor(std::size_t count, uint64_t xrunsBefore) const
    {
        RecorderOutput output;
        WaitUntil([&] {
            output = Read();
            return output.events.size() >= count || output.xruns > xrunsBefore;
        });
        return output;
    }

    std::string DeviceName() const { return "JACK: " + clientName_ + ":in"; }
    int Terminate() { return process_.Terminate(); }

private:
    std::string clientName_;
    std::filesystem::path output_;
    ChildProcess process_;
};

// What a delivery through a recorder left behind.
struct Delivery {
    std::unique_ptr<Recorder> recorder;
    std::unique_ptr<MidiOutPort> port;  // null when `send` closed it
    std::vector<ReceivedEvent> events;
};

class JackEndToEnd : public testing::Test {
protected:
    void SetUp() override { TSL_NEED_JACK_SERVER(); }

    // A ready recorder, listed among the devices; null (with a failure) if
    // it does not come up.
    std::unique_ptr<Recorder> StartRecorder(int32_t& id)
    {
        // Unique among the clients of a shared server, and short enough for
        // JACK.
        const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
        auto recorder = std::make_unique<Recorder>(dir_, "tsl-" + std::to_string(::getpid()) + "-" +
                                                             std::to_string(++recorders_) + "-" + test.substr(0, 24));
        if (!recorder->WaitReady()) {
            ADD_FAILURE() << "the recorder did not start";
            return nullptr;
        }
        id = FindDevice(devices_, recorder->DeviceName());
        if (id < 1) {
            ADD_FAILURE() << recorder->DeviceName() << " is not listed";
            return nullptr;
        }
        return recorder;
    }

    // Opens our port to a fresh recorder, lets `send` use it (and close it,
    // if it likes) and waits for `count` events. JACK drops what a cycle
    // carried when a client misses that cycle (an xrun, which a loaded
    // machine without real-time scheduling has now and then, most often
    // while clients connect); a delivery during which the recorder saw an
    // xrun shows nothing either way, so it is repeated with a fresh recorder,
    // up to MaxAttempts times. An active-sensing byte goes first and is
    // waited for, so that `send` starts on a settled connection.
    Delivery Deliver(std::size_t count, const std::function<void(std::unique_ptr<MidiOutPort>&)>& send)
    {
        constexpr int MaxAttempts = 8;
        const Bytes probe{0xFE};
        for (int attempt = 1;; ++attempt) {
            Delivery delivery;
            int32_t id = -1;
            delivery.recorder = StartRecorder(id);
            if (!delivery.recorder) {
                return delivery;
            }
            delivery.port = devices_.Open(id);
            if (!delivery.port) {
                ADD_FAILURE() << "cannot open " << delivery.recorder->DeviceName();
                return delivery;
            }
            delivery.port->SendShortMessage(probe[0], 0, 0);
            RecorderOutput output = delivery.recorder->WaitFor(1, UINT64_MAX);
            const bool settled = output.events.size() == 1 && output.events[0].bytes == probe;
            if (!settled && attempt < MaxAttempts && output.xruns > 0) {
                continue;
            }
            const uint64_t xrunsBefore = output.xruns;
            send(delivery.port);
            output = delivery.recorder->WaitFor(count + 1, xrunsBefore);
            if (output.xruns > xrunsBefore && attempt < MaxAttempts) {
                std::printf("JACK reported an xrun during delivery %d; repeating it\n", attempt);
                continue;
            }
            if (output.xruns > xrunsBefore) {
                ADD_FAILURE() << "every one of " << MaxAttempts << " deliveries saw an xrun";
            }
            for (const auto& problem : output.problems) {
                ADD_FAILURE() << "recorder: " << problem;
            }
            if (output.events.empty() || output.events.front().bytes != probe) {
                ADD_FAILURE() << "the connection did not carry the first byte";
            } else {
                output.events.erase(output.events.begin());
            }
            delivery.events = std::move(output.events);
            return delivery;
        }
    }

    TslTest::TempDir dir_;
    SystemMidiOutDevices devices_{"Synth", nullptr};
    int recorders_ = 0;
};

TEST_F(JackEndToEnd, ListsTheRecorderAfterEveryAlsaPort)
{
    int32_t id = -1;
    const auto recorder = StartRecorder(id);
    ASSERT_NE(recorder, nullptr);
    const auto listed = devices_.Devices();
    ASSERT_LT(static_cast<std::size_t>(id), listed.size());
    EXPECT_EQ(listed[static_cast<std::size_t>(id)].id, id);
    for (const auto& device : listed) {
        if (device.id > id) {
            EXPECT_NE(device.name.rfind("ALSA: ", 0), 0u) << device.name << " comes after a JACK port";
        }
    }
}

TEST_F(JackEndToEnd, DeliversExactBytesInOrder)
{
    const Bytes sysexSent{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
    const std::vector<Bytes> expected{{0x90, 0x3C, 0x64}, {0xB0, 0x07, 0x64}, {0xC0, 0x05},      sysexSent,
                                      {0xD0, 0x40},       {0xE0, 0x00, 0x40}, {0x80, 0x3C, 0x00}};
    const Delivery delivery = Deliver(expected.size(), [&](std::unique_ptr<MidiOutPort>& port) {
        Bytes sysex = sysexSent;
        port->SendShortMessage(0x90, 0x3C, 0x64);
        port->SendShortMessage(0xB0, 0x07, 0x64);
        port->SendShortMessage(0xC0, 0x05, 0x7F);  // the third byte is not sent
        port->SendLongMessage(sysex.data(), static_cast<int32_t>(sysex.size()));
        sysex.assign(sysex.size(), 0x00);  // the buffer is reused at once
        port->SendShortMessage(0xD0, 0x40, 0x7F);
        port->SendShortMessage(0xE0, 0x00, 0x40);
        port->SendShortMessage(0x3C, 0x00, 0x00);  // no status: nothing is sent
        port->SendShortMessage(0x80, 0x3C, 0x00);
    });
    EXPECT_EQ(BytesOf(delivery.events), expected);
    for (std::size_t i = 1; i < delivery.events.size(); ++i) {
        EXPECT_LE(delivery.events[i - 1].frame, delivery.events[i].frame) << "event " << i;
    }
}

TEST_F(JackEndToEnd, ClosingRightAfterSendingDeliversEverything)
{
    constexpr int Count = 3000;  // more than one cycle carries (about 2700 in jackd2's 32 KiB buffers)
    std::vector<Bytes> expected;
    for (int n = 0; n < Count; ++n) {
        expected.push_back({0x91, static_cast<uint8_t>(n % 128), 0x40});
    }
    const Delivery delivery = Deliver(expected.size(), [&](std::unique_ptr<MidiOutPort>& port) {
        for (const auto& message : expected) {
            port->SendShortMessage(message[0], message[1], message[2]);
        }
        port.reset();
    });
    EXPECT_EQ(Mismatch(BytesOf(delivery.events), expected), "");
}

TEST_F(JackEndToEnd, PortOutlivesItsPeerQuietly)
{
    Delivery delivery =
        Deliver(1, [](std::unique_ptr<MidiOutPort>& port) { port->SendShortMessage(0x90, 0x3C, 0x64); });
    ASSERT_EQ(BytesOf(delivery.events), (std::vector<Bytes>{{0x90, 0x3C, 0x64}}));

    EXPECT_EQ(delivery.recorder->Terminate(), 0) << "the recorder did not exit cleanly";
    const Bytes sysex{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // More than the port's queue holds: the server keeps taking them, to
    // nowhere.
    EXPECT_NO_THROW({
        for (int n = 0; n < 20'000; ++n) {
            delivery.port->SendShortMessage(0x90, static_cast<uint8_t>(n % 128), 0x40);
            delivery.port->SendLongMessage(sysex.data(), static_cast<int32_t>(sysex.size()));
        }
        delivery.port.reset();
    });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(FindDevice(devices_, delivery.recorder->DeviceName()), -1);
}

TEST_F(JackEndToEnd, EnumeratingOpeningAndSendingPrintNothing)
{
    int32_t id = -1;
    const auto recorder = StartRecorder(id);
    ASSERT_NE(recorder, nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const auto listed = devices_.Devices();
    auto port = devices_.Open(id);
    const bool opened = port != nullptr;
    if (port) {
        port->SendShortMessage(0x90, 0x3C, 0x64);
        port.reset();
    }
    // Well past the end, even if other clients add ports meanwhile.
    const auto pastEnd = devices_.Open(static_cast<int32_t>(listed.size()) + 1000);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(opened);
    EXPECT_EQ(pastEnd, nullptr);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
}

TEST(JackOutPort, CannotConnectToAPortThatDoesNotExist)
{
    TSL_NEED_JACK_SERVER();
    EXPECT_EQ(OpenJackOutPort(MidiClientName, MidiOutputPortName, "tsl-nobody:in"), nullptr);
    EXPECT_EQ(OpenJackOutPort(MidiClientName, MidiOutputPortName, "system:playback_1"), nullptr);  // audio
}

// Removes the semaphores a JACK server leaves in /dev/shm for clients that
// were still connected when it stopped.
class ServerLeftovers {
public:
    explicit ServerLeftovers(std::string serverName) : marker_("_" + std::move(serverName) + "_") {}
    ~ServerLeftovers()
    {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ignored)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("jack_sem.", 0) == 0 && name.find(marker_) != std::string::npos) {
                std::filesystem::remove(entry.path(), ignored);
            }
        }
    }
    ServerLeftovers(const ServerLeftovers&) = delete;
    ServerLeftovers& operator=(const ServerLeftovers&) = delete;

private:
    std::string marker_;
};

// The server goes away while our port is open: sending and closing return,
// quietly dropping what cannot be delivered. (A sender that waited for the
// server to drain its queue would hang here.) Runs a private server under a
// name of its own, so the shared one is left alone.
TEST(JackServerShutdown, DoesNotBlockSendersOrClosing)
{
    const std::string serverName = "tsl-private-" + std::to_string(::getpid());
    TslTest::TempDir dir;
    const ServerLeftovers leftovers(serverName);
    const TslTest::ScopedEnvironment server("JACK_DEFAULT_SERVER", serverName);
    ChildProcess jackd({"jackd", "-n", serverName, "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "256"},
                       (dir.Path() / "jackd.log").string());
    if (!jackd.Started()) {
        GTEST_SKIP() << "jackd cannot be run here";
    }
    ASSERT_TRUE(WaitUntil([&] { return !jackd.Running() || JackServerAnswers(); }) && jackd.Running())
        << "the private JACK server did not start";

    Recorder recorder(dir, "tsl-rec-private");
    ASSERT_TRUE(recorder.WaitReady());
    SystemMidiOutDevices devices("Synth", nullptr);
    const int32_t id = FindDevice(devices, recorder.DeviceName());
    ASSERT_GE(id, 1);
    auto port = devices.Open(id);  // connected, or it would be null
    ASSERT_NE(port, nullptr);

    jackd.Terminate();
    const Bytes sysex{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    EXPECT_NO_THROW({
        for (int n = 0; n < 20'000; ++n) {  // far more than the port's queue holds
            port->SendShortMessage(0x90, static_cast<uint8_t>(n % 128), 0x40);
            port->SendLongMessage(sysex.data(), static_cast<int32_t>(sysex.size()));
        }
        port.reset();
    });
    EXPECT_FALSE(JackServerAnswers());
}

}  // namespace
