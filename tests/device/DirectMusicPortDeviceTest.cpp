// The synthesizer port as a device, and the process-wide context it plays
// through.
#include "device/DirectMusicPortDevice.h"

#include "CaseName.h"
#include "RecordingDirectMusic.h"
#include "base/MidiNumbers.h"
#include "base/ResultCode.h"
#include "device/DirectMusicContext.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace TslTest {
namespace {

using Lines = std::vector<std::string>;
using Tessaloop::Core::DirectMusicContext;
using Tessaloop::Core::IDirectMusicTimer;
using Tessaloop::Core::DirectMusicPort::Device;
namespace DM = Tessaloop::Core::Platform::DirectMusic;
namespace ResultCode = Tessaloop::Core::ResultCode;
namespace Midi = Tessaloop::Core::Midi;

class FixedTimer final : public IDirectMusicTimer {
public:
    DM::ReferenceTime GetMessageTime() override
    {
        ++calls;
        return time;
    }
    DM::ReferenceTime time = 0;
    int calls = 0;
};

// Each test starts and ends without a context, over a fresh recording.
class ContextFixture : public ::testing::Test {
protected:
    ContextFixture() { DirectMusicContext::UseSystem(system); }
    ~ContextFixture() override
    {
        DirectMusicContext::DestroyInstance();
        DirectMusicContext::UseSystem(nullptr);
    }
    ContextFixture(const ContextFixture&) = delete;
    ContextFixture& operator=(const ContextFixture&) = delete;

    std::shared_ptr<RecordingDirectMusic> system = std::make_shared<RecordingDirectMusic>();
};

class DeviceTest : public ContextFixture {
protected:
    FixedTimer timer;
    Device device{timer};
};

struct ShortCase {
    std::string name;
    int32_t status;
    int32_t data1;
    int32_t data2;
    std::string packed;
    std::vector<uint8_t> bytes;
};

class DeviceShortMessage : public DeviceTest, public ::testing::WithParamInterface<ShortCase> {};

TEST_P(DeviceShortMessage, IsPackedAtTheTimersTimeOnGroupZero)
{
    const ShortCase& message = GetParam();
    ASSERT_EQ(device.Open(nullptr), ResultCode::Ok);
    system->ClearCalls();
    timer.time = 5000;
    device.SendShortMessage(message.status, message.data1, message.data2);
    EXPECT_EQ(timer.calls, 1);
    EXPECT_EQ(system->Calls(),
              (Lines{"PackStructured time=5000 group=0 message=" + message.packed, "PlayBuffer", "Flush"}));
    EXPECT_EQ(system->PlayedMessages(), (std::vector<PlayedMessage>{{5000, message.bytes, 0}}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceShortMessage,
    ::testing::Values(ShortCase{"ProgramChange", 0xC0, 5, 0, "0x5C0", {0xC0, 0x05}},
                      ShortCase{"NoteOn", 0x91, 60, 100, "0x643C91", {0x91, 0x3C, 0x64}},
                      ShortCase{"AboveAByteGivesTheLowByte", 0x1B0, 0x207, 0x37F, "0x7F07B0", {0xB0, 0x07, 0x7F}},
                      ShortCase{"NegativeGivesTheLowByte", -0x20, -0x100, 0, "0xE0", {0xE0, 0x00, 0x00}}),
    CaseName{});

TEST_F(DeviceTest, RefusedShortMessageIsLostAndTheBufferStillEmptied)
{
    ASSERT_EQ(device.Open(nullptr), ResultCode::Ok);
    system->ClearCalls();
    system->SetFails("PackStructured");
    device.SendShortMessage(0x90, 60, 100);
    EXPECT_EQ(system->Calls(), (Lines{"PackStructured time=0 group=0 message=0x643C90"}));

    system->SetFails("PackStructured", false);
    system->SetFails("PlayBuffer");
    system->ClearCalls();
    device.SendShortMessage(0x90, 61, 100);
    EXPECT_EQ(system->Calls(), (Lines{"PackStructured time=0 group=0 message=0x643D90", "PlayBuffer", "Flush"}));

    system->SetFails("PlayBuffer", false);
    timer.time = 10;
    device.SendShortMessage(0x80, 61, 0);
    EXPECT_EQ(system->PlayedMessages(), (std::vector<PlayedMessage>{{10, {0x80, 0x3D, 0x00}, 0}}));
}

struct LongCase {
    std::string name;
    std::vector<uint8_t> bytes;
    Lines calls;
    bool played;
};

class DeviceLongMessage : public DeviceTest, public ::testing::WithParamInterface<LongCase> {};

TEST_P(DeviceLongMessage, GoesThroughThePortAtTheTimersTime)
{
    const LongCase& message = GetParam();
    ASSERT_EQ(device.Open(nullptr), ResultCode::Ok);
    system->ClearCalls();
    timer.time = 4321;
    device.SendLongMessage(message.bytes.data(), static_cast<int32_t>(message.bytes.size()));
    EXPECT_EQ(timer.calls, 1);
    EXPECT_EQ(system->Calls(), message.calls);
    std::vector<PlayedMessage> played;
    if (message.played) {
        played.push_back({4321, message.bytes, 0});
    }
    EXPECT_EQ(system->PlayedMessages(), played);
}

std::vector<uint8_t> Exclusive(std::size_t length)
{
    std::vector<uint8_t> bytes(length, 0x10);
    bytes.front() = Midi::SystemExclusive;
    bytes.back() = Midi::EndOfExclusive;
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceLongMessage,
    ::testing::Values(
        LongCase{"GsReset",
                 std::vector<uint8_t>(Midi::GsReset.begin(), Midi::GsReset.end()),
                 {"PackUnstructured time=4321 group=0 length=11", "PlayBuffer", "Flush"},
                 true},
        LongCase{"TooLongForTheBuffer", Exclusive(200), {"PackUnstructured time=4321 group=0 length=200"}, false}),
    CaseName{});

// Whether the shared port is set up decides, not the device's own flag.
struct NotSetUpCase {
    std::string name;
    void (*prepare)(Device& device, RecordingDirectMusic& system);
};

class NotSetUp : public DeviceTest, public ::testing::WithParamInterface<NotSetUpCase> {};

TEST_P(NotSetUp, SendingCallsNothing)
{
    GetParam().prepare(device, *system);
    system->ClearCalls();
    device.SendShortMessage(0x90, 60, 100);
    device.SendLongMessage(Midi::GsReset.data(), static_cast<int32_t>(Midi::GsReset.size()));
    EXPECT_TRUE(system->Calls().empty());
    EXPECT_TRUE(system->PlayedMessages().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, NotSetUp,
                         ::testing::Values(NotSetUpCase{"NeverOpened", [](Device&, RecordingDirectMusic&) {}},
                                           NotSetUpCase{"Closed",
                                                        [](Device& device, RecordingDirectMusic&) {
                                                            ASSERT_EQ(device.Open(nullptr), ResultCode::Ok);
                                                            device.Close();
                                                        }},
                                           // COM is initialised, but there is no buffer to pack into.
                                           NotSetUpCase{"SetUpFailedBeforeTheBuffer",
                                                        [](Device& device, RecordingDirectMusic& system) {
                                                            system.SetFails("CreateMusicBuffer");
                                                            ASSERT_EQ(device.Open(nullptr),
                                                                      ResultCode::DeviceOpenFailed);
                                                        }},
                                           NotSetUpCase{"AnotherDeviceClosedTheSharedPort",
                                                        [](Device& device, RecordingDirectMusic&) {
                                                            ASSERT_EQ(device.Open(nullptr), ResultCode::Ok);
                                                            FixedTimer timer;
                                                            Device other(timer);
                                                            ASSERT_EQ(other.Open(nullptr), ResultCode::Ok);
                                                        }}),
                         CaseName{});

TEST_F(DeviceTest, OpenSetsThePortUpAndCloseTearsItDownOnce)
{
    void* const window = reinterpret_cast<void*>(0xBEEF);
    EXPECT_EQ(device.Open(window), ResultCode::Ok);
    EXPECT_TRUE(device.opened);
    EXPECT_EQ(system->CountOf("SetDirectSound window=0xBEEF"), 1u);
    DirectMusicContext* context = DirectMusicContext::Instance();
    ASSERT_NE(context, nullptr);
    EXPECT_TRUE(context->Port().ComInitialized());

    device.Close();
    EXPECT_FALSE(device.opened);
    EXPECT_FALSE(context->Port().ComInitialized());
    EXPECT_EQ(system->LiveObjects(), 0);
    system->ClearCalls();
    device.Close();
    EXPECT_TRUE(system->Calls().empty());
}

TEST_F(DeviceTest, FailedOpenLeavesTheLeftoversToTheContext)
{
    system->SetFails("CreatePort");
    EXPECT_EQ(device.Open(nullptr), ResultCode::DeviceOpenFailed);
    EXPECT_FALSE(device.opened);
    system->ClearCalls();
    device.Close();  // not opened: nothing to close
    EXPECT_TRUE(system->Calls().empty());
    EXPECT_EQ(system->LiveObjects(), 1);

    DirectMusicContext::DestroyInstance();
    EXPECT_EQ(system->Calls(), (Lines{"Release DirectMusic", "Uninitialize"}));
}

TEST_F(ContextFixture, DestroyingAnOpenDeviceClosesIt)
{
    FixedTimer timer;
    {
        Device device(timer);
        ASSERT_EQ(device.Open(nullptr), ResultCode::Ok);
    }
    EXPECT_EQ(system->LiveObjects(), 0);
    EXPECT_EQ(system->ComInitializations(), 0);
    EXPECT_FALSE(DirectMusicContext::Instance()->Port().ComInitialized());
}

TEST_F(ContextFixture, OpenWithoutServicesFails)
{
    DirectMusicContext::UseSystem(nullptr);
    FixedTimer timer;
    Device device(timer);
    EXPECT_EQ(DirectMusicContext::Instance(), nullptr);
    EXPECT_EQ(device.Open(nullptr), ResultCode::DeviceOpenFailed);
    EXPECT_FALSE(device.opened);
    device.SendShortMessage(0x90, 60, 100);  // nowhere to go, and no crash
}

TEST_F(ContextFixture, InstanceIsMadeOnceUntilDestroyed)
{
    DirectMusicContext::DestroyInstance();  // none yet: nothing happens
    EXPECT_TRUE(system->Calls().empty());

    DirectMusicContext* first = DirectMusicContext::Instance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(DirectMusicContext::Instance(), first);
    EXPECT_TRUE(system->Calls().empty()) << "making the context sets nothing up";

    system->AddFile(u"a.dls", {0x10000});
    ASSERT_EQ(first->Port().SetUp(nullptr), ResultCode::Ok);
    ASSERT_EQ(first->Port().AddCollection(u"a.dls"), ResultCode::Ok);
    system->ClearCalls();
    DirectMusicContext::DestroyInstance();
    EXPECT_EQ(system->LiveObjects(), 0);
    EXPECT_EQ(system->CountOf("Release Collection a.dls"), 1u);
    EXPECT_EQ(system->CountOf("Uninitialize"), 1u);
    DirectMusicContext::DestroyInstance();  // gone already: nothing happens
    EXPECT_EQ(system->CountOf("Uninitialize"), 1u);

    DirectMusicContext* second = DirectMusicContext::Instance();
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(second->Port().ComInitialized());
    EXPECT_EQ(second->Port().LatencyClock(), nullptr);
    EXPECT_EQ(second->Port().CollectionCount(), 0);
    EXPECT_EQ(second->Port().DownloadedCount(), 0);
}

TEST_F(ContextFixture, ContextKeepsTheServicesItWasMadeOver)
{
    DirectMusicContext* context = DirectMusicContext::Instance();
    auto replacement = std::make_shared<RecordingDirectMusic>();
    DirectMusicContext::UseSystem(replacement);
    ASSERT_EQ(context->Port().SetUp(nullptr), ResultCode::Ok);
    EXPECT_EQ(system->CountOf("CreatePort"), 1u);
    EXPECT_TRUE(replacement->Calls().empty());

    DirectMusicContext::DestroyInstance();
    ASSERT_EQ(DirectMusicContext::Instance()->Port().SetUp(nullptr), ResultCode::Ok);
    EXPECT_EQ(replacement->CountOf("CreatePort"), 1u);
}

TEST_F(ContextFixture, LatencyClockReadsTheTimeGiven)
{
    int64_t nowNs = 1'234'500;
    system->SetClock([&nowNs] { return nowNs / 100; });
    DirectMusicContext* context = DirectMusicContext::Instance();
    ASSERT_EQ(context->Port().SetUp(nullptr), ResultCode::Ok);
    DM::ReferenceTime time = -1;
    ASSERT_TRUE(context->Port().LatencyClock()->GetTime(time));
    EXPECT_EQ(time, 12345);
    nowNs += 5'000'000;
    ASSERT_TRUE(context->Port().LatencyClock()->GetTime(time));
    EXPECT_EQ(time, 62345);
}

}  // namespace
}  // namespace TslTest
