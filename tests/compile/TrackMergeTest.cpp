// The walk over a song's tracks in time order, checked against the plain
// quadratic merge it replaced (kept below as the oracle) on generated songs
// full of ties: event by event, then through the analysis and the compiled
// stream of the same events written out as a one-track song.
#include "CaseName.h"
#include "SmfBuilder.h"
#include "base/MidiNumbers.h"
#include "base/ResultCode.h"
#include "compile/Analyzer.h"
#include "compile/Compiler.h"
#include "smf/SmfDocument.h"
#include "smf/SmfInterpreter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace Tessaloop::Core {
namespace {

using TslTest::Bytes;
using TslTest::Smf;
using TslTest::Track;
using TslTest::Vlq;

// One step of a walk (track -1) or one event it dispatched, with everything
// the decoder left in the track for the executors.
struct WalkEntry {
    int32_t tick = 0;
    int32_t track = -1;
    SmfEventKind kind = SmfEventKind::None;
    int32_t status = 0;
    int32_t data1 = 0;
    int32_t data2 = 0;
    int32_t exclusiveLength = -1;
    Bytes exclusive;
    int32_t position = 0;  // in the image, after the event and its delta time

    bool operator==(const WalkEntry&) const = default;
};

void PrintTo(const WalkEntry& entry, std::ostream* out)
{
    if (entry.track < 0) {
        *out << "step @" << entry.tick;
        return;
    }
    *out << "@" << entry.tick << " track " << entry.track << " kind " << static_cast<int>(entry.kind) << " status "
         << entry.status << " " << entry.data1 << " " << entry.data2 << " sysex " << entry.exclusiveLength << " pos "
         << entry.position;
}

struct Walk {
    int32_t result = ResultCode::Ok;
    std::vector<WalkEntry> entries;
};

WalkEntry StepAt(int32_t tick)
{
    WalkEntry entry;
    entry.tick = tick;
    return entry;
}

WalkEntry EventOf(int32_t tick, int32_t trackIndex, const SmfTrack& track)
{
    WalkEntry entry;
    entry.tick = tick;
    entry.track = trackIndex;
    entry.kind = track.kind;
    entry.status = track.runningStatus;
    entry.data1 = track.data1;
    entry.data2 = track.data2;
    if (track.kind == SmfEventKind::Exclusive) {
        entry.exclusiveLength = track.exclusiveLength;
        if (track.exclusiveLength >= 0) {
            entry.exclusive.assign(track.exclusiveData, track.exclusiveData + track.exclusiveLength);
        }
    }
    entry.position = track.position;
    return entry;
}

// The merge as first written, kept plainly as the oracle. Every step scans all
// unfinished tracks for the smallest next tick; then the tracks are visited in
// file order and each one takes every event due at that tick, including those
// that follow with a delta of 0, before the next track has its turn.
Walk ReferenceWalk(SmfDocument& document)
{
    struct Cursor {
        bool finished = false;
        int32_t nextTick = 0;
    };
    SmfImage& image = document.image;
    std::vector<Cursor> cursors;
    for (SmfTrack& track : document.tracks) {
        track.position = track.start;
        track.runningStatus = 0;
        image.position = track.position;
        int32_t delta = 0;
        const bool readable = image.ReadVariable(delta, track.end) == ResultCode::Ok;
        track.position = image.position;
        cursors.push_back({!readable, delta});
    }
    Walk walk;
    for (;;) {
        int32_t tick = SmfInterpreter::TickLimit;
        for (const Cursor& cursor : cursors) {
            if (!cursor.finished && cursor.nextTick < tick) {
                tick = cursor.nextTick;
            }
        }
        if (tick == SmfInterpreter::TickLimit) {
            return walk;
        }
        walk.entries.push_back(StepAt(tick));
        for (size_t i = 0; i < cursors.size(); ++i) {
            Cursor& cursor = cursors[i];
            SmfTrack& track = document.tracks[i];
            while (!cursor.finished && cursor.nextTick <= tick) {
                image.position = track.position;
                const int32_t result = track.DecodeEvent();
                track.position = image.position;
                if (result == ResultCode::EndOfTrackData || track.kind == SmfEventKind::EndOfTrack) {
                    cursor.finished = true;
                } else if (result != ResultCode::Ok) {
                    walk.result = result;
                    return walk;
                } else {
                    if (track.kind != SmfEventKind::None) {
                        walk.entries.push_back(EventOf(tick, static_cast<int32_t>(i), track));
                    }
                    cursor.nextTick += track.delta;
                }
            }
        }
    }
}

// The library's walk, recorded the same way.
class WalkRecorder final : public SmfInterpreter {
public:
    void AdvanceTo(int32_t tick) override
    {
        tick_ = tick;
        walk.entries.push_back(StepAt(tick));
    }
    void Dispatch(const SmfTrack& track) override
    {
        const auto index = static_cast<int32_t>(&track - document_->tracks.data());
        walk.entries.push_back(EventOf(tick_, index, track));
    }

    Walk walk;

private:
    int32_t tick_ = 0;
};

Walk LibraryWalk(SmfDocument& document)
{
    WalkRecorder recorder;
    recorder.Attach(document);
    recorder.walk.result = recorder.Interpret();
    return recorder.walk;
}

// ---- Songs -----------------------------------------------------------------

Bytes RhythmPartPayload(int part, bool rhythm)
{
    const int value = rhythm ? 1 : 0;
    const int sum = 0x40 + (0x10 | part) + 0x15 + value;
    return {Midi::Roland,
            0x10,
            0x42,
            0x12,
            0x40,
            static_cast<uint8_t>(0x10 | part),
            0x15,
            static_cast<uint8_t>(value),
            static_cast<uint8_t>((128 - sum % 128) % 128),
            Midi::EndOfExclusive};
}

Track& Text(Track& track, uint32_t delta)
{
    return track.Event(delta, {0xFF, 0x01, 0x02, 'h', 'i'});
}

// Songs whose tracks are drawn from a seeded generator: deltas are mostly 0
// or small so that many events of different tracks share a tick, and every
// kind of event, running status, and every way for a track to end turns up.
Bytes RandomSong(int trackCount, int maxEvents, uint32_t seed)
{
    std::mt19937 random(seed);
    auto below = [&random](int count) { return static_cast<int>(random() % static_cast<uint32_t>(count)); };
    const uint32_t deltas[] = {0, 0, 0, 0, 1, 2, 3, 10, 48};
    std::vector<Track> tracks;
    for (int t = 0; t < trackCount; ++t) {
        Track track;
        const int ending = below(12);
        if (ending == 0) {  // an empty chunk: not even a delta time
            tracks.push_back(track);
            continue;
        }
        if (below(8) == 0) {
            track.Raw({0x00, 0x05});  // a data byte before any status: read as the next delta time
        }
        int lastStatus = -1;
        const int events = below(maxEvents + 1);
        for (int e = 0; e < events; ++e) {
            const uint32_t delta = deltas[below(static_cast<int>(std::size(deltas)))];
            const int channel = below(4) == 0 ? below(16) : t % 16;
            auto channelEvent = [&](int status, std::initializer_list<int> data) {
                if (status == lastStatus && below(2) == 0) {
                    track.RawBytes(Vlq(delta)).Raw(data);  // running status
                } else {
                    track.RawBytes(Vlq(delta)).Raw({status}).Raw(data);
                }
                lastStatus = status;
            };
            switch (below(15)) {
            case 0:
            case 1:
            case 2: channelEvent(0x90 | channel, {36 + below(48), below(3) == 0 ? 0 : 1 + below(127)}); break;
            case 3: channelEvent(0x80 | channel, {36 + below(48), below(128)}); break;
            case 4: {
                const int controllers[] = {
                    Midi::BankSelectMsb, Midi::BankSelectLsb, Midi::ChannelVolume, Midi::LoopMarker, 1, 10,
                    Midi::AllNotesOff};
                channelEvent(0xB0 | channel,
                             {controllers[below(static_cast<int>(std::size(controllers)))], below(128)});
                break;
            }
            case 5: channelEvent(0xC0 | channel, {below(128)}); break;
            case 6: channelEvent(0xE0 | channel, {below(128), below(128)}); break;
            case 7: channelEvent(0xD0 | channel, {below(128)}); break;
            case 8: channelEvent(0xA0 | channel, {below(128), below(128)}); break;
            case 9: track.Tempo(delta, 200000 + static_cast<uint32_t>(below(800000))); break;
            case 10: Text(track, delta); break;
            case 11: track.Exclusive(delta, RhythmPartPayload(below(16), below(2) == 0)); break;
            case 12: track.Exclusive(delta, {0x43, 0x10, 0x4C, 0x02, 0x01, 0x00, 0x01, Midi::EndOfExclusive}); break;
            case 13: track.Exclusive(delta, Bytes(120, 0x01)); break;  // too long to be kept
            default: track.RawBytes(Vlq(delta)).Raw({0xF7, 0x01, 0x7F}); break;
            }
        }
        switch (ending) {
        case 1: track.Raw({0x00, 0x90, 60}); break;  // cut off inside a note
        case 2: break;                               // no end of track: the bytes just end
        case 3: track.RawBytes(Vlq(deltas[below(static_cast<int>(std::size(deltas)))])); break;  // a dangling delta
        default:
            track.End(static_cast<uint32_t>(below(3) == 0 ? below(100) : 0));
            if (below(3) == 0) {
                track.NoteOn(0, 0, 60, 1).End();  // never read
            }
            break;
        }
        tracks.push_back(track);
    }
    return Smf(tracks, 96);
}

struct MergeCase {
    std::string name;
    Bytes image;
};

void PrintTo(const MergeCase& c, std::ostream* out)
{
    *out << c.name << " (" << c.image.size() << " bytes)";
}

std::vector<MergeCase> MergeCases()
{
    std::vector<MergeCase> cases;
    {
        // At tick 10 track 1 takes all three of its events (the last two after
        // deltas of 0) before track 2, and track 0 goes before both.
        Track first;
        first.NoteOn(10, 0, 60, 1).NoteOn(0, 0, 61, 1).End();
        Track second;
        second.NoteOn(5, 1, 62, 1).NoteOn(5, 1, 63, 1).Control(0, 1, Midi::ChannelVolume, 120).Tempo(0, 400000).End();
        Track third;
        third.NoteOn(10, 2, 64, 1).NoteOn(0, 2, 65, 1).NoteOn(1, 2, 66, 1).End();
        cases.push_back({"ZeroDeltasKeepATrackGoing", Smf({first, second, third})});
    }
    {
        // Four tempos at tick 480 (the last track's is the one in force) and
        // two loop markers at tick 960, where tempos change on both sides.
        std::vector<Track> tracks(5);
        for (int i = 0; i < 4; ++i) {
            tracks[static_cast<size_t>(i)].NoteOn(0, i, 60, 90).Tempo(480, 300000 + 50000 * static_cast<uint32_t>(i));
        }
        tracks[0].Tempo(480, 600000).NoteOff(0, 0, 60).End(480);
        tracks[1].Control(480, 1, Midi::LoopMarker, 0).NoteOff(0, 1, 60).End();
        tracks[2].Control(480, 2, Midi::LoopMarker, 0).Tempo(0, 250000).End(960);
        tracks[3].Tempo(480, 700000).NoteOff(480, 3, 60).End();
        tracks[4].Program(960, 9, 5).NoteOn(0, 9, 36, 100).End(960);
        cases.push_back({"TemposAndLoopMarkersSharingTicks", Smf(tracks)});
    }
    {
        // Time signatures of three tracks on shared ticks, one of them
        // without its last two bytes: the analysis keeps them in the walk's
        // order.
        std::vector<Track> tracks(3);
        tracks[0].TimeSignature(0, 4, 2).NoteOn(0, 0, 60, 1).TimeSignature(960, 3, 2).NoteOff(0, 0, 60).End(100);
        tracks[1].TimeSignature(960, 6, 3, 36, 8).Event(0, {0xFF, 0x58, 0x02, 0x05, 0x03}).TimeSignature(40, 7, 3);
        tracks[1].End();
        tracks[2].TimeSignature(0, 2, 2).TimeSignature(0, 2, 1).NoteOn(1000, 2, 62, 1).TimeSignature(0, 9, 4).End();
        cases.push_back({"TimeSignaturesSharingTicks", Smf(tracks)});
    }
    {
        std::vector<Track> tracks(7);
        tracks[0].NoteOn(0, 0, 60, 1).NoteOn(100, 0, 61, 1).End(100);
        // tracks[1]: an empty chunk.
        tracks[2].End();
        tracks[3].NoteOn(50, 3, 62, 1).Raw({0x00, 0x93});       // cut off at tick 50
        tracks[4].NoteOn(50, 4, 63, 1).Raw({0x05, 64, 1});      // running status, no end of track
        tracks[5].End(400);                                     // the latest end, with no event before it
        tracks[6].Raw({0x00, 0x30}).NoteOn(0, 6, 65, 1).End();  // a data byte before any status
        cases.push_back({"EmptyEarlyEndingAndUnterminatedTracks", Smf(tracks)});
    }
    {
        // A status the decoder refuses, in the middle of a tick shared with
        // the tracks around it.
        std::vector<Track> tracks(4);
        for (int i = 0; i < 4; ++i) {
            tracks[static_cast<size_t>(i)].NoteOn(20, i, 60, 1);
        }
        tracks[2].Raw({0x00, 0xF4, 0x00});
        for (Track& track : tracks) {
            track.NoteOn(0, 0, 61, 1).End();
        }
        cases.push_back({"RefusedStatusAtASharedTick", Smf(tracks)});
    }
    {
        // 0x70000000 = 7 x 0x0FFFFFFF + 7: one track walks up to the limit in
        // the largest steps, another goes past it in one.
        Track far;
        for (int i = 0; i < 7; ++i) {
            far.NoteOn(0x0FFFFFFF, 0, 60, 1);
        }
        far.NoteOn(7, 0, 61, 1).End();
        Track near;
        near.NoteOn(0, 1, 62, 1).NoteOn(0x0FFFFFFF, 1, 63, 1);
        for (int i = 0; i < 6; ++i) {
            near.NoteOn(0x0FFFFFFF, 1, 64, 1);
        }
        near.End(0x0FFFFFFF);
        cases.push_back({"TracksAtTheTickLimit", Smf({far, near, Track().NoteOn(3, 2, 65, 1).End()})});
    }
    {
        std::vector<Track> tracks(500);
        for (size_t i = 0; i < tracks.size(); ++i) {
            const int channel = static_cast<int>(i % 16);
            Text(tracks[i].NoteOn(0, channel, 60, 1), 0).NoteOn(7, channel, 61, 1);
            tracks[i].NoteOn(0, channel, 62, 1).End(static_cast<uint32_t>(i % 3));
        }
        cases.push_back({"FiveHundredTracksOnThreeTicks", Smf(tracks)});
    }
    {
        std::vector<Track> tracks(300);
        for (size_t i = 0; i < tracks.size(); ++i) {
            const int channel = static_cast<int>(i % 16);
            tracks[i].NoteOn(static_cast<uint32_t>(i * 37 % 101), channel, 60, 1).NoteOn(40, channel, 60, 0).End();
        }
        cases.push_back({"ThreeHundredStaggeredTracks", Smf(tracks)});
    }
    const struct {
        int tracks;
        int maxEvents;
    } shapes[] = {{1, 40}, {2, 30}, {5, 30}, {16, 25}, {70, 12}, {400, 6}};
    for (const auto& shape : shapes) {
        for (uint32_t seed = 1; seed <= 4; ++seed) {
            cases.push_back(
                {"Random" + std::to_string(shape.tracks) + "TracksSeed" + std::to_string(seed),
                 RandomSong(shape.tracks, shape.maxEvents, seed * 7919 + static_cast<uint32_t>(shape.tracks))});
        }
    }
    return cases;
}

// The reference order written out as a format 0 song: each dispatched event
// again at its tick, and a text event at each step where nothing was
// dispatched, so that the step is still taken. With one track there is
// nothing left for the merge to order.
struct OneTrackSong {
    Bytes image;
    int32_t fillers = 0;
};

OneTrackSong WriteOneTrack(const Walk& walk, int timeBase)
{
    OneTrackSong song;
    Track track;
    int32_t tick = 0;
    for (size_t i = 0; i < walk.entries.size(); ++i) {
        const WalkEntry& entry = walk.entries[i];
        if (entry.track < 0 && i + 1 < walk.entries.size() && walk.entries[i + 1].track >= 0) {
            continue;  // the step's first event takes it
        }
        const auto delta = static_cast<uint32_t>(entry.tick - tick);
        EXPECT_LE(delta, 0x0FFFFFFFu);
        tick = entry.tick;
        if (entry.track < 0) {
            Text(track, delta);  // a step with nothing dispatched
            ++song.fillers;
            continue;
        }
        switch (entry.kind) {
        case SmfEventKind::ProgramChange:
        case SmfEventKind::CAf: track.Event(delta, {entry.status, entry.data1}); break;
        case SmfEventKind::PitchBend: {
            const int value = entry.data1 + Midi::PitchBendCentre;
            track.Event(delta, {entry.status, value & 0x7F, value >> 7});
            break;
        }
        case SmfEventKind::Tempo: track.Tempo(delta, static_cast<uint32_t>(entry.data1)); break;
        case SmfEventKind::TimeSignature:
            track.TimeSignature(delta, entry.data1 & 0xFF, entry.data1 >> 8, entry.data2 & 0xFF, entry.data2 >> 8);
            break;
        case SmfEventKind::Meta: Text(track, delta); break;
        case SmfEventKind::Exclusive:
            if (entry.exclusiveLength >= 0) {
                track.Exclusive(delta, entry.exclusive);
            } else {
                track.RawBytes(Vlq(delta)).Raw({0xF7, 0x00});  // dispatched, but never kept
            }
            break;
        default: track.Event(delta, {entry.status, entry.data1, entry.data2}); break;
        }
    }
    track.End();
    song.image = Smf({track}, timeBase, 0);
    return song;
}

class TrackMergeTest : public ::testing::TestWithParam<MergeCase> {};

TEST_P(TrackMergeTest, WalkMatchesReferenceEventByEvent)
{
    // Each walk has a document of its own, so that even the fields a kind of
    // event leaves as they were must agree.
    const Bytes& image = GetParam().image;
    SmfDocument referenceDocument;
    ASSERT_EQ(referenceDocument.LoadFromMemory(image.data(), static_cast<int32_t>(image.size())), ResultCode::Ok);
    const Walk expected = ReferenceWalk(referenceDocument);
    SmfDocument document;
    ASSERT_EQ(document.LoadFromMemory(image.data(), static_cast<int32_t>(image.size())), ResultCode::Ok);
    const Walk actual = LibraryWalk(document);
    EXPECT_EQ(actual.result, expected.result);
    ASSERT_EQ(actual.entries.size(), expected.entries.size());
    for (size_t i = 0; i < expected.entries.size(); ++i) {
        ASSERT_EQ(actual.entries[i], expected.entries[i]) << "entry " << i;
    }
    // A second walk over the same document starts again from the beginning.
    const Walk again = LibraryWalk(document);
    EXPECT_EQ(again.result, expected.result);
    EXPECT_EQ(again.entries.size(), expected.entries.size());
}

struct Compiled {
    int32_t analyseResult = ResultCode::Ok;
    int32_t compileResult = ResultCode::Ok;
    SmfAnalysis analysis;
    std::vector<uint32_t> patches;
    std::vector<CompiledEvent> records;
    std::vector<Bytes> exclusives;
};

Compiled AnalyseAndCompile(const Bytes& image)
{
    Compiled out;
    SmfDocument document;
    EXPECT_EQ(document.LoadFromMemory(image.data(), static_cast<int32_t>(image.size())), ResultCode::Ok);
    Analyzer::Analyzer analyzer;
    out.analyseResult = analyzer.Analyze(document);
    if (out.analyseResult != ResultCode::Ok) {
        return out;
    }
    Compiler::Compiler compiler;
    out.compileResult = compiler.Compile(document);
    out.analysis = document.analysis;
    out.patches = document.instruments.patches;
    for (int32_t i = 0; i < document.stream.position; ++i) {
        out.records.push_back(document.stream.At(i));
    }
    for (const ExclusiveMessage& message : document.stream.exclusives) {
        out.exclusives.push_back(message.bytes);
    }
    return out;
}

TEST_P(TrackMergeTest, AnalysisAndStreamMatchTheReferenceOrderOnOneTrack)
{
    const Bytes& image = GetParam().image;
    SmfDocument document;
    ASSERT_EQ(document.LoadFromMemory(image.data(), static_cast<int32_t>(image.size())), ResultCode::Ok);
    const Walk reference = ReferenceWalk(document);
    const Compiled actual = AnalyseAndCompile(image);
    EXPECT_EQ(actual.analyseResult, reference.result);
    if (reference.result != ResultCode::Ok) {
        return;
    }
    const OneTrackSong oneTrack = WriteOneTrack(reference, document.timeBase);
    const Compiled expected = AnalyseAndCompile(oneTrack.image);
    ASSERT_EQ(expected.analyseResult, ResultCode::Ok);
    EXPECT_EQ(actual.compileResult, ResultCode::Ok);
    EXPECT_EQ(expected.compileResult, ResultCode::Ok);

    const SmfAnalysis& a = actual.analysis;
    const SmfAnalysis& e = expected.analysis;
    EXPECT_EQ(a.totalTick, e.totalTick);
    EXPECT_EQ(a.totalTime, e.totalTime);
    EXPECT_EQ(a.totalSongTime, e.totalSongTime);
    EXPECT_EQ(a.firstNoteTick, e.firstNoteTick);
    EXPECT_EQ(a.firstNoteSongTime, e.firstNoteSongTime);
    EXPECT_EQ(a.firstNoteTime, e.firstNoteTime);
    EXPECT_EQ(a.lastNoteTick, e.lastNoteTick);
    EXPECT_EQ(a.lastNoteSongTime, e.lastNoteSongTime);
    EXPECT_EQ(a.lastNoteTime, e.lastNoteTime);
    EXPECT_EQ(a.loopTick, e.loopTick);
    EXPECT_EQ(a.loopSongTime, e.loopSongTime);
    EXPECT_EQ(a.loopTime, e.loopTime);
    EXPECT_EQ(a.loopTempo, e.loopTempo);
    EXPECT_EQ(a.loopKind, e.loopKind);
    EXPECT_EQ(a.maxVolume, e.maxVolume);
    EXPECT_EQ(a.timeSignatures, e.timeSignatures);
    // Every filler is one more dispatched event in the one-track song.
    EXPECT_EQ(a.eventCapacity, e.eventCapacity - oneTrack.fillers);
    EXPECT_EQ(actual.patches, expected.patches);

    ASSERT_EQ(actual.records.size(), expected.records.size());
    for (size_t i = 0; i < expected.records.size(); ++i) {
        const CompiledEvent& x = actual.records[i];
        const CompiledEvent& y = expected.records[i];
        // A program change or channel pressure record carries in its second
        // data byte whatever its own track decoded before it, which a song
        // of one track cannot reproduce; the walk test compares that byte.
        const bool oneDataByte = x.opcode == CompiledOpcode::ProgramChange || x.opcode == CompiledOpcode::CAf;
        const int32_t mask = oneDataByte ? 0xFF : -1;
        ASSERT_TRUE(x.opcode == y.opcode && x.channel == y.channel && x.rhythm == y.rhythm &&
                    (x.value & mask) == (y.value & mask))
            << "record " << i << ": opcode " << static_cast<int>(x.opcode) << " value " << x.value
            << ", expected opcode " << static_cast<int>(y.opcode) << " value " << y.value;
    }
    EXPECT_EQ(actual.exclusives, expected.exclusives);
}

INSTANTIATE_TEST_SUITE_P(GeneratedSongs, TrackMergeTest, ::testing::ValuesIn(MergeCases()), TslTest::CaseName());

}  // namespace
}  // namespace Tessaloop::Core
