// The system's port list over backends of our own: which backend a device
// index reaches, and how often each backend looks at the system for it.
#include "platform/midiout/PortBackends.h"

#include <gtest/gtest.h>

#include <array>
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

// Two backends with fixed port counts; every look at the system is counted.
struct Looks {
    int first = 0;
    int second = 0;
};
Looks looks;

PortOpening OpenIn(const char* backend, std::size_t count, int& counter, std::size_t index)
{
    ++counter;
    PortOpening opening;
    opening.count = count;
    if (index < count) {
        opening.port = std::make_unique<NamedPort>(std::string(backend) + std::to_string(index));
    }
    return opening;
}

const std::array<PortBackend, 2> Backends = {{
    {"A: ",
     [] {
         return std::vector<std::string>{"a0", "a1"};
     },
     [](std::size_t index) { return OpenIn("a", 2, looks.first, index); }},
    {"B: ",
     [] {
         return std::vector<std::string>{"b0", "b1", "b2"};
     },
     [](std::size_t index) { return OpenIn("b", 3, looks.second, index); }},
}};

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
    looks = {};
    BackendPortList list(Backends);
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
    BackendPortList list(Backends);
    EXPECT_EQ(list.PortNames(), (std::vector<std::string>{"A: a0", "A: a1", "B: b0", "B: b1", "B: b2"}));
}

}  // namespace
}  // namespace Tessaloop::Core::Platform
