// The system's port list over backends of our own: which backend a device
// index reaches, and how often each backend looks at the system for it.
#include "platform/midiout/PortBackends.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace Tessaloop::Core::Platform {
namespace {

// A port that remembers which backend opened it, and at which index.
class NamedPort final : public MidiOutPort {
public:
    explicit NamedPort(std::string portName) : name(std::move(portName)) {}
    void SendShortMessage(uint8_t, uint8_t, uint8_t) override {}
    void SendLongMessage(const uint8_t*, int32_t) override {}
    std::string name;
};

// A backend of `count` ports named <letter><index>; every look at the system
// is counted in `looks`.
class FakeBackend final : public PortBackend {
public:
    FakeBackend(const char* prefix, std::string letter, std::size_t count, int& looks)
        : prefix_(prefix), letter_(std::move(letter)), count_(count), looks_(looks)
    {
    }
    const char* Prefix() const override { return prefix_; }
    std::vector<std::string> ListPorts() override
    {
        ++looks_;
        std::vector<std::string> names;
        for (std::size_t i = 0; i < count_; ++i) {
            names.push_back(letter_ + std::to_string(i));
        }
        return names;
    }
    PortOpening OpenPort(std::size_t index) override
    {
        ++looks_;
        PortOpening opening;
        opening.count = count_;
        if (index < count_) {
            opening.port = std::make_unique<NamedPort>(letter_ + std::to_string(index));
        }
        return opening;
    }

private:
    const char* prefix_;
    std::string letter_;
    std::size_t count_;
    int& looks_;
};

struct Looks {
    int first = 0;
    int second = 0;
};

// Two ports in A, then three in B.
BackendPortList TwoBackends(Looks& looks)
{
    std::vector<std::unique_ptr<PortBackend>> backends;
    backends.push_back(std::make_unique<FakeBackend>("A: ", "a", 2, looks.first));
    backends.push_back(std::make_unique<FakeBackend>("B: ", "b", 3, looks.second));
    return BackendPortList(std::move(backends));
}

struct OpenCase {
    std::size_t index;
    const char* opened;  // null: nothing opens
    int firstLooks;
    int secondLooks;
};

class PortBackendsTest : public ::testing::TestWithParam<OpenCase> {};

// An index past every port is refused after one look at each backend; one in
// the first backend never bothers the second.
TEST_P(PortBackendsTest, EachBackendLooksOnceAtMost)
{
    const OpenCase& c = GetParam();
    Looks looks;
    BackendPortList list = TwoBackends(looks);
    const std::unique_ptr<MidiOutPort> port = list.OpenPort(c.index);
    if (c.opened == nullptr) {
        EXPECT_EQ(port, nullptr);
    } else {
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(static_cast<const NamedPort&>(*port).name, c.opened);
    }
    EXPECT_EQ(looks.first, c.firstLooks);
    EXPECT_EQ(looks.second, c.secondLooks);
}

INSTANTIATE_TEST_SUITE_P(Indexes, PortBackendsTest,
                         ::testing::Values(OpenCase{0, "a0", 1, 0}, OpenCase{1, "a1", 1, 0}, OpenCase{2, "b0", 1, 1},
                                           OpenCase{4, "b2", 1, 1}, OpenCase{5, nullptr, 1, 1},
                                           OpenCase{999, nullptr, 1, 1}));

TEST(PortBackendsListTest, NamesCarryTheirBackendsPrefixInOrder)
{
    Looks looks;
    BackendPortList list = TwoBackends(looks);
    EXPECT_EQ(list.PortNames(), (std::vector<std::string>{"A: a0", "A: a1", "B: b0", "B: b1", "B: b2"}));
}

}  // namespace
}  // namespace Tessaloop::Core::Platform
