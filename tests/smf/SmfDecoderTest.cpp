/*
 * Builds small SMF images, interprets them and compares the outcome with an expected log of text
 * lines. RecordingInterpreter turns each tick step and each dispatched event into a line, so one
 * comparison covers order, timing and decoded values. InterpretImage runs the needed sequence of
 * load, Attach and Interpret for most tests. A table of byte sequences covers the decoding of
 * single tracks, while the other tests cover the order between tracks, cut tracks, the tick limit
 * and the reuse of a document.
 */
#include "SmfBuilder.h"
#include "base/ResultCode.h"
#include "smf/SmfDocument.h"
#include "smf/SmfInterpreter.h"

#include "CaseName.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace Tessaloop::Core {
namespace {

using TslTest::Bytes;
using TslTest::Smf;
using TslTest::Track;

// Writes every step and dispatched event as a line of text.
class RecordingInterpreter final : public SmfInterpreter {
public:
    // The tick is absolute, counted from the start of the song, and is logged before the events
    // that fall on it.
    void AdvanceTo(int32_t tick) override { log.push_back("@" + std::to_string(tick)); }
    void Dispatch(const SmfTrack& track) override
    {
        std::ostringstream line;
        // The channel is written for every kind, even those that have none of their own. A meta
        // event shows the channel of the running status in force, such as ch2 after a 92 status,
        // or ch0 if there was none.
        line << KindName(track.kind) << " ch" << track.Channel();
        switch (track.kind) {
        // A length of -1 marks an exclusive message whose content was dropped; the event itself is
        // still dispatched.
        case SmfEventKind::Exclusive: line << " len" << track.exclusiveLength; break;
        case SmfEventKind::Meta: break;
        case SmfEventKind::ProgramChange:
        case SmfEventKind::CAf:
        case SmfEventKind::PitchBend:
        // These kinds carry a single value in data1. For a pitch bend it is signed, with 0 as the
        // centre.
        case SmfEventKind::Tempo: line << " " << track.data1; break;
        case SmfEventKind::TimeSignature:
            // Two bytes are packed into each data word, the first in the low byte. The bytes 06 03
            // 12 04 give data1 0x0306 and data2 0x0412, written as "6/3 18 4"; the 3 is a power of
            // two, so this is 6/8 time.
            line << " " << (track.data1 & 0xFF) << "/" << (track.data1 >> 8) << " " << (track.data2 & 0xFF) << " "
                 << (track.data2 >> 8);
            break;
        default: line << " " << track.data1 << " " << track.data2; break;
        }
        log.push_back(line.str());
    }

    static const char* KindName(SmfEventKind kind)
    {
        // Indexed by the enum's value, so the names must stand in the order of SmfEventKind with
        // one for every kind. A kind inserted in the enum alone would shift the names or read past
        // the end, and the compiler would not notice.
        static const char* const names[] = {"NoteOff", "NoteOn", "Program", "Control",   "Bend",         "CAf",
                                            "PAf",     "Meta",   "Tempo",   "Exclusive", "TimeSignature"};
        return names[static_cast<int>(kind)];
    }

    std::vector<std::string> log;
};

struct RunResult {
    int32_t result;
    std::vector<std::string> log;
};

// Runs one image through a new document and interpreter and returns the result code with the log,
// which also holds what was dispatched before a failure.
RunResult InterpretImage(const Bytes& image)
{
    SmfDocument document;
    // EXPECT and not ASSERT, because ASSERT returns without a value and so does not compile in a
    // function that returns one.
    EXPECT_EQ(document.LoadFromMemory(image.data(), static_cast<int32_t>(image.size())), ResultCode::Ok);
    RecordingInterpreter interpreter;
    interpreter.Attach(document);
    const int32_t result = interpreter.Interpret();
    return {result, interpreter.log};
}

using Log = std::vector<std::string>;

TEST(SmfInterpreterOrder, LowerTrackFirstAtEqualTicksWithOneStep)
{
    // Both notes fall on tick 480, and so do the two track ends, so the log has a single step.
    const Bytes image = Smf({Track().NoteOn(480, 1, 60, 100).End(), Track().NoteOn(480, 2, 62, 90).End()});
    EXPECT_EQ(InterpretImage(image).log, (Log{"@480", "NoteOn ch1 60 100", "NoteOn ch2 62 90"}));
}

TEST(SmfInterpreterOrder, TracksInterleaveByTick)
{
    // Track 0 has notes at 10 and 10 + 20 = 30, track 1 at 15 and 15 + 15 = 30. The end of track
    // 1, 5 ticks later, gives the step to 35 although no event is dispatched there.
    const Bytes image = Smf({Track().NoteOn(10, 0, 1, 1).NoteOn(20, 0, 3, 1).End(),
                             Track().NoteOn(15, 0, 2, 1).NoteOn(15, 0, 4, 1).End(5)});
    EXPECT_EQ(InterpretImage(image).log, (Log{"@10", "NoteOn ch0 1 1", "@15", "NoteOn ch0 2 1", "@30", "NoteOn ch0 3 1",
                                              "NoteOn ch0 4 1", "@35"}));
}

TEST(SmfInterpreterOrder, TrackTakesAllItsEventsAtATickBeforeTheNextTrack)
{
    // Track 1 reaches tick 8 by two steps and then has two more events after
    // deltas of 0; they all come before track 2's, and after track 0's,
    // whatever the order in which the tracks reached the tick.
    const Bytes image = Smf({Track().NoteOn(8, 0, 1, 1).End(),
                             Track().NoteOn(3, 1, 2, 1).NoteOn(5, 1, 3, 1).NoteOn(0, 1, 4, 1).NoteOn(0, 1, 5, 1).End(),
                             Track().NoteOn(8, 2, 6, 1).NoteOn(0, 2, 7, 1).End(1)});
    EXPECT_EQ(InterpretImage(image).log,
              (Log{"@3", "NoteOn ch1 2 1", "@8", "NoteOn ch0 1 1", "NoteOn ch1 3 1", "NoteOn ch1 4 1", "NoteOn ch1 5 1",
                   "NoteOn ch2 6 1", "NoteOn ch2 7 1", "@9"}));
}

struct DecodeCase {
    const char* name;
    // Starts with a delta time and brings its own End of Track where one is wanted, so a case can
    // also stop in the middle of an event.
    Bytes events;  // one track's bytes
    int32_t result;
    Log log;
};

class SmfDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(SmfDecodeTest, DecodesTrack)
{
    // A failing case is checked for its log too: events ahead of the bad status must have been
    // dispatched, and nothing after it.
    const DecodeCase& c = GetParam();
    const RunResult run = InterpretImage(Smf({Track().RawBytes(c.events)}));
    EXPECT_EQ(run.result, c.result);
    EXPECT_EQ(run.log, c.log);
}

// Makes an event at delta 0 with the given status and a payload of that many bytes. The closing F7
// replaces the last payload byte and so is counted in the length. The payload must be at least 1,
// or the F7 would overwrite the length byte.
Bytes ExclusiveOf(int status, size_t payload)
{
    Bytes out{0x00, static_cast<uint8_t>(status)};
    TslTest::Append(out, TslTest::Vlq(static_cast<uint32_t>(payload)));
    out.insert(out.end(), payload, 0x11);
    out.back() = 0xF7;
    return out;
}

// Joins byte strings in the order given, so that a table entry can be written as one expression.
Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) {
        TslTest::Append(out, p);
    }
    return out;
}

// A delta time of 0, then the meta event FF 2F with length 0.
const Bytes EndOfTrack{0x00, 0xFF, 0x2F, 0x00};

// Bends are two 7-bit values, low one first, less 8192: 00 40 is 64 x 128 - 8192 = 0, and 7F 7F is
// 16383 - 8192 = 8191. The tempo 07 A1 20 is 0x07A120 = 500000. An event is dispatched only once
// the delta time after it has been read, so a complete note at the very end of a track stays
// silent, although the step to its tick is still logged. A track that is cut off simply ends, with
// Ok; only a bad status byte is an error.
INSTANTIATE_TEST_SUITE_P(
    Events, SmfDecodeTest,
    ::testing::Values(
        DecodeCase{"ChannelKinds",
                   {0x00, 0x83, 60,   10, 0x00, 0x94, 61, 0,    0x00, 0xA5, 62,   20,   0x00, 0xB6, 7,
                    90,   0x00, 0xC7, 5,  0x00, 0xD8, 33, 0x00, 0xE9, 0x00, 0x40, 0x00, 0xFF, 0x2F, 0x00},
                   ResultCode::Ok,
                   {"@0", "NoteOff ch3 60 10", "NoteOn ch4 61 0", "PAf ch5 62 20", "Control ch6 7 90", "Program ch7 5",
                    "CAf ch8 33", "Bend ch9 0"}},
        DecodeCase{"BendExtremes",
                   {0x00, 0xE0, 0x00, 0x00, 0x00, 0xE0, 0x7F, 0x7F, 0x00, 0xFF, 0x2F, 0x00},
                   ResultCode::Ok,
                   {"@0", "Bend ch0 -8192", "Bend ch0 8191"}},
        DecodeCase{"RunningStatusAcrossMeta",
                   {0x00, 0x92, 0x3C, 0x40, 0x00, 0xFF, 0x01, 0x00, 0x00, 0x3E, 0x40, 0x00, 0xFF, 0x2F, 0x00},
                   ResultCode::Ok,
                   {"@0", "NoteOn ch2 60 64", "Meta ch2", "NoteOn ch2 62 64"}},
        DecodeCase{"DataByteWithoutRunningStatusIsSkipped",
                   // 3C is no event: the delta time is read from it (60 ticks).
                   {0x00, 0x3C, 0x90, 0x40, 0x7F, 0x00, 0xFF, 0x2F, 0x00},
                   ResultCode::Ok,
                   {"@0", "@60", "NoteOn ch0 64 127"}},
        DecodeCase{"ExclusiveOf99Kept",
                   Cat({ExclusiveOf(0xF0, 99), EndOfTrack}),
                   ResultCode::Ok,
                   {"@0", "Exclusive ch0 len99"}},
        DecodeCase{"ExclusiveOf100Dropped",
                   Cat({ExclusiveOf(0xF0, 100), EndOfTrack}),
                   ResultCode::Ok,
                   {"@0", "Exclusive ch0 len-1"}},
        DecodeCase{"EscapePacketDropped",
                   Cat({ExclusiveOf(0xF7, 5), EndOfTrack}),
                   ResultCode::Ok,
                   {"@0", "Exclusive ch0 len-1"}},
        DecodeCase{"ExclusiveLongerThanTrack", {0x00, 0xF0, 0x7F, 0x01, 0x02}, ResultCode::Ok, {"@0"}},
        DecodeCase{"TempoOfThreeBytes",
                   {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x2F, 0x00},
                   ResultCode::Ok,
                   {"@0", "Tempo ch0 500000"}},
        DecodeCase{"TempoOfFourBytesIsMeta",
                   {0x00, 0xFF, 0x51, 0x04, 0x07, 0xA1, 0x20, 0x00, 0x00, 0xFF, 0x2F, 0x00},
                   ResultCode::Ok,
                   {"@0", "Meta ch0"}},
        // nn/dd (the power of two) cc bb; the clocks and 32nd notes are 24
        // and 8 where the event ends before them, and bytes beyond the four
        // are skipped with the event. Running status carries across.
        DecodeCase{"TimeSignatures",
                   {0x00, 0x93, 60,   1,    0x00, 0xFF, 0x58, 0x04, 0x06, 0x03, 0x12, 0x04, 0x00, 61,   1,
                    0x00, 0xFF, 0x58, 0x02, 0x03, 0x02, 0x00, 0xFF, 0x58, 0x03, 0x05, 0x04, 0x30, 0x00, 0xFF,
                    0x58, 0x05, 0xFF, 0x1F, 0x7F, 0x10, 0x55, 0x00, 62,   1,    0x00, 0xFF, 0x2F, 0x00},
                   ResultCode::Ok,
                   {"@0", "NoteOn ch3 60 1", "TimeSignature ch3 6/3 18 4", "NoteOn ch3 61 1",
                    "TimeSignature ch3 3/2 24 8", "TimeSignature ch3 5/4 48 8", "TimeSignature ch3 255/31 127 16",
                    "NoteOn ch3 62 1"}},
        DecodeCase{"TimeSignatureOfOneByteIsMeta",
                   {0x00, 0xFF, 0x58, 0x01, 0x04, 0x00, 0xFF, 0x58, 0x00, 0x00, 0xFF, 0x2F, 0x00},
                   ResultCode::Ok,
                   {"@0", "Meta ch0", "Meta ch0"}},
        DecodeCase{"TimeSignatureCutOff", {0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18}, ResultCode::Ok, {"@0"}},
        DecodeCase{"StatusF1Fails",
                   {0x00, 0x90, 60, 1, 0x00, 0xF1, 0x00, 0x00, 0xFF, 0x2F, 0x00},
                   ResultCode::MalformedSmf,
                   {"@0", "NoteOn ch0 60 1"}},
        DecodeCase{"StatusF8Fails", {0x00, 0xF8, 0x00, 0xFF, 0x2F, 0x00}, ResultCode::MalformedSmf, {"@0"}},
        DecodeCase{"LastEventWithoutDeltaNotDispatched",
                   {0x00, 0x90, 60, 1, 0x10, 0x80, 60, 0},
                   ResultCode::Ok,
                   {"@0", "NoteOn ch0 60 1", "@16"}},
        DecodeCase{"EventsAfterEndOfTrackIgnored",
                   {0x00, 0x90, 60, 1, 0x00, 0xFF, 0x2F, 0x00, 0x00, 0x90, 61, 1, 0x00},
                   ResultCode::Ok,
                   {"@0", "NoteOn ch0 60 1"}},
        DecodeCase{"FirstDeltaCutOff", {0x81}, ResultCode::Ok, {}},
        DecodeCase{"MetaPayloadCutOff", {0x00, 0xFF, 0x01, 0x05, 0x41, 0x42}, ResultCode::Ok, {"@0"}}),
    TslTest::CaseName());

// A channel message decodes the same wherever it lies in its track: far from
// the end, or with its track ending just after its delta time, inside that
// delta time or inside the message itself (then it is not dispatched). Each
// message is tried with its own status byte and under running status.
TEST(SmfDecodeNearTrackEnd, ChannelMessageAtEveryDistanceFromTheEnd)
{
    // The status byte comes first, so that the form for running status is the same bytes without
    // the first.
    struct Message {
        Bytes bytes;
        const char* line;
    };
    const std::vector<Message> messages = {
        {{0x93, 60, 100}, "NoteOn ch3 60 100"},
        {{0x83, 60, 1}, "NoteOff ch3 60 1"},
        {{0xB3, 7, 90}, "Control ch3 7 90"},
        {{0xC3, 5}, "Program ch3 5"},
        {{0xD3, 33}, "CAf ch3 33"},
        {{0xE3, 0x7F, 0x7F}, "Bend ch3 8191"},
    };
    struct Tail {
        Bytes bytes;   // after the message
        bool cutData;  // the message loses its last data byte
        Log end;       // what follows the message's own line, if dispatched
        bool dispatched;
    };
    // The delta 81 00 is 1 x 128 + 0 = 128, and 81 80 00 is 1 x 16384. A complete delta time lets
    // the message through and gives one more step, even if no event follows it. A lone 81
    // announces a further byte that never comes, so the message before it is lost, just as with no
    // delta time at all. The first tail also has a note after End of Track, which must not appear.
    const std::vector<Tail> tails = {
        {{0x05, 0xFF, 0x2F, 0x00, 0x00, 0x90, 1, 1}, false, {"@5"}, true},
        {{0x05}, false, {"@5"}, true},
        {{0x81, 0x00}, false, {"@128"}, true},
        {{0x81, 0x80, 0x00}, false, {"@16384"}, true},
        {{0x81}, false, {}, false},
        {{}, false, {}, false},
        {{}, true, {}, false},
    };
    for (const Message& message : messages) {
        for (const bool running : {false, true}) {
            for (const Tail& tail : tails) {
                // Under running status, a first message sets the status and
                // the one under test follows without it.
                Bytes events{0x00};
                // The delta time of 0 ahead of the first message is always complete, so this step
                // is logged even if the message under test is not dispatched.
                Log expected{"@0"};
                if (running) {
                    TslTest::Append(events, message.bytes);
                    events.push_back(0x00);
                    // This first message is followed by a complete delta time of 0, so it is
                    // dispatched whatever the tail is, and no new step comes between the two.
                    expected.push_back(message.line);
                }
                // The shortest case is a two-byte message under running status with its data cut:
                // both ends of the range meet, nothing is added, and the track ends right after
                // its delta time.
                events.insert(events.end(), message.bytes.begin() + (running ? 1 : 0),
                              message.bytes.end() - (tail.cutData ? 1 : 0));
                TslTest::Append(events, tail.bytes);
                if (tail.dispatched) {
                    expected.push_back(message.line);
                    expected.insert(expected.end(), tail.end.begin(), tail.end.end());
                }
                const RunResult run = InterpretImage(Smf({Track().RawBytes(events)}));
                SCOPED_TRACE(std::string(message.line) + (running ? " under running status" : "") + ", " +
                             std::to_string(tail.bytes.size()) + " bytes after" + (tail.cutData ? ", cut" : ""));
                // Running out of bytes is the end of the track and not an error.
                EXPECT_EQ(run.result, ResultCode::Ok);
                EXPECT_EQ(run.log, expected);
            }
        }
    }
}

TEST(SmfInterpreterLimits, TrackReachingTickLimitStopsWhileOthersGoOn)
{
    // 0x70000000 = 7 x 0x0FFFFFFF + 7.
    Track far;
    // A delta time holds at most 0x0FFFFFFF, so the limit can only be reached in several steps.
    for (int i = 0; i < 7; ++i) {
        far.NoteOn(0x0FFFFFFF, 0, 60, 1);
    }
    // This note lands exactly on 0x70000000, which shows that the limit itself is already out of
    // range.
    far.NoteOn(7, 0, 61, 1).End();
    const Bytes image = Smf({far, Track().NoteOn(100, 1, 62, 1).End()});
    const Log log = InterpretImage(image).log;
    // The last step before the limit is 7 x 0x0FFFFFFF; nothing at or past it.
    EXPECT_EQ(log.back(), "NoteOn ch0 60 1");
    // The last line is the note, so the step that led to it is the one before. The product is
    // 1879048185, which still fits an int32_t.
    EXPECT_EQ(log[log.size() - 2], "@" + std::to_string(7 * 0x0FFFFFFF));
    // The short track plays its note as usual; the far track's end at the limit does not stop it
    // or fail the run.
    EXPECT_NE(std::find(log.begin(), log.end(), "NoteOn ch1 62 1"), log.end());
    EXPECT_EQ(std::find(log.begin(), log.end(), "NoteOn ch0 61 1"), log.end());
}

TEST(SmfInterpreterLimits, LastTrackEndingAtImageEndNeverReadsOtherTrack)
{
    // Track 0 is cut inside a note; its bytes are followed by track 1's chunk.
    const Bytes image = Smf({Track().Raw({0x00, 0x90, 60}), Track().NoteOn(0, 1, 62, 5).Raw({0x00, 0x91, 63})});
    // The next chunk starts with the letter M, 0x4D, which would pass as a velocity of 77. Reading
    // past the end of track 0 would therefore show up as "NoteOn ch0 60 77". Track 1 is cut in the
    // same way, but at the end of the image.
    EXPECT_EQ(InterpretImage(image).log, (Log{"@0", "NoteOn ch1 62 5"}));
}

TEST(SmfInterpreterReuse, AttachRewindsTracksAndRunningStatus)
{
    // The second note has no status byte and decodes only if running status is built up again from
    // the first.
    const Bytes image = Smf({Track().NoteOn(0, 3, 60, 1).Raw({0x00, 61, 1}).End()});
    SmfDocument document;
    ASSERT_EQ(document.LoadFromMemory(image.data(), static_cast<int32_t>(image.size())), ResultCode::Ok);
    RecordingInterpreter first;
    first.Attach(document);
    ASSERT_EQ(first.Interpret(), ResultCode::Ok);
    // A second interpreter on the same document: whatever the first run left there, such as tracks
    // read to their end, must not show in this one.
    RecordingInterpreter second;
    second.Attach(document);
    ASSERT_EQ(second.Interpret(), ResultCode::Ok);
    EXPECT_EQ(first.log, second.log);
    // Equal logs alone could both be empty or wrong, so the content is checked as well.
    EXPECT_EQ(second.log, (Log{"@0", "NoteOn ch3 60 1", "NoteOn ch3 61 1"}));
}

}  // namespace
}  // namespace Tessaloop::Core
