// Offline rendering through the host interface's C functions: where a
// render ends, in frames, on each output that renders; that a buffer gets
// the samples a float WAV file gets; the progress callback, cancelling, and
// what is refused. The frame counts of the bounds are those tessaloop-play
// wrote before the render moved into the library.
#include "CaseName.h"
#include "SmfBuilder.h"
#include "TempDir.h"
#include "api/OutputKinds.h"
#include "tessaloop/tessaloop.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using TslTest::Bytes;
using TslTest::Smf;
using TslTest::Track;

// Debian's timgm6mb-soundfont: loads in a few milliseconds. Where a render
// ends does not depend on the SoundFont.
const char* const SmallSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
const std::string DlsFolder = std::string(TSL_TEST_DATA_DIR) + "/dls/";

struct SongDeleter {
    void operator()(tsl_song* song) const { tsl_song_free(song); }
};
using SongHandle = std::unique_ptr<tsl_song, SongDeleter>;

SongHandle LoadBytes(const Bytes& bytes)
{
    tsl_song* song = nullptr;
    EXPECT_EQ(tsl_song_load_memory(bytes.data(), bytes.size(), &song), TSL_RESULT_OK);
    return SongHandle(song);
}

SongHandle LoadFile(const std::string& path)
{
    tsl_song* song = nullptr;
    EXPECT_EQ(tsl_song_load_file(path.c_str(), &song), TSL_RESULT_OK) << path;
    return SongHandle(song);
}

// One tick a millisecond (time base 1000 at 60 beats a minute): a note from
// 10 to 2000, the end at 2050, no loop marker: a pass of 2.05 s from the
// start (tessaloop-play's tests play the same song).
Bytes LoopSong()
{
    return Smf({Track().Tempo(0, 1'000'000).NoteOn(10, 0, 60, 100).NoteOff(1990, 0, 60).End(50)}, 1000);
}

constexpr uint32_t Loop = TSL_PLAY_FLAG_LOOP;
constexpr uint32_t Once = 0;
constexpr int32_t Synth = TSL_OUTPUT_ID_SYNTHESIZER;
constexpr int32_t Port = TSL_OUTPUT_ID_SYNTH_PORT;
constexpr int32_t Performance = TSL_OUTPUT_ID_PERFORMANCE;

enum class Song { Short, Demo };  // LoopSong, the demo song

SongHandle Load(Song song)
{
    return song == Song::Short ? LoadBytes(LoopSong()) : LoadFile(TSL_DEMO_SONG);
}

tsl_render_options Defaults(int32_t output)
{
    tsl_render_options options;
    tsl_render_options_init(&options);
    options.output_id = output;
    options.soundfont = SmallSoundFont;
    return options;
}

struct WavFile {
    int64_t frames = -1;
    int32_t rate = 0;
    std::vector<float> samples;  // interleaved stereo
};

WavFile ReadWav(const fs::path& path)
{
    WavFile wav;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    if (file == nullptr) {
        return wav;
    }
    EXPECT_EQ(info.channels, 2);
    wav.frames = info.frames;
    wav.rate = info.samplerate;
    wav.samples.resize(static_cast<size_t>(info.frames) * 2);
    EXPECT_EQ(sf_readf_float(file, wav.samples.data(), info.frames), info.frames);
    sf_close(file);
    return wav;
}

bool Sounds(const std::vector<float>& samples)
{
    return std::any_of(samples.begin(), samples.end(), [](float sample) { return std::abs(sample) > 1e-3F; });
}

// --- Where a render ends: exactly the frames tessaloop-play wrote.

struct BoundCase {
    std::string name;
    Song song;
    int32_t output;
    uint32_t flags;
    int32_t passes;
    int64_t maxFrames;
    int32_t tempo = 1000;
    int32_t startTick = 0;
    int32_t sampleRate = 44100;
    int64_t frames = 0;
};
void PrintTo(const BoundCase& row, std::ostream* out)
{
    *out << row.name;
}

class HostRenderBounds : public ::testing::TestWithParam<BoundCase> {
protected:
    TslTest::TempDir dir;
};

TEST_P(HostRenderBounds, FileEndsAtTheFrameOfItsBound)
{
    const BoundCase& row = GetParam();
    const SongHandle song = Load(row.song);
    ASSERT_TRUE(song);
    tsl_render_options options = Defaults(row.output);
    options.play_flags = row.flags;
    options.passes = row.passes;
    options.max_frames = row.maxFrames;
    options.tempo = row.tempo;
    options.start_tick = row.startTick;
    options.sample_rate = row.sampleRate;
    const fs::path path = dir.Path() / "out.wav";
    tsl_render_result result{};
    result.size = sizeof result;
    ASSERT_EQ(tsl_render_to_wav(song.get(), path.c_str(), &options, &result), TSL_RESULT_OK);
    EXPECT_EQ(result.frames, row.frames);
    EXPECT_EQ(result.sample_rate, row.sampleRate);
    const WavFile wav = ReadWav(path);
    EXPECT_EQ(wav.frames, row.frames);
    EXPECT_EQ(wav.rate, row.sampleRate);
    // (A start after the note's start skips it.)
    EXPECT_EQ(Sounds(wav.samples), row.startTick == 0 || row.output == Performance);
    // The passes the player reported: those asked for, where the render ends
    // as the last one turns; the performance's render goes on for its tail
    // after its last pass, and counts the passes its music time reached by
    // then.
    if (row.passes > 0 && row.maxFrames == 0) {
        if (row.output == TSL_OUTPUT_ID_PERFORMANCE) {
            EXPECT_GE(result.passes, row.passes);
        } else {
            EXPECT_EQ(result.passes, row.passes);
        }
    }
}

const BoundCase Bounds[] = {
    // Passes, and the end of a song played once with its two seconds of tail,
    // as the status (0, -1100) or the song's own time line (-1000) tells.
    {"SynthTwoPassesUnbounded", Song::Short, Synth, Loop, 0, 0, 1000, 0, 44100, 183279},
    {"SynthOnePass", Song::Short, Synth, Loop, 1, 0, 1000, 0, 44100, 92874},
    {"SynthThreePasses", Song::Short, Synth, Loop, 3, 0, 1000, 0, 44100, 273684},
    {"SynthOnce", Song::Short, Synth, Once, 0, 0, 1000, 0, 44100, 181074},
    {"SynthDoubleTempo", Song::Short, Synth, Loop, 1, 0, 2000, 0, 44100, 47672},
    {"SynthFromFirstNote", Song::Short, Synth, Loop | TSL_PLAY_FLAG_FROM_FIRST_NOTE, 2, 0, 1000, 0, 44100, 182397},
    {"SynthToLastNote", Song::Short, Synth, Loop | TSL_PLAY_FLAG_TO_LAST_NOTE, 1, 0, 1000, 0, 44100, 90669},
    {"SynthStartTick", Song::Short, Synth, Loop, 1, 0, 1000, 700, 44100, 62004},
    {"SynthOnceFromStartTick", Song::Short, Synth, Once, 0, 0, 1000, 700, 44100, 150204},
    {"SynthDemoTwoPasses", Song::Demo, Synth, Loop, 0, 0, 1000, 0, 44100, 1732733},
    // The port reports each end once it has queued it: 60 ms before it sounds.
    {"PortTwoPassesUnbounded", Song::Short, Port, Loop, 0, 0, 1000, 0, 44100, 181030},
    {"PortOnePass", Song::Short, Port, Loop, 1, 0, 1000, 0, 44100, 90625},
    {"PortOnce", Song::Short, Port, Once, 0, 0, 1000, 0, 44100, 178825},
    {"PortHalfTempoOnce", Song::Short, Port, Once, 0, 0, 500, 0, 44100, 269230},
    {"PortToLastNote", Song::Short, Port, Loop | TSL_PLAY_FLAG_TO_LAST_NOTE, 1, 0, 1000, 0, 44100, 88420},
    {"PortOnceFromStartTick", Song::Short, Port, Once, 0, 0, 1000, 700, 44100, 90846},
    {"PortDemoThreePasses", Song::Demo, Port, Loop, 3, 0, 1000, 0, 44100, 2544349},
    {"PerformanceTwoPassesUnbounded", Song::Short, Performance, Loop, 0, 0, 1000, 0, 44100, 269010},
    {"PerformanceOnePass", Song::Short, Performance, Loop, 1, 0, 1000, 0, 44100, 178605},
    {"PerformanceThreePasses", Song::Short, Performance, Loop, 3, 0, 1000, 0, 44100, 359415},
    {"PerformanceOnce", Song::Short, Performance, Once, 0, 0, 1000, 0, 44100, 178605},
    {"PerformanceDoubleTempo", Song::Short, Performance, Loop, 1, 0, 2000, 0, 44100, 133402},
    {"PerformanceFromFirstNote", Song::Short, Performance, Loop | TSL_PLAY_FLAG_FROM_FIRST_NOTE, 2, 0, 1000, 0, 44100,
     268348},
    {"PerformanceStartTick", Song::Short, Performance, Loop, 1, 0, 1000, 700, 44100, 147955},
    {"PerformanceDemoOnce", Song::Demo, Performance, Once, 0, 0, 1000, 0, 44100, 1004157},
    // A bound in frames is exact, on or off the 5 ms steps, and before the
    // passes asked for; --seconds 2.5 was 110,250 frames.
    {"SynthFramesOfTwoAndAHalfSeconds", Song::Short, Synth, Loop, 3, 110250, 1000, 0, 44100, 110250},
    {"PortFramesOfTwoAndAHalfSeconds", Song::Short, Port, Loop, 0, 110250, 1000, 0, 44100, 110250},
    {"PerformanceFramesOfTwoAndAHalfSeconds", Song::Short, Performance, Loop, 0, 110250, 1000, 0, 44100, 110250},
    {"SynthFramesBetweenSteps", Song::Short, Synth, Once, 0, 12345, 1000, 0, 44100, 12345},
    {"PortFramesBetweenSteps", Song::Short, Port, Once, 0, 12347, 1000, 0, 44100, 12347},
    {"PerformanceFramesBetweenSteps", Song::Short, Performance, Once, 0, 12343, 1000, 0, 44100, 12343},
    {"FramesBeyondTheSongsEnd", Song::Short, Synth, Once, 0, 400000, 1000, 0, 44100, 181074},
    // The engine's rate is the render's.
    {"FramesAt48k", Song::Short, Synth, Loop, 0, 48001, 1000, 0, 48000, 48001},
    {"FramesAt8k", Song::Short, Port, Loop, 0, 8003, 1000, 0, 8000, 8003},
    {"PerformanceAt22k", Song::Short, Performance, Loop, 0, 22051, 1000, 0, 22050, 22051},
};
INSTANTIATE_TEST_SUITE_P(Renders, HostRenderBounds, ::testing::ValuesIn(Bounds), TslTest::CaseName{});

// --- Into memory: the samples of a file of floats, up to the buffer's end.

std::vector<float> RenderToBuffer(const tsl_song* song, const tsl_render_options& options, int64_t capacity,
                                  tsl_render_result& result, int64_t guardFrames = 0)
{
    // Frames past the capacity keep a value no render gives.
    std::vector<float> samples(static_cast<size_t>(capacity + guardFrames) * 2, -7.0F);
    result = tsl_render_result{};
    result.size = sizeof result;
    EXPECT_EQ(tsl_render_to_buffer(song, samples.data(), capacity, &options, &result), TSL_RESULT_OK);
    return samples;
}

class HostRenderOutputs : public ::testing::TestWithParam<int32_t> {
protected:
    TslTest::TempDir dir;
};

std::string OutputName(const ::testing::TestParamInfo<int32_t>& info)
{
    return info.param == Synth ? "Synthesizer" : info.param == Port ? "SynthPort" : "Performance";
}

TEST_P(HostRenderOutputs, BufferGetsTheSamplesOfAFloatWavFile)
{
    const SongHandle song = LoadBytes(LoopSong());
    tsl_render_options options = Defaults(GetParam());
    options.passes = 1;
    options.float_samples = 1;
    const fs::path path = dir.Path() / "out.wav";
    tsl_render_result toFile{};
    toFile.size = sizeof toFile;
    ASSERT_EQ(tsl_render_to_wav(song.get(), path.c_str(), &options, &toFile), TSL_RESULT_OK);
    const WavFile wav = ReadWav(path);
    ASSERT_EQ(wav.frames, toFile.frames);
    ASSERT_TRUE(Sounds(wav.samples));

    tsl_render_result toMemory{};
    std::vector<float> samples = RenderToBuffer(song.get(), options, wav.frames * 2, toMemory);
    EXPECT_EQ(toMemory.frames, wav.frames);
    EXPECT_EQ(toMemory.passes, toFile.passes);
    samples.resize(wav.samples.size());
    EXPECT_EQ(std::memcmp(samples.data(), wav.samples.data(), samples.size() * sizeof(float)), 0);
}

// A buffer smaller than the song ends the render when it is full: the
// frames it holds are those a larger buffer begins with, and nothing past
// its capacity is written.
TEST_P(HostRenderOutputs, SmallBufferEndsTheRenderWhenFull)
{
    const SongHandle song = LoadBytes(LoopSong());
    const tsl_render_options options = Defaults(GetParam());  // two passes, far more than the buffer
    constexpr int64_t Capacity = 30001;
    constexpr int64_t Guard = 100;
    tsl_render_result small{};
    const std::vector<float> part = RenderToBuffer(song.get(), options, Capacity, small, Guard);
    EXPECT_EQ(small.frames, Capacity);
    EXPECT_TRUE(std::all_of(part.begin() + Capacity * 2, part.end(), [](float sample) { return sample == -7.0F; }));

    tsl_render_result large{};
    const std::vector<float> whole = RenderToBuffer(song.get(), options, 4 * Capacity, large);
    EXPECT_GT(large.frames, Capacity);
    ASSERT_TRUE(Sounds(whole));
    EXPECT_TRUE(std::equal(part.begin(), part.begin() + Capacity * 2, whole.begin()));

    // Of a bound in frames and the capacity, the first ends the render.
    tsl_render_options bounded = options;
    bounded.max_frames = Capacity - 1000;
    tsl_render_result shorter{};
    const std::vector<float> first = RenderToBuffer(song.get(), bounded, Capacity, shorter);
    EXPECT_EQ(shorter.frames, Capacity - 1000);
    EXPECT_TRUE(
        std::all_of(first.begin() + (Capacity - 1000) * 2, first.end(), [](float sample) { return sample == -7.0F; }));
}

INSTANTIATE_TEST_SUITE_P(Outputs, HostRenderOutputs, ::testing::Values(Synth, Port, Performance), OutputName);

// --- Progress and cancelling.

struct ProgressCall {
    int64_t done;
    int64_t expected;
};

struct ProgressLog {
    std::vector<ProgressCall> calls;
    size_t cancelAt = std::numeric_limits<size_t>::max();  // the call that cancels

    static int Record(int64_t done, int64_t expected, void* userData)
    {
        auto& log = *static_cast<ProgressLog*>(userData);
        log.calls.push_back({done, expected});
        return log.calls.size() == log.cancelAt ? 1 : 0;
    }
};

// 200 ms of audio at 44.1 kHz: the progress comes every 40 steps of 5 ms.
constexpr int64_t ProgressFrames = 8820;

TEST(HostRenderProgress, ComesEvery200MillisecondsOfAudioWithTheFramesExpected)
{
    const SongHandle song = LoadBytes(LoopSong());
    // The performance's end is known exactly: the render ends where it says.
    tsl_render_options options = Defaults(Performance);
    options.play_flags = Once;
    ProgressLog log;
    options.progress = &ProgressLog::Record;
    options.progress_user_data = &log;
    tsl_render_result result{};
    const std::vector<float> samples = RenderToBuffer(song.get(), options, 1'000'000, result);
    ASSERT_EQ(result.frames, 178605);
    ASSERT_EQ(log.calls.size(), static_cast<size_t>(result.frames / ProgressFrames + 1));
    for (size_t i = 0; i < log.calls.size(); ++i) {
        EXPECT_EQ(log.calls[i].done, static_cast<int64_t>(i) * ProgressFrames) << i;
        EXPECT_EQ(log.calls[i].expected, result.frames) << i;
    }

    // A bound in frames that comes before the song's end is what is
    // expected.
    log.calls.clear();
    options.output_id = Synth;
    options.play_flags = Loop;
    options.max_frames = 50000;
    static_cast<void>(RenderToBuffer(song.get(), options, 60000, result));
    ASSERT_FALSE(log.calls.empty());
    EXPECT_EQ(log.calls.back().expected, 50000);
}

struct CancelCase {
    std::string name;
    int32_t output;
    bool toBuffer;
};
void PrintTo(const CancelCase& row, std::ostream* out)
{
    *out << row.name;
}

class HostRenderCancel : public ::testing::TestWithParam<CancelCase> {
protected:
    TslTest::TempDir dir;
};

// The third call cancels: the render ends there, and a file it made goes.
TEST_P(HostRenderCancel, NonzeroFromTheProgressEndsTheRenderAndRemovesTheFile)
{
    const SongHandle song = LoadBytes(LoopSong());
    tsl_render_options options = Defaults(GetParam().output);
    ProgressLog log;
    log.cancelAt = 3;
    options.progress = &ProgressLog::Record;
    options.progress_user_data = &log;
    tsl_render_result result{};
    result.size = sizeof result;
    result.frames = -5;  // out-parameters are written only on success
    const fs::path path = dir.Path() / "out.wav";
    std::vector<float> samples(1'000'000);
    const tsl_result rendered = GetParam().toBuffer
                                    ? tsl_render_to_buffer(song.get(), samples.data(), 500'000, &options, &result)
                                    : tsl_render_to_wav(song.get(), path.c_str(), &options, &result);
    EXPECT_EQ(rendered, TSL_RESULT_CANCELLED);
    EXPECT_EQ(log.calls.size(), 3U);
    EXPECT_EQ(result.frames, -5);
    EXPECT_FALSE(fs::exists(path));
}

const CancelCase Cancels[] = {
    {"SynthesizerFile", Synth, false},
    {"PortFile", Port, false},
    {"PerformanceFile", Performance, false},
    {"SynthesizerBuffer", Synth, true},
};
INSTANTIATE_TEST_SUITE_P(Renders, HostRenderCancel, ::testing::ValuesIn(Cancels), TslTest::CaseName{});

// --- What is refused, before or after the file is made: no file is left.

struct RefusedCase {
    std::string name;
    void (*change)(tsl_render_options&);
    tsl_result result;
};
void PrintTo(const RefusedCase& row, std::ostream* out)
{
    *out << row.name;
}

class HostRenderRefused : public ::testing::TestWithParam<RefusedCase> {
protected:
    TslTest::TempDir dir;
};

TEST_P(HostRenderRefused, SaysWhyAndLeavesNoFile)
{
    const SongHandle song = LoadBytes(LoopSong());
    tsl_render_options options = Defaults(Synth);
    GetParam().change(options);
    const fs::path path = dir.Path() / "out.wav";
    EXPECT_EQ(tsl_render_to_wav(song.get(), path.c_str(), &options, nullptr), GetParam().result);
    EXPECT_FALSE(fs::exists(path));
    std::vector<float> samples(2000);
    EXPECT_EQ(tsl_render_to_buffer(song.get(), samples.data(), 1000, &options, nullptr), GetParam().result);
}

const char* const NoCollection[] = {nullptr};
const std::string NotDls = DlsFolder + "not-a-dls.dls";
const std::string Bank8 = DlsFolder + "bank8.dls";
const char* const RefusedCollections[] = {Bank8.c_str(), NotDls.c_str()};
const char* const Collections[] = {Bank8.c_str()};

const RefusedCase Refusals[] = {
    {"NegativePasses", [](tsl_render_options& o) { o.passes = -1; }, TSL_RESULT_INVALID_ARGUMENT},
    {"NegativeFrames", [](tsl_render_options& o) { o.max_frames = -1; }, TSL_RESULT_INVALID_ARGUMENT},
    {"NegativeStart", [](tsl_render_options& o) { o.start_tick = -1; }, TSL_RESULT_INVALID_ARGUMENT},
    {"MapperId", [](tsl_render_options& o) { o.output_id = TSL_OUTPUT_ID_MAPPER; }, TSL_RESULT_INVALID_ARGUMENT},
    {"MidiPortId", [](tsl_render_options& o) { o.output_id = 1; }, TSL_RESULT_INVALID_ARGUMENT},
    {"RateTooLow", [](tsl_render_options& o) { o.sample_rate = 7999; }, TSL_RESULT_INVALID_ARGUMENT},
    {"RateTooHigh", [](tsl_render_options& o) { o.sample_rate = 192001; }, TSL_RESULT_INVALID_ARGUMENT},
    {"SizeTooSmall", [](tsl_render_options& o) { o.size = 2; }, TSL_RESULT_INVALID_ARGUMENT},
    {"CollectionsWithoutPaths",
     [](tsl_render_options& o) {
         o.output_id = Port;
         o.dls_count = 1;
     },
     TSL_RESULT_INVALID_ARGUMENT},
    {"NullCollection",
     [](tsl_render_options& o) {
         o.output_id = Port;
         o.dls_paths = NoCollection;
         o.dls_count = 1;
     },
     TSL_RESULT_INVALID_ARGUMENT},
    {"CollectionsOffThePort",
     [](tsl_render_options& o) {
         o.dls_paths = Collections;
         o.dls_count = 1;
     },
     TSL_RESULT_NOT_SUPPORTED},
    {"CollectionsOnThePerformance",
     [](tsl_render_options& o) {
         o.output_id = Performance;
         o.dls_paths = Collections;
         o.dls_count = 1;
     },
     TSL_RESULT_NOT_SUPPORTED},
    // Found only once the file is made: it is removed.
    {"CollectionNotDls",
     [](tsl_render_options& o) {
         o.output_id = Port;
         o.dls_paths = RefusedCollections;
         o.dls_count = 2;
     },
     TSL_RESULT_DLS_NOT_LOADED},
    {"NoSuchSoundFont", [](tsl_render_options& o) { o.soundfont = "/no/such/font.sf2"; }, TSL_RESULT_NO_SOUNDFONT},
    {"SoundFontNotOne", [](tsl_render_options& o) { o.soundfont = TSL_DEMO_SONG; }, TSL_RESULT_NO_SOUNDFONT},
};
INSTANTIATE_TEST_SUITE_P(Options, HostRenderRefused, ::testing::ValuesIn(Refusals), TslTest::CaseName{});

TEST(HostRenderRefusedTargets, NoBufferNoRoomNoFolder)
{
    const SongHandle song = LoadBytes(LoopSong());
    const tsl_render_options options = Defaults(Synth);
    float sample[2] = {};
    EXPECT_EQ(tsl_render_to_buffer(song.get(), nullptr, 10, &options, nullptr), TSL_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(tsl_render_to_buffer(song.get(), sample, 0, &options, nullptr), TSL_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(tsl_render_to_buffer(nullptr, sample, 1, &options, nullptr), TSL_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(tsl_render_to_wav(song.get(), nullptr, &options, nullptr), TSL_RESULT_INVALID_ARGUMENT);
    TslTest::TempDir dir;
    const fs::path path = dir.Path() / "no-such-folder" / "out.wav";
    EXPECT_EQ(tsl_render_to_wav(song.get(), path.c_str(), &options, nullptr), TSL_RESULT_WRITE_FAILED);
    EXPECT_FALSE(fs::exists(path.parent_path()));
}

// --- The performance's length, which it does not report itself.

// A 96-tick loop at 480 a quarter and 120 beats a minute: its points are
// music time (768 a quarter), the loop's end 576 ticks rounded down to 921
// units, the loop 153 units (99.609375 ms) instead of 96 ticks (100 ms).
Bytes ShortLoopSong()
{
    return Smf({Track()
                    .Tempo(0, 500'000)
                    .NoteOn(0, 0, 60, 100)
                    .NoteOff(480, 0, 60)
                    .Control(0, 0, 111, 0)
                    .NoteOn(0, 0, 62, 100)
                    .NoteOff(96, 0, 62)
                    .End(0)},
               480);
}

struct LengthCase {
    std::string name;
    uint32_t flags;
    int32_t startTick;
    int32_t tempo;
    int32_t passes;
    int64_t milliseconds;
};
void PrintTo(const LengthCase& row, std::ostream* out)
{
    *out << row.name;
}

class HostPerformanceLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(HostPerformanceLength, IsWhereThePassesFallOnItsTimeLine)
{
    const SongHandle song = LoadBytes(ShortLoopSong());
    int64_t milliseconds = -1;
    const LengthCase& row = GetParam();
    ASSERT_EQ(tsl_song_performance_length(song.get(), row.flags, row.startTick, row.tempo, row.passes, &milliseconds),
              TSL_RESULT_OK);
    EXPECT_EQ(milliseconds, row.milliseconds);
}

const LengthCase Lengths[] = {
    // 921 units of 768 a quarter at 500 ms a quarter: 599.609375 ms.
    {"Once", Once, 0, 1000, 0, 600},
    {"OnePass", Loop, 0, 1000, 1, 600},
    // 921 + 10 x 153 units: 1595.703125 ms.
    {"ElevenPasses", Loop, 0, 1000, 11, 1596},
    // Twice as fast: 797.8515625 ms.
    {"ElevenPassesTwiceAsFast", Loop, 0, 1000 * 2, 11, 798},
    // Beyond the tempo factors a player takes: the nearer end (8x).
    {"FasterThanTheFastest", Loop, 0, 9000, 11, 200},
    // From the marker (768 units): 153 units a pass, 99.609375 ms.
    {"FromTheMarker", Loop, 480, 1000, 1, 100},
    {"FromTheMarkerThreePasses", Loop, 480, 1000, 3, 299},
};
INSTANTIATE_TEST_SUITE_P(Songs, HostPerformanceLength, ::testing::ValuesIn(Lengths), TslTest::CaseName{});

TEST(HostPerformanceLengthRefused, NoSongNoAnswerNoStart)
{
    const SongHandle song = LoadBytes(ShortLoopSong());
    int64_t milliseconds = 0;
    EXPECT_EQ(tsl_song_performance_length(nullptr, 0, 0, 1000, 1, &milliseconds), TSL_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(tsl_song_performance_length(song.get(), 0, 0, 1000, 1, nullptr), TSL_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(tsl_song_performance_length(song.get(), 0, -1, 1000, 1, &milliseconds), TSL_RESULT_INVALID_ARGUMENT);
}

// --- The volume ranges the header names are those the outputs take.

TEST(HostVolumeRanges, AreTheOutputsOwn)
{
    using Tessaloop::Core::OutputKindOf;
    for (const int32_t id : {Synth, TSL_OUTPUT_ID_MAPPER, Port, 1}) {
        const auto range = OutputKindOf(id).MasterVolumeRange();
        EXPECT_EQ(range.quietest, TSL_VOLUME_STEPS_QUIETEST) << id;
        EXPECT_EQ(range.loudest, TSL_VOLUME_STEPS_LOUDEST) << id;
    }
    const auto decibels = OutputKindOf(Performance).MasterVolumeRange();
    EXPECT_EQ(decibels.quietest, TSL_VOLUME_DECIBELS_QUIETEST);
    EXPECT_EQ(decibels.loudest, TSL_VOLUME_DECIBELS_LOUDEST);
}

}  // namespace
