/*
 * Builds small songs in memory, loads each into an SmfDocument, runs the analyzer on it and checks
 * what it leaves in document.analysis: length, first and last note, loop marker, tempo,
 * instruments and time signatures. The order matters, as Analyze refuses a document that has not
 * been loaded, and it can still report malformed data that loading let through. The table-driven
 * tests use a fresh document per case. The fixture tests share one document and analyzer, so there
 * the results of one call are overwritten by the next.
 */
#include "compile/Analyzer.h"
#include "CaseName.h"
#include "SmfBuilder.h"
#include "base/ResultCode.h"
#include "smf/SmfDocument.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace Tessaloop::Core {
namespace {

using TslTest::Bytes;
using TslTest::Smf;
using TslTest::Track;

// Ticks of -1 stand for a moment the song doesn't have. Note-offs count for the last note but not
// for the first: two of them at 100 and 200 give -1 and 200.
struct Expected {
    int32_t totalTick;
    int32_t totalTime;
    int32_t firstNoteTick;
    int32_t lastNoteTick;
    int32_t loopTick;
    // Without a marker a song with note events loops from the first note. A marker at tick 0 loops
    // from the start, one before the last note from the marker, and one at the last note not at
    // all. A song without note events has no loop, marker or not.
    LoopKind loopKind;
};

struct AnalysisCase {
    const char* name;
    Bytes image;
    Expected expected;
};

class AnalyzerSummaryTest : public ::testing::TestWithParam<AnalysisCase> {};

TEST_P(AnalyzerSummaryTest, Summarises)
{
    const AnalysisCase& c = GetParam();
    SmfDocument document;
    ASSERT_EQ(document.LoadFromMemory(c.image.data(), static_cast<int32_t>(c.image.size())), ResultCode::Ok);
    Analyzer::Analyzer analyzer;
    ASSERT_EQ(analyzer.Analyze(document), ResultCode::Ok);
    const SmfAnalysis& a = document.analysis;
    EXPECT_EQ(a.totalTick, c.expected.totalTick);
    EXPECT_EQ(a.totalTime, c.expected.totalTime);
    EXPECT_EQ(a.firstNoteTick, c.expected.firstNoteTick);
    EXPECT_EQ(a.lastNoteTick, c.expected.lastNoteTick);
    EXPECT_EQ(a.loopTick, c.expected.loopTick);
    EXPECT_EQ(a.loopKind, c.expected.loopKind);
}

// A note from 0 to 3840 in one track and controller 111 at the given ticks in another. The ticks
// must not decrease: each is written as the distance from the one before, and a negative distance
// cast to uint32_t would become huge. WithMarker(960, {1920}) writes 960 twice.
Bytes WithMarker(int32_t markerTick, std::vector<int32_t> extraMarkers = {})
{
    Track notes;
    notes.NoteOn(0, 0, 60, 100).NoteOff(3840, 0, 60).End();
    Track markers;
    int32_t at = 0;
    for (const int32_t tick : [&] {
             std::vector<int32_t> all{markerTick};
             all.insert(all.end(), extraMarkers.begin(), extraMarkers.end());
             return all;
         }()) {
        markers.Control(static_cast<uint32_t>(tick - at), 1, 111, 0);
        at = tick;
    }
    markers.End();
    return Smf({notes, markers}, 480);
}

// At time base 3 and 1000 microseconds per quarter note a tick lasts a third of a millisecond, and
// each controller event is a step of its own. 3000 steps are 3000 * 1000 / (3 * 1000) = 1000 ms
// exactly. The modulus keeps the controller value within 0..127.
Bytes OneTickSteps(int count)
{
    Track track;
    track.Tempo(0, 1000).NoteOn(0, 0, 60, 1);
    for (int i = 0; i < count; ++i) {
        track.Control(1, 0, 1, i % 128);
    }
    return Smf({track.End()}, 3);
}

// Lengths in milliseconds are the sum of ticks times tempo, divided by the time base times 1000
// and truncated once at the end. TempoMap: 960 * 500000 + 960 * 250000 = 720000000, over 480000 is
// 1500. OnlyNoteOffs: 200 * 500000 over 480000 is 208.3, so 208.
INSTANTIATE_TEST_SUITE_P(
    Songs, AnalyzerSummaryTest,
    ::testing::
        Values(
            AnalysisCase{"DefaultTempo",
                         Smf({Track().NoteOn(0, 0, 60, 1).End(1920)}, 480),
                         {1920, 2000, 0, 0, -1, LoopKind::LoopFromFirstNote}},
            AnalysisCase{"TempoMap",
                         Smf({Track().Tempo(960, 250000).NoteOn(480, 0, 60, 1).End(480)}, 480),
                         {1920, 1500, 1440, 1440, -1, LoopKind::LoopFromFirstNote}},
            AnalysisCase{"OnlyNoteOffs",
                         Smf({Track().NoteOff(100, 0, 60).NoteOff(100, 0, 61).End()}, 480),
                         {200, 208, -1, 200, -1, LoopKind::LoopFromFirstNote}},
            AnalysisCase{"VelocityZeroIsNoFirstNote",
                         Smf({Track().NoteOn(10, 0, 60, 0).NoteOn(10, 0, 60, 5).End()}, 480),
                         {20, 20, 20, 20, -1, LoopKind::LoopFromFirstNote}},
            AnalysisCase{"NoNotes",
                         Smf({Track().Control(0, 0, 7, 100).End(480)}, 480),
                         {480, 500, -1, -1, -1, LoopKind::NoLoop}},
            AnalysisCase{"NoNotesWithMarker",
                         Smf({Track().Control(10, 0, 111, 0).End(480)}, 480),
                         {490, 510, -1, -1, 10, LoopKind::NoLoop}},
            AnalysisCase{"MarkerAtStart", WithMarker(0), {3840, 4000, 0, 3840, 0, LoopKind::LoopFromStart}},
            AnalysisCase{"MarkerInside", WithMarker(960), {3840, 4000, 0, 3840, 960, LoopKind::LoopFromMarker}},
            AnalysisCase{"MarkerAtLastNote", WithMarker(3840), {3840, 4000, 0, 3840, 3840, LoopKind::NoLoop}},
            AnalysisCase{
                "FirstOfTwoMarkers", WithMarker(960, {1920}), {3840, 4000, 0, 3840, 960, LoopKind::LoopFromMarker}},
            AnalysisCase{"EndOfTrackCounts",
                         Smf({Track().NoteOn(0, 0, 60, 1).NoteOff(480, 0, 60).End(960)}, 480),
                         {1440, 1500, 0, 480, -1, LoopKind::LoopFromFirstNote}},
            // 3000 steps of a third of a millisecond: exactly one second, which
            // adding up rounded steps would miss.
            AnalysisCase{"NoRoundingDrift", OneTickSteps(3000), {3000, 1000, 0, 0, -1, LoopKind::LoopFromFirstNote}},
            // A tempo of 0 plays as 1 microsecond a quarter note: 9600 ticks
            // take 20 microseconds.
            AnalysisCase{"TempoZeroAlmostStopsTime",
                         Smf({Track().NoteOn(480, 0, 60, 1).Tempo(0, 0).End(9600)}, 480),
                         {10080, 500, 480, 480, -1, LoopKind::LoopFromFirstNote}},
            // 0x6FFFFFF9 ticks at 16.7 s per tick: far beyond the largest int32 of
            // milliseconds, so the length saturates.
            AnalysisCase{
                "LengthSaturates",
                [] {
                    Track track;
                    track.Tempo(0, 0xFFFFFF).NoteOn(0, 0, 60, 1);
                    for (int i = 0; i < 7; ++i) {
                        track.Control(0x0FFFFFFF, 0, 1, 0);
                    }
                    return Smf({track}, 1);
                }(),
                {7 * 0x0FFFFFFF, std::numeric_limits<int32_t>::max(), 0, 0, -1, LoopKind::LoopFromFirstNote}}),
    TslTest::CaseName());

class AnalyzerTest : public ::testing::Test {
protected:
    // Loads and analyses in one go, and returns a reference into the shared document. The next
    // call changes what it refers to, so finish with one result or copy it first. EXPECT is used
    // because ASSERT needs a function that returns void.
    const SmfAnalysis& Analyze(const Bytes& bytes)
    {
        image = bytes;
        EXPECT_EQ(document.LoadFromMemory(image.data(), static_cast<int32_t>(image.size())), ResultCode::Ok);
        EXPECT_EQ(analyzer.Analyze(document), ResultCode::Ok);
        return document.analysis;
    }
    // Declared before the document and so destroyed after it: the bytes given to LoadFromMemory
    // outlive the document, while the argument of Analyze is often a temporary.
    Bytes image;
    SmfDocument document;
    Analyzer::Analyzer analyzer;
};

TEST_F(AnalyzerTest, NoteTimesFollowTheTempoMap)
{
    const SmfAnalysis& a = Analyze(Smf({Track().Tempo(960, 250000).NoteOn(480, 0, 60, 1).End(480)}, 480));
    EXPECT_DOUBLE_EQ(a.firstNoteTime, 1250.0);
    EXPECT_DOUBLE_EQ(a.lastNoteTime, 1250.0);
    const SmfAnalysis& b = Analyze(WithMarker(960));
    EXPECT_DOUBLE_EQ(b.loopTime, 1000.0);
    EXPECT_DOUBLE_EQ(b.lastNoteTime, 4000.0);
}

TEST_F(AnalyzerTest, KeepsEveryMomentAsAnExactSongTime)
{
    // Time base 96: 500000 us a quarter to tick 96, then 333333 (not a
    // whole number of milliseconds per tick at either tempo).
    Track track;
    // The deltas put the tempo and the marker at 96, the last note-off at 192 and the end at 197,
    // that is 96 and 101 ticks after the change. The total is 48000000 + 33666633 = 81666633
    // units; over 96000 that is 850.7, so totalTime is 850.
    track.NoteOn(0, 0, 60, 1).Tempo(96, 333333).Control(0, 0, 111, 0).NoteOn(7, 0, 62, 1).NoteOff(89, 0, 62).End(5);
    const SmfAnalysis& a = Analyze(Smf({track}, 96));
    const SongTime at96 = int64_t{96} * 500000;
    EXPECT_EQ(a.firstNoteSongTime, 0);
    EXPECT_EQ(a.loopSongTime, at96);
    EXPECT_EQ(a.lastNoteSongTime, at96 + int64_t{96} * 333333);
    EXPECT_EQ(a.totalSongTime, at96 + int64_t{101} * 333333);
    EXPECT_DOUBLE_EQ(a.lastNoteTime, static_cast<double>(a.lastNoteSongTime) / 96000.0);
    EXPECT_EQ(a.totalTime, (at96 + int64_t{101} * 333333) / 96000);
}

struct LoopTempoCase {
    const char* name;
    Bytes song;
    int32_t loopTempo;
};

class AnalyzerLoopTempoTest : public ::testing::TestWithParam<LoopTempoCase> {};

// The tempo a loop back to the marker plays at: the one in force from the
// marker's tick on, that tick's own tempo events included, later ones not.
TEST_P(AnalyzerLoopTempoTest, IsTheTempoInForceFromTheMarkersTick)
{
    const LoopTempoCase& c = GetParam();
    SmfDocument document;
    ASSERT_EQ(document.LoadFromMemory(c.song.data(), static_cast<int32_t>(c.song.size())), ResultCode::Ok);
    Analyzer::Analyzer analyzer;
    ASSERT_EQ(analyzer.Analyze(document), ResultCode::Ok);
    EXPECT_EQ(document.analysis.loopTempo, c.loopTempo);
}

Track NotesTo(uint32_t end)
{
    return std::move(Track().NoteOn(0, 0, 60, 1).NoteOff(end, 0, 60).End());
}

// In SetAtTheMarkersTickAfterIt the tempo stands in a later track than the marker, and in
// LastEventOfTheSong it follows the marker in the same track. Taking the tempo when the marker is
// met would give 500000 and 450000 in place of 300000 and 250000.
INSTANTIATE_TEST_SUITE_P(
    Songs, AnalyzerLoopTempoTest,
    ::testing::Values(
        LoopTempoCase{"NoMarker", Smf({NotesTo(960), Track().Tempo(0, 400000).End()}, 480), 500000},
        LoopTempoCase{"DefaultTempo", Smf({NotesTo(960), Track().Control(480, 0, 111, 0).End()}, 480), 500000},
        LoopTempoCase{"SetBeforeTheMarker",
                      Smf({NotesTo(960), Track().Tempo(0, 400000).Control(480, 0, 111, 0).End()}, 480), 400000},
        LoopTempoCase{"LaterChangeDoesNotCount",
                      Smf({NotesTo(960), Track().Control(480, 0, 111, 0).Tempo(240, 1000000).End()}, 480), 500000},
        LoopTempoCase{"SetAtTheMarkersTickAfterIt",
                      Smf({NotesTo(960), Track().Control(480, 0, 111, 0).End(), Track().Tempo(480, 300000).End()}, 480),
                      300000},
        LoopTempoCase{"LastEventOfTheSong",
                      Smf({NotesTo(960), Track().Tempo(0, 450000).Control(480, 0, 111, 0).Tempo(0, 250000).End()}, 480),
                      250000}),
    TslTest::CaseName());

TEST_F(AnalyzerTest, MaxVolumeIsAtLeastOneHundred)
{
    EXPECT_EQ(Analyze(Smf({Track().Control(0, 0, 7, 90).Control(0, 1, 7, 110).End()})).maxVolume, 110);
    EXPECT_EQ(Analyze(Smf({Track().Control(0, 0, 7, 90).End()})).maxVolume, 100);
}

TEST_F(AnalyzerTest, InstrumentListFollowsBanksProgramsAndRhythmParts)
{
    const Bytes gsRhythmPart3{0x41, 0x10, 0x42, 0x12, 0x40, 0x13, 0x15, 0x01, 0x17, 0xF7};
    const SmfAnalysis& a = Analyze(Smf({Track()
                                            .Control(0, 1, 0, 8)
                                            .Program(0, 1, 5)
                                            .Control(0, 3, 32, 2)  // a bank alone adds nothing
                                            .Exclusive(0, gsRhythmPart3)
                                            .Program(0, 2, 16)
                                            .End()}));
    // The bank sits from bit 16 up and the program below: bank 8 with program 5 is 0x00080005. The
    // top bit marks a rhythm part; program 16 carries it because the exclusive comes before
    // channel 2's program change. Program 0 of either kind is expected though no program change
    // selects it.
    EXPECT_EQ(a.instruments->patches, (std::vector<uint32_t>{0x00000000, 0x00080005, 0x80000000, 0x80000010}));
    // The analysis points at the document's own list, so a copied SmfAnalysis still depends on
    // that document.
    EXPECT_EQ(a.instruments, &document.instruments);
}

TEST_F(AnalyzerTest, EventCapacityCountsStepsAndEventsPlusOne)
{
    // Two steps, at 0 and 480, two note events and one more make 5; the end of track isn't counted
    // as an event. Below, three steps at 0, 10 and 20, one meta event and one more also make 5.
    EXPECT_EQ(Analyze(Smf({Track().NoteOn(0, 0, 60, 1).NoteOff(480, 0, 60).End()})).eventCapacity, 5);
    // Steps that hold only an end of track count too; meta events count.
    EXPECT_EQ(Analyze(Smf({Track().Event(0, {0xFF, 0x01, 0x00}).End(10), Track().End(20)})).eventCapacity, 5);
}

// Two tracks whose signatures interleave in time: the analysis lists them
// by tick, at one tick the lower track's first, with the bytes a short event
// leaves out as 24 and 8; an event of one byte is not a signature. Bars: 4/4
// from 0; at 1920 track 1's 6/8 wins over track 0's 3/4; track 0's 5/8 at
// 2400 cuts that bar short and starts bar 2, which ends with the song.
Bytes SignaturesInTwoTracks()
{
    Track first;
    first.TimeSignature(0, 4, 2).NoteOn(0, 0, 60, 100).TimeSignature(1920, 3, 2);
    first.Event(480, {0xFF, 0x58, 0x02, 0x05, 0x03}).NoteOff(1200, 0, 60).End();
    Track second;
    second.TimeSignature(1920, 6, 3, 36, 8).Event(100, {0xFF, 0x58, 0x01, 0x07}).End();
    return Smf({first, second}, 480);
}

TEST_F(AnalyzerTest, CollectsTimeSignaturesOfEveryTrackInTimeOrder)
{
    const SmfAnalysis& a = Analyze(SignaturesInTwoTracks());
    EXPECT_EQ(a.timeSignatures, (std::vector<TimeSignature>{
                                    {0, 4, 2, 24, 8}, {1920, 3, 2, 24, 8}, {1920, 6, 3, 36, 8}, {2400, 5, 3, 24, 8}}));
    ASSERT_EQ(a.totalTick, 3600);
    const Meter meter = a.MeterOf(document.timeBase);
    EXPECT_EQ(meter.SignatureAt(2399), (TimeSignature{1920, 6, 3, 36, 8}));
    EXPECT_EQ(meter.BarStart(1), 1920);
    EXPECT_EQ(meter.BarStart(2), 2400);
    EXPECT_EQ(meter.PositionAt(3599), (BarPosition{2, 4, 239}));
    EXPECT_EQ(meter.BarCount(a.totalTick), 3);
}

TEST_F(AnalyzerTest, SongWithoutSignaturesIsFourFour)
{
    const SmfAnalysis& a = Analyze(Smf({Track().NoteOn(0, 0, 60, 1).End(1921)}, 480));
    EXPECT_TRUE(a.timeSignatures.empty());
    EXPECT_EQ(a.MeterOf(480).BarCount(a.totalTick), 2);
}

TEST_F(AnalyzerTest, AnalysingAgainStartsFromScratch)
{
    // A copy, not a reference: the calls below overwrite the document's analysis, and the last
    // check would otherwise compare it with itself.
    const SmfAnalysis first = Analyze(WithMarker(960));
    EXPECT_EQ(Analyze(SignaturesInTwoTracks()).timeSignatures.size(), 4u);
    const SmfAnalysis& second = Analyze(Smf({Track().NoteOff(10, 0, 60).End()}));
    EXPECT_TRUE(second.timeSignatures.empty());
    EXPECT_EQ(second.loopTick, -1);
    EXPECT_EQ(second.firstNoteTick, -1);
    EXPECT_NE(first.totalTick, second.totalTick);
}

TEST_F(AnalyzerTest, NotLoadedAndMalformed)
{
    SmfDocument empty;
    EXPECT_EQ(analyzer.Analyze(empty), ResultCode::NothingToActOn);
    // Loaded by hand because the fixture's Analyze expects success. Loading accepts the stray
    // 0xF9; the analyzer is the one to reject it.
    image = Smf({Track().NoteOn(0, 0, 60, 1).Raw({0x00, 0xF9}).End()});
    ASSERT_EQ(document.LoadFromMemory(image.data(), static_cast<int32_t>(image.size())), ResultCode::Ok);
    EXPECT_EQ(analyzer.Analyze(document), ResultCode::MalformedSmf);
}

}  // namespace
}  // namespace Tessaloop::Core
