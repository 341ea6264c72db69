/*
 * Checks a MIDI output that writes what it is sent into a log instead of playing it. Tests open
 * ports from a device list by id, send through them, and compare the log's messages, opens and
 * count of open ports with literal expectations. The time in the log comes from a fake clock
 * handed to the list, so a test that looks at times sets the clock before it sends. The log is
 * shared between the list and its ports and outlives the list. The last test has several threads
 * write to it while another one reads.
 */
#include "RecordingMidiOut.h"
#include "MidiOutTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <thread>
#include <utility>

namespace {

using namespace Tessaloop::Core;
using namespace Tessaloop::Core::Platform;
using namespace TslTest;
using Bytes = std::vector<uint8_t>;
using TslTest::FakeClock;

// Reduces the list to id and name pairs, so one EXPECT_EQ compares ids, names, order and length
// together.
std::vector<std::pair<int32_t, std::string>> Listed(MidiOutDeviceList& list)
{
    std::vector<std::pair<int32_t, std::string>> listed;
    for (const auto& device : list.Devices()) {
        listed.emplace_back(device.id, device.name);
    }
    return listed;
}

// ---- What a short message puts on the wire ----

struct ShortCase {
    // Printed when the case fails, since the bytes alone do not say which rule was broken.
    const char* what;
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
    Bytes wire;  // empty: nothing is sent
};

class RecordingShortMessage : public testing::TestWithParam<ShortCase> {};

// Each case gets an output of its own, so comparing the whole log also catches a message recorded
// twice.
TEST_P(RecordingShortMessage, RecordsTheBytesItsStatusImplies)
{
    const ShortCase& c = GetParam();
    FakeClock clock;
    RecordingMidiOut out(clock);
    const auto port = out.Open(0);
    ASSERT_NE(port, nullptr);
    port->SendShortMessage(c.status, c.data1, c.data2);
    // An empty `wire` has to become an empty list, not a list that holds one empty message. The
    // case 0xC0, 0x05, 0x7F expects one message of two bytes, while 0xF7 expects no log entry at
    // all.
    const auto expected = c.wire.empty() ? std::vector<Bytes>{} : std::vector<Bytes>{c.wire};
    EXPECT_EQ(out.Log().Bytes(), expected) << c.what;
}

// The status byte decides the length on the wire. Kinds 0x80 to 0xB0 and 0xE0 carry two data
// bytes, 0xC0 and 0xD0 one. Among the system messages 0xF2 carries two, 0xF1 and 0xF3 one, and the
// others that are sent carry none. A data byte in the status place, 0xF0 and 0xF7 record nothing
// as short messages.
INSTANTIATE_TEST_SUITE_P(Statuses, RecordingShortMessage,
                         testing::Values(ShortCase{"note off", 0x8F, 0x3C, 0x00, {0x8F, 0x3C, 0x00}},
                                         ShortCase{"note on", 0x90, 0x3C, 0x64, {0x90, 0x3C, 0x64}},
                                         ShortCase{"poly pressure", 0xA2, 0x3C, 0x10, {0xA2, 0x3C, 0x10}},
                                         ShortCase{"control change", 0xB5, 0x07, 0x64, {0xB5, 0x07, 0x64}},
                                         ShortCase{"program change", 0xC0, 0x05, 0x7F, {0xC0, 0x05}},
                                         ShortCase{"program change, last channel", 0xCF, 0x00, 0x55, {0xCF, 0x00}},
                                         ShortCase{"channel pressure", 0xD3, 0x40, 0x7F, {0xD3, 0x40}},
                                         ShortCase{"pitch bend", 0xEF, 0x00, 0x40, {0xEF, 0x00, 0x40}},
                                         ShortCase{"MTC quarter frame", 0xF1, 0x23, 0x7F, {0xF1, 0x23}},
                                         ShortCase{"song position", 0xF2, 0x10, 0x20, {0xF2, 0x10, 0x20}},
                                         ShortCase{"song select", 0xF3, 0x05, 0x7F, {0xF3, 0x05}},
                                         ShortCase{"undefined system common", 0xF5, 0x01, 0x02, {0xF5}},
                                         ShortCase{"tune request", 0xF6, 0x01, 0x02, {0xF6}},
                                         ShortCase{"timing clock", 0xF8, 0x01, 0x02, {0xF8}},
                                         ShortCase{"start", 0xFA, 0x00, 0x00, {0xFA}},
                                         ShortCase{"system reset", 0xFF, 0x7F, 0x7F, {0xFF}},
                                         ShortCase{"data byte as status", 0x3C, 0x64, 0x00, {}},
                                         ShortCase{"SysEx start alone", 0xF0, 0x41, 0x10, {}},
                                         ShortCase{"end of exclusive alone", 0xF7, 0x00, 0x00, {}}));

// ---- Devices and opening ----

class RecordingDevices : public testing::Test {
protected:
    // Stays declared before `out_`: members are built in this order, and the list is given the
    // clock in its initializer.
    FakeClock clock_;
    // The flag says whether the device lets itself be opened, so id 2 is listed but refuses.
    RecordingMidiOut out_{clock_, {{"Synth", true}, {"Port A", true}, {"Refuses", false}}};
};

TEST_F(RecordingDevices, ListsTheDevicesByIdInTheOrderGiven)
{
    const std::vector<std::pair<int32_t, std::string>> expected{{0, "Synth"}, {1, "Port A"}, {2, "Refuses"}};
    EXPECT_EQ(Listed(out_), expected);

    // Built from a plain count, the list makes up its names from the word "Recording" and the id.
    RecordingMidiOut numbered(clock_, 3);
    const std::vector<std::pair<int32_t, std::string>> numberedExpected{
        {0, "Recording 0"}, {1, "Recording 1"}, {2, "Recording 2"}};
    EXPECT_EQ(Listed(numbered), numberedExpected);
}

// Failed opens are logged as well as successful ones, under the id the caller gave. Opening -1 is
// therefore expected as -1 here, although the messages of such a port are logged under device 0.
TEST_F(RecordingDevices, OpensOnlyExistingDevicesThatAccept)
{
    const std::vector<std::pair<int32_t, bool>> cases{
        {0, true},  {1, true},   {-1, true},         {2, false},  // refuses
        {3, false}, {-2, false}, {INT32_MIN, false}, {INT32_MAX, false}};
    std::vector<RecordedOpen> expectedOpens;
    for (const auto& [id, opens] : cases) {
        const auto port = out_.Open(id);
        EXPECT_EQ(port != nullptr, opens) << "id " << id;
        expectedOpens.push_back({id, opens});
    }
    EXPECT_EQ(out_.Log().Opens(), expectedOpens);
}

TEST_F(RecordingDevices, RefusalCanBeSwitchedForLaterOpens)
{
    const auto early = out_.Open(1);
    ASSERT_NE(early, nullptr);
    // Flips both devices, so that a switch from accepting to refusing and one the other way are
    // both seen.
    out_.SetOpens(1, false);
    out_.SetOpens(2, true);
    EXPECT_EQ(out_.Open(1), nullptr);
    EXPECT_NE(out_.Open(2), nullptr);

    early->SendShortMessage(0x90, 0x3C, 0x64);  // a port already open keeps working
    EXPECT_EQ(out_.Log().ToDevice(1).size(), 1u);
}

// The count is of ports, not of devices: ids 0 and -1 both lead to device 0 and still make 2. The
// refused open of id 2 adds nothing, and each destroyed port takes one off.
TEST_F(RecordingDevices, CountsPortsOpenUntilDestroyed)
{
    auto a = out_.Open(0);
    auto b = out_.Open(-1);
    EXPECT_EQ(out_.Open(2), nullptr);
    EXPECT_EQ(out_.Log().OpenPortCount(), 2);
    a.reset();
    EXPECT_EQ(out_.Log().OpenPortCount(), 1);
    b.reset();
    EXPECT_EQ(out_.Log().OpenPortCount(), 0);
}

// ---- The log ----

class RecordingLog : public testing::Test {
protected:
    FakeClock clock_;
    RecordingMidiOut out_{clock_, 3};
};

TEST_F(RecordingLog, RecordsTimeDeviceAndBytesInSendOrder)
{
    const auto synth = out_.Open(0);
    const auto mapper = out_.Open(-1);
    const auto port2 = out_.Open(2);
    // The ports are already open when the clock is set, so the expected times hold only if a port
    // reads the clock as it sends. The second and third messages share the time 2'500'000 and must
    // still come out in the order they were sent.
    clock_.Set(1'000);
    port2->SendShortMessage(0x90, 0x3C, 0x64);
    clock_.Set(2'500'000);
    synth->SendShortMessage(0xC1, 0x05, 0x00);
    mapper->SendShortMessage(0xB0, 0x07, 0x70);
    clock_.Set(7'000'000'000);
    port2->SendShortMessage(0x80, 0x3C, 0x00);

    const std::vector<RecordedMessage> expected{{1'000, 2, {0x90, 0x3C, 0x64}},
                                                {2'500'000, 0, {0xC1, 0x05}},
                                                {2'500'000, 0, {0xB0, 0x07, 0x70}},  // the mapper is device 0
                                                {7'000'000'000, 2, {0x80, 0x3C, 0x00}}};
    EXPECT_EQ(out_.Log().Messages(), expected);
    EXPECT_EQ(out_.Log().MessageCount(), 4u);
}

TEST_F(RecordingLog, LongMessageIsCopiedWhole)
{
    const auto port = out_.Open(1);
    Bytes sysex{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
    // Keeps the original bytes for the comparison, because `sysex` itself is overwritten below.
    const Bytes sent = sysex;
    port->SendLongMessage(sysex.data(), static_cast<int32_t>(sysex.size()));
    sysex.assign(sysex.size(), 0x00);  // the caller reuses its buffer at once
    // A length of zero and a null pointer must both leave no trace in the log, even when the null
    // comes with a length of 5. The count of 1 below covers both.
    port->SendLongMessage(sysex.data(), 0);
    port->SendLongMessage(nullptr, 5);

    ASSERT_EQ(out_.Log().MessageCount(), 1u);
    EXPECT_EQ(out_.Log().Messages()[0].bytes, sent);
    EXPECT_EQ(out_.Log().Messages()[0].deviceId, 1);
}

TEST_F(RecordingLog, FiltersSelectByDeviceStatusAndKind)
{
    const auto a = out_.Open(0);
    const auto b = out_.Open(1);
    // Devices, channels and kinds are interleaved, so a filter must pick the right messages and
    // also keep them in sending order.
    a->SendShortMessage(0x90, 60, 100);
    b->SendShortMessage(0x91, 62, 100);
    a->SendShortMessage(0xB0, 7, 90);
    const Bytes sysex{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    b->SendLongMessage(sysex.data(), static_cast<int32_t>(sysex.size()));
    a->SendShortMessage(0x80, 60, 0);
    b->SendShortMessage(0xF8, 0, 0);

    auto bytesOf = [](const std::vector<RecordedMessage>& messages) {
        std::vector<Bytes> bytes;
        for (const auto& m : messages) {
            bytes.push_back(m.bytes);
        }
        return bytes;
    };
    EXPECT_EQ(bytesOf(out_.Log().ToDevice(1)), (std::vector<Bytes>{{0x91, 62, 100}, sysex, {0xF8}}));
    // WithStatus matches the whole status byte, so 0x90 does not find the note on channel byte
    // 0x91. OfKind ignores the channel in the low four bits and finds both.
    EXPECT_EQ(bytesOf(out_.Log().WithStatus(0x90)), (std::vector<Bytes>{{0x90, 60, 100}}));
    EXPECT_EQ(bytesOf(out_.Log().WithStatus(0xF0)), (std::vector<Bytes>{sysex}));
    EXPECT_EQ(bytesOf(out_.Log().OfKind(0x90)), (std::vector<Bytes>{{0x90, 60, 100}, {0x91, 62, 100}}));
    EXPECT_TRUE(out_.Log().OfKind(0xF0).empty());  // system messages are no channel kind
    EXPECT_EQ(bytesOf(out_.Log().Where([](const RecordedMessage& m) { return m.bytes.size() == 3; })),
              (std::vector<Bytes>{{0x90, 60, 100}, {0x91, 62, 100}, {0xB0, 7, 90}, {0x80, 60, 0}}));

    // Clear drops messages and opens but not the number of open ports: `a` and `b` still exist, so
    // it stays 2.
    out_.Log().Clear();
    EXPECT_EQ(out_.Log().MessageCount(), 0u);
    EXPECT_TRUE(out_.Log().Opens().empty());
    EXPECT_EQ(out_.Log().OpenPortCount(), 2);
}

TEST_F(RecordingLog, PrintsMessagesReadably)
{
    std::ostringstream text;
    // The time is printed in plain nanoseconds and the bytes as two upper-case hex digits, so 0x0C
    // keeps its leading zero.
    text << RecordedMessage{1'500'000, 1, {0x90, 0x0C, 0xFF}};
    EXPECT_EQ(text.str(), "t=1500000ns dev 1: 90 0C FF");
}

TEST_F(RecordingLog, PortsKeepRecordingAfterTheListIsGone)
{
    // Declared outside the block because the port still needs the time when it sends after the
    // list is gone.
    FakeClock clock;
    std::unique_ptr<MidiOutPort> port;
    std::shared_ptr<Recording> log;
    {
        // The list is destroyed at the closing brace. The port and the shared log are moved out
        // first, and the message sent afterwards must reach that same log.
        RecordingMidiOut out(clock, 1);
        port = out.Open(0);
        log = out.SharedLog();
    }
    port->SendShortMessage(0xFC, 0, 0);
    EXPECT_EQ(log->Bytes(), std::vector<Bytes>{{0xFC}});
}

// Several threads send on their own ports while another reads the log: every
// message arrives once, each thread's messages in its order.
TEST_F(RecordingLog, IsSafeToReadWhileThreadsSend)
{
    // Each number is split over two data bytes of 7 bits, which keeps the messages of a thread
    // distinct up to 16383. Message 300 is sent as 2 and 44, since 2 * 128 + 44 = 300.
    constexpr int Messages = 3000;
    std::vector<std::unique_ptr<MidiOutPort>> ports;
    for (int32_t id = 0; id < 3; ++id) {
        ports.push_back(out_.Open(id));
    }
    std::atomic<bool> sending{true};
    std::thread reader([&] {
        std::size_t seen = 0;
        while (sending.load()) {
            const auto messages = out_.Log().Messages();
            EXPECT_GE(messages.size(), seen);  // the log only grows
            seen = messages.size();
        }
    });
    std::vector<std::thread> senders;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        // Binds the port itself rather than `i`, which changes while the threads run. The vector
        // is not touched again until they are joined, so the reference stays valid.
        senders.emplace_back([&port = *ports[i]] {
            for (int n = 0; n < Messages; ++n) {
                port.SendShortMessage(0xB0, static_cast<uint8_t>(n >> 7), static_cast<uint8_t>(n & 0x7F));
            }
        });
    }
    for (auto& sender : senders) {
        sender.join();
    }
    // Cleared after the senders are joined, so the reader can overlap with the sending from start
    // to end. Both joins come before the ASSERTs, because an early return with a joinable thread
    // would end the program.
    sending.store(false);
    reader.join();

    ASSERT_EQ(out_.Log().MessageCount(), 3u * Messages);
    for (int32_t id = 0; id < 3; ++id) {
        const auto mine = out_.Log().ToDevice(id);
        // Has to be an ASSERT, since the loop below indexes `mine` up to this size. Order is
        // checked within a device; how the three devices mix is left open.
        ASSERT_EQ(mine.size(), std::size_t{Messages}) << "device " << id;
        for (int n = 0; n < Messages; ++n) {
            ASSERT_EQ(mine[static_cast<std::size_t>(n)].bytes,
                      (Bytes{0xB0, static_cast<uint8_t>(n >> 7), static_cast<uint8_t>(n & 0x7F)}))
                << "device " << id << " message " << n;
        }
    }
}

}  // namespace
