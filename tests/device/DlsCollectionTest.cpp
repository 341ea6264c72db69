// DLS collections of the synthesizer port: adding files, the instrument
// search, and the download of a song's instruments with its fallbacks.
#include "device/DirectMusicContext.h"

#include "CaseName.h"
#include "RecordingDirectMusic.h"
#include "base/ResultCode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace TslTest {
namespace {

using Lines = std::vector<std::string>;
using Tessaloop::Core::PortContext;
namespace DM = Tessaloop::Core::Platform::DirectMusic;
namespace ResultCode = Tessaloop::Core::ResultCode;

class DlsTest : public ::testing::Test {
protected:
    RecordingDirectMusic system;
    PortContext context{system};
};

struct AddCase {
    std::string name;
    std::string failing;  // a call made to fail, or empty
    bool setUp;           // whether SetUp is called (and, failing, fails)
    std::u16string path;
    int32_t result;
    Lines loads;  // the loader's calls: the path reaches it intact (logged in UTF-8)
};

class AddCollection : public DlsTest, public ::testing::WithParamInterface<AddCase> {};

TEST_P(AddCollection, LoadsThroughThePortsLoaderOnly)
{
    const AddCase& add = GetParam();
    system.AddFile(u"a.dls", {0x10000});
    system.AddFile(u"音色/ドラム.dls", {0x10000});
    if (!add.failing.empty()) {
        system.SetFails(add.failing);
    }
    if (add.setUp) {
        static_cast<void>(context.SetUp(nullptr));
    }
    system.ClearCalls();

    EXPECT_EQ(context.AddCollection(add.path), add.result);
    EXPECT_EQ(context.CollectionCount(), add.result == ResultCode::Ok ? 1 : 0);
    EXPECT_EQ(system.Calls(), add.loads);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddCollection,
    ::testing::Values(
        AddCase{"NoPort", "", false, u"a.dls", ResultCode::DlsNotLoaded, {}},
        AddCase{"SetUpFailedBeforeTheLoader", "CreateLoader", true, u"a.dls", ResultCode::DlsNotLoaded, {}},
        // The loader is made; only the default collection is missing.
        AddCase{"SetUpFailedAfterTheLoader",
                "GetDefaultCollection",
                true,
                u"a.dls",
                ResultCode::Ok,
                {"LoadCollectionFromFile a.dls"}},
        AddCase{"Present", "", true, u"a.dls", ResultCode::Ok, {"LoadCollectionFromFile a.dls"}},
        AddCase{
            "JapaneseName", "", true, u"音色/ドラム.dls", ResultCode::Ok, {"LoadCollectionFromFile 音色/ドラム.dls"}},
        AddCase{"Missing", "", true, u"missing.dls", ResultCode::DlsNotLoaded, {"LoadCollectionFromFile missing.dls"}},
        AddCase{"Unreadable",
                "LoadCollectionFromFile",
                true,
                u"a.dls",
                ResultCode::DlsNotLoaded,
                {"LoadCollectionFromFile a.dls"}}),
    CaseName{});

TEST_F(DlsTest, EveryAddIsAnEntryUntilTheTeardown)
{
    system.AddFile(u"a.dls", {0x10000});
    ASSERT_EQ(context.SetUp(nullptr), ResultCode::Ok);
    EXPECT_EQ(context.AddCollection(u"a.dls"), ResultCode::Ok);
    EXPECT_EQ(context.AddCollection(u"a.dls"), ResultCode::Ok);
    EXPECT_EQ(context.CollectionCount(), 2);
    EXPECT_EQ(context.AddCollection(u"missing.dls"), ResultCode::DlsNotLoaded);
    EXPECT_EQ(context.CollectionCount(), 2);
    EXPECT_EQ(system.LiveObjects(), 8);

    context.TearDown();
    EXPECT_EQ(system.CallsStartingWith("Release Collection a.dls").size(), 2u);
    EXPECT_EQ(context.AddCollection(u"a.dls"), ResultCode::DlsNotLoaded);
    EXPECT_EQ(context.CollectionCount(), 0);
}

// The collections of the search tests: the default one and two files, added
// in this order.
class InstrumentSearch : public DlsTest {
protected:
    void SetUp() override
    {
        system.SetDefaultCollection({0x19, 0x80000000});
        system.AddFile(u"a.dls", {0x19, 0x80019, 0x10000});
        system.AddFile(u"b.dls", {0x80019, 0x20000});
        ASSERT_EQ(context.SetUp(nullptr), ResultCode::Ok);
        ASSERT_EQ(context.AddCollection(u"a.dls"), ResultCode::Ok);
        ASSERT_EQ(context.AddCollection(u"b.dls"), ResultCode::Ok);
        system.ClearCalls();
    }
};

struct FindCase {
    std::string name;
    uint32_t patch;
    Lines asked;       // the collections' GetInstrument calls
    std::string from;  // the instrument found ("Release Instrument ..." names it); empty: none
};

class FindInstrument : public InstrumentSearch, public ::testing::WithParamInterface<FindCase> {};

TEST_P(FindInstrument, AsksTheDefaultCollectionFirstThenTheAddedOnesInOrder)
{
    const FindCase& find = GetParam();
    std::unique_ptr<DM::Instrument> found;
    const int32_t result = context.FindInstrument(find.patch, found);
    EXPECT_EQ(system.Calls(), find.asked);
    if (find.from.empty()) {
        EXPECT_EQ(result, PortContext::InstrumentNotFound);
        EXPECT_EQ(found, nullptr);
    } else {
        EXPECT_EQ(result, ResultCode::Ok);
        ASSERT_NE(found, nullptr);
        system.ClearCalls();
        found.reset();
        EXPECT_EQ(system.Calls(), Lines{"Release Instrument " + find.from});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindInstrument,
    ::testing::Values(
        FindCase{"InTheDefault", 0x19, {"GetInstrument default 0x19"}, "default 0x19"},
        FindCase{"FirstAddedWins",
                 0x80019,
                 {"GetInstrument default 0x80019", "GetInstrument a.dls 0x80019"},
                 "a.dls 0x80019"},
        FindCase{"OnlyInTheLastAdded",
                 0x20000,
                 {"GetInstrument default 0x20000", "GetInstrument a.dls 0x20000", "GetInstrument b.dls 0x20000"},
                 "b.dls 0x20000"},
        FindCase{"Nowhere",
                 0x30000,
                 {"GetInstrument default 0x30000", "GetInstrument a.dls 0x30000", "GetInstrument b.dls 0x30000"},
                 ""}),
    CaseName{});

TEST_F(InstrumentSearch, FindForgetsTheInstrumentItWasGiven)
{
    std::unique_ptr<DM::Instrument> found;
    ASSERT_EQ(context.FindInstrument(0x19, found), ResultCode::Ok);
    EXPECT_EQ(context.FindInstrument(0x30000, found), PortContext::InstrumentNotFound);
    EXPECT_EQ(found, nullptr);
}

// Downloads against a default collection with program 25 of bank 0 and the
// standard drum kit, and one added file with program 0 of bank MSB 1.
class Download : public DlsTest {
protected:
    void SetUp() override
    {
        system.SetDefaultCollection({0x19, 0x80000000});
        system.AddFile(u"a.dls", {0x10000});
        ASSERT_EQ(context.SetUp(nullptr), ResultCode::Ok);
        ASSERT_EQ(context.AddCollection(u"a.dls"), ResultCode::Ok);
        system.ClearCalls();
    }
};

struct DownloadCase {
    std::string name;
    std::vector<uint32_t> patches;
    std::string failing;  // a call made to fail, or empty
    Lines calls;
    Lines held;               // what the port holds afterwards
    std::vector<bool> slots;  // which slots hold an instrument
};

class DownloadInstruments : public Download, public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(DownloadInstruments, FillsOneSlotPerPatch)
{
    const DownloadCase& download = GetParam();
    if (!download.failing.empty()) {
        system.SetFails(download.failing);
    }
    context.DownloadInstruments(download.patches.data(), static_cast<int32_t>(download.patches.size()));
    EXPECT_EQ(system.Calls(), download.calls);
    EXPECT_EQ(system.DownloadedInstruments(), download.held);
    ASSERT_EQ(context.DownloadedCount(), static_cast<int32_t>(download.slots.size()));
    for (std::size_t i = 0; i < download.slots.size(); ++i) {
        EXPECT_EQ(context.Downloaded(static_cast<int32_t>(i)) != nullptr, download.slots[i]) << "slot " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadInstruments,
    ::testing::Values(
        // Bank MSB 8, program 25: no collection has it, so bank 0's program 25
        // plays, answering to the song's bank.
        DownloadCase{"BankFoundNowhereFallsBackToBankZero",
                     {0x80019},
                     "",
                     {"GetInstrument default 0x80019", "GetInstrument a.dls 0x80019", "GetInstrument default 0x19",
                      "SetPatch default 0x19 to 0x80019", "DownloadInstrument default 0x19 as 0x80019 notes=0-127",
                      "Release Instrument default 0x19", "Compact"},
                     {"default 0x19 as 0x80019"},
                     {true}},
        DownloadCase{"AddedCollectionSuppliesWhatTheDefaultLacks",
                     {0x10000},
                     "",
                     {"GetInstrument default 0x10000", "GetInstrument a.dls 0x10000",
                      "DownloadInstrument a.dls 0x10000 as 0x10000 notes=0-127", "Release Instrument a.dls 0x10000",
                      "Compact"},
                     {"a.dls 0x10000 as 0x10000"},
                     {true}},
        // The drum bit stays; with no bank bytes the fallback is the patch
        // itself, and the default collection lacks it too.
        DownloadCase{"DrumKitFoundNowhereStaysEmpty",
                     {0x80000010},
                     "",
                     {"GetInstrument default 0x80000010", "GetInstrument a.dls 0x80000010",
                      "GetInstrument default 0x80000010", "Compact"},
                     {},
                     {false}},
        DownloadCase{"DrumKitOfAnotherBankFallsBackToBankZerosKit",
                     {0x80000100},
                     "",
                     {"GetInstrument default 0x80000100", "GetInstrument a.dls 0x80000100",
                      "GetInstrument default 0x80000000", "SetPatch default 0x80000000 to 0x80000100",
                      "DownloadInstrument default 0x80000000 as 0x80000100 notes=0-127",
                      "Release Instrument default 0x80000000", "Compact"},
                     {"default 0x80000000 as 0x80000100"},
                     {true}},
        DownloadCase{"PortRefusingLeavesTheSlotEmpty",
                     {0x19},
                     "DownloadInstrument",
                     {"GetInstrument default 0x19", "DownloadInstrument default 0x19 as 0x19 notes=0-127",
                      "Release Instrument default 0x19", "Compact"},
                     {},
                     {false}},
        DownloadCase{
            "SlotsFollowTheList",
            {0x19, 0x80000010, 0x10000},
            "",
            {"GetInstrument default 0x19", "DownloadInstrument default 0x19 as 0x19 notes=0-127",
             "Release Instrument default 0x19", "GetInstrument default 0x80000010", "GetInstrument a.dls 0x80000010",
             "GetInstrument default 0x80000010", "GetInstrument default 0x10000", "GetInstrument a.dls 0x10000",
             "DownloadInstrument a.dls 0x10000 as 0x10000 notes=0-127", "Release Instrument a.dls 0x10000", "Compact"},
            {"default 0x19 as 0x19", "a.dls 0x10000 as 0x10000"},
            {true, false, true}},
        DownloadCase{"NoPatchesOnlyCompacts", {}, "", {"Compact"}, {}, {}}),
    CaseName{});

// A second download replaces the first song's instruments; the empty slot
// of the first has nothing to unload.
struct ReplaceCase {
    std::string name;
    std::vector<uint32_t> patches;
    Lines afterUnload;
    Lines held;
};

class ReplaceInstruments : public Download, public ::testing::WithParamInterface<ReplaceCase> {};

TEST_P(ReplaceInstruments, UnloadsThePreviousSongsFirst)
{
    const ReplaceCase& replace = GetParam();
    const uint32_t first[] = {0x19, 0x80000010, 0x80019};
    context.DownloadInstruments(first, 3);
    ASSERT_EQ(system.DownloadedInstruments(), (Lines{"default 0x19 as 0x19", "default 0x19 as 0x80019"}));
    system.ClearCalls();

    context.DownloadInstruments(replace.patches.data(), static_cast<int32_t>(replace.patches.size()));
    Lines calls = {"UnloadInstrument default 0x19 as 0x19", "Release DownloadedInstrument default 0x19 as 0x19",
                   "UnloadInstrument default 0x19 as 0x80019", "Release DownloadedInstrument default 0x19 as 0x80019"};
    calls.insert(calls.end(), replace.afterUnload.begin(), replace.afterUnload.end());
    EXPECT_EQ(system.Calls(), calls);
    EXPECT_EQ(system.DownloadedInstruments(), replace.held);
    EXPECT_EQ(context.DownloadedCount(), static_cast<int32_t>(replace.patches.size()));
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplaceInstruments,
                         ::testing::Values(ReplaceCase{"ByAnotherSong",
                                                       {0x10000},
                                                       {"GetInstrument default 0x10000", "GetInstrument a.dls 0x10000",
                                                        "DownloadInstrument a.dls 0x10000 as 0x10000 notes=0-127",
                                                        "Release Instrument a.dls 0x10000", "Compact"},
                                                       {"a.dls 0x10000 as 0x10000"}},
                                           ReplaceCase{"ByNothing", {}, {"Compact"}, {}}),
                         CaseName{});

TEST_F(Download, UnloadInstrumentsEmptiesTheSlots)
{
    const uint32_t patches[] = {0x19, 0x80000010};
    context.DownloadInstruments(patches, 2);
    system.ClearCalls();
    context.UnloadInstruments();
    EXPECT_EQ(system.Calls(),
              (Lines{"UnloadInstrument default 0x19 as 0x19", "Release DownloadedInstrument default 0x19 as 0x19"}));
    EXPECT_EQ(context.DownloadedCount(), 0);
    EXPECT_EQ(context.Downloaded(0), nullptr);
    EXPECT_TRUE(system.DownloadedInstruments().empty());
}

TEST_F(DlsTest, DownloadWithoutAPortDoesNothing)
{
    const uint32_t patches[] = {0x19};
    context.DownloadInstruments(patches, 1);
    EXPECT_TRUE(system.Calls().empty());
    EXPECT_EQ(context.DownloadedCount(), 0);
}

}  // namespace
}  // namespace TslTest
