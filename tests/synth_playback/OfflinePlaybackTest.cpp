// Songs played through the exports onto the built-in synthesizer, rendered
// offline on virtual time: the loop seam, determinism, tempo, and what the
// song's system-exclusive messages do to FluidSynth.
#include "CaseName.h"
#include "SmfBuilder.h"
#include "TempDir.h"
#include "TinyLoopSong.h"
#include "api/ControllerInstance.h"
#include "api/OfflinePlatform.h"
#include "api/Tsl3Controller.h"
#include "base/TimeUnits.h"
#include "tessaloop3.h"

#include <fluidsynth.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace Tessaloop::Core;
using TslTest::Bytes;
using TslTest::Smf;
using TslTest::TinyLoopSong;
using TslTest::Track;

constexpr int32_t Rate = 44100;

// TimGM6mb when it is there (small and quick to load), else the default.
std::string TestSoundFont()
{
    const char* small = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    return std::filesystem::exists(small) ? small : "";
}

// A loop of 128 periods of 5 ms (time base 100 at 120 beats per minute: a
// tick per period): 640 ms, 28224 frames, a whole number of FluidSynth's
// 64-frame blocks. Marker at tick 64, end at 192; notes cross nothing.
Bytes LoopSong()
{
    Track piano;
    piano.Program(0, 0, 0).NoteOn(0, 0, 60, 100).NoteOff(32, 0, 60).Control(32, 0, 111, 0);
    for (int phrase = 0; phrase < 4; ++phrase) {
        piano.NoteOn(phrase == 0 ? 0 : 8, 0, 64 + phrase * 3, 90).NoteOff(24, 0, 64 + phrase * 3);
    }
    piano.End(8);  // 64 + 4 x 32 = 192
    Track drums;
    for (int beat = 0; beat < 6; ++beat) {
        const int key = beat % 2 == 0 ? 36 : 38;
        drums.NoteOn(beat == 0 ? 0 : 22, 9, key, 100).NoteOff(10, 9, key);
    }
    drums.End(22);
    return Smf({piano, drums}, 100);
}

struct Rendered {
    std::vector<int64_t> loopTimesNs;  // the moment LoopCount grew, each pass
    std::vector<int16_t> samples;      // interleaved stereo
    std::string path;
};

class OfflinePlaybackTest : public ::testing::Test {
protected:
    // Plays `song` from slot 1 until `passes` passes through the end, stepping
    // one timer period at a time, and reads the WAV file back.
    Rendered Render(const Bytes& song, int32_t options, int32_t passes, int32_t tempoDepth = 0, bool effects = false,
                    const std::string& name = "out.wav", int32_t device = 0)
    {
        Rendered result;
        result.path = (dir.Path() / name).string();
        std::string error;
        OfflinePlatform::Options platformOptions;
        platformOptions.wavPath = result.path;
        platformOptions.soundFontPath = TestSoundFont();
        platformOptions.effects = effects;
        std::shared_ptr<OfflinePlatform> platform = OfflinePlatform::Create(platformOptions, error);
        EXPECT_NE(platform, nullptr) << error;
        if (!platform) {
            return result;
        }
        InstallController(std::make_unique<Tsl3Controller>(platform));
        EXPECT_EQ(TSLReadList(song.data(), static_cast<int32_t>(song.size()), TSL_LOAD_BUFFERED, 1), TSL_OK);
        EXPECT_EQ(TSLSetDevice(device, nullptr), TSL_OK);
        for (const std::string& dls : collections) {
            EXPECT_EQ(TSLAddDLS(dls.c_str()), TSL_OK) << dls;
        }
        TSLTempoDepth(tempoDepth);
        EXPECT_EQ(TSLPlay(options, 1, 0), TSL_OK);
        int32_t loops = 0;
        // The performance reports no passes: it renders for `renderMs`.
        for (int step = 0; step < 100000 && (renderMs > 0 ? step * 5 < renderMs : loops < passes); ++step) {
            platform->Time().AdvanceMilliseconds(5);
            StatusRecord status{};
            status.Size = sizeof status;
            TSLGetStatus(&status);
            if (status.LoopCount > loops) {
                loops = status.LoopCount;
                result.loopTimesNs.push_back(platform->Time().NowNanoseconds());
            }
        }
        afterPlay(*platform);
        DestroyController();
        EXPECT_TRUE(platform->Finish());
        result.samples = ReadWav(result.path);
        return result;
    }

    static std::vector<int16_t> ReadWav(const std::string& path)
    {
        SF_INFO info{};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        EXPECT_NE(file, nullptr);
        if (file == nullptr) {
            return {};
        }
        EXPECT_EQ(info.samplerate, Rate);
        EXPECT_EQ(info.channels, 2);
        std::vector<int16_t> samples(static_cast<size_t>(info.frames) * 2);
        EXPECT_EQ(sf_readf_short(file, samples.data(), info.frames), info.frames);
        sf_close(file);
        return samples;
    }

    static int64_t FrameAt(int64_t ns) { return FrameAtNanoseconds(ns, Rate); }

    static double Rms(const std::vector<int16_t>& samples, int64_t fromFrame, int64_t frames)
    {
        double sum = 0.0;
        for (int64_t i = fromFrame * 2; i < (fromFrame + frames) * 2; ++i) {
            sum += static_cast<double>(samples[static_cast<size_t>(i)]) * samples[static_cast<size_t>(i)];
        }
        return std::sqrt(sum / static_cast<double>(frames * 2));
    }

    static std::vector<int16_t> Slice(const std::vector<int16_t>& samples, int64_t fromFrame, int64_t frames)
    {
        return {samples.begin() + fromFrame * 2, samples.begin() + (fromFrame + frames) * 2};
    }

    std::function<void(OfflinePlatform&)> afterPlay = [](OfflinePlatform&) {};
    // DLS collections added after the device is chosen.
    std::vector<std::string> collections;
    // When above 0, how long to render instead of counting passes.
    int64_t renderMs = 0;
    TslTest::TempDir dir;
};

TEST_F(OfflinePlaybackTest, LoopPassesFollowEachOtherExactlyAndSoundAlike)
{
    const Rendered r = Render(LoopSong(), TSL_PLAY_LOOP, 7);
    ASSERT_EQ(r.loopTimesNs.size(), 7u);
    // Every pass after the first starts exactly one pass length after the
    // previous one: 128 periods, no gap, no drift.
    for (size_t i = 1; i < r.loopTimesNs.size(); ++i) {
        EXPECT_EQ(r.loopTimesNs[i] - r.loopTimesNs[i - 1], 640'000'000) << "pass " << i;
    }
    constexpr int64_t PassFrames = 28224;
    ASSERT_EQ(FrameAt(r.loopTimesNs[1]) - FrameAt(r.loopTimesNs[0]), PassFrames);
    ASSERT_GE(static_cast<int64_t>(r.samples.size()) / 2, FrameAt(r.loopTimesNs.back()));
    // Not silent; and once the last release tail of the intro has died away
    // (here after the third pass), every pass is the same samples as the one
    // before it: the seam adds nothing and loses nothing.
    EXPECT_GT(Rms(r.samples, FrameAt(r.loopTimesNs[0]), PassFrames), 100.0);
    for (size_t pass = 3; pass + 1 < r.loopTimesNs.size(); ++pass) {
        const auto previous = Slice(r.samples, FrameAt(r.loopTimesNs[pass - 1]), PassFrames);
        const auto current = Slice(r.samples, FrameAt(r.loopTimesNs[pass]), PassFrames);
        EXPECT_TRUE(previous == current) << "pass " << pass + 1 << " differs from pass " << pass;
    }
}

// The outputs that render offline: the built-in synthesizer as a MIDI-out
// device, and the synthesizer port.
struct DeviceCase {
    const char* name;
    int32_t device;
    // When the song's first tick sounds, after Play at time 0: the MIDI-out
    // player's first period comes 56 ms after its reset; the port stamps its
    // reset 1 ms after the clock's start and the song 1 ms after that.
    int64_t songStartMs;
};

class OfflineDeviceTest : public OfflinePlaybackTest, public ::testing::WithParamInterface<DeviceCase> {};

INSTANTIATE_TEST_SUITE_P(Devices, OfflineDeviceTest,
                         ::testing::Values(DeviceCase{"BuiltInSynthesizer", 0, 56},
                                           DeviceCase{"SynthesizerPort", TSL_DEVICE_DIRECTMUSIC_PORT, 2}),
                         TslTest::CaseName());

TEST_P(OfflineDeviceTest, RenderingTwiceGivesTheSameFile)
{
    for (const bool effects : {false, true}) {
        SCOPED_TRACE(effects ? "reverb and chorus" : "dry");
        const Rendered first = Render(LoopSong(), TSL_PLAY_LOOP, 3, 0, effects, "first.wav", GetParam().device);
        const Rendered second = Render(LoopSong(), TSL_PLAY_LOOP, 3, 0, effects, "second.wav", GetParam().device);
        std::ifstream a(first.path, std::ios::binary);
        std::ifstream b(second.path, std::ios::binary);
        const std::string bytesA((std::istreambuf_iterator<char>(a)), std::istreambuf_iterator<char>());
        const std::string bytesB((std::istreambuf_iterator<char>(b)), std::istreambuf_iterator<char>());
        EXPECT_GT(bytesA.size(), 44u + 3u * 28224u * 4u);
        EXPECT_TRUE(bytesA == bytesB);
    }
}

// A loop of almost no time (TinyLoopSong: a pass of 0.07 us) plays once on every output
// (a pass under 5 ms does not loop): its end is passed once, the players
// stop there, and after the notes' release there is silence, where a loop would
// start notes in every block for ever (and take seconds to render one).
struct TinyLoopCase {
    const char* name;
    int32_t device;
    // The performance tells neither its passes nor that its song ended.
    int32_t loopCountAtTheEnd;
    int32_t stateAtTheEnd;
};

class OfflineTinyLoopTest : public OfflinePlaybackTest, public ::testing::WithParamInterface<TinyLoopCase> {};

TEST_P(OfflineTinyLoopTest, PlaysOnce)
{
    const TinyLoopCase& c = GetParam();
    renderMs = 2000;
    StatusRecord last{};
    afterPlay = [&last](OfflinePlatform&) {
        last.Size = sizeof last;
        TSLGetStatus(&last);
    };
    const Rendered r = Render(TinyLoopSong(), TSL_PLAY_LOOP, 0, 0, false, "tiny.wav", c.device);
    EXPECT_EQ(last.LoopCount, c.loopCountAtTheEnd);
    EXPECT_EQ(last.State, c.stateAtTheEnd);
    constexpr int64_t Second = Rate;
    ASSERT_GE(static_cast<int64_t>(r.samples.size()) / 2, 2 * Second);
    EXPECT_GT(Rms(r.samples, 0, Second / 4), 100.0) << "the notes were not heard";
    EXPECT_LT(Rms(r.samples, Second + Second / 2, Second / 2), 1.0) << "notes go on after the song's end";
}

INSTANTIATE_TEST_SUITE_P(
    Devices, OfflineTinyLoopTest,
    ::testing::Values(TinyLoopCase{"BuiltInSynthesizer", 0, 1, TSL_STATE_STOPPED},
                      TinyLoopCase{"Mapper", -1, 1, TSL_STATE_STOPPED},
                      TinyLoopCase{"SynthesizerPort", TSL_DEVICE_DIRECTMUSIC_PORT, 1, TSL_STATE_STOPPED},
                      TinyLoopCase{"SynthesizerPerformance", TSL_DEVICE_DIRECTMUSIC_PERFORMANCE, 0, TSL_STATE_PLAYING}),
    TslTest::CaseName());

TEST_F(OfflinePlaybackTest, DoubleTempoHalvesAPass)
{
    const Rendered normal = Render(LoopSong(), TSL_PLAY_LOOP, 3, 0, false, "normal.wav");
    const Rendered fast = Render(LoopSong(), TSL_PLAY_LOOP, 3, 50, false, "fast.wav");
    ASSERT_EQ(normal.loopTimesNs.size(), 3u);
    ASSERT_EQ(fast.loopTimesNs.size(), 3u);
    const int64_t normalPass = normal.loopTimesNs[2] - normal.loopTimesNs[1];
    const int64_t fastPass = fast.loopTimesNs[2] - fast.loopTimesNs[1];
    EXPECT_LE(std::llabs(2 * fastPass - normalPass), 5'000'000);
}

// The loop-marker song at time base 96 and 120 bpm (a period is 0.96 ticks,
// not exact in binary): short piano notes at beats 0, 1 and 2, the marker at
// beat 1, the end at beat 3. The E4 at beat 1 starts every pass; each must be
// heard exactly 44100 frames (one second) after the one before, the first
// seam included, up to FluidSynth's 64-frame grid for starting voices.
TEST_P(OfflineDeviceTest, LoopMarkerSongPassesAreExactlyOneSecondApart)
{
    Track notes;
    notes.Program(0, 0, 0).NoteOn(0, 0, 60, 100).NoteOff(24, 0, 60);
    notes.Control(72, 0, 111, 0).NoteOn(0, 0, 64, 100).NoteOff(24, 0, 64);
    notes.NoteOn(72, 0, 67, 100).NoteOff(24, 0, 67).End(72);
    constexpr int Passes = 6;
    const Rendered r = Render(Smf({notes}, 96), TSL_PLAY_LOOP, Passes, 0, false, "out.wav", GetParam().device);
    ASSERT_EQ(r.loopTimesNs.size(), static_cast<size_t>(Passes));

    // Where each E4 is heard: the first 64-frame block loud enough, within
    // 100 ms of where it is due (the song's start, then beat 1 at 500 ms of
    // song time, a pass 1000 ms), when the note before it has long died away.
    constexpr int64_t Block = 64;
    std::vector<int64_t> heard;
    std::vector<int64_t> dueBlocks;
    for (int k = 0; k < Passes; ++k) {
        const int64_t due = FrameAt((GetParam().songStartMs + 500 + 1000LL * k) * 1'000'000);
        dueBlocks.push_back((due + Block - 1) / Block * Block);
        const int64_t from = due - Rate / 10;
        int64_t found = -1;
        for (int64_t b = from / Block * Block; b < due + Rate / 10; b += Block) {
            if (Rms(r.samples, b, Block) > 200.0) {
                found = b;
                break;
            }
        }
        ASSERT_GE(found, 0) << "no E4 heard near frame " << due << " (pass " << k << ")";
        heard.push_back(found);
    }
    for (size_t k = 1; k < heard.size(); ++k) {
        const int64_t gap = heard[k] - heard[k - 1];
        EXPECT_LT(std::llabs(gap - Rate), Block) << "pass " << k;
        // To the block: the voices start on the grid blocks of their due frames.
        EXPECT_EQ(gap, dueBlocks[k] - dueBlocks[k - 1]) << "pass " << k;
    }
}

TEST_F(OfflinePlaybackTest, DemoSongLoopsWithoutDrift)
{
    std::ifstream in(std::string(TSL_TEST_DATA_DIR) + "/../../data/demo/tessaloop-demo.mid", std::ios::binary);
    const Bytes demo((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(demo.empty());
    const Rendered r = Render(demo, TSL_PLAY_LOOP | TSL_PLAY_WIDE_BEND_RANGE, 4, 0, true);
    ASSERT_EQ(r.loopTimesNs.size(), 4u);
    // Eight bars at 104 beats per minute: 18461.538 ms, not a whole number of
    // periods. The overshoot past the end is carried into the next pass, so
    // pass k starts within one period of its exact time, whatever k.
    const double pass = 8 * 4 * 60000.0 / 104.0 * 1e6;
    for (size_t k = 1; k < r.loopTimesNs.size(); ++k) {
        const double expected = static_cast<double>(r.loopTimesNs[0]) + static_cast<double>(k) * pass;
        EXPECT_LT(std::fabs(static_cast<double>(r.loopTimesNs[k]) - expected), 5e6) << "pass " << k;
    }
    EXPECT_GT(Rms(r.samples, FrameAt(r.loopTimesNs[0]), 44100), 100.0);
}

// A dense moment, three thousand controllers at the song's first tick (far
// more than a song needs, but not a flood), then a note 50 ms later: the
// note is heard in the same 64-frame block as without them. The offline
// renderer's large blocks once took a fixed number of messages each, and
// sounded the note 820 ms late.
TEST_F(OfflinePlaybackTest, DenseMomentDoesNotDelayWhatFollows)
{
    const auto song = [](int controllers) {
        Track track;
        track.Tempo(0, 1'000'000).Program(0, 0, 0);
        for (int i = 0; i < controllers; ++i) {
            track.Control(0, 1, 1, i % 128);
        }
        return Smf({track.NoteOn(50, 0, 60, 110).NoteOff(500, 0, 60).End(100)}, 1000);
    };
    const auto onset = [](const std::vector<int16_t>& samples) {
        constexpr int64_t Block = 64;
        for (int64_t b = 0; (b + Block) * 2 <= static_cast<int64_t>(samples.size()); b += Block) {
            if (Rms(samples, b, Block) > 200.0) {
                return b;
            }
        }
        return int64_t{-1};
    };
    renderMs = 1000;
    const int64_t plain = onset(Render(song(0), 0, 1, 0, false, "plain.wav").samples);
    const int64_t dense = onset(Render(song(3000), 0, 1, 0, false, "dense.wav").samples);
    ASSERT_GT(plain, 0) << "the note is not heard";
    EXPECT_EQ(dense, plain);
}

// A GS "use for rhythm part" on channel 3 (part 3), then program 0 and a note
// there: with the song's exclusive messages sent, FluidSynth plays that
// channel from the drum bank; without them, from the piano.
TEST_F(OfflinePlaybackTest, SongsRhythmPartMessageTurnsAChannelIntoDrums)
{
    const Bytes part3Rhythm{0x41, 0x10, 0x42, 0x12, 0x40, 0x13, 0x15, 0x01, 0x17, 0xF7};
    const Bytes song = Smf(
        {Track().Exclusive(0, part3Rhythm).Program(10, 2, 0).NoteOn(0, 2, 38, 100).NoteOff(50, 2, 38).End(100)}, 100);
    struct Case {
        int32_t options;
        int expectedBank;
    };
    for (const Case c : {Case{0, 0}, Case{TSL_PLAY_SEND_EXCLUSIVE, 128}}) {
        SCOPED_TRACE(c.options);
        int bank = -1;
        int melodicChannelBank = -1;
        afterPlay = [&](OfflinePlatform& platform) {
            // Render what is queued, then ask FluidSynth.
            platform.Time().AdvanceMilliseconds(500);
            fluid_preset_t* preset = fluid_synth_get_channel_preset(platform.Engine().Synth(), 2);
            bank = preset != nullptr ? fluid_preset_get_banknum(preset) : -2;
            fluid_preset_t* other = fluid_synth_get_channel_preset(platform.Engine().Synth(), 1);
            melodicChannelBank = other != nullptr ? fluid_preset_get_banknum(other) : -2;
        };
        Render(song, c.options, 0);
        EXPECT_EQ(bank, c.expectedBank);
        EXPECT_EQ(melodicChannelBank, 0);
    }
}

// What the synthesizer port really selects on a channel, by its SoundFont
// (the file's name), bank and program as FluidSynth holds them: sound alone
// would not show it, since FluidSynth quietly substitutes bank 0.
struct HeldPreset {
    std::string file;
    int bank = -1;
    int program = -1;
    friend bool operator==(const HeldPreset&, const HeldPreset&) = default;
    friend std::ostream& operator<<(std::ostream& out, const HeldPreset& p)
    {
        return out << p.file << " bank " << p.bank << " program " << p.program;
    }
};

HeldPreset PresetOf(fluid_synth_t* synth, int channel)
{
    fluid_preset_t* preset = fluid_synth_get_channel_preset(synth, channel);
    if (preset == nullptr) {
        return {};
    }
    const std::string name = fluid_sfont_get_name(fluid_preset_get_sfont(preset));
    return {std::filesystem::path(name).filename().string(), fluid_preset_get_banknum(preset),
            fluid_preset_get_num(preset)};
}

// A copy of a test collection in `dir` whose instruments on DLS bank
// `from` (ulBank: LSB in bits 0-6, MSB in bits 8-14, bit 31 for drums) are
// on bank `to` instead.
std::string WithBank(const std::string& file, uint32_t from, uint32_t to, const std::filesystem::path& dir)
{
    std::ifstream in(std::string(TSL_TEST_DATA_DIR) + "/dls/" + file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto word = [&bytes](size_t at) {
        uint32_t value = 0;
        for (size_t i = 0; i < 4; ++i) {
            value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
        }
        return value;
    };
    // Each instrument's header: "insh", its size (12), cRegions, ulBank.
    int relabelled = 0;
    for (size_t at = 0; at + 20 <= bytes.size(); ++at) {
        if (std::string_view(&bytes[at], 4) == "insh" && word(at + 4) == 12 && word(at + 12) == from) {
            for (size_t i = 0; i < 4; ++i) {
                bytes[at + 12 + i] = static_cast<char>((to >> (8 * i)) & 0xFF);
            }
            ++relabelled;
        }
    }
    EXPECT_GT(relabelled, 0) << file << " has no instrument on bank " << from;
    const std::filesystem::path path = dir / ("bank" + std::to_string(to & 0x7FFFFFFF) + "-" + file);
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

constexpr uint32_t DlsDrums = 0x8000'0000;
constexpr uint32_t DlsBank8 = 8 << 8;
constexpr uint32_t DlsLsb1 = 1;

// A collection of the test data, or a copy of one with a bank relabelled.
struct DlsFile {
    std::string file;
    uint32_t from = 0;
    uint32_t to = 0;
};

struct DlsCase {
    const char* name;
    std::vector<DlsFile> collections;
    int msb;
    int lsb;
    int program;
    int channel;
    HeldPreset expected;  // the file name "" for the default SoundFont
};

class OfflineDlsTest : public OfflinePlaybackTest, public ::testing::WithParamInterface<DlsCase> {};

// Songs on the port pick each instrument by its whole patch (bank MSB and
// LSB, program, drums) from the default SoundFont first, then from the added
// collections in order; a patch found nowhere plays the default's program of
// the same MSB, else of bank 0.
TEST_P(OfflineDlsTest, ChannelHoldsThePresetItsDownloadChose)
{
    const DlsCase& c = GetParam();
    for (const DlsFile& file : c.collections) {
        collections.push_back(file.from == file.to ? std::string(TSL_TEST_DATA_DIR) + "/dls/" + file.file
                                                   : WithBank(file.file, file.from, file.to, dir.Path()));
    }
    const Bytes song = Smf({Track()
                                .Control(0, c.channel, 0, c.msb)
                                .Control(0, c.channel, 32, c.lsb)
                                .Program(0, c.channel, c.program)
                                .NoteOn(10, c.channel, 60, 100)
                                .NoteOff(50, c.channel, 60)
                                .End(100)},
                           100);
    HeldPreset held;
    std::string defaultFile;
    afterPlay = [&](OfflinePlatform& platform) {
        platform.Time().AdvanceMilliseconds(300);
        held = PresetOf(platform.Engine().Synth(), c.channel);
        defaultFile = std::filesystem::path(platform.Engine().SoundFontPath()).filename().string();
    };
    Render(song, 0, 0, 0, false, "dls.wav", TSL_DEVICE_DIRECTMUSIC_PORT);
    HeldPreset expected = c.expected;
    if (expected.file.empty()) {
        expected.file = defaultFile;
    }
    EXPECT_EQ(held, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OfflineDlsTest,
    ::testing::Values(
        // bank8.dls supplies bank 8, program 25, which the default lacks (FluidSynth numbers a DLS bank
        // (MSB & 63) x 256 + LSB, plus 128 for drums).
        DlsCase{"BankEightFromItsCollection", {{"bank8.dls"}}, 8, 0, 25, 0, {"bank8.dls", 2048, 25}},
        // Without it, the default's program 25 of bank 0 answers the song's bank 8.
        DlsCase{"BankEightFallsBackToBankZero", {}, 8, 0, 25, 0, {"", 0, 25}},
        // The same instrument on MSB 0, LSB 1: the default has MSB 0 and program 25, but not LSB 1.
        DlsCase{
            "LsbBankFromItsCollection", {{"bank8.dls", DlsBank8, DlsLsb1}}, 0, 1, 25, 0, {"bank1-bank8.dls", 1, 25}},
        // Nobody has LSB 1: the default's MSB 0 answers.
        DlsCase{"LsbBankFallsBackToTheMsb", {{"small-gm.dls"}}, 0, 1, 25, 0, {"", 0, 25}},
        // A drum kit on LSB 1 comes from the collection that has it, not the default's kit.
        DlsCase{"DrumKitOnAnLsbFromItsCollection",
                {{"small-gm.dls", DlsDrums, DlsDrums | DlsLsb1}},
                0,
                1,
                0,
                9,
                {"bank1-small-gm.dls", 129, 0}},
        // small-gm.dls has a piano too, but the default SoundFont comes first.
        DlsCase{"DefaultComesFirst", {{"small-gm.dls"}, {"bank8.dls"}}, 0, 0, 0, 0, {"", 0, 0}},
        // The drum channel: the default's standard kit.
        DlsCase{"DrumKit", {{"small-gm.dls"}}, 0, 0, 0, 9, {"", 128, 0}}),
    TslTest::CaseName());

// The synthesizer performance (-1000) plays the loop-marker song as a segment
// looping from beat 1 to beat 3: every E4 exactly one second after the one
// before, on FluidSynth's grid block of its exact frame, and the same file
// twice. It starts the song at the moment of Play.
TEST_F(OfflinePlaybackTest, PerformanceLoopsTheMarkerSongExactly)
{
    Track notes;
    notes.Program(0, 0, 0).NoteOn(0, 0, 60, 100).NoteOff(24, 0, 60);
    notes.Control(72, 0, 111, 0).NoteOn(0, 0, 64, 100).NoteOff(24, 0, 64);
    notes.NoteOn(72, 0, 67, 100).NoteOff(24, 0, 67).End(72);
    constexpr int Passes = 8;
    renderMs = 500 + 1000 * Passes + 200;
    const Rendered r =
        Render(Smf({notes}, 96), TSL_PLAY_LOOP, 0, 0, false, "first.wav", TSL_DEVICE_DIRECTMUSIC_PERFORMANCE);
    const Rendered again =
        Render(Smf({notes}, 96), TSL_PLAY_LOOP, 0, 0, false, "second.wav", TSL_DEVICE_DIRECTMUSIC_PERFORMANCE);
    EXPECT_TRUE(r.samples == again.samples);
    EXPECT_TRUE(r.loopTimesNs.empty()) << "the performance reports no passes";

    // Where each E4 is heard: the first 64-frame block loud enough (the
    // piano's attack takes a few blocks to get there, the same for each).
    constexpr int64_t Block = 64;
    std::vector<int64_t> heard;
    std::vector<int64_t> dueBlocks;
    for (int k = 0; k < Passes; ++k) {
        const int64_t due = FrameAt((500 + 1000LL * k) * 1'000'000);
        dueBlocks.push_back((due + Block - 1) / Block * Block);
        int64_t found = -1;
        for (int64_t b = (due - Rate / 10) / Block * Block; b < due + Rate / 10; b += Block) {
            if (Rms(r.samples, b, Block) > 200.0) {
                found = b;
                break;
            }
        }
        ASSERT_GE(found, 0) << "no E4 heard near frame " << due << " (pass " << k << ")";
        heard.push_back(found);
    }
    for (size_t k = 1; k < heard.size(); ++k) {
        EXPECT_EQ(heard[k] - heard[k - 1], dueBlocks[k] - dueBlocks[k - 1]) << "pass " << k;
        EXPECT_EQ(heard[k] - dueBlocks[k], heard[0] - dueBlocks[0]) << "pass " << k;
    }
    EXPECT_LE(heard[0] - dueBlocks[0], 4 * Block);
}

}  // namespace
