/*
 * These tests call the exported functions and check three things: the result codes, the records
 * written back to the caller, and the ordered calls that reach the fake player. Most of them set a
 * device first, since playing and the depth and volume calls need a player, and call Take() to
 * drop the setup's entries before the step under test. The log works the other way too: tests set
 * its openResult or status to decide what the fake player answers.
 */
#include "CaseName.h"
#include "ControllerFixture.h"
#include "SmfBuilder.h"
#include "api/TslController.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace {

using Calls = std::vector<std::string>;
using TslTest::Bytes;
using TslTest::Smf;
using TslTest::Track;

class ControllerTest : public TslTest::ControllerFixture {
protected:
    // Returns the export's result so that a test can assert the load before it relies on the slot.
    int32_t LoadSong(int32_t slot, const Bytes& bytes = TslTest::SimpleSong())
    {
        return TSLReadList(bytes.data(), static_cast<int32_t>(bytes.size()), 1, slot);
    }
};

TEST_F(ControllerTest, WithoutADeviceNothingPlaysAndStatusIsZero)
{
    ASSERT_EQ(LoadSong(1), TSL_OK);
    EXPECT_EQ(TSLPlay(1, 1, 0), TSL_ERR_NOTHING);
    TSLStop();
    TSLPause();
    TSLTempoDepth(50);
    TSLPitchDepth(100);
    TSLMasterVolume(-5);
    TSLFree();
    std::array<int32_t, 8> record;
    // The -7 filler marks integers the library did not write; a zero would look the same as a
    // cleared field.
    record.fill(-7);
    record[0] = 24;
    TSLGetStatus(reinterpret_cast<StatusRecord*>(record.data()));
    // Size 24 covers six integers: Size itself stays, the five fields after it become zero, and
    // the last two lie beyond the record.
    EXPECT_EQ(record, (std::array<int32_t, 8>{24, 0, 0, 0, 0, 0, -7, -7}));
    SmfInfoRecord info{};
    info.Size = sizeof info;
    EXPECT_EQ(TSLGetSMFDatas(&info, 1), TSL_OK);
    EXPECT_EQ(info.TimeBase, 480);
    // None of the calls above may create a player as a side effect.
    EXPECT_TRUE(Take().empty());
}

TEST_F(ControllerTest, SetDeviceReplacesThePlayerInOrder)
{
    ASSERT_EQ(TSLSetDevice(3, nullptr), TSL_OK);
    EXPECT_EQ(Take(), (Calls{"create 3", "open 3"}));
    ASSERT_EQ(TSLSetDevice(-1, nullptr), TSL_OK);
    // The old player is gone before the new one is created, so two players never exist at once.
    EXPECT_EQ(Take(), (Calls{"stop 0", "close", "destroy", "create -1", "open -1"}));
}

TEST_F(ControllerTest, FailedOpenLeavesNoPlayer)
{
    ASSERT_EQ(TSLSetDevice(3, nullptr), TSL_OK);
    ASSERT_EQ(LoadSong(1), TSL_OK);
    ASSERT_EQ(TSLPlay(1, 1, 0), TSL_OK);
    Take();
    // Set only now, because the first TSLSetDevice has to succeed.
    log->openResult = TSL_ERR_DEVICE;
    EXPECT_EQ(TSLSetDevice(7, nullptr), TSL_ERR_DEVICE);
    // The running song must outlive the stop, which the first entry shows. The new player, whose
    // open failed, is destroyed without a stop or close.
    EXPECT_EQ(Take(), (Calls{"stop (document alive)", "close", "destroy", "create 7", "open 7", "destroy"}));
    // The old player is not brought back after the failure, even though slot 1 still holds its
    // song.
    EXPECT_EQ(TSLPlay(1, 1, 0), TSL_ERR_NOTHING);
    EXPECT_EQ(Tessaloop::Core::ExistingController()->CurrentPlayer(), nullptr);
}

struct TempoCase {
    const char* name;
    int32_t depth;
    const char* call;
};

class TempoDepthTest : public TslTest::ControllerFixture, public ::testing::WithParamInterface<TempoCase> {};

TEST_P(TempoDepthTest, GivesFactor)
{
    ASSERT_EQ(TSLSetDevice(1, nullptr), TSL_OK);
    Take();
    TSLTempoDepth(GetParam().depth);
    EXPECT_EQ(Take(), Calls{GetParam().call});
}

INSTANTIATE_TEST_SUITE_P(
    Depths, TempoDepthTest,
    ::testing::Values(TempoCase{"Minus200Clamped", -200, "tempo 0.1"}, TempoCase{"Minus180", -180, "tempo 0.1"},
                      TempoCase{"Minus100Half", -100, "tempo 0.5"}, TempoCase{"Zero", 0, "tempo 1"},
                      TempoCase{"Plus50Double", 50, "tempo 2"}, TempoCase{"Plus350", 350, "tempo 8"},
                      TempoCase{"Plus1000Clamped", 1000, "tempo 8"}, TempoCase{"MinimumInt", INT32_MIN, "tempo 0.1"}),
    TslTest::CaseName());

// Each export gets a value past either end and one inside the range, which must pass through
// unchanged.
TEST_F(ControllerTest, PitchAndVolumeAreClamped)
{
    ASSERT_EQ(TSLSetDevice(1, nullptr), TSL_OK);
    Take();
    TSLPitchDepth(-10000);
    TSLPitchDepth(10000);
    TSLPitchDepth(-5);
    TSLMasterVolume(10);
    TSLMasterVolume(-200);
    TSLMasterVolume(-64);
    EXPECT_EQ(Take(), (Calls{"pitch -8192", "pitch 8191", "pitch -5", "volume 0", "volume -127", "volume -64"}));
}

TEST_F(ControllerTest, PerformancePlayerTakesVolumeUnclamped)
{
    ASSERT_EQ(TSLSetDevice(TSL_DEVICE_DIRECTMUSIC_PERFORMANCE, nullptr), TSL_OK);
    Take();
    TSLMasterVolume(10);
    TSLMasterVolume(-200);
    TSLMasterVolume(-2000);
    EXPECT_EQ(Take(), (Calls{"volume 10", "volume -200", "volume -2000"}));
    // The limit follows the current player: after the switch, the same -200 that passed above is
    // cut to -127.
    ASSERT_EQ(TSLSetDevice(2, nullptr), TSL_OK);
    Take();
    TSLMasterVolume(-200);
    EXPECT_EQ(Take(), Calls{"volume -127"});
}

TEST_F(ControllerTest, PauseToggles)
{
    ASSERT_EQ(TSLSetDevice(1, nullptr), TSL_OK);
    Take();
    TSLPause();  // stopped: nothing
    // The test sets the state by hand, since TSLPause chooses between pause and resume by the
    // status the player reports.
    log->status.state = Tessaloop::Core::StatePlaying;
    TSLPause();
    log->status.state = Tessaloop::Core::StatePaused;
    TSLPause();
    EXPECT_EQ(Take(), (Calls{"pause", "resume"}));
}

struct RecordCase {
    const char* name;
    int32_t size;
    std::array<int32_t, 8> after;  // the record, starting with Size
};

class StatusRecordTest : public TslTest::ControllerFixture, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(StatusRecordTest, WritesFieldsThatFit)
{
    ASSERT_EQ(TSLSetDevice(1, nullptr), TSL_OK);
    log->status = {Tessaloop::Core::StatePaused, 120, 960, 1000, 3};
    std::array<int32_t, 8> record;
    record.fill(-7);
    record[0] = GetParam().size;
    TSLGetStatus(reinterpret_cast<StatusRecord*>(record.data()));
    EXPECT_EQ(record, GetParam().after);
}

// A field is written only if all its four bytes fit in Size. Size 19 leaves 3 bytes after the
// fourth integer, so it gives the same fields as 16, and size 7 has no room for the second
// integer. A size of 100 still writes no more than the six integers of the record, and a negative
// one writes nothing.
INSTANTIATE_TEST_SUITE_P(Sizes, StatusRecordTest,
                         ::testing::Values(RecordCase{"Size4", 4, {4, -7, -7, -7, -7, -7, -7, -7}},
                                           RecordCase{"Size7", 7, {7, -7, -7, -7, -7, -7, -7, -7}},
                                           RecordCase{"Size8", 8, {8, 2, -7, -7, -7, -7, -7, -7}},
                                           RecordCase{"Size16", 16, {16, 2, 120, 960, -7, -7, -7, -7}},
                                           RecordCase{"Size19", 19, {19, 2, 120, 960, -7, -7, -7, -7}},
                                           RecordCase{"Size100", 100, {100, 2, 120, 960, 1000, 3, -7, -7}},
                                           RecordCase{"Negative", -1, {-1, -7, -7, -7, -7, -7, -7, -7}}),
                         TslTest::CaseName());

TEST_F(ControllerTest, SmfInfoRecordFollowsSize)
{
    // The times are deltas: the note starts at tick 240 and ends at 720, controller 111 falls on
    // 720 too, and the track ends at 960.
    const Bytes song = Smf({Track().NoteOn(240, 0, 60, 100).NoteOff(480, 0, 60).Control(0, 0, 111, 0).End(240)}, 96);
    ASSERT_EQ(LoadSong(4, song), TSL_OK);
    std::array<int32_t, 9> record;
    const auto fill = [&](int32_t size) {
        record.fill(-7);
        record[0] = size;
        return reinterpret_cast<SmfInfoRecord*>(record.data());
    };
    EXPECT_EQ(TSLGetSMFDatas(fill(100), 4), TSL_OK);
    // With 96 ticks per beat, 960 ticks are 10 beats, or 5000 ms at the MIDI default of 500 ms per
    // beat. LastNote is the note's end, and LoopTick the place of controller 111.
    EXPECT_EQ(record, (std::array<int32_t, 9>{100, 96, 960, 5000, 240, 720, 720, -7, -7}));
    EXPECT_EQ(TSLGetSMFDatas(fill(7), 4), TSL_OK);
    EXPECT_EQ(record, (std::array<int32_t, 9>{7, -7, -7, -7, -7, -7, -7, -7, -7}));
    EXPECT_EQ(TSLGetSMFDatas(fill(20), 4), TSL_OK);
    EXPECT_EQ(record, (std::array<int32_t, 9>{20, 96, 960, 5000, 240, -7, -7, -7, -7}));
    EXPECT_EQ(TSLGetSMFDatas(fill(100), 5), TSL_ERR_NO_SLOT);
    // A missing slot leaves the record untouched rather than zeroed.
    EXPECT_EQ(record, (std::array<int32_t, 9>{100, -7, -7, -7, -7, -7, -7, -7, -7}));
    // With a null record the call only tells whether the slot holds a song.
    EXPECT_EQ(TSLGetSMFDatas(nullptr, 4), TSL_OK);
    EXPECT_EQ(TSLGetSMFDatas(nullptr, 5), TSL_ERR_NO_SLOT);
}

TEST_F(ControllerTest, SmfInfoWithoutLoopOrNotes)
{
    ASSERT_EQ(LoadSong(1, Smf({Track().Control(0, 0, 7, 100).End(480)})), TSL_OK);
    SmfInfoRecord info{};
    info.Size = sizeof info;
    ASSERT_EQ(TSLGetSMFDatas(&info, 1), TSL_OK);
    // Tick 0 is a valid place for a note, so a song without notes reports -1.
    EXPECT_EQ(info.FirstNote, -1);
    EXPECT_EQ(info.LastNote, -1);
    EXPECT_EQ(info.LoopTick, 0);
}

TEST_F(ControllerTest, FreeReleasesThePlayerOnceAndKeepsTheSlots)
{
    ASSERT_EQ(TSLSetDevice(1, nullptr), TSL_OK);
    ASSERT_EQ(LoadSong(1), TSL_OK);
    Take();
    TSLFree();
    TSLFree();
    // The second TSLFree finds no player and adds no entries.
    EXPECT_EQ(Take(), (Calls{"stop 0", "close", "destroy"}));
    EXPECT_STREQ(TSLViewList(), "1");
    ASSERT_EQ(TSLSetDevice(2, nullptr), TSL_OK);
    // The song loaded before TSLFree plays on the new device without being loaded again.
    EXPECT_EQ(TSLPlay(0, 1, 0), TSL_OK);
}

TEST_F(ControllerTest, TeardownStopsClosesAndReleasesThePlayer)
{
    ASSERT_EQ(TSLSetDevice(1, nullptr), TSL_OK);
    ASSERT_EQ(LoadSong(1), TSL_OK);
    ASSERT_EQ(TSLPlay(1, 1, 0), TSL_OK);
    Take();
    Tessaloop::Core::DestroyController();
    EXPECT_EQ(Take(), (Calls{"stop (document alive)", "close", "destroy"}));
    EXPECT_EQ(Tessaloop::Core::ExistingController(), nullptr);
    Tessaloop::Core::DestroyController();  // nothing left to do
}

// Uses no fixture, because SetUp would install a controller and hide whether the exports create
// one.
TEST(ControllerCreation, ConfigDlgAndSendResetCreateNothing)
{
    Tessaloop::Core::DestroyController();
    TSLConfigDlg(nullptr);
    TSLSendReset(10);
    EXPECT_EQ(Tessaloop::Core::ExistingController(), nullptr);
    // TSLViewList does create the controller on demand, and its slot list starts empty.
    EXPECT_STREQ(TSLViewList(), "");
    EXPECT_NE(Tessaloop::Core::ExistingController(), nullptr);
    Tessaloop::Core::DestroyController();
}

}  // namespace
