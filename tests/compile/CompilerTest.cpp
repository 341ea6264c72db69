/*
 * Checks the compiler by building small songs in memory, running them through load, analysis and
 * compile, and comparing the records with a list of strings. The fixture owns the document that
 * all three stages work on: the image goes in, the analysis leaves its event count there, and the
 * compiler fills the stream and its exclusives. Analysis has to run before compiling, because its
 * event count sets the capacity of the stream. Each record is turned into text, so a failed
 * comparison shows the two listings side by side.
 */
#include "compile/Compiler.h"
#include "CaseName.h"
#include "SmfBuilder.h"
#include "base/ResultCode.h"
#include "compile/Analyzer.h"
#include "smf/SmfDocument.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace Tessaloop::Core {
namespace {

using TslTest::Bytes;
using TslTest::Smf;
using TslTest::Track;
using Listing = std::vector<std::string>;

std::string Describe(const CompiledEvent& e)
{
    // Indexed by the numeric value of the opcode, so the order and number of names must follow the
    // CompiledOpcode enumeration; a new opcode in the middle shifts every later name.
    static const char* const names[] = {"Delta", "NoteOn", "NoteOff", "Program",    "Control",
                                        "Setup", "Mode",   "Volume",  "PAf",        "CAf",
                                        "Bend",  "Tempo",  "Sysex",   "RhythmPart", "End"};
    std::ostringstream out;
    out << names[static_cast<int>(e.opcode)];
    switch (e.opcode) {
    // These records use the value as one whole number: ticks for a delta, an index into the
    // stream's exclusives for Sysex.
    case CompiledOpcode::DeltaTime:
    case CompiledOpcode::Tempo:
    case CompiledOpcode::Exclusive:
    case CompiledOpcode::MusicEnd: out << " " << e.value; break;
    case CompiledOpcode::PitchBend: out << " ch" << int{e.channel} << " " << e.value; break;
    // The number after # is the index of the kept message, as the record also carries the channel
    // and the rhythm flag.
    case CompiledOpcode::RhythmPartExclusive:
        out << " ch" << int{e.channel} << " rhythm" << int{e.rhythm} << " #" << e.value;
        break;
    case CompiledOpcode::ProgramChange:
    case CompiledOpcode::CAf: out << " ch" << int{e.channel} << " " << int{e.Data1()}; break;
    default: out << " ch" << int{e.channel} << " " << int{e.Data1()} << " " << int{e.Data2()}; break;
    }
    return out.str();
}

class CompilerTest : public ::testing::Test {
protected:
    // May be called several times in one test, since the stream is cleared before each load. The
    // EXPECT checks do not stop it, so after a failed stage the returned listing shows whatever
    // the stream then holds.
    Listing Compile(const Bytes& bytes)
    {
        // Kept in the fixture so that the bytes outlive this call; some tests compile the same
        // document again after it returns.
        image = bytes;
        document.stream.Clear();  // as a player's release would
        EXPECT_EQ(document.LoadFromMemory(image.data(), static_cast<int32_t>(image.size())), ResultCode::Ok);
        EXPECT_EQ(analyzer.Analyze(document), ResultCode::Ok);
        EXPECT_EQ(compiler.Compile(document), ResultCode::Ok);
        return List();
    }
    Listing List() const
    {
        Listing listing;
        // The position is the number of records written, while the capacity may be larger, so only
        // this range is listed.
        for (int32_t i = 0; i < document.stream.position; ++i) {
            listing.push_back(Describe(document.stream.At(i)));
        }
        EXPECT_LE(document.stream.position, document.stream.capacity);
        return listing;
    }
    Bytes image;
    SmfDocument document;
    Analyzer::Analyzer analyzer;
    Compiler::Compiler compiler;
};

TEST_F(CompilerTest, DeltaTimesAppearOnlyWhereTheTickMoves)
{
    // A note on with velocity 0 comes out as a NoteOff. The end of track shares tick 480 with it,
    // so no second Delta is written before End.
    EXPECT_EQ(Compile(Smf({Track().NoteOn(0, 0, 60, 100).NoteOn(480, 0, 60, 0).End()})),
              (Listing{"NoteOn ch0 60 100", "Delta 480", "NoteOff ch0 60 0", "End 0"}));
    EXPECT_EQ(Compile(Smf({Track().NoteOn(96, 1, 60, 100).NoteOff(0, 1, 60, 64).End()})),
              (Listing{"Delta 96", "NoteOn ch1 60 100", "NoteOff ch1 60 64", "End 0"}));
}

TEST_F(CompilerTest, StepsWithoutRecordsStillGetTheirDeltaTime)
{
    // Tick 10 holds only a loop marker, tick 20 only a text event, tick 30 an
    // end of track: each still starts with a DeltaTime.
    EXPECT_EQ(Compile(Smf({Track()
                               .Control(0, 0, 111, 0)
                               .NoteOn(0, 0, 60, 1)
                               .Control(10, 0, 111, 0)
                               .Event(10, {0xFF, 0x01, 0x01, 'x'})
                               .NoteOff(5, 0, 60)
                               .End(5)})),
              (Listing{"NoteOn ch0 60 1", "Delta 10", "Delta 10", "Delta 5", "NoteOff ch0 60 0", "Delta 5", "End 0"}));
}

TEST_F(CompilerTest, ChannelEventsKeepTheirFields)
{
    // Bend joins two 7-bit bytes, low one first, and subtracts 8192: 00 40 gives 64 * 128 - 8192 =
    // 0, 00 00 gives -8192, and 7F 7F gives 16383 - 8192 = 8191.
    EXPECT_EQ(Compile(Smf({Track()
                               .Event(0, {0xA3, 61, 20})
                               .Event(0, {0xD4, 33})
                               .Program(0, 5, 7)
                               .Event(0, {0xE6, 0x00, 0x40})
                               .Event(0, {0xE6, 0x00, 0x00})
                               .Event(0, {0xE6, 0x7F, 0x7F})
                               .Tempo(0, 600000)
                               .End()})),
              (Listing{"PAf ch3 61 20", "CAf ch4 33", "Program ch5 7", "Bend ch6 0", "Bend ch6 -8192", "Bend ch6 8191",
                       "Tempo 600000", "End 0"}));
}

struct ControllerCase {
    const char* name;
    std::vector<int> controllers;
    const char* kind;
};

class CompilerControllerTest : public CompilerTest, public ::testing::WithParamInterface<ControllerCase> {};

TEST_P(CompilerControllerTest, SortsControllers)
{
    for (const int controller : GetParam().controllers) {
        SCOPED_TRACE(controller);
        const Listing listing = Compile(Smf({Track().Control(0, 2, controller, 9).End()}));
        // One record and the End; the assertion also guards the index below.
        ASSERT_EQ(listing.size(), 2u);
        EXPECT_EQ(listing[0], std::string(GetParam().kind) + " ch2 " + std::to_string(controller) + " 9");
    }
}

// The groups are not plain ranges: 122 stays an ordinary Control between the Mode numbers, and 126
// and 127 count as Setup. 111 is absent because a loop marker leaves no record.
INSTANTIATE_TEST_SUITE_P(Controllers, CompilerControllerTest,
                         ::testing::Values(ControllerCase{"Setup", {0, 6, 32, 38, 98, 99, 100, 101, 126, 127}, "Setup"},
                                           ControllerCase{"Mode", {120, 121, 123, 124, 125}, "Mode"},
                                           ControllerCase{"Volume", {7}, "Volume"},
                                           ControllerCase{"Other", {1, 10, 64, 110, 112, 122}, "Control"}),
                         TslTest::CaseName());

TEST_F(CompilerTest, LoopMarkerAtTickZeroLeavesOnlyTheOtherEvents)
{
    EXPECT_EQ(Compile(Smf({Track().Control(0, 0, 111, 0).NoteOn(0, 0, 60, 1).End()})),
              (Listing{"NoteOn ch0 60 1", "End 0"}));
}

struct ExclusiveCase {
    const char* name;
    Bytes payload;    // after F0
    Listing listing;  // without the End record
};

class CompilerExclusiveTest : public CompilerTest, public ::testing::WithParamInterface<ExclusiveCase> {};

// An empty listing means the message is dropped and End alone remains. Otherwise exactly one
// message must be kept, and the rhythm part cases keep theirs too, although they have a record
// type of their own.
TEST_P(CompilerExclusiveTest, Filters)
{
    const ExclusiveCase& c = GetParam();
    Listing expected = c.listing;
    expected.push_back("End 0");
    EXPECT_EQ(Compile(Smf({Track().Exclusive(0, c.payload).End()})), expected);
    if (!c.listing.empty()) {
        ASSERT_EQ(document.stream.exclusives.size(), 1u);
        // The payload is written without its status byte, but the stream stores the message with
        // F0 in front.
        Bytes whole{0xF0};
        TslTest::Append(whole, c.payload);
        EXPECT_EQ(document.stream.exclusives[0].bytes, whole);
    }
}

// In the rhythm part cases the low four bits of the byte after 40 pick the part, and a value other
// than 0 turns rhythm on: 1A with value 02 is part 10, giving channel 10 and rhythm1. The GM
// pattern must match in full, so one extra byte before F7 makes the message an ordinary Sysex.
INSTANTIATE_TEST_SUITE_P(
    Messages, CompilerExclusiveTest,
    ::testing::Values(
        ExclusiveCase{"GmSystemOn", {0x7E, 0x7F, 0x09, 0x01, 0xF7}, {}},
        ExclusiveCase{"GmSystemOff", {0x7E, 0x7F, 0x09, 0x02, 0xF7}, {}},
        ExclusiveCase{"MasterVolume", {0x7F, 0x7F, 0x04, 0x01, 0x00, 0x7F, 0xF7}, {}},
        ExclusiveCase{"XgSystemOn", {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, {}},
        ExclusiveCase{"GsReset", {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}, {}},
        ExclusiveCase{"GsSystemMode", {0x41, 0x10, 0x42, 0x12, 0x00, 0x00, 0x7F, 0x00, 0x01, 0xF7}, {}},
        ExclusiveCase{"GsRhythmPartOn",
                      {0x41, 0x10, 0x42, 0x12, 0x40, 0x1A, 0x15, 0x02, 0x0F, 0xF7},
                      {"RhythmPart ch10 rhythm1 #0"}},
        ExclusiveCase{"GsRhythmPartOffPartZero",
                      {0x41, 0x10, 0x42, 0x12, 0x40, 0x10, 0x15, 0x00, 0x1B, 0xF7},
                      {"RhythmPart ch9 rhythm0 #0"}},
        ExclusiveCase{"GsMasterVolumeKept", {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x04, 0x7F, 0x3D, 0xF7}, {"Sysex 0"}},
        ExclusiveCase{"TooShort", {0x43, 0x10, 0x4C, 0xF7}, {}},
        ExclusiveCase{"Unterminated", {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E}, {}},
        ExclusiveCase{"LongerGmPatternKept", {0x7E, 0x7F, 0x09, 0x01, 0x00, 0xF7}, {"Sysex 0"}},
        ExclusiveCase{"OtherKept", {0x43, 0x10, 0x4C, 0x02, 0x01, 0x00, 0x01, 0x01, 0xF7}, {"Sysex 0"}}),
    TslTest::CaseName());

TEST_F(CompilerTest, PartTableMapsGsPartsToChannels)
{
    // Indexed by part: part 0 is channel 9, parts 1 to 9 move down by one, and parts 10 to 15 keep
    // their number.
    const int expected[16] = {9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15};
    for (int part = 0; part < 16; ++part) {
        SCOPED_TRACE(part);
        // The checksum byte is 00 for all sixteen parts, which is not the matching sum for any of
        // them, so the result must not depend on it.
        const Listing listing =
            Compile(Smf({Track()
                             .Exclusive(0, {0x41, 0x10, 0x42, 0x12, 0x40, static_cast<uint8_t>(0x10 | part), 0x15, 0x01,
                                            0x00, 0xF7})
                             .End()}));
        EXPECT_EQ(listing[0], "RhythmPart ch" + std::to_string(expected[part]) + " rhythm1 #0");
    }
}

TEST_F(CompilerTest, SecondCompileWithoutReleaseAppendsExclusives)
{
    const Bytes song = Smf({Track().Exclusive(0, {0x43, 0x10, 0x4C, 0x02, 0x01, 0x00, 0x01, 0x01, 0xF7}).End()});
    Compile(song);
    ASSERT_EQ(compiler.Compile(document), ResultCode::Ok);
    EXPECT_EQ(document.stream.exclusives.size(), 2u);
    // The first record now points to message 1, so the records start over from the beginning while
    // the exclusives pile up.
    EXPECT_EQ(List().front(), "Sysex 1");
    document.stream.Clear();
    EXPECT_TRUE(document.stream.exclusives.empty());
    EXPECT_EQ(document.stream.capacity, 0);
}

TEST_F(CompilerTest, NeverWritesBeyondCapacity)
{
    Compile(Smf({Track().NoteOn(0, 0, 60, 1).NoteOn(1, 0, 61, 1).NoteOn(1, 0, 62, 1).End()}));
    // The same bytes against a record count made for fewer events.
    document.analysis.eventCapacity = 3;
    // The song needs six records: three notes, two deltas and the End. With room for three, the
    // compiler must stop with an error once the stream is full.
    EXPECT_EQ(compiler.Compile(document), ResultCode::MalformedSmf);
    EXPECT_EQ(document.stream.position, 3);
    EXPECT_EQ(document.stream.capacity, 3);
}

TEST_F(CompilerTest, NotLoadedDocumentIsNothingToCompile)
{
    // Neither loaded nor analysed, so this must be reported as a result code of its own, apart
    // from malformed data.
    SmfDocument empty;
    EXPECT_EQ(compiler.Compile(empty), ResultCode::NothingToActOn);
}

}  // namespace
}  // namespace Tessaloop::Core
