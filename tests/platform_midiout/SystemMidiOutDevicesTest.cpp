/*
 * Checks how a device list that puts a built-in synthesizer ahead of the system's ports maps ids
 * to places. Ids 0 and -1 go to the factory of the built-in, and an id n from 1 up goes to port
 * index n - 1. Most tests use a fake port list that notes the indices it is asked for and hands
 * out ports tagged with their origin. The last test reads the real ports of the machine, so it can
 * check just numbering, prefixes and order.
 */
#include "device/SystemMidiOutDevices.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <utility>

namespace {

using namespace Tessaloop::Core;
using namespace Tessaloop::Core::Platform;

// A port that only says where it came from.
class TaggedPort final : public MidiOutPort {
public:
    explicit TaggedPort(std::string name) : tag(std::move(name)) {}
    void SendShortMessage(uint8_t, uint8_t, uint8_t) override {}
    void SendLongMessage(const uint8_t*, int32_t) override {}
    const std::string tag;
};

// Turns the outcome of an open into text, so a table can hold failures and origins alike. A port
// of another type gives "untagged" instead of being misread.
std::string TagOf(const std::unique_ptr<MidiOutPort>& port)
{
    if (!port) {
        return "null";
    }
    const auto* tagged = dynamic_cast<const TaggedPort*>(port.get());
    return tagged ? tagged->tag : "untagged";
}

// System ports as a test wants them; remembers which indices were asked for.
class FakePortList final : public SystemPortList {
public:
    // The device list takes ownership of this object, so a test cannot ask it anything later. The
    // indices therefore go into a vector of the caller, which must outlive the list.
    FakePortList(std::vector<std::string> names, std::set<std::size_t> refused, std::vector<std::size_t>& asked)
        : names_(std::move(names)), refused_(std::move(refused)), asked_(asked)
    {
    }
    std::vector<std::string> PortNames() override { return names_; }
    std::unique_ptr<MidiOutPort> OpenPort(std::size_t index) override
    {
        // Noted before the check, so refused and out-of-range indices are seen too.
        asked_.push_back(index);
        if (index >= names_.size() || refused_.count(index) != 0) {
            return nullptr;
        }
        return std::make_unique<TaggedPort>("port " + names_[index]);
    }

private:
    std::vector<std::string> names_;
    std::set<std::size_t> refused_;
    std::vector<std::size_t>& asked_;
};

class SystemDevices : public testing::Test {
protected:
    std::unique_ptr<SystemMidiOutDevices> Make(std::vector<std::string> names, std::set<std::size_t> refused = {})
    {
        // The factory and the fake list both write to members of the fixture, so the returned
        // object must not outlive it.
        auto factory = [this]() -> std::unique_ptr<MidiOutPort> {
            ++builtInCalls_;
            return std::make_unique<TaggedPort>("built-in");
        };
        return std::make_unique<SystemMidiOutDevices>(
            "Built-in Synth", factory, std::make_unique<FakePortList>(std::move(names), std::move(refused), asked_));
    }

    int builtInCalls_ = 0;
    std::vector<std::size_t> asked_;
};

TEST_F(SystemDevices, ListsTheBuiltInFirstThenThePortsFromIdOne)
{
    const auto devices = Make({"ALSA: Midi Through:Midi Through Port-0 14:0", "JACK: synth:midi_in"})->Devices();
    ASSERT_EQ(devices.size(), 3u);
    const std::vector<std::pair<int32_t, std::string>> expected{
        {0, "Built-in Synth"}, {1, "ALSA: Midi Through:Midi Through Port-0 14:0"}, {2, "JACK: synth:midi_in"}};
    for (std::size_t i = 0; i < devices.size(); ++i) {
        EXPECT_EQ(devices[i].id, expected[i].first);
        EXPECT_EQ(devices[i].name, expected[i].second);
    }

    // Without any system port the built-in is still listed.
    const auto alone = Make({})->Devices();
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(alone[0].id, 0);
    EXPECT_EQ(alone[0].name, "Built-in Synth");
}

TEST_F(SystemDevices, OpensEachIdFromTheRightPlace)
{
    // `refused` holds port indices, not device ids: index 1 is port "b", which has id 2.
    const auto devices = Make({"a", "b", "c"}, {1});
    const std::vector<std::pair<int32_t, std::string>> cases{
        {0, "built-in"}, {-1, "built-in"},    {1, "port a"}, {3, "port c"},      {2, "null"},  // port "b" fails to open
        {4, "null"},     {INT32_MAX, "null"}, {-2, "null"},  {INT32_MIN, "null"}};
    for (const auto& [id, expected] : cases) {
        EXPECT_EQ(TagOf(devices->Open(id)), expected) << "id " << id;
    }
    EXPECT_EQ(builtInCalls_, 2);
    // Negative ids other than the mapper never reach the port list.
    const std::vector<std::size_t> expectedAsked{0, 2, 1, 3, std::size_t{INT32_MAX} - 1};
    // Ids 1, 3, 2, 4 and INT32_MAX become indices 0, 2, 1, 3 and INT32_MAX - 1. An id past the end
    // is still passed on, and it is the port list that turns it down.
    EXPECT_EQ(asked_, expectedAsked);
}

TEST(SystemDevicesBuiltIn, FactoryThatGivesNothingMakesIdsZeroAndMinusOneFail)
{
    std::vector<std::size_t> asked;
    int calls = 0;
    SystemMidiOutDevices nullFactory(
        "Synth",
        [&calls]() -> std::unique_ptr<MidiOutPort> {
            // Two opens must give two calls: a failed attempt is not remembered, and the factory
            // is asked again.
            ++calls;
            return nullptr;
        },
        std::make_unique<FakePortList>(std::vector<std::string>{"a"}, std::set<std::size_t>{}, asked));
    EXPECT_EQ(nullFactory.Open(0), nullptr);
    EXPECT_EQ(nullFactory.Open(-1), nullptr);
    EXPECT_EQ(calls, 2);
    EXPECT_NE(nullFactory.Open(1), nullptr);  // the ports still open

    // No factory at all has to act like one that returns null, for both ids of the built-in.
    SystemMidiOutDevices noFactory(
        "Synth", nullptr,
        std::make_unique<FakePortList>(std::vector<std::string>{"a"}, std::set<std::size_t>{}, asked));
    EXPECT_EQ(noFactory.Open(0), nullptr);
    EXPECT_EQ(noFactory.Open(-1), nullptr);
    ASSERT_EQ(noFactory.Devices().size(), 2u);
    EXPECT_EQ(noFactory.Devices()[0].name, "Synth");  // still listed
}

// The real system list, whatever this machine has: the built-in first, then
// every ALSA port before every JACK port, ids counting up from 1.
TEST(SystemDevicesOfThisMachine, KeepTheDocumentedOrder)
{
    SystemMidiOutDevices devices("Synth", nullptr);
    const auto listed = devices.Devices();
    // An ASSERT, because the next lines read the first entry.
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed[0].id, 0);
    EXPECT_EQ(listed[0].name, "Synth");
    bool seenJack = false;
    for (std::size_t i = 1; i < listed.size(); ++i) {
        EXPECT_EQ(listed[i].id, static_cast<int32_t>(i));
        const bool alsa = listed[i].name.rfind("ALSA: ", 0) == 0;
        const bool jack = listed[i].name.rfind("JACK: ", 0) == 0;
        EXPECT_TRUE(alsa || jack) << listed[i].name;
        // A list of ALSA, JACK, ALSA would fail at its third entry, where `seenJack` is already
        // set.
        EXPECT_FALSE(alsa && seenJack) << listed[i].name << " comes after a JACK port";
        seenJack = seenJack || jack;
    }
}

}  // namespace
