// The synthesizer port's context: set-up and teardown of its objects, COM's
// initialisation, and system-exclusive messages through its one buffer.
#include "device/DirectMusicContext.h"

#include "CaseName.h"
#include "RecordingDirectMusic.h"
#include "base/MidiNumbers.h"
#include "base/ResultCode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace TslTest {
namespace {

using Lines = std::vector<std::string>;
using Tessaloop::Core::PortContext;
namespace ResultCode = Tessaloop::Core::ResultCode;
namespace Midi = Tessaloop::Core::Midi;

// Appears in the log as window=0x1234; the tests need only its printed value.
void* const Window = reinterpret_cast<void*>(0x1234);

// The calls of a successful set-up, from the directory "/songs".
const Lines SetUpCalls = {
    "Initialize",
    "CreateDirectMusic",
    "SetDirectSound window=0x1234",
    "GetDefaultPort",
    "CreatePort voices=128 groups=1 rate=44100 effects=3 valid=0x2B size=36 audio=0 share=0 features=0 port=default",
    "Activate true",
    "CreateMusicBuffer size=28 flags=0 bytes=128",
    "GetLatencyClock",
    "CreateLoader",
    "CurrentDirectory",
    "SetSearchDirectory /songs",
    "GetDefaultCollection",
};

// The calls before `line`: what a SetUp tore down before its Initialize.
Lines Before(const Lines& calls, const std::string& line)
{
    // If `line` is not in the log, find returns the end and the whole log comes back, so a
    // comparison with the expected leftovers fails visibly instead of passing on an empty list.
    return Lines(calls.begin(), std::find(calls.begin(), calls.end(), line));
}

// A system-exclusive message of `length` bytes, F0 through F7.
std::vector<uint8_t> Exclusive(std::size_t length)
{
    // `length` must be at least 2 to hold both F0 and F7; with 0, front() and back() would be
    // undefined. The filler stays below 0x80, as data bytes in a MIDI message must.
    std::vector<uint8_t> bytes(length, 0x10);
    bytes.front() = Midi::SystemExclusive;
    bytes.back() = Midi::EndOfExclusive;
    return bytes;
}

// Starts each test with a context that is not set up and an empty log.
class PortContextTest : public ::testing::Test {
protected:
    // Must come before `context`, which is built on it and is destroyed first.
    RecordingDirectMusic system;
    PortContext context{system};
};

// The log lines carry the port's and the buffer's parameters, so a changed value fails here just
// as a changed order does.
TEST_F(PortContextTest, SetUpMakesEveryObjectInOrderWithItsParameters)
{
    EXPECT_FALSE(context.ComInitialized());
    ASSERT_EQ(context.SetUp(Window), ResultCode::Ok);
    EXPECT_EQ(system.Calls(), SetUpCalls);
    EXPECT_TRUE(context.ComInitialized());
    EXPECT_NE(context.LatencyClock(), nullptr);
    // DirectMusic, port, buffer, clock, loader, default collection.
    EXPECT_EQ(system.LiveObjects(), 6);
    EXPECT_EQ(system.ComInitializations(), 1);
}

TEST_F(PortContextTest, SearchDirectoryIsTheCurrentOneCutTo260Characters)
{
    const std::u16string longest(260, u'a');
    // Two characters over the limit, so the trailing "bc" has to be cut off.
    system.SetCurrentDirectory(longest + u"bc");
    ASSERT_EQ(context.SetUp(nullptr), ResultCode::Ok);
    EXPECT_EQ(system.CountOf("SetDirectSound window=null"), 1u);
    EXPECT_EQ(system.CallsStartingWith("SetSearchDirectory "), Lines{"SetSearchDirectory " + std::string(260, 'a')});
}

// Steps whose failure the port survives.
struct OptionalStepCase {
    std::string name;
    std::string call;
};

class OptionalStepFailing : public PortContextTest, public ::testing::WithParamInterface<OptionalStepCase> {};

// The log must equal that of a clean set-up: the failing call is made, its result is ignored and
// the steps after it still follow.
TEST_P(OptionalStepFailing, SetUpStillSucceeds)
{
    system.SetFails(GetParam().call);
    EXPECT_EQ(context.SetUp(Window), ResultCode::Ok);
    EXPECT_EQ(system.Calls(), SetUpCalls);
    EXPECT_EQ(system.LiveObjects(), 6);
}

INSTANTIATE_TEST_SUITE_P(Cases, OptionalStepFailing,
                         ::testing::Values(OptionalStepCase{"Activate", "Activate"},
                                           OptionalStepCase{"SearchDirectory", "SetSearchDirectory"}),
                         CaseName{});

struct RequiredStepCase {
    // Also used as a prefix to find the step in the log, where parameters may follow the name.
    std::string name;  // the call that fails
    // What a teardown after the failed set-up releases, in order.
    Lines leftovers;
};

class RequiredStepFailing : public PortContextTest, public ::testing::WithParamInterface<RequiredStepCase> {};

// A failed SetUp stops at the failing step and keeps what it has made. Two ways of getting rid of
// that are checked: an explicit TearDown, and the next SetUp, which tears down before it begins.
TEST_P(RequiredStepFailing, EndsTheSetUpAndLeavesWhatWasMadeToTheNextTeardown)
{
    const RequiredStepCase& step = GetParam();
    system.SetFails(step.name);
    EXPECT_EQ(context.SetUp(Window), ResultCode::DeviceOpenFailed);
    const Lines calls = system.Calls();
    // back() on an empty log would be undefined, so the test has to end here in that case.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().substr(0, step.name.size()), step.name) << "the set-up goes on after the failing step";
    const auto madeUpTo = std::find_if(SetUpCalls.begin(), SetUpCalls.end(), [&](const std::string& line) {
        return line.compare(0, step.name.size(), step.name) == 0;
    });
    // The + 1 keeps the failing step itself, which is logged although it failed.
    EXPECT_EQ(calls, Lines(SetUpCalls.begin(), madeUpTo + 1));
    // COM stays initialised after the failure, so the caller still owes a teardown.
    EXPECT_TRUE(context.ComInitialized());

    system.ClearCalls();
    context.TearDown();
    EXPECT_EQ(system.Calls(), step.leftovers);
    EXPECT_EQ(system.LiveObjects(), 0);
    EXPECT_EQ(system.ComInitializations(), 0);
    EXPECT_FALSE(context.ComInitialized());

    // Failing again, the next set-up is the one that releases them.
    EXPECT_EQ(context.SetUp(Window), ResultCode::DeviceOpenFailed);
    system.SetFails(step.name, false);
    system.ClearCalls();
    EXPECT_EQ(context.SetUp(Window), ResultCode::Ok);
    const Lines again = system.Calls();
    // Whatever comes before Initialize is the cleanup of the failed attempt, and it must match
    // what an explicit TearDown released above.
    EXPECT_EQ(Before(again, "Initialize"), step.leftovers);
    // The last calls in the log, as many as a full set-up has, must be a complete set-up, so
    // nothing is reused from the failed one.
    EXPECT_EQ(Lines(again.end() - static_cast<std::ptrdiff_t>(SetUpCalls.size()), again.end()), SetUpCalls);
    EXPECT_EQ(system.LiveObjects(), 6);
    EXPECT_EQ(system.ComInitializations(), 1);
}

// The lists grow with the step reached. A failing SetDirectSound or GetDefaultPort adds no object,
// so only DirectMusic is left. Once there is a port, it is deactivated before its release. The
// loader, made late, is still released after the port and before DirectMusic.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequiredStepFailing,
    ::testing::Values(RequiredStepCase{"CreateDirectMusic", {"Uninitialize"}},
                      RequiredStepCase{"SetDirectSound", {"Release DirectMusic", "Uninitialize"}},
                      RequiredStepCase{"GetDefaultPort", {"Release DirectMusic", "Uninitialize"}},
                      RequiredStepCase{"CreatePort", {"Release DirectMusic", "Uninitialize"}},
                      RequiredStepCase{"CreateMusicBuffer",
                                       {"Activate false", "Release Port", "Release DirectMusic", "Uninitialize"}},
                      RequiredStepCase{
                          "GetLatencyClock",
                          {"Release Buffer", "Activate false", "Release Port", "Release DirectMusic", "Uninitialize"}},
                      RequiredStepCase{"CreateLoader",
                                       {"Release LatencyClock", "Release Buffer", "Activate false", "Release Port",
                                        "Release DirectMusic", "Uninitialize"}},
                      RequiredStepCase{"GetDefaultCollection",
                                       {"Release LatencyClock", "Release Buffer", "Activate false", "Release Port",
                                        "Release Loader", "Release DirectMusic", "Uninitialize"}}),
    CaseName{});

TEST_F(PortContextTest, TearDownReleasesEverythingInItsOrderOnce)
{
    // Each added file holds a single instrument, so it is clear which collection a patch came
    // from.
    system.AddFile(u"a.dls", {0x19});
    system.AddFile(u"b.dls", {0x1001A});
    ASSERT_EQ(context.SetUp(Window), ResultCode::Ok);
    ASSERT_EQ(context.AddCollection(u"a.dls"), ResultCode::Ok);
    ASSERT_EQ(context.AddCollection(u"b.dls"), ResultCode::Ok);
    // 0x18 is in neither file and comes from the default collection; 0x1001A comes from b.dls.
    // Nothing is taken from a.dls, yet its collection must be released too.
    const uint32_t patches[] = {0x18, 0x1001A};
    context.DownloadInstruments(patches, 2);
    system.ClearCalls();

    context.TearDown();
    // Instruments are unloaded while the port is still active and before the collections they came
    // from are released. Uninitialize comes last, after the final COM object is gone.
    EXPECT_EQ(system.Calls(), (Lines{
                                  "UnloadInstrument default 0x18 as 0x18",
                                  "Release DownloadedInstrument default 0x18 as 0x18",
                                  "UnloadInstrument b.dls 0x1001A as 0x1001A",
                                  "Release DownloadedInstrument b.dls 0x1001A as 0x1001A",
                                  "Release Collection a.dls",
                                  "Release Collection b.dls",
                                  "Release LatencyClock",
                                  "Release Buffer",
                                  "Release Collection default",
                                  "Activate false",
                                  "Release Port",
                                  "Release Loader",
                                  "Release DirectMusic",
                                  "Uninitialize",
                              }));
    EXPECT_EQ(system.LiveObjects(), 0);
    EXPECT_TRUE(system.DownloadedInstruments().empty());
    EXPECT_EQ(system.ComInitializations(), 0);
    EXPECT_FALSE(context.ComInitialized());
    EXPECT_EQ(context.LatencyClock(), nullptr);
    // The counts go back to 0 as well, so a later set-up does not take released collections or
    // instruments for its own.
    EXPECT_EQ(context.CollectionCount(), 0);
    EXPECT_EQ(context.DownloadedCount(), 0);

    system.ClearCalls();
    context.TearDown();
    EXPECT_TRUE(system.Calls().empty());
}

// The second SetUp must first undo everything, including added collections and downloaded
// instruments, which are not carried over.
TEST_F(PortContextTest, SecondSetUpStartsFromNothing)
{
    system.AddFile(u"a.dls", {0x19});
    ASSERT_EQ(context.SetUp(Window), ResultCode::Ok);
    ASSERT_EQ(context.AddCollection(u"a.dls"), ResultCode::Ok);
    const uint32_t patches[] = {0x18};
    context.DownloadInstruments(patches, 1);
    system.ClearCalls();

    ASSERT_EQ(context.SetUp(Window), ResultCode::Ok);
    const Lines calls = system.Calls();
    EXPECT_EQ(Before(calls, "Initialize"), (Lines{
                                               "UnloadInstrument default 0x18 as 0x18",
                                               "Release DownloadedInstrument default 0x18 as 0x18",
                                               "Release Collection a.dls",
                                               "Release LatencyClock",
                                               "Release Buffer",
                                               "Release Collection default",
                                               "Activate false",
                                               "Release Port",
                                               "Release Loader",
                                               "Release DirectMusic",
                                               "Uninitialize",
                                           }));
    // The log was emptied after the first set-up, so it holds one Uninitialize for the old
    // initialisation and one Initialize for the new.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Initialize"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Uninitialize"), 1);
    EXPECT_EQ(system.ComInitializations(), 1);
    EXPECT_EQ(system.LiveObjects(), 6);
    EXPECT_EQ(context.CollectionCount(), 0);
    EXPECT_EQ(context.DownloadedCount(), 0);
}

// Initialize reports false on a thread COM already initialised in another
// mode: that initialisation is not ours to undo.
struct ApartmentCase {
    std::string name;
    bool first;   // what Initialize reports for the first set-up
    bool second;  // and for the second
};

class ComApartment : public PortContextTest, public ::testing::WithParamInterface<ApartmentCase> {};

// Each set-up's result has to be remembered until that set-up is undone. The first is undone
// inside the second SetUp, when the system already reports the second result, so the two must not
// be mixed up.
TEST_P(ComApartment, OnlyInitialisationsThatCountAreUndone)
{
    const ApartmentCase& apartment = GetParam();
    system.SetInitializeResult(apartment.first);
    ASSERT_EQ(context.SetUp(Window), ResultCode::Ok);
    EXPECT_TRUE(context.ComInitialized());
    system.SetInitializeResult(apartment.second);
    ASSERT_EQ(context.SetUp(Window), ResultCode::Ok);
    EXPECT_TRUE(context.ComInitialized());
    context.TearDown();
    EXPECT_FALSE(context.ComInitialized());
    EXPECT_EQ(system.CountOf("Initialize"), 2u);
    // The bools add up as 0 or 1 each: true then false expects one Uninitialize, and false twice
    // expects none.
    EXPECT_EQ(system.CountOf("Uninitialize"), static_cast<std::size_t>(apartment.first + apartment.second));
    EXPECT_EQ(system.ComInitializations(), 0);
}

// The two mixed cases catch a flag that is set once and not cleared, or one that is overwritten
// before the old initialisation has been undone.
INSTANTIATE_TEST_SUITE_P(Cases, ComApartment,
                         ::testing::Values(ApartmentCase{"Multithreaded", true, true},
                                           ApartmentCase{"SingleThreaded", false, false},
                                           ApartmentCase{"MultithreadedThenSingle", true, false},
                                           ApartmentCase{"SingleThenMultithreaded", false, true}),
                         CaseName{});

struct LongMessageCase {
    std::string name;
    std::vector<uint8_t> bytes;
    std::string failing;  // a call made to fail, or empty
    // `result` is what PlayLongMessage returns; `played` says whether the message reached the
    // port.
    int32_t result;
    bool played;
};

class PortLongMessage : public PortContextTest, public ::testing::WithParamInterface<LongMessageCase> {};

// Sends one message that may fail, then a good one through the same buffer.
TEST_P(PortLongMessage, IsPackedPlayedAndFlushedAlone)
{
    const LongMessageCase& message = GetParam();
    ASSERT_EQ(context.SetUp(Window), ResultCode::Ok);
    system.ClearCalls();
    if (!message.failing.empty()) {
        system.SetFails(message.failing);
    }
    const auto length = static_cast<int32_t>(message.bytes.size());
    EXPECT_EQ(context.PlayLongMessage(777, message.bytes.data(), length), message.result);

    Lines calls = {"PackUnstructured time=777 group=0 length=" + std::to_string(length)};
    // A message too long for the buffer fails while packing, so there is nothing to play or flush.
    // If the port refuses the buffer, Flush must still follow, or the message would stay in it.
    if (message.result == ResultCode::Ok || message.failing == "PlayBuffer") {
        calls.push_back("PlayBuffer");
        calls.push_back("Flush");
    }
    EXPECT_EQ(system.Calls(), calls);
    std::vector<PlayedMessage> played;
    if (message.played) {
        played.push_back({777, message.bytes, 0});
    }
    EXPECT_EQ(system.PlayedMessages(), played);

    // Whatever happened, the buffer is empty for the next message.
    system.SetFails(message.failing, false);
    const std::vector<uint8_t> reset(Midi::GsReset.begin(), Midi::GsReset.end());
    EXPECT_EQ(context.PlayLongMessage(900, reset.data(), static_cast<int32_t>(reset.size())), ResultCode::Ok);
    played.push_back({900, reset, 0});
    // Exactly one more message, at time 900. A leftover from the first would show up here as an
    // extra entry.
    EXPECT_EQ(system.PlayedMessages(), played);
}

// 108 and 109 bytes sit on either side of the limit: 20 + 109 is 129, one more than the buffer
// holds. The refused message is short, so its failure can come only from PlayBuffer.
INSTANTIATE_TEST_SUITE_P(
    Cases, PortLongMessage,
    ::testing::Values(LongMessageCase{"GsReset", std::vector<uint8_t>(Midi::GsReset.begin(), Midi::GsReset.end()), "",
                                      ResultCode::Ok, true},
                      // 20 bytes of event header and 108 of message fill the 128 bytes.
                      LongMessageCase{"LargestThatFits", Exclusive(108), "", ResultCode::Ok, true},
                      LongMessageCase{"OneByteTooLong", Exclusive(109), "", ResultCode::Failed, false},
                      LongMessageCase{"TwoHundredBytes", Exclusive(200), "", ResultCode::Failed, false},
                      LongMessageCase{"PortRefusesIt", Exclusive(11), "PlayBuffer", ResultCode::Failed, false}),
    CaseName{});

TEST_F(PortContextTest, LongMessageWithoutSetUpCallsNothing)
{
    const std::vector<uint8_t> reset(Midi::GsReset.begin(), Midi::GsReset.end());
    EXPECT_EQ(context.PlayLongMessage(0, reset.data(), static_cast<int32_t>(reset.size())), ResultCode::NothingToActOn);
    // Nor after a set-up that failed before the buffer was made.
    system.SetFails("CreateMusicBuffer");
    // The port already exists at this point but the buffer does not, so the check has to be on the
    // buffer and not merely on whether a set-up was started.
    ASSERT_EQ(context.SetUp(Window), ResultCode::DeviceOpenFailed);
    system.ClearCalls();
    EXPECT_EQ(context.PlayLongMessage(0, reset.data(), static_cast<int32_t>(reset.size())), ResultCode::NothingToActOn);
    EXPECT_TRUE(system.Calls().empty());
}

}  // namespace
}  // namespace TslTest
