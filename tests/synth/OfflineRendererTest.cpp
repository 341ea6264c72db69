/*
 * Moves a virtual clock by hand and checks what the offline renderer makes of it: frame counts,
 * samples, file headers and error texts. Advancing the clock makes the renderer take audio from
 * the engine and write it, so the tests need no real time and no sound device. Messages reach the
 * engine through a port that stamps them with the renderer's current frame, or are queued on the
 * engine directly with frames ahead of time. The order is to create the renderer, start timers or
 * queue messages, advance the clock, call Finish, and then read the file back through libsndfile.
 * The tables hold results worked out by hand at 44,100 frames a second.
 */
#include "synth/OfflineRenderer.h"
#include "SynthTestSupport.h"
#include "TempDir.h"
#include "platform/time/VirtualClock.h"
#include "synth/SynthMidiOutPort.h"

#include "CaseName.h"

#include <gtest/gtest.h>

#include <fluidsynth.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Tessaloop::Core::Synth {
using namespace Tessaloop::Core::Platform;
namespace {

using TslTest::FileBytes;
using TslTest::FirstSoundingFrame;
using TslTest::ReadWav;
using TslTest::RoundUpToFluidBlock;

// In nanoseconds, the unit that AdvanceNanoseconds takes and RenderedNanoseconds returns.
constexpr int64_t Millisecond = 1'000'000;

// A clock, an engine, a MIDI output on virtual time and a renderer writing
// `path`; destroyed timers first, clock last.
struct Session {
    // Leaves renderer and port null when the engine or the renderer can't be made. A constructor
    // can't use gtest's ASSERT macros, so a test must check renderer before it touches anything
    // else here.
    explicit Session(const std::string& path, WavSampleFormat format = WavSampleFormat::Float32,
                     std::optional<int64_t> plannedFrames = std::nullopt)
    {
        engine = TslTest::MakeEngine();
        if (!engine) {
            return;
        }
        std::string error;
        renderer = OfflineRenderer::Create(*engine, clock, path, format, error, plannedFrames);
        EXPECT_TRUE(renderer) << error;
        if (renderer) {
            // The port takes its frame numbers from the renderer, so a message sent in a timer
            // callback is stamped with the frame of that virtual moment.
            port =
                std::make_unique<SynthMidiOutPort>(std::make_unique<EngineOutput>(engine, renderer->NowFrameSource()));
        }
    }

    // Plays a little song from a 10 ms timer, as a player would: notes on
    // several channels with reverb and chorus sends, a GS reset first.
    void StartSong()
    {
        timer = clock.StartPeriodicTimer(10, [this, tick = 0](int64_t) mutable {
            if (tick == 0) {
                // Goes before the controllers and programs of the same tick, because a reset
                // queued after them would put them back to their defaults.
                const uint8_t gsReset[] = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
                port->SendLongMessage(gsReset, sizeof gsReset);
                for (uint8_t channel = 0; channel < 3; ++channel) {
                    port->SendShortMessage(static_cast<uint8_t>(0xB0 | channel), 91, 127);
                    port->SendShortMessage(static_cast<uint8_t>(0xB0 | channel), 93, 127);
                    // Programs 0, 24 and 48 on channels 0, 1 and 2.
                    port->SendShortMessage(static_cast<uint8_t>(0xC0 | channel), static_cast<uint8_t>(channel * 24), 0);
                }
            }
            if (tick % 7 == 0) {
                const auto channel = static_cast<uint8_t>((tick / 7) % 3);
                const auto key = static_cast<uint8_t>(48 + (tick / 7) % 24);
                port->SendShortMessage(static_cast<uint8_t>(0x90 | channel), key, 100);
                // This note gets no note-off, unlike the one on the melodic channel.
                port->SendShortMessage(0x99, 36, 100);
            }
            if (tick % 7 == 4) {
                // Must give the channel and key of the note-on three lines of song earlier in the
                // cycle: tick / 7 is the same whole number at ticks 7 and 11, so both work out to
                // channel 1, key 49.
                const auto channel = static_cast<uint8_t>((tick / 7) % 3);
                port->SendShortMessage(static_cast<uint8_t>(0x80 | channel), static_cast<uint8_t>(48 + (tick / 7) % 24),
                                       0);
            }
            ++tick;
        });
    }

    // Members are destroyed in reverse order of declaration, so this order matters. The timer goes
    // before the port its callback uses, the port before the renderer its frame source came from,
    // and the renderer before the engine and clock it was created on.
    VirtualClock clock;
    std::shared_ptr<SynthEngine> engine;
    std::unique_ptr<OfflineRenderer> renderer;
    std::unique_ptr<SynthMidiOutPort> port;
    std::unique_ptr<PeriodicTimer> timer;
};

// ---------------------------------------------------------------------------

struct SpanCase {
    const char* name;
    std::vector<int64_t> advances;  // nanoseconds, in order
    int64_t periodMs;               // a timer that splits the spans; 0 for none
    int64_t frames;                 // floor(total x 44100 / 10^9)
};

// One frame lasts about 22,675.7 ns, so 22,675 ns hold no whole frame and one more nanosecond
// completes the first. The cases of many steps show whether fractions carry over: 3000 steps of
// 333,333 ns make 999,999,000 ns, or 44,099.96 frames, hence 44,099. Rounding each step down by
// itself would give 14 frames a step, 42,000 in all. The uneven steps add up to 1,000,048,675 ns,
// or 44,102.1 frames.
const SpanCase SpanCases[] = {
    {"OneSecond", {1'000'000'000}, 0, 44'100},
    {"ThousandMilliseconds", std::vector<int64_t>(1000, Millisecond), 0, 44'100},
    {"ThirdsOfAMillisecond", std::vector<int64_t>(3000, 333'333), 0, 44'099},
    {"AroundTheFirstFrame", {22'675, 1, 22'675}, 0, 1},
    {"SplitBySevenMillisecondTimer", {1'000'000'000}, 7, 44'100},
    {"UnevenSteps", {1, 999, 22'674, 2, 499'999'999, 500'000'000, 25'000}, 3, 44'102},
};

class OfflineSpanTest : public ::testing::TestWithParam<SpanCase> {};

// Compares the frame count in four places: the renderer, the engine, the table and the finished
// file. The renderer's counts are read before Finish, so the frames must have been written as the
// clock moved, not made up at the end.
TEST_P(OfflineSpanTest, WritesExactlyTheFramesOfTheElapsedTime)
{
    const SpanCase& c = GetParam();
    const TslTest::TempDir dir;
    const std::string path = (dir.Path() / "out.wav").string();
    Session session(path, WavSampleFormat::Pcm16);
    ASSERT_TRUE(session.renderer);
    std::unique_ptr<PeriodicTimer> splitter;
    if (c.periodMs > 0) {
        // The callback does nothing; what matters is that the timer falls due inside the advance.
        // With a period of 7 ms, one second is cut at 7, 14 and so on up to 994 ms, and 7 ms are
        // 308.7 frames, so the cuts fall between frames.
        splitter = session.clock.StartPeriodicTimer(static_cast<int32_t>(c.periodMs), [](int64_t) {});
    }
    int64_t total = 0;
    for (const int64_t step : c.advances) {
        session.clock.AdvanceNanoseconds(step);
        total += step;
    }
    EXPECT_EQ(session.renderer->FramesWritten(), c.frames);
    // The time counts in full even where its last part makes no whole frame yet: 22,675 + 1 +
    // 22,675 ns gives 45,351 ns but 1 frame.
    EXPECT_EQ(session.renderer->RenderedNanoseconds(), total);
    ASSERT_TRUE(session.renderer->Finish()) << session.renderer->Error();
    EXPECT_EQ(session.engine->RenderedFrames(), c.frames);

    const TslTest::WavContents wav = ReadWav(path);
    EXPECT_EQ(wav.info.frames, c.frames);
    EXPECT_EQ(wav.info.samplerate, 44100);
    EXPECT_EQ(wav.info.channels, 2);
    // Of a length not planned: RF64 made a RIFF WAV file on closing, whose
    // format chunk libsndfile writes in the extensible form.
    EXPECT_EQ(wav.info.format, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16);
}

INSTANTIATE_TEST_SUITE_P(Spans, OfflineSpanTest, ::testing::ValuesIn(SpanCases), TslTest::CaseName());

// ---------------------------------------------------------------------------

struct FormatCase {
    const char* name;
    WavSampleFormat format;
    int subtype;
    std::optional<int64_t> plannedFrames;
    int container;  // what libsndfile reads back
};

// The planned length, 3 x 44,100 frames, is exactly what the test's 3000 ms of song produce.
const FormatCase FormatCases[] = {
    {"Pcm16", WavSampleFormat::Pcm16, SF_FORMAT_PCM_16, 3 * 44'100, SF_FORMAT_WAV},
    {"Float32", WavSampleFormat::Float32, SF_FORMAT_FLOAT, 3 * 44'100, SF_FORMAT_WAV},
    {"Pcm16Unplanned", WavSampleFormat::Pcm16, SF_FORMAT_PCM_16, std::nullopt, SF_FORMAT_WAVEX},
    {"Float32Unplanned", WavSampleFormat::Float32, SF_FORMAT_FLOAT, std::nullopt, SF_FORMAT_WAVEX},
};

class OfflineFormatTest : public ::testing::TestWithParam<FormatCase> {};

// Renders the song twice, each time with a new clock, engine and renderer, and compares whole
// files. Anything that differs between runs, in the samples or in the header, fails the
// comparison.
TEST_P(OfflineFormatTest, SameSongGivesTheSameBytes)
{
    const FormatCase& c = GetParam();
    const TslTest::TempDir dir;
    std::vector<std::string> paths;
    for (int run = 0; run < 2; ++run) {
        paths.push_back((dir.Path() / ("run" + std::to_string(run) + ".wav")).string());
        Session session(paths.back(), c.format, c.plannedFrames);
        ASSERT_TRUE(session.renderer);
        session.StartSong();
        session.clock.AdvanceMilliseconds(3000);
        session.timer.reset();
        ASSERT_TRUE(session.renderer->Finish()) << session.renderer->Error();
    }
    const std::vector<char> first = FileBytes(paths[0]);
    EXPECT_EQ(first, FileBytes(paths[1]));

    const TslTest::WavContents wav = ReadWav(paths[0]);
    EXPECT_EQ(wav.info.format, c.container | c.subtype);
    EXPECT_EQ(wav.info.frames, 3 * 44100);
    // Two silent files would also be equal, so the song must be heard for the comparison to mean
    // something.
    EXPECT_NE(FirstSoundingFrame(wav.samples), -1);
    // No time of writing: libsndfile's PEAK chunk is left out, or (in RF64
    // files of floats, where it cannot be) holds a time of 0. Its time
    // follows its id, size and version.
    const std::string text(first.begin(), first.end());
    if (const size_t peak = text.find("PEAK"); peak != std::string::npos) {
        EXPECT_NE(c.container, SF_FORMAT_WAV);
        // The time starts 12 bytes after the chunk's start: 4 for the id, 4 for the size and 4 for
        // the version.
        EXPECT_EQ(text.substr(peak + 12, 4), std::string(4, '\0'));
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, OfflineFormatTest, ::testing::ValuesIn(FormatCases), TslTest::CaseName());

// ---------------------------------------------------------------------------

struct SplitCase {
    const char* name;
    bool timerSong;    // messages from a player's timer (they split spans)
    bool queuedAhead;  // messages stamped ahead, falling inside spans
};

const SplitCase SplitCases[] = {
    {"Silence", false, false},
    {"TimerSong", true, false},
    {"MessagesInsideSpans", false, true},
};

class OfflineSplitTest : public ::testing::TestWithParam<SplitCase> {};

// Renders the same two seconds once in a single advance and once in thousands of uneven or tiny
// ones at most 10 ms long, then compares the samples exactly. They are stored as floats, so no
// rounding to 16 bits can hide a small difference.
TEST_P(OfflineSplitTest, ManySmallSpansGiveTheSamplesOfOneBigSpan)
{
    const SplitCase& c = GetParam();
    const TslTest::TempDir dir;
    const std::string whole = (dir.Path() / "whole.wav").string();
    const std::string pieces = (dir.Path() / "pieces.wav").string();
    constexpr int64_t Total = 2'000 * Millisecond;
    for (const std::string& path : {whole, pieces}) {
        Session session(path);
        ASSERT_TRUE(session.renderer);
        if (c.timerSong) {
            session.StartSong();
        }
        if (c.queuedAhead) {
            // Queued on the engine itself, since the port would stamp everything with the current
            // frame, 0. The keys rise by one a note: frame 1000 gives key 40, frame 4001 key 41.
            // Each note ends 2000 frames after it starts, so 1001 frames before the next one.
            for (int64_t frame = 1000; frame < 80'000; frame += 3001) {
                session.engine->QueueShortMessage(frame, 0x90, static_cast<uint8_t>(40 + frame % 40), 110);
                session.engine->QueueShortMessage(frame + 2000, 0x80, static_cast<uint8_t>(40 + frame % 40), 0);
            }
        }
        if (path == whole) {
            session.clock.AdvanceNanoseconds(Total);
        } else {
            // Uneven steps, most of them not a whole number of frames.
            int64_t done = 0;
            // Gives the same scattered steps in each run: 1, 7920, 2,718,535 ns and so on, up to
            // 9,999,991 ns. The + 1 keeps a step from being 0, from which the loop would never
            // move on.
            for (int64_t step = 1; done < Total; step = step * 7919 % 9'999'991 + 1) {
                // Cuts the last step short so that both files cover exactly Total; otherwise their
                // lengths could differ.
                const int64_t advance = std::min(step, Total - done);
                session.clock.AdvanceNanoseconds(advance);
                done += advance;
            }
        }
        session.timer.reset();
        ASSERT_TRUE(session.renderer->Finish());
    }
    const TslTest::WavContents a = ReadWav(whole);
    const TslTest::WavContents b = ReadWav(pieces);
    ASSERT_EQ(a.info.frames, 88'200);
    EXPECT_EQ(a.samples, b.samples);
    // Expects silence exactly in the case that sends no messages; -1 means that no frame sounds.
    EXPECT_EQ(FirstSoundingFrame(a.samples) == -1, !c.timerSong && !c.queuedAhead);
}

INSTANTIATE_TEST_SUITE_P(Spans, OfflineSplitTest, ::testing::ValuesIn(SplitCases), TslTest::CaseName());

// ---------------------------------------------------------------------------

struct StampCase {
    const char* name;
    int32_t periodMs;  // of the timer that sends the note
    int64_t frame;     // floor(period x 44100 / 1000)
};

// Seven milliseconds are 308.7 frames, so that case shows that the stamp is rounded down.
const StampCase StampCases[] = {
    {"TenMilliseconds", 10, 441},
    {"SevenMilliseconds", 7, 308},
    {"OneSecond", 1000, 44'100},
};

class OfflineStampTest : public ::testing::TestWithParam<StampCase> {};

// Checks the stamp twice: by the frame the renderer reports in the callback, and by where the note
// is heard in the file.
TEST_P(OfflineStampTest, PortStampsTheFrameOfTheVirtualTime)
{
    const StampCase& c = GetParam();
    const TslTest::TempDir dir;
    const std::string path = (dir.Path() / "out.wav").string();
    Session session(path);
    ASSERT_TRUE(session.renderer);
    int64_t stampedAt = -1;
    auto timer = session.clock.StartPeriodicTimer(c.periodMs, [&](int64_t) {
        // The timer goes on firing during the extra 200 ms; only its first call may send the note
        // and record the frame.
        if (stampedAt < 0) {
            stampedAt = session.renderer->FrameNow();
            session.port->SendShortMessage(0x90, 60, 127);
        }
    });
    session.clock.AdvanceMilliseconds(c.periodMs + 200);
    timer.reset();
    ASSERT_TRUE(session.renderer->Finish());
    EXPECT_EQ(stampedAt, c.frame);

    const TslTest::WavContents wav = ReadWav(path);
    const int64_t onset = FirstSoundingFrame(wav.samples);
    // FluidSynth starts a voice on its grid of 64 frames, so a note stamped 441 can begin at 448
    // at the earliest and must be heard before 512.
    EXPECT_GE(onset, RoundUpToFluidBlock(c.frame));
    EXPECT_LT(onset, RoundUpToFluidBlock(c.frame) + TslTest::FluidBlock);
}

INSTANTIATE_TEST_SUITE_P(Times, OfflineStampTest, ::testing::ValuesIn(StampCases), TslTest::CaseName());

TEST(OfflineRendererTest, FinishStopsFollowingTheClock)
{
    const TslTest::TempDir dir;
    const std::string path = (dir.Path() / "out.wav").string();
    Session session(path);
    ASSERT_TRUE(session.renderer);
    session.clock.AdvanceMilliseconds(100);
    EXPECT_TRUE(session.renderer->Finish());
    // A second Finish is allowed and reports success again.
    EXPECT_TRUE(session.renderer->Finish());
    // The clock now stands at 200 ms, but the counts must stay at the 4410 frames of the first 100
    // ms.
    session.clock.AdvanceMilliseconds(100);
    EXPECT_EQ(session.renderer->FramesWritten(), 4410);
    EXPECT_EQ(session.engine->RenderedFrames(), 4410);
    EXPECT_EQ(ReadWav(path).info.frames, 4410);

    // A renderer made afterwards on the same clock starts at its time, and
    // the first one's destruction leaves it in place.
    const std::string second = (dir.Path() / "second.wav").string();
    std::string error;
    auto next = OfflineRenderer::Create(*session.engine, session.clock, second, WavSampleFormat::Pcm16, error);
    ASSERT_TRUE(next) << error;
    session.renderer.reset();
    session.clock.AdvanceMilliseconds(50);
    // FramesWritten counts the new file alone, 50 ms or 2205 frames. FrameNow counts on from the
    // engine's 4410 frames, giving 6615; the clock's own 250 ms would be frame 11,025, because the
    // engine rendered nothing between the two renderers.
    EXPECT_EQ(next->FramesWritten(), 2205);
    EXPECT_EQ(next->FrameNow(), 4410 + 2205);
}

// One thread advances the clock while another reads the progress, and neither value may ever go
// back. The two values are read one after the other, so each is compared only with its own last
// reading, not with the other.
TEST(OfflineRendererTest, ProgressCanBeReadFromAnotherThread)
{
    const TslTest::TempDir dir;
    Session session((dir.Path() / "out.wav").string());
    ASSERT_TRUE(session.renderer);
    std::atomic<bool> done{false};
    // Needs no atomic: the watcher alone touches it while running, and the test reads it after
    // join.
    bool ordered = true;
    std::thread watcher([&] {
        int64_t lastNs = 0;
        int64_t lastFrames = 0;
        while (!done.load()) {
            const int64_t ns = session.renderer->RenderedNanoseconds();
            const int64_t frames = session.renderer->FramesWritten();
            ordered = ordered && ns >= lastNs && frames >= lastFrames;
            lastNs = ns;
            lastFrames = frames;
        }
    });
    for (int i = 0; i < 200; ++i) {
        session.clock.AdvanceMilliseconds(5);
    }
    // Must come before join, since the watcher loops until it sees this.
    done.store(true);
    watcher.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(session.renderer->RenderedNanoseconds(), 1000 * Millisecond);
}

// The container follows the length planned: a plain WAV file when it fits
// under 4 GiB; when it may not, or without a plan, RF64 that is made a RIFF
// WAV file on closing under 4 GiB. Each file holds one second; the header
// read back through libsndfile, and its first four bytes, show the choice.
struct ContainerCase {
    const char* name;
    WavSampleFormat format;
    std::optional<int64_t> plannedFrames;
    int container;      // as libsndfile reads it back
    const char* magic;  // the file's first four bytes
};

// The plan alone varies here, as every file ends at one second. The float plan that fits has 2^29
// - 4096 frames of 8 bytes, which is 32 KiB less than 4 GiB and leaves room for the header.
const ContainerCase ContainerCases[] = {
    {"PlannedToFit", WavSampleFormat::Pcm16, 44'100, SF_FORMAT_WAV, "RIFF"},
    {"PlannedToTheLastFrameAWavHolds", WavSampleFormat::Pcm16, OfflineRenderer::MostWavFrames(WavSampleFormat::Pcm16),
     SF_FORMAT_WAV, "RIFF"},
    {"FloatPlannedToFit", WavSampleFormat::Float32, (int64_t{1} << 29) - 4096, SF_FORMAT_WAV, "RIFF"},
    // RF64 made RIFF on closing: libsndfile writes the extensible format
    // chunk of WAV files there. Planned over 4 GiB (4 bytes a frame: 2^30
    // frames are 4 GiB; 8 bytes a frame: half as many) but ended at a second.
    {"PlannedOver4GiBPcm16", WavSampleFormat::Pcm16, int64_t{1} << 30, SF_FORMAT_WAVEX, "RIFF"},
    {"PlannedOver4GiBFloat", WavSampleFormat::Float32, int64_t{1} << 29, SF_FORMAT_WAVEX, "RIFF"},
    {"UnplannedAndSmall", WavSampleFormat::Pcm16, std::nullopt, SF_FORMAT_WAVEX, "RIFF"},
    {"UnplannedFloatAndSmall", WavSampleFormat::Float32, std::nullopt, SF_FORMAT_WAVEX, "RIFF"},
};

class OfflineContainerTest : public ::testing::TestWithParam<ContainerCase> {};

TEST_P(OfflineContainerTest, FileUnder4GiBIsAWavFile)
{
    const ContainerCase& c = GetParam();
    const TslTest::TempDir dir;
    const std::string path = (dir.Path() / "out.wav").string();
    VirtualClock clock;
    auto engine = TslTest::MakeEngine();
    ASSERT_TRUE(engine);
    std::string error;
    auto renderer = OfflineRenderer::Create(*engine, clock, path, c.format, error, c.plannedFrames);
    ASSERT_TRUE(renderer) << error;
    clock.AdvanceMilliseconds(1000);
    ASSERT_TRUE(renderer->Finish()) << renderer->Error();

    const TslTest::WavContents wav = ReadWav(path);
    EXPECT_EQ(wav.info.format & SF_FORMAT_TYPEMASK, c.container);
    EXPECT_EQ(wav.info.format & SF_FORMAT_SUBMASK,
              c.format == WavSampleFormat::Pcm16 ? SF_FORMAT_PCM_16 : SF_FORMAT_FLOAT);
    EXPECT_EQ(wav.info.frames, 44'100);
    const std::vector<char> bytes = FileBytes(path);
    ASSERT_GE(bytes.size(), 4U);
    // An RF64 file starts with "RF64", so "RIFF" here shows that the header was rewritten on
    // closing.
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), c.magic);
}

INSTANTIATE_TEST_SUITE_P(Plans, OfflineContainerTest, ::testing::ValuesIn(ContainerCases), TslTest::CaseName());

struct BadPathCase {
    const char* name;
    std::string path;
};

// The folder of the first path doesn't exist, so the file can't be opened. On Linux /dev/full can
// be opened, but writing to it fails as on a full disk.
const BadPathCase BadPathCases[] = {
    {"MissingFolder", "/nonexistent/folder/out.wav"},
    {"FullDevice", "/dev/full"},
};

class OfflineBadPathTest : public ::testing::TestWithParam<BadPathCase> {};

// Accepts a failure at either point, in Create or in Finish, as long as it is reported and the
// error text names the path.
TEST_P(OfflineBadPathTest, FailureIsReportedNotHidden)
{
    const BadPathCase& c = GetParam();
    VirtualClock clock;
    auto engine = TslTest::MakeEngine();
    ASSERT_TRUE(engine);
    std::string error;
    auto renderer = OfflineRenderer::Create(*engine, clock, c.path, WavSampleFormat::Pcm16, error);
    if (!renderer) {
        EXPECT_NE(error.find(c.path), std::string::npos) << error;
        return;
    }
    // Opened: then the writes fail, and Finish says so.
    clock.AdvanceMilliseconds(1000);
    EXPECT_FALSE(renderer->Finish());
    EXPECT_NE(renderer->Error().find(c.path), std::string::npos) << renderer->Error();
    // The engine is rendered for the full second even though the writes fail.
    EXPECT_EQ(engine->RenderedFrames(), 44100);
}

INSTANTIATE_TEST_SUITE_P(Paths, OfflineBadPathTest, ::testing::ValuesIn(BadPathCases), TslTest::CaseName());

}  // namespace
}  // namespace Tessaloop::Core::Synth
