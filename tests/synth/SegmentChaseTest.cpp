// The chase of the synthesizer performance: what it sends to make the
// synthesizer sound as the song does at a start point or at a return to the
// loop start, setting by setting.
#include "CaseName.h"
#include "synth/performance/SegmentTimeline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace Tessaloop::Core::Synth {
namespace {

namespace DM = Platform::DirectMusic;

// A channel message at a tick, or (status F0) one of the song's exclusive
// messages given by its bytes.
struct At {
    int32_t tick;
    std::vector<uint8_t> bytes;
};

std::shared_ptr<const SegmentTimeline> Timeline(const std::vector<At>& events)
{
    auto song = std::make_shared<SegmentSong>();
    song->timeBase = 96;
    song->totalTick = 960;
    for (const At& at : events) {
        SegmentEvent event;
        event.tick = at.tick;
        if (at.bytes.front() == 0xF0) {
            event.kind = SegmentEvent::Kind::Exclusive;
            event.status = 0xF0;
            event.offset = static_cast<uint32_t>(song->exclusiveBytes.size());
            event.length = static_cast<uint32_t>(at.bytes.size());
            song->exclusiveBytes.insert(song->exclusiveBytes.end(), at.bytes.begin(), at.bytes.end());
        } else {
            event.status = at.bytes[0];
            event.data1 = at.bytes.size() > 1 ? at.bytes[1] : 0;
            event.data2 = at.bytes.size() > 2 ? at.bytes[2] : 0;
        }
        song->events.push_back(event);
    }
    return SegmentTimeline::Create(song);
}

// "B0 07 64" for a channel message; "F0 +3" for the song's exclusive message
// of that many bytes.
std::vector<std::string> Written(const SegmentTimeline& timeline, const std::vector<ChaseMessage>& chase)
{
    std::vector<std::string> lines;
    for (const ChaseMessage& message : chase) {
        char line[32];
        if (message.length > 0) {
            const uint8_t* bytes = timeline.Song().exclusiveBytes.data() + message.offset;
            std::snprintf(line, sizeof line, "F0 %02X.. +%u", bytes[1], message.length);
        } else {
            std::snprintf(line, sizeof line, "%02X %02X %02X", message.status, message.data1, message.data2);
        }
        lines.emplace_back(line);
    }
    return lines;
}

const std::vector<uint8_t> GsReset = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
const std::vector<uint8_t> GmSystemOn = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
const std::vector<uint8_t> ReverbMacro = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x01, 0x30, 0x04, 0x0B, 0xF7};

struct ChaseCase {
    const char* name;
    std::vector<At> song;
    int32_t tick;     // the chase is for the point just before this tick's events
    bool exclusives;  // true at a start, false at a return to the loop start
    std::vector<std::string> expected;
};

const ChaseCase ChaseCases[] = {
    {"NothingSetNothingSent", {{0, {0x90, 60, 100}}, {10, {0x80, 60, 0}}}, 20, true, {}},
    // The program with the bank selected when it was chosen.
    {"ProgramWithItsBank",
     {{0, {0xB0, 0, 8}}, {0, {0xB0, 32, 1}}, {0, {0xC0, 25}}},
     10,
     false,
     {"B0 00 08", "B0 20 01", "C0 19 00"}},
    {"ProgramNotYetChosenIsTheFirst", {{20, {0xC0, 25}}}, 10, true, {"B0 00 00", "B0 20 00", "C0 00 00"}},
    // A bank selected after the program waits for the next program change.
    {"BankSelectedSinceTheProgram",
     {{0, {0xB0, 0, 8}}, {0, {0xC0, 25}}, {5, {0xB0, 0, 16}}},
     10,
     true,
     {"B0 00 08", "B0 20 00", "C0 19 00", "B0 00 10"}},
    {"ControllersAtTheirValueThere",
     {{0, {0xB0, 7, 90}}, {0, {0xB0, 10, 20}}, {30, {0xB0, 7, 50}}},
     10,
     true,
     {"B0 07 5A", "B0 0A 14"}},
    {"ControllersAtTheirLaterValue",
     {{0, {0xB0, 7, 90}}, {0, {0xB0, 10, 20}}, {30, {0xB0, 7, 50}}},
     40,
     false,
     {"B0 07 32", "B0 0A 14"}},
    // Set only later: General MIDI's initial values; the portamento control
    // has none.
    {"ControllersNotYetSetAtTheirInitialValues",
     {{30, {0xB0, 11, 40}}, {30, {0xB0, 10, 1}}, {30, {0xB0, 74, 1}}, {30, {0xB0, 1, 9}}, {30, {0xB0, 84, 60}}},
     10,
     true,
     {"B0 01 00", "B0 0A 40", "B0 0B 7F", "B0 4A 40"}},
    // A registered parameter, then the selection put back.
    {"RegisteredParameter",
     {{0, {0xB0, 101, 0}}, {0, {0xB0, 100, 0}}, {0, {0xB0, 6, 7}}, {0, {0xB0, 38, 0}}},
     10,
     true,
     {"B0 65 00", "B0 64 00", "B0 06 07", "B0 26 00", "B0 65 00", "B0 64 00"}},
    {"RegisteredParameterNotYetEnteredAtItsInitialValue",
     {{30, {0xB0, 101, 0}}, {30, {0xB0, 100, 0}}, {30, {0xB0, 6, 12}}},
     10,
     false,
     {"B0 65 00", "B0 64 00", "B0 06 02", "B0 26 00", "B0 65 7F", "B0 64 7F"}},
    // A non-registered one selected last: the registered selection first,
    // then the non-registered one, so that data entry goes where it went.
    {"NonRegisteredParameterSelectedLast",
     {{0, {0xB0, 99, 1}}, {0, {0xB0, 98, 8}}, {0, {0xB0, 6, 80}}},
     10,
     true,
     {"B0 63 01", "B0 62 08", "B0 06 50", "B0 65 7F", "B0 64 7F", "B0 63 01", "B0 62 08"}},
    {"PitchBendAndPressure", {{0, {0xE0, 0, 0x50}}, {0, {0xD0, 0x30}}}, 10, true, {"E0 00 50", "D0 30 00"}},
    {"PitchBendNotYetSetIsCentred", {{30, {0xE0, 0, 0x50}}, {30, {0xD0, 0x30}}}, 10, true, {"E0 00 40", "D0 00 00"}},
    // A reset of all controllers takes back the bend and the modulation,
    // not the volume.
    {"ResetAllControllers",
     {{0, {0xE0, 0, 0x50}}, {0, {0xB0, 1, 30}}, {0, {0xB0, 7, 90}}, {5, {0xB0, 121, 0}}},
     10,
     true,
     {"B0 01 00", "B0 07 5A", "E0 00 40"}},
    // At a start the exclusive messages before the point go first; at a
    // return to the loop start they were sent already.
    {"ExclusivesBeforeTheStart",
     {{0, ReverbMacro}, {0, {0xB0, 7, 90}}, {20, GmSystemOn}},
     10,
     true,
     {"F0 41.. +11", "B0 07 5A"}},
    {"NoExclusivesAtALoopReturn", {{0, ReverbMacro}, {0, {0xB0, 7, 90}}}, 10, false, {"B0 07 5A"}},
    // A reset among them resets what was set before it, as it resets the
    // synthesizer.
    {"GsResetForgetsWhatCameBefore",
     {{0, {0xB0, 7, 90}}, {0, {0xC0, 25}}, {5, GsReset}},
     10,
     true,
     {"F0 41.. +11", "B0 00 00", "B0 20 00", "C0 00 00", "B0 07 64"}},
    {"GmSystemOnForgetsWhatCameBefore", {{0, {0xB0, 7, 90}}, {5, GmSystemOn}}, 10, false, {"B0 07 64"}},
    // Channel by channel, in order.
    {"ChannelsInOrder",
     {{0, {0xB3, 7, 1}}, {0, {0xB1, 7, 2}}, {0, {0xC9, 0}}},
     10,
     true,
     {"B1 07 02", "B3 07 01", "B9 00 00", "B9 20 00", "C9 00 00"}},
};

class SegmentChaseTest : public ::testing::TestWithParam<ChaseCase> {};

TEST_P(SegmentChaseTest, SendsEachSettingInForceAtThePoint)
{
    const ChaseCase& c = GetParam();
    const auto timeline = Timeline(c.song);
    ASSERT_TRUE(timeline);
    const SegmentPosition position = int64_t{c.tick} * DM::MusicTimePerQuarter;
    EXPECT_EQ(Written(*timeline, timeline->Chase(position, c.exclusives)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Settings, SegmentChaseTest, ::testing::ValuesIn(ChaseCases), TslTest::CaseName());

}  // namespace
}  // namespace Tessaloop::Core::Synth
