// The C functions of the host interface: loading songs and their summaries,
// result texts, the versioned structures, and what a call refuses.
#include "MarkerSong.h"
#include "SmfBuilder.h"
#include "TempDir.h"
#include "tessaloop/tessaloop.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using TslTest::Bytes;
using TslTest::MarkerSong;
using TslTest::Smf;
using TslTest::Track;

// Frees its song on every way out of a test, also when an ASSERT returns early. The handle starts
// as null and tsl_song_free takes null, so a refused load needs no special care. Loads write
// straight into song, so use one handle for one load: a second would overwrite the pointer and the
// first song would never be freed.
struct SongHandle {
    ~SongHandle() { tsl_song_free(song); }
    tsl_song* song = nullptr;
};

TEST(HostResults, EveryCodeHasAText)
{
    // The list is kept by hand, so a new result code is covered only once it is added here.
    const std::vector<tsl_result> codes = {TSL_RESULT_OK,
                                           TSL_RESULT_FILE_NOT_FOUND,
                                           TSL_RESULT_FILE_OPEN,
                                           TSL_RESULT_DLS_NOT_LOADED,
                                           TSL_RESULT_FILE_SIZE,
                                           TSL_RESULT_NOT_SMF,
                                           TSL_RESULT_MALFORMED_SMF,
                                           TSL_RESULT_UNSUPPORTED_SMF,
                                           TSL_RESULT_DEVICE,
                                           TSL_RESULT_PLAY_START,
                                           TSL_RESULT_NOTHING,
                                           TSL_RESULT_INVALID_ARGUMENT,
                                           TSL_RESULT_NO_SUCH_OUTPUT,
                                           TSL_RESULT_NOT_SUPPORTED,
                                           TSL_RESULT_WRITE_FAILED,
                                           TSL_RESULT_CANCELLED,
                                           TSL_RESULT_NO_SOUNDFONT,
                                           TSL_RESULT_OUT_OF_MEMORY,
                                           TSL_RESULT_WRONG_MODE,
                                           TSL_RESULT_INTERNAL};
    // A set drops duplicates, so it ends up smaller than codes as soon as two codes share a text.
    std::set<std::string> texts;
    for (const tsl_result code : codes) {
        const std::string text = tsl_strerror(code);
        // The fallback text counts as a failure here, since it means that tsl_strerror does not
        // know the code.
        EXPECT_NE(text, "unknown result") << code;
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), codes.size());
    // Numbers that stand for no result, a negative one among them, still give a text and not null.
    EXPECT_STREQ(tsl_strerror(42), "unknown result");
    EXPECT_STREQ(tsl_strerror(-1), "unknown result");
}

TEST(HostSongs, LoadsRefuseWhatIsNoSongWithTheExportsCodes)
{
    const TslTest::TempDir dir;
    Bytes formatTwo = MarkerSong();
    // In a MIDI file header bytes 8 and 9 hold the format, high byte first, so changing byte 9 is
    // enough to make this format 2.
    formatTwo[9] = 2;
    Bytes truncated = MarkerSong();
    // The cut takes the end of the last track, while its chunk header still declares the full
    // length.
    truncated.resize(truncated.size() - 6);
    Bytes smpte = MarkerSong();
    // Byte 12 is the high byte of the time division. Its top bit set means time in frames a second
    // and not in ticks a quarter; 0xE7 is 231, and 231 - 256 = -25.
    smpte[12] = 0xE7;  // -25 frames a second
    struct Case {
        const char* name;
        std::string path;
        tsl_result expected;
    } cases[] = {
        {"missing file", (dir.Path() / "none.mid").string(), TSL_RESULT_FILE_NOT_FOUND},
        {"a folder", dir.Path().string(), TSL_RESULT_FILE_OPEN},
        {"missing folder", (dir.Path() / "none" / "song.mid").string(), TSL_RESULT_FILE_OPEN},
        {"text", dir.Write("text.mid", {'h', 'e', 'l', 'l', 'o'}), TSL_RESULT_NOT_SMF},
        {"format 2", dir.Write("two.mid", formatTwo), TSL_RESULT_UNSUPPORTED_SMF},
        {"SMPTE time", dir.Write("smpte.mid", smpte), TSL_RESULT_UNSUPPORTED_SMF},
        {"truncated track", dir.Write("cut.mid", truncated), TSL_RESULT_MALFORMED_SMF},
        {"a song", dir.Write("song.mid", MarkerSong()), TSL_RESULT_OK},
    };
    for (const Case& c : cases) {
        // A new handle for each case, so the null check below can't see the song of an earlier
        // round.
        SongHandle handle;
        EXPECT_EQ(tsl_song_load_file(c.path.c_str(), &handle.song), c.expected) << c.name;
        // The handle is set exactly when the load succeeds: a refused load must leave it null.
        EXPECT_EQ(handle.song != nullptr, c.expected == TSL_RESULT_OK) << c.name;
    }
}

TEST(HostSongs, MemoryIsCopiedAtTheLoad)
{
    Bytes bytes = MarkerSong();
    SongHandle handle;
    ASSERT_EQ(tsl_song_load_memory(bytes.data(), bytes.size(), &handle.song), TSL_RESULT_OK);
    // Wipes the caller's buffer after the load. A song that still read from it could no longer
    // give its 300 ticks.
    std::fill(bytes.begin(), bytes.end(), 0);
    tsl_song_summary summary{};
    // The caller must set size before the call, as it says how much of the structure may be filled
    // in; zero is refused.
    summary.size = sizeof summary;
    ASSERT_EQ(tsl_song_get_summary(handle.song, &summary), TSL_RESULT_OK);
    EXPECT_EQ(summary.total_ticks, 300);
    SongHandle empty;
    // A length of zero is a proper call whose data is no song, so it gets another code than the
    // null pointer below, which is refused as an argument.
    EXPECT_EQ(tsl_song_load_memory(bytes.data(), 0, &empty.song), TSL_RESULT_NOT_SMF);
    EXPECT_EQ(tsl_song_load_memory(nullptr, 10, &empty.song), TSL_RESULT_INVALID_ARGUMENT);
}

TEST(HostSongs, TheSummaryHasTheLoopAndTheNotes)
{
    // The expected values stand in the structure's own order, beginning with size, which is left
    // at 0 and not compared. Without a tempo event a quarter lasts 500 ms: 300 ticks at 100 a
    // quarter are 1500 ms, 480 at 480 are 500 ms. The last note tick counts the note off, hence
    // 480 for a note that starts at 240. With two tracks the longer one sets the length, 480 and
    // not 400. A tick that does not exist is -1.
    struct Case {
        const char* name;
        Bytes bytes;
        tsl_song_summary expected;
    } cases[] = {
        {"marker", MarkerSong(), {0, 100, 300, 1500, 0, 200, 100, TSL_LOOP_FROM_MARKER, 1, 0, 0, nullptr}},
        {"no marker, two tracks",
         Smf({Track().End(400), Track().NoteOn(240, 1, 64, 90).NoteOff(240, 1, 64).End(0)}, 480),
         {0, 480, 480, 500, 240, 480, -1, TSL_LOOP_FROM_FIRST_NOTE, 2, 0, 0, nullptr}},
        {"no notes", Smf({Track().End(960)}, 480), {0, 480, 960, 1000, -1, -1, -1, TSL_LOOP_NONE, 1, 0, 0, nullptr}},
    };
    // Bars and time signatures are not compared here, so their zeros in the table say nothing
    // about these songs.
    for (const Case& c : cases) {
        SongHandle handle;
        ASSERT_EQ(tsl_song_load_memory(c.bytes.data(), c.bytes.size(), &handle.song), TSL_RESULT_OK) << c.name;
        tsl_song_summary summary{};
        summary.size = sizeof summary;
        ASSERT_EQ(tsl_song_get_summary(handle.song, &summary), TSL_RESULT_OK);
        EXPECT_EQ(summary.time_base, c.expected.time_base) << c.name;
        EXPECT_EQ(summary.total_ticks, c.expected.total_ticks) << c.name;
        EXPECT_EQ(summary.total_ms, c.expected.total_ms) << c.name;
        EXPECT_EQ(summary.first_note_tick, c.expected.first_note_tick) << c.name;
        EXPECT_EQ(summary.last_note_tick, c.expected.last_note_tick) << c.name;
        EXPECT_EQ(summary.loop_tick, c.expected.loop_tick) << c.name;
        EXPECT_EQ(summary.loop_kind, c.expected.loop_kind) << c.name;
        EXPECT_EQ(summary.track_count, c.expected.track_count) << c.name;
    }
}

TEST(HostSongs, TheSummaryHasTheMeter)
{
    // Two bars of 3/4, then 6/8 (given twice on its tick: 2/4 first, the
    // later one wins) for a bar and a half: four bars begun.
    const Bytes bytes = Smf({Track()
                                 .TimeSignature(0, 3, 2)
                                 .NoteOn(0, 0, 60, 100)
                                 .TimeSignature(2880, 2, 2)
                                 .TimeSignature(0, 6, 3)
                                 .NoteOff(0, 0, 60)
                                 .End(2160)},
                            480);
    SongHandle handle;
    ASSERT_EQ(tsl_song_load_memory(bytes.data(), bytes.size(), &handle.song), TSL_RESULT_OK);
    tsl_song_summary summary{};
    summary.size = sizeof summary;
    ASSERT_EQ(tsl_song_get_summary(handle.song, &summary), TSL_RESULT_OK);
    // At 480 ticks a quarter a bar of 3/4 is 1440 ticks, and so is one of 6/8 (6 * 240). The song
    // ends at 2880 + 2160 = 5040, which is 3.5 bars; a bar only begun counts, so 4.
    EXPECT_EQ(summary.bars, 4);
    // Two and not three: the 2/4 replaced on its own tick leaves no entry.
    ASSERT_EQ(summary.time_signature_count, 2);
    const auto same = [](const tsl_time_signature& a, const tsl_time_signature& b) {
        return a.tick == b.tick && a.bar == b.bar && a.numerator == b.numerator && a.denominator == b.denominator;
    };
    EXPECT_TRUE(same(summary.time_signatures[0], {0, 0, 3, 4}));
    // Bars count from 0, so the change after two full bars is in bar 2. The file stores the
    // denominator as a power of two, and the summary gives it worked out: 3 becomes 8.
    EXPECT_TRUE(same(summary.time_signatures[1], {2880, 2, 6, 8}));

    const Bytes plain = MarkerSong();  // 300 ticks at 100 a quarter: 4/4 bars of 400
    SongHandle none;
    ASSERT_EQ(tsl_song_load_memory(plain.data(), plain.size(), &none.song), TSL_RESULT_OK);
    // The summary still holds the first song's signatures, so the zero count and the null pointer
    // below show that the call overwrites them.
    ASSERT_EQ(tsl_song_get_summary(none.song, &summary), TSL_RESULT_OK);
    EXPECT_EQ(summary.bars, 1);
    EXPECT_EQ(summary.time_signature_count, 0);
    EXPECT_EQ(summary.time_signatures, nullptr);
}

TEST(HostStructures, ASmallerStructureGetsWhatFitsAndNoMore)
{
    const Bytes bytes = MarkerSong();
    SongHandle handle;
    ASSERT_EQ(tsl_song_load_memory(bytes.data(), bytes.size(), &handle.song), TSL_RESULT_OK);
    // A host built when the summary ended after total_ticks.
    tsl_song_summary summary;
    // A pattern in every byte makes any write past the given size visible.
    std::memset(&summary, 0x5A, sizeof summary);
    summary.size = offsetof(tsl_song_summary, total_ms);
    ASSERT_EQ(tsl_song_get_summary(handle.song, &summary), TSL_RESULT_OK);
    // The call leaves size as the caller set it and does not put the library's own size there.
    EXPECT_EQ(summary.size, offsetof(tsl_song_summary, total_ms));
    EXPECT_EQ(summary.time_base, 100);
    EXPECT_EQ(summary.total_ticks, 300);
    // The first field past the given size keeps the pattern; writing it would overrun the
    // structure of an older host.
    EXPECT_EQ(summary.total_ms, 0x5A5A5A5A);
    summary.size = 0;
    EXPECT_EQ(tsl_song_get_summary(handle.song, &summary), TSL_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(tsl_song_get_summary(handle.song, nullptr), TSL_RESULT_INVALID_ARGUMENT);
}

TEST(HostOutputsRefused, OptionsOutOfRangeAndUnknownOutputs)
{
    tsl_output* output = nullptr;
    // Starts from the default options and changes one field, so a refusal can only come from that
    // field. Each call shares the one output variable, which is checked at the end.
    const auto withOptions = [&](auto change) {
        tsl_output_options options;
        tsl_output_options_init(&options);
        change(options);
        return tsl_output_open(TSL_OUTPUT_ID_SYNTHESIZER, &options, &output);
    };
    EXPECT_EQ(withOptions([](tsl_output_options& o) { o.size = 2; }), TSL_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(withOptions([](tsl_output_options& o) { o.sample_rate = 7999; }), TSL_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(withOptions([](tsl_output_options& o) { o.sample_rate = 192001; }), TSL_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(withOptions([](tsl_output_options& o) { o.period_frames = 63; }), TSL_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(withOptions([](tsl_output_options& o) { o.audio_driver = "oss"; }), TSL_RESULT_INVALID_ARGUMENT);
    // A font that can't be found has a code of its own, apart from options that are out of range.
    EXPECT_EQ(withOptions([](tsl_output_options& o) { o.soundfont = "/no/such/font.sf2"; }), TSL_RESULT_NO_SOUNDFONT);
    // Null options are passed with an unknown id, and the id is what the result reports.
    EXPECT_EQ(tsl_output_open(2'000'000, nullptr, &output), TSL_RESULT_NO_SUCH_OUTPUT);
    EXPECT_EQ(tsl_output_open(0, nullptr, nullptr), TSL_RESULT_INVALID_ARGUMENT);
    // None of the refused calls may have written a handle.
    EXPECT_EQ(output, nullptr);
}

TEST(HostOutputsRefused, NullHandles)
{
    // The status is sized and the song is loaded, so in the calls that take them the null output
    // is what is left to refuse.
    tsl_status status{};
    status.size = sizeof status;
    tsl_event event{};
    const Bytes bytes = MarkerSong();
    SongHandle handle;
    ASSERT_EQ(tsl_song_load_memory(bytes.data(), bytes.size(), &handle.song), TSL_RESULT_OK);
    // The calls run in the order of the list, so the index in a failure message leads to the call.
    const tsl_result results[] = {
        tsl_output_play(nullptr, handle.song, 0, 0),
        tsl_output_stop(nullptr, 0),
        tsl_output_pause(nullptr),
        tsl_output_resume(nullptr),
        tsl_output_seek(nullptr, 0),
        tsl_output_set_tempo(nullptr, 1000),
        tsl_output_set_pitch(nullptr, 0),
        tsl_output_set_volume(nullptr, 0),
        tsl_output_get_status(nullptr, &status),
        tsl_output_poll_event(nullptr, &event),
        tsl_output_set_event_callback(nullptr, nullptr, nullptr),
        tsl_output_add_dls(nullptr, "x.dls"),
        tsl_song_get_summary(nullptr, nullptr),
        tsl_song_load_file(nullptr, nullptr),
        tsl_output_list_get(nullptr, 0, nullptr),
    };
    for (size_t i = 0; i < std::size(results); ++i) {
        EXPECT_EQ(results[i], TSL_RESULT_INVALID_ARGUMENT) << "call " << i;
    }
    // Freeing and closing nothing does nothing.
    tsl_output_close(nullptr);
    // SongHandle relies on this for loads that were refused.
    tsl_song_free(nullptr);
    tsl_output_list_free(nullptr);
    EXPECT_EQ(tsl_output_list_count(nullptr), 0U);
}

}  // namespace
