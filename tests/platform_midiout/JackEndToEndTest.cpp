// Through a real JACK server: a recorder client of our own (JackMidiRecorder)
// reports what a port opened from the system device list sends. ctest runs
// this program under tests/support/with-jack.sh, which provides a server.

#include "JackRecorderOutput.h"
#include "JackServerClock.h"
#include "MidiOutTestSupport.h"
#include "PrivateJackServer.h"
#include "TempDir.h"
#include "device/SystemMidiOutDevices.h"
#include "platform/midiout/PortBackends.h"
#include "platform/midiout/jack/JackClient.h"
#include "platform/midiout/jack/JackOutPort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace Tessaloop::Core;
using namespace Tessaloop::Core::Platform;
using Bytes = std::vector<uint8_t>;
using TslTest::ChildProcess;
using TslTest::FramesBetween;
using TslTest::JackServerAnswers;
using TslTest::MonotonicNanoseconds;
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
        // A server starved of the processor (a loaded machine, sanitizers)
        // may not answer the listing's client at once: look again for a
        // while. A port the listing never finds fails.
        WaitUntil([&] {
            id = FindDevice(devices_, recorder->DeviceName());
            return id >= 1;
        });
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
                // A server that took too long to answer one of the clients
                // (a loaded machine) refuses the connection; a port that
                // cannot be opened at all fails every attempt.
                if (attempt < MaxAttempts) {
                    std::printf("cannot open %s in attempt %d; repeating it\n", delivery.recorder->DeviceName().c_str(),
                                attempt);
                    continue;
                }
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

// Clients the server registers while a watcher of ours is active, by name.
class ClientWatcher {
public:
    ClientWatcher() : client_(OpenJackClient("tsl-watcher"))
    {
        if (client_) {
            jack_set_client_registration_callback(client_.get(), &ClientWatcher::Registered, this);
            jack_activate(client_.get());
        }
    }
    ~ClientWatcher()
    {
        if (client_) {
            jack_deactivate(client_.get());
        }
    }
    ClientWatcher(const ClientWatcher&) = delete;
    ClientWatcher& operator=(const ClientWatcher&) = delete;

    bool Active() const { return static_cast<bool>(client_); }
    int Registrations() const { return registrations_.load(); }

private:
    static void Registered(const char* name, int registered, void* self)
    {
        if (registered != 0 && std::string(name).rfind(MidiClientName, 0) == 0) {
            static_cast<ClientWatcher*>(self)->registrations_.fetch_add(1);
        }
    }

    JackClientHandle client_;
    std::atomic<int> registrations_{0};
};

// The device list keeps the JACK client that listed the ports: listing again
// and refusing an id past the ports open no client, and opening a port opens
// none beyond the one the port keeps.
TEST_F(JackEndToEnd, ListingAndRefusingReuseOneClient)
{
    int32_t id = -1;
    const auto recorder = StartRecorder(id);
    ASSERT_NE(recorder, nullptr);
    const size_t listed = devices_.Devices().size();  // the listing client is open from here on
    ClientWatcher watcher;
    ASSERT_TRUE(watcher.Active());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(devices_.Open(static_cast<int32_t>(listed) + 1000), nullptr);
        EXPECT_EQ(devices_.Devices().size(), listed);
    }
    auto port = devices_.Open(id);
    ASSERT_NE(port, nullptr);
    port.reset();
    // The listing client went with the port: the next listing opens one.
    EXPECT_EQ(devices_.Devices().size(), listed);
    ASSERT_TRUE(WaitUntil([&] { return watcher.Registrations() >= 1; }, std::chrono::seconds(5)));
    // Notifications come on the watcher's own thread: give a late one a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(watcher.Registrations(), 1) << "a client was opened for what an open one could do";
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

// Timing, in the frames the recorder saw, against the times messages were
// scheduled for and the frames JACK's clock had reached when they were sent.
class JackTiming : public JackEndToEnd {
protected:
    void SetUp() override
    {
        JackEndToEnd::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(clock_.ServerRuns());
        // A server with-jack.sh started for us has the period it was asked
        // for.
        if (const char* period = std::getenv("WITH_JACK_PERIOD")) {
            ASSERT_EQ(std::to_string(clock_.Period()), period);
        }
        period_ = clock_.Period();
        rate_ = clock_.Rate();
    }

    // Frames in `ns` (less than a few seconds) at the server's rate, to the
    // nearest.
    int64_t Frames(int64_t ns) const { return ns < 0 ? -Frames(-ns) : (ns * rate_ + 500'000'000) / 1'000'000'000; }

    // "" when a message sent when JACK's clock had reached `sentAt` arrived
    // at `got`, the port's latency later: a period and its margin
    // (JackClockMaxLagNs and a frame), less up to that margin (the port's
    // reckoning of JACK's clock may lag it so far) or more by up to
    // JackClockMaxLeadNs (it may lead it so far), give or take the frames
    // that readings and conversions round by. Else how long it took.
    std::string OnePeriodLater(uint32_t sentAt, uint32_t got) const
    {
        constexpr int64_t Rounding = 2;
        const int64_t latency = period_ + Frames(JackClockMaxLagNs) + 1;
        const int64_t earliest = latency - Frames(JackClockMaxLagNs) - 1 - Rounding;
        const int64_t latest = latency + Frames(JackClockMaxLeadNs) + Rounding;
        const int64_t took = FramesBetween(sentAt, got);
        if (took >= earliest && took <= latest) {
            return "";
        }
        return "arrived " + std::to_string(took) + " frames (" + std::to_string(clock_.Milliseconds(took)) +
               " ms) after it was sent, not " + std::to_string(earliest) + " to " + std::to_string(latest);
    }

    // Readings of JACK's clock fall behind it by as late as their cycle woke.
    // The frame it had reached at each reading's moment, as the highest of
    // all readings carried along the monotonic clock to that moment.
    std::vector<uint32_t> Envelope(const std::vector<TslTest::JackClockReading>& readings) const
    {
        std::vector<uint32_t> reached;
        for (const auto& at : readings) {
            int64_t highest = std::numeric_limits<int64_t>::min();
            for (const auto& other : readings) {
                highest = std::max(highest, FramesBetween(at.frame, other.frame) + Frames(at.ns - other.ns));
            }
            reached.push_back(at.frame + static_cast<uint32_t>(highest));
        }
        return reached;
    }

    TslTest::JackServerClock clock_;
    uint32_t period_ = 0;
    uint32_t rate_ = 0;
};

// Messages scheduled ahead at known times arrive with exactly the spacing of
// those times, in frames, to within the one frame that rounding a time to a
// frame may cost; the first one arrives the port's latency after its time.
TEST_F(JackTiming, ScheduledMessagesKeepTheirSpacingToTheFrame)
{
    struct Timed {
        int64_t atNs;  // after the first
        Bytes message;
    };
    // Spacings that are no multiples of a period, a message right behind
    // another at the same time, one a frame after another, a SysEx among
    // them, and a run of messages half a millisecond apart across cycle
    // boundaries.
    std::vector<Timed> timed = {
        {0, {0x90, 60, 100}},
        {7'300'000, {0x80, 60, 0}},
        {7'300'000, {0x90, 62, 100}},
        {7'320'834, {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}},
        {50'000'000, {0xB0, 101, 0}},
        {57'300'000, {0xC0, 5}},
        {500'000'000, {0x90, 64, 100}},
        {512'700'000, {0x80, 64, 0}},
        {1'000'000'001, {0xE0, 0x00, 0x40}},
    };
    for (int n = 0; n < 64; ++n) {
        timed.push_back({1'100'000'000 + n * 500'000, {0xA0, static_cast<uint8_t>(n), 0x40}});
    }
    constexpr int64_t Ahead = 20'000'000;
    TslTest::JackClockReading sent{};
    const Delivery delivery = Deliver(timed.size(), [&](std::unique_ptr<MidiOutPort>& port) {
        sent = clock_.Read();
        const int64_t base = sent.ns + Ahead;
        for (const auto& [atNs, message] : timed) {
            if (message[0] == 0xF0) {
                port->ScheduleLongMessage(base + atNs, message.data(), static_cast<int32_t>(message.size()));
            } else {
                port->ScheduleShortMessage(base + atNs, message[0], message[1], message.size() > 2 ? message[2] : 0);
            }
        }
    });
    std::vector<Bytes> expected;
    for (const auto& entry : timed) {
        expected.push_back(entry.message);
    }
    ASSERT_EQ(Mismatch(BytesOf(delivery.events), expected), "");

    const uint32_t first = delivery.events[0].frame;
    EXPECT_EQ(OnePeriodLater(sent.frame + static_cast<uint32_t>(Frames(Ahead)), first), "") << "the first message";
    for (std::size_t i = 1; i < timed.size(); ++i) {
        // |got - exact| < 1 frame, in nanosecond-frames so nothing rounds.
        const int64_t got = FramesBetween(first, delivery.events[i].frame);
        const int64_t error = got * 1'000'000'000 - timed[i].atNs * rate_;
        EXPECT_LT(std::abs(error), 1'000'000'000)
            << "message " << i << " (" << Hex(timed[i].message) << ") arrived " << got << " frames ("
            << clock_.Milliseconds(got) << " ms) after the first, for " << timed[i].atNs << " ns";
    }
}

// A plain send goes out one period after it was sent, at its frame within the
// cycle, wherever in a cycle it falls.
TEST_F(JackTiming, PlainSendsArriveOnePeriodAfterTheyAreSent)
{
    constexpr int Count = 8;
    // 7.3 ms apart: each falls elsewhere in a cycle of any usual length.
    constexpr auto Spacing = std::chrono::microseconds(7300);
    std::vector<TslTest::JackClockReading> sent(Count);
    const Delivery delivery = Deliver(Count, [&](std::unique_ptr<MidiOutPort>& port) {
        auto next = std::chrono::steady_clock::now();
        for (int n = 0; n < Count; ++n) {
            next += Spacing;
            std::this_thread::sleep_until(next);
            sent[static_cast<std::size_t>(n)] = clock_.Read();
            port->SendShortMessage(0x90, static_cast<uint8_t>(60 + n), 100);
        }
    });
    ASSERT_EQ(delivery.events.size(), static_cast<std::size_t>(Count));
    const std::vector<uint32_t> reached = Envelope(sent);
    for (std::size_t n = 0; n < reached.size(); ++n) {
        EXPECT_EQ(OnePeriodLater(reached[n], delivery.events[n].frame), "") << "send " << n;
    }
}

// Closing waits for messages due up to a period ahead, and they keep their
// frames.
TEST_F(JackTiming, ClosingDeliversWhatIsDueWithinAPeriod)
{
    const int64_t periodNs = int64_t{period_} * 1'000'000'000 / rate_;
    const std::vector<int64_t> fromNow = {0, periodNs / 3, periodNs / 2, periodNs};
    const Delivery delivery = Deliver(fromNow.size(), [&](std::unique_ptr<MidiOutPort>& port) {
        const int64_t now = MonotonicNanoseconds();
        for (std::size_t i = 0; i < fromNow.size(); ++i) {
            port->ScheduleShortMessage(now + fromNow[i], 0x90, static_cast<uint8_t>(60 + i), 100);
        }
        port.reset();
    });
    ASSERT_EQ(delivery.events.size(), fromNow.size());
    for (std::size_t i = 1; i < fromNow.size(); ++i) {
        const int64_t got = FramesBetween(delivery.events[0].frame, delivery.events[i].frame);
        EXPECT_LT(std::abs(got * 1'000'000'000 - fromNow[i] * rate_), 1'000'000'000)
            << "message " << i << " arrived " << got << " frames after the first, for " << fromNow[i] << " ns";
    }
}

// Messages whose time has passed go out at once, in the order they were
// sent, also among messages still to come.
TEST_F(JackTiming, LateMessagesGoOutAtOnceInOrder)
{
    const Bytes sysex{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    struct Timed {
        int64_t fromNowNs;
        Bytes message;
    };
    // The earliest time there is stands for a time long past.
    constexpr int64_t LongAgo = std::numeric_limits<int64_t>::min();
    // Some are due within the coming period, at their frames; the late ones
    // after those must not go before them.
    const std::vector<Timed> timed = {
        {-2'000'000'000, {0x90, 60, 100}}, {-1'000'000'000, sysex},
        {-1'000'000'000, {0x80, 60, 0}},   {-300'000'000, {0xB0, 7, 100}},
        {-5'000'000, {0x90, 61, 100}},     {-5'000'000, {0x80, 61, 0}},
        {-3'600'000'000'000, {0xC0, 1}},   {LongAgo, {0xC0, 2}},
        {-1'000'000, {0x90, 62, 100}},     {0, {0x80, 62, 0}},
    };
    TslTest::JackClockReading sent{};
    const Delivery delivery = Deliver(timed.size(), [&](std::unique_ptr<MidiOutPort>& port) {
        sent = clock_.Read();
        for (const auto& [fromNowNs, message] : timed) {
            const int64_t at = fromNowNs == LongAgo ? LongAgo : sent.ns + fromNowNs;
            if (message[0] == 0xF0) {
                port->ScheduleLongMessage(at, message.data(), static_cast<int32_t>(message.size()));
            } else {
                port->ScheduleShortMessage(at, message[0], message[1], message.size() > 2 ? message[2] : 0);
            }
        }
    });
    std::vector<Bytes> expected;
    for (const auto& entry : timed) {
        expected.push_back(entry.message);
    }
    ASSERT_EQ(Mismatch(BytesOf(delivery.events), expected), "");
    for (std::size_t i = 0; i < delivery.events.size(); ++i) {
        if (i > 0) {
            EXPECT_GE(FramesBetween(delivery.events[i - 1].frame, delivery.events[i].frame), 0) << "message " << i;
        }
        // No later than a message sent for now: the late ones in the first
        // cycle to run, the others at their frames.
        const int64_t took = FramesBetween(sent.frame, delivery.events[i].frame);
        EXPECT_LE(took, period_ + Frames(JackClockMaxLagNs) + Frames(JackClockMaxLeadNs) + 2)
            << "message " << i << " arrived " << took << " frames after it was sent";
    }
}

// A late message that follows one due within the cycle goes out with it, at
// its frame, not before it (a cycle's events must not go back in time), nor
// a cycle later.
TEST_F(JackTiming, ALateMessageGoesWithTheOneAheadOfIt)
{
    TslTest::JackClockReading sent{};
    int64_t fromNow = 0;
    const Delivery delivery = Deliver(2, [&](std::unique_ptr<MidiOutPort>& port) {
        sent = clock_.Read();
        // Due halfway through the next cycle, a period after its time: its
        // time lies half a period after the current cycle's start.
        const int64_t sinceCycleStart = FramesBetween(sent.cycleStart, sent.frame);
        fromNow = (int64_t{period_} / 2 - sinceCycleStart) * 1'000'000'000 / rate_;
        port->ScheduleShortMessage(sent.ns + fromNow, 0x90, 60, 100);
        port->ScheduleShortMessage(std::numeric_limits<int64_t>::min(), 0x80, 60, 0);
    });
    ASSERT_EQ(BytesOf(delivery.events), (std::vector<Bytes>{{0x90, 60, 100}, {0x80, 60, 0}}));
    EXPECT_EQ(OnePeriodLater(sent.frame + static_cast<uint32_t>(Frames(fromNow)), delivery.events[0].frame), "");
    EXPECT_EQ(FramesBetween(delivery.events[0].frame, delivery.events[1].frame), 0)
        << "the first at offset " << FramesBetween(sent.cycleStart + period_, delivery.events[0].frame)
        << " of the cycle after the one it was sent in";
}

TEST(JackOutPort, CannotConnectToAPortThatDoesNotExist)
{
    TSL_NEED_JACK_SERVER();
    EXPECT_EQ(OpenJackOutPort(MidiClientName, MidiOutputPortName, "tsl-nobody:in"), nullptr);
    EXPECT_EQ(OpenJackOutPort(MidiClientName, MidiOutputPortName, "system:playback_1"), nullptr);  // audio
}

// The server goes away while our port is open: sending and closing return,
// quietly dropping what cannot be delivered. (A sender that waited for the
// server to drain its queue would hang here.) Runs a private server under a
// name of its own, so the shared one is left alone.
TEST(JackServerShutdown, DoesNotBlockSendersOrClosing)
{
    TslTest::TempDir dir;
    TslTest::PrivateJackServer jackd("tsl-private-" + std::to_string(::getpid()), (dir.Path() / "jackd.log").string());
    ASSERT_TRUE(jackd.Answers()) << "the private JACK server did not start";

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
