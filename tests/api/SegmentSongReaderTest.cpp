// The songs the synthesizer performance plays, as the library's reader makes
// them: every event in merge order, nothing filtered.
#include "api/SegmentSongReader.h"
#include "SmfBuilder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using Tessaloop::Core::ReadSegmentSong;
using Tessaloop::Core::Synth::SegmentEvent;
using Tessaloop::Core::Synth::SegmentSong;
using TslTest::Bytes;
using TslTest::Smf;
using TslTest::Track;

// "tick kind bytes", tempo as its microseconds.
std::vector<std::string> Describe(const SegmentSong& song)
{
    // The switch has no default, so an event of a kind not listed here adds no line and shows up
    // as a missing entry in the comparison.
    std::vector<std::string> lines;
    for (const SegmentEvent& e : song.events) {
        char text[64];
        switch (e.kind) {
        case SegmentEvent::Kind::Channel:
            // The tick is decimal and the bytes are hex, so program 25 on channel 1 reads "0 C1 19
            // 00". Both data bytes are printed even for messages that carry one, which is why the
            // second shows as 00.
            std::snprintf(text, sizeof text, "%d %02X %02X %02X", e.tick, e.status, e.data1, e.data2);
            lines.emplace_back(text);
            break;
        case SegmentEvent::Kind::Tempo:
            lines.push_back(std::to_string(e.tick) + " tempo " + std::to_string(e.tempo));
            break;
        case SegmentEvent::Kind::Exclusive: {
            std::string line = std::to_string(e.tick) + " sysex";
            // An exclusive event holds only an offset and a length into the song's shared
            // exclusiveBytes; the loop walks that slice.
            for (uint32_t i = 0; i < e.length; ++i) {
                std::snprintf(text, sizeof text, " %02X", song.exclusiveBytes[e.offset + i]);
                line += text;
            }
            lines.push_back(line);
            break;
        }
        }
    }
    return lines;
}

TEST(SegmentSongReader, KeepsEveryEventInMergeOrder)
{
    // The GS Reset and the loop marker, which the compiled stream would drop
    // or keep apart, are plain events here.
    const Bytes gsReset{0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
    Track conductor;
    conductor.Tempo(0, 600000).Exclusive(0, gsReset).Tempo(96, 400000).End(96);
    Track notes;
    notes.Program(0, 1, 25).Control(0, 1, 111, 0).NoteOn(0, 1, 60, 100).Event(48, {0xE1, 0x00, 0x50});
    notes.NoteOff(48, 1, 60).Event(0, {0xD1, 0x20}).End(10);
    const Bytes bytes = Smf({conductor, notes}, 96);
    const auto song = ReadSegmentSong(bytes.data(), static_cast<int64_t>(bytes.size()));
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->timeBase, 96);
    // The first argument of each track call counts from the event before it. The conductor ends at
    // 96 + 96 = 192 and the notes at 48 + 48 + 10 = 106; the longer track gives the total.
    EXPECT_EQ(song->totalTick, 192);
    // On equal ticks the first track goes first: the tempo at 96 precedes the note-off at 96.
    EXPECT_EQ(Describe(*song), (std::vector<std::string>{
                                   "0 tempo 600000",
                                   "0 sysex F0 41 10 42 12 40 00 7F 00 41 F7",
                                   "0 C1 19 00",
                                   "0 B1 6F 00",
                                   "0 91 3C 64",
                                   "48 E1 00 50",
                                   "96 tempo 400000",
                                   "96 81 3C 00",
                                   "96 D1 20 00",
                               }));
}

TEST(SegmentSongReader, RefusesWhatTheReaderRefuses)
{
    const Bytes notSmf{'R', 'I', 'F', 'F', 0, 0, 0, 0};
    EXPECT_EQ(ReadSegmentSong(notSmf.data(), static_cast<int64_t>(notSmf.size())), nullptr);
    EXPECT_EQ(ReadSegmentSong(nullptr, 10), nullptr);
    Bytes noTimeBase = Smf({Track().NoteOn(0, 0, 60, 100).NoteOff(10, 0, 60).End()}, 96);
    // Bytes 12 and 13 of the header hold the division, so this makes the time base zero in an
    // otherwise good song.
    noTimeBase[12] = 0;
    noTimeBase[13] = 0;
    EXPECT_EQ(ReadSegmentSong(noTimeBase.data(), static_cast<int64_t>(noTimeBase.size())), nullptr);
    // A status that may not stand in a track refuses the whole song, although the note before it
    // is good.
    Bytes malformed = Smf({Track().NoteOn(0, 0, 60, 100).Event(10, {0xF4}).End()}, 96);
    EXPECT_EQ(ReadSegmentSong(malformed.data(), static_cast<int64_t>(malformed.size())), nullptr);
}

}  // namespace
