// The synthesizer performance on an offline engine: whole songs played as
// segments, with loops, start points, master tempo and volume, rendered on
// virtual time and checked in the samples and in FluidSynth's channels.
#include "synth/performance/SynthPerformance.h"
#include "CaseName.h"
#include "JackAudioCapture.h"
#include "SpoiltRuns.h"
#include "SynthTestSupport.h"
#include "TempDir.h"
#include "platform/TextConversion.h"
#include "platform/time/RealClock.h"
#include "platform/time/VirtualClock.h"
#include "synth/OfflineRenderer.h"
#include "synth/performance/SegmentSong.h"
#include "synth/port/SynthPortSystem.h"

#include <gtest/gtest.h>

#include <fluidsynth.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace Tessaloop::Core::Synth {
namespace {

namespace DM = Platform::DirectMusic;
using TslTest::FluidBlock;
using TslTest::ReadWav;
using TslTest::RoundUpToFluidBlock;

constexpr int64_t Rate = 44100;

// A song put together event by event; Build orders the events by tick,
// keeping the order they were given at each tick.
class SongBuilder {
public:
    explicit SongBuilder(int32_t timeBase) { song_.timeBase = timeBase; }

    SongBuilder& Short(int32_t tick, int status, int data1, int data2 = 0)
    {
        SegmentEvent event;
        event.tick = tick;
        event.status = static_cast<uint8_t>(status);
        event.data1 = static_cast<uint8_t>(data1);
        event.data2 = static_cast<uint8_t>(data2);
        song_.events.push_back(event);
        return *this;
    }
    SongBuilder& Note(int32_t tick, int channel, int key, int32_t length, int velocity = 100)
    {
        Short(tick, 0x90 | channel, key, velocity);
        return Short(tick + length, 0x80 | channel, key, 0);
    }
    SongBuilder& Program(int32_t tick, int channel, int program) { return Short(tick, 0xC0 | channel, program); }
    SongBuilder& Control(int32_t tick, int channel, int controller, int value)
    {
        return Short(tick, 0xB0 | channel, controller, value);
    }
    SongBuilder& Bend(int32_t tick, int channel, int value)
    {
        return Short(tick, 0xE0 | channel, value & 0x7F, value >> 7);
    }
    SongBuilder& BendRange(int32_t tick, int channel, int semitones)
    {
        Control(tick, channel, 101, 0).Control(tick, channel, 100, 0).Control(tick, channel, 6, semitones);
        return Control(tick, channel, 101, 127).Control(tick, channel, 100, 127);
    }
    SongBuilder& Tempo(int32_t tick, int32_t microsecondsPerQuarter)
    {
        SegmentEvent event;
        event.tick = tick;
        event.kind = SegmentEvent::Kind::Tempo;
        event.tempo = microsecondsPerQuarter;
        song_.events.push_back(event);
        return *this;
    }
    SongBuilder& End(int32_t tick)
    {
        song_.totalTick = tick;
        return *this;
    }
    std::shared_ptr<const SegmentSong> Build() const
    {
        auto song = std::make_shared<SegmentSong>(song_);
        std::stable_sort(song->events.begin(), song->events.end(),
                         [](const SegmentEvent& a, const SegmentEvent& b) { return a.tick < b.tick; });
        return song;
    }

private:
    SegmentSong song_;
};

// General MIDI's wood block: it starts at once and dies away quickly, so a
// note's onset is the first sound after silence.
constexpr int WoodBlock = 115;

// Time base 96 at 120 beats per minute: C4, E4 and G4 on beats 0, 1 and 2
// (a sixteenth each), the loop marker on beat 1, the end on beat 3.
std::shared_ptr<const SegmentSong> LoopMarkerSong()
{
    return SongBuilder(96)
        .Program(0, 0, WoodBlock)
        .Note(0, 0, 60, 24)
        .Control(96, 0, 111, 0)
        .Note(96, 0, 64, 24)
        .Note(192, 0, 67, 24)
        .End(288)
        .Build();
}
constexpr DM::MusicTime Beat = 768;

struct Settings {
    DM::MusicTime startPoint = 0;
    DM::MusicTime loopStart = 0;
    DM::MusicTime loopEnd = 0;
    uint32_t repeats = 0;
};

// A performance on an offline engine as its callers set it up, rendering
// into a float WAV file. Songs reach the loader through a reader that
// hands out the rig's songs by a one-byte key.
class Rig {
public:
    explicit Rig(bool effects = false)
    {
        std::string error;
        engine_ = std::shared_ptr<SynthEngine>(TslTest::MakeEngine());
        if (!engine_) {
            return;
        }
        // As the offline platform leaves them when effects are not wanted.
        if (!effects) {
            fluid_synth_reverb_on(engine_->Synth(), -1, 0);
            fluid_synth_chorus_on(engine_->Synth(), -1, 0);
        }
        path_ = (dir_.Path() / "out.wav").string();
        renderer_ = OfflineRenderer::Create(*engine_, clock_, path_, WavSampleFormat::Float32, error);
        if (!renderer_) {
            ADD_FAILURE() << error;
            return;
        }
        system_ = CreateSynthPortSystem(OfflineEngineOutputs(engine_, renderer_->NowFrameSource(), effects),
                                        [this](const uint8_t* data, int64_t size) { return Read(data, size); });
        loader_ = system_->CreateLoader();
        performance_ = system_->CreatePerformance();
        ready_ = loader_ && performance_ &&
                 performance_->InitAudio(nullptr, DM::AudioPathSharedStereoPlusReverb, 128, DM::AudioFeaturesAll);
    }

    bool Ready() const { return ready_; }
    SynthEngine& Engine() { return *engine_; }
    Platform::VirtualClock& Clock() { return clock_; }
    DM::Performance& Performance() { return *performance_; }
    DM::Loader& Loader() { return *loader_; }
    DM::System& System() { return *system_; }
    const TslTest::TempDir& Dir() const { return dir_; }
    int64_t Now() const { return renderer_->FrameNow(); }

    // The key a song is read by.
    uint8_t Add(std::shared_ptr<const SegmentSong> song)
    {
        songs_.push_back(std::move(song));
        return static_cast<uint8_t>(songs_.size() - 1);
    }
    std::unique_ptr<DM::Segment> Load(std::shared_ptr<const SegmentSong> song)
    {
        const uint8_t key = Add(std::move(song));
        return loader_->LoadSegmentFromMemory(&key, 1);
    }

    // Starts `segment` as the performance's callers do; returns the frame
    // it starts at.
    int64_t Play(DM::Segment& segment, const Settings& settings)
    {
        EXPECT_TRUE(segment.SetStandardMidiFile());
        EXPECT_TRUE(segment.Download(*performance_));
        if (settings.startPoint != 0) {
            EXPECT_TRUE(segment.SetStartPoint(settings.startPoint));
        }
        if (settings.repeats != 0) {
            EXPECT_TRUE(segment.SetRepeats(settings.repeats));
            EXPECT_TRUE(segment.SetLoopPoints(settings.loopStart, settings.loopEnd));
        }
        const int64_t frame = Now();
        EXPECT_TRUE(performance_->PlaySegmentEx(segment, state_));
        return frame;
    }
    DM::SegmentState& State() { return *state_; }

    // Moves virtual time to the first millisecond at or after `frame`.
    void AdvanceToFrame(int64_t frame)
    {
        while (Now() < frame) {
            clock_.AdvanceMilliseconds(1);
        }
    }
    // Moves on until the engine itself has rendered past `frame`, so that
    // its channels show every message before it (it renders in blocks of
    // 8192 frames behind the clock).
    void RenderPast(int64_t frame)
    {
        while (engine_->RenderedFrames() <= frame) {
            clock_.AdvanceMilliseconds(1);
        }
    }

    std::vector<float> Finish()
    {
        performance_.reset();
        EXPECT_TRUE(renderer_->Finish()) << renderer_->Error();
        return ReadWav(path_).samples;
    }
    const std::string& Path() const { return path_; }

private:
    std::shared_ptr<const SegmentSong> Read(const uint8_t* data, int64_t size) const
    {
        return size == 1 && data[0] < songs_.size() ? songs_[data[0]] : nullptr;
    }

    TslTest::TempDir dir_;
    Platform::VirtualClock clock_;
    std::shared_ptr<SynthEngine> engine_;
    std::string path_;
    std::unique_ptr<OfflineRenderer> renderer_;
    std::vector<std::shared_ptr<const SegmentSong>> songs_;
    std::shared_ptr<DM::System> system_;
    std::unique_ptr<DM::Loader> loader_;
    std::unique_ptr<DM::Performance> performance_;
    std::unique_ptr<DM::SegmentState> state_;
    bool ready_ = false;
};

double Rms(const std::vector<float>& samples, int64_t fromFrame, int64_t frames)
{
    double sum = 0.0;
    const int64_t to = std::min<int64_t>((fromFrame + frames) * 2, static_cast<int64_t>(samples.size()));
    for (int64_t i = std::max<int64_t>(fromFrame, 0) * 2; i < to; ++i) {
        sum += static_cast<double>(samples[static_cast<size_t>(i)]) * samples[static_cast<size_t>(i)];
    }
    return std::sqrt(sum / static_cast<double>(std::max<int64_t>(frames * 2, 1)));
}

// Where a note due at `due` is heard: the first frame above silence from
// 100 ms before it, which must be silent (the notes before it have died
// away: the timing tests play a wood block, whose sound ends quickly). -1
// when nothing sounds up to 100 ms after it.
constexpr double NoteLevel = 0.006;
int64_t HeardAt(const std::vector<float>& samples, int64_t due)
{
    const int64_t onset = TslTest::FirstSoundingFrame(samples, std::max<int64_t>(due - Rate / 10, 0));
    return onset >= 0 && onset < due + Rate / 10 ? onset : -1;
}

// FluidSynth starts a voice on its 64-frame grid, from the first grid frame
// at or after the note's frame. Each note must be heard in the grid block of
// its exact frame, at the same offset into the block for every note (the
// instrument's attack): a note off by a frame that crosses a grid line
// shows.
void ExpectHeardAtExactFrames(const std::vector<float>& samples, const std::vector<int64_t>& dueFrames)
{
    int64_t offset = -1;
    for (size_t k = 0; k < dueFrames.size(); ++k) {
        const int64_t heard = HeardAt(samples, dueFrames[k]);
        ASSERT_GE(heard, 0) << "note " << k << " due at frame " << dueFrames[k] << " is not heard";
        const int64_t late = heard - RoundUpToFluidBlock(dueFrames[k]);
        EXPECT_TRUE(late >= 0 && late < FluidBlock)
            << "note " << k << " due at " << dueFrames[k] << " heard at " << heard;
        if (k == 0) {
            offset = late;
        }
        EXPECT_EQ(late, offset) << "note " << k;
    }
}

// ---------------------------------------------------------------------------
// Loops: every pass's E4 at its exact frame, at the master tempo, with as
// many returns as the repeats allow.

struct LoopCase {
    const char* name;
    float tempo;
    uint32_t repeats;
    int passes;  // E4s heard
    int64_t passFrames;
};

const LoopCase LoopCases[] = {
    {"TwentyPasses", 1.0F, DM::RepeatInfinite, 20, 44100},
    {"DoubleTempoHalvesThePass", 2.0F, DM::RepeatInfinite, 20, 22050},
    {"TwoRepeatsThenTheEnd", 1.0F, 2, 3, 44100},
};

class PerformanceLoopTest : public ::testing::TestWithParam<LoopCase> {};

TEST_P(PerformanceLoopTest, EveryPassStartsAtItsExactFrame)
{
    const LoopCase& c = GetParam();
    Rig rig;
    ASSERT_TRUE(rig.Ready());
    const auto segment = rig.Load(LoopMarkerSong());
    ASSERT_TRUE(segment);
    ASSERT_TRUE(rig.Performance().SetMasterTempo(c.tempo));
    rig.Clock().AdvanceMilliseconds(10);
    const int64_t start = rig.Play(*segment, {0, Beat, 3 * Beat, c.repeats});
    EXPECT_EQ(start, 441);
    // The E4 comes on beat 1 (half a pass), every pass a pass later.
    std::vector<int64_t> due;
    for (int k = 0; k < c.passes; ++k) {
        due.push_back(start + c.passFrames / 2 + k * c.passFrames);
    }
    rig.AdvanceToFrame(due.back() + 3 * c.passFrames);
    const std::vector<float> samples = rig.Finish();
    ExpectHeardAtExactFrames(samples, due);
    // After the last return the song ends with its G4: no E4 after it.
    EXPECT_EQ(HeardAt(samples, due.back() + c.passFrames) == -1, c.repeats != DM::RepeatInfinite);
}

INSTANTIATE_TEST_SUITE_P(Passes, PerformanceLoopTest, ::testing::ValuesIn(LoopCases), TslTest::CaseName());

// A minute of notes every 500 ms: each on its exact frame, also at a master
// tempo whose notes fall between frames (1.1: 20045.45 frames apart), where
// rounding each step would drift.
struct LongSongCase {
    const char* name;
    float tempo;
    int32_t thousandths;
};

const LongSongCase LongSongCases[] = {
    {"AtItsTempo", 1.0F, 1000},
    {"ElevenTenths", 1.1F, 1100},
};

class PerformanceLongSongTest : public ::testing::TestWithParam<LongSongCase> {};

TEST_P(PerformanceLongSongTest, EveryNoteOfAMinuteOnItsExactFrame)
{
    const LongSongCase& c = GetParam();
    // 121 notes, the first before the minute: FluidSynth's very first voice
    // of the instrument starts a few frames differently into its block.
    constexpr int Notes = 121;
    SongBuilder builder(480);
    builder.Program(0, 0, WoodBlock);
    for (int k = 0; k < Notes; ++k) {
        builder.Note(k * 480, 0, 72, 120);
    }
    Rig rig;
    ASSERT_TRUE(rig.Ready());
    const auto segment = rig.Load(builder.End(Notes * 480).Build());
    ASSERT_TRUE(segment);
    ASSERT_TRUE(rig.Performance().SetMasterTempo(c.tempo));
    rig.Clock().AdvanceMilliseconds(3);
    const int64_t start = rig.Play(*segment, {});
    std::vector<int64_t> due;
    for (int64_t k = 1; k < Notes; ++k) {
        due.push_back(start + k * 22050 * 1000 / c.thousandths);
    }
    rig.AdvanceToFrame(due.back() + Rate);
    ExpectHeardAtExactFrames(rig.Finish(), due);
}

INSTANTIATE_TEST_SUITE_P(Tempos, PerformanceLongSongTest, ::testing::ValuesIn(LongSongCases), TslTest::CaseName());

// The same song with the same calls at the same times gives the same file,
// byte for byte: loops, a master tempo change and a volume change included,
// with the effects on.
TEST(PerformanceRenderTest, RenderingTwiceGivesTheSameFile)
{
    const auto render = [](std::vector<char>& bytes) {
        Rig rig(true);
        ASSERT_TRUE(rig.Ready());
        const auto segment = rig.Load(LoopMarkerSong());
        ASSERT_TRUE(segment);
        rig.Clock().AdvanceMilliseconds(7);
        rig.Play(*segment, {0, Beat, 0, DM::RepeatInfinite});
        rig.Clock().AdvanceMilliseconds(1700);
        EXPECT_TRUE(rig.Performance().SetMasterTempo(1.5F));
        rig.Clock().AdvanceMilliseconds(1300);
        EXPECT_TRUE(rig.Performance().SetMasterVolume(-300));
        rig.Clock().AdvanceMilliseconds(2000);
        rig.Finish();
        bytes = TslTest::FileBytes(rig.Path());
    };
    std::vector<char> first;
    std::vector<char> second;
    render(first);
    render(second);
    ASSERT_GT(first.size(), 44u + 5 * Rate * 8);
    EXPECT_TRUE(first == second);
}

// ---------------------------------------------------------------------------
// What a loop return and a start point send first.

struct Held {
    int bank = -1;
    int program = -1;
    bool operator==(const Held&) const = default;
};
void PrintTo(const Held& held, std::ostream* out)
{
    *out << "bank " << held.bank << ", program " << held.program;
}
// The preset a channel plays (FluidSynth substitutes bank 0's for a missing
// one), and the bank and program it was asked for.
Held HeldPreset(SynthEngine& engine, int channel)
{
    fluid_preset_t* preset = fluid_synth_get_channel_preset(engine.Synth(), channel);
    return preset == nullptr ? Held{} : Held{fluid_preset_get_banknum(preset), fluid_preset_get_num(preset)};
}
Held Selected(SynthEngine& engine, int channel)
{
    int soundFont = -1;
    Held held;
    fluid_synth_get_program(engine.Synth(), channel, &soundFont, &held.bank, &held.program);
    return held;
}

// On channel 0: program 10 at 120 beats per minute, program 20 at 60 from
// beat 1, the loop from beat 2 (an E4 there, on channel 1), program 30 at
// 240 from beat 2.5, the end at beat 4. A pass: half a beat at 60 and one and a half at 240, 0.875 s.
TEST(PerformanceChaseTest, LoopReturnHasTheLoopStartsProgramAndTempo)
{
    const auto song = SongBuilder(96)
                          .Tempo(0, 500000)
                          .Program(0, 0, 10)
                          .Program(0, 1, WoodBlock)
                          .Note(0, 1, 60, 24)
                          .Tempo(96, 1000000)
                          .Program(96, 0, 20)
                          .Note(192, 1, 64, 24)
                          .Tempo(240, 250000)
                          .Program(240, 0, 30)
                          .End(384)
                          .Build();
    Rig rig;
    ASSERT_TRUE(rig.Ready());
    const auto segment = rig.Load(song);
    ASSERT_TRUE(segment);
    const int64_t start = rig.Play(*segment, {0, 2 * Beat, 0, DM::RepeatInfinite});
    // Song time in microseconds x 2 so that the pass's 0.875 s and its
    // frames stay whole: the loop start at 1.5 s, each pass 0.875 s later.
    const auto frameAt = [start](int64_t halfMicroseconds) { return start + halfMicroseconds * Rate / 2'000'000; };
    std::vector<int64_t> due;
    for (int64_t k = 0; k < 5; ++k) {
        const int64_t passStart = frameAt(3'000'000 + k * 1'750'000);
        due.push_back(passStart);
        // Within the pass after beat 2.5: program 30; just after the
        // return: the loop start's 20 again (the next change is 0.5 s on).
        rig.RenderPast(frameAt(3'000'000 + k * 1'750'000 + 1'000'000));
        EXPECT_EQ(HeldPreset(rig.Engine(), 0).program, 30) << "pass " << k;
        rig.RenderPast(frameAt(3'000'000 + (k + 1) * 1'750'000));
        EXPECT_EQ(HeldPreset(rig.Engine(), 0).program, 20) << "after pass " << k;
    }
    ExpectHeardAtExactFrames(rig.Finish(), due);
}

// The settings a song makes before its start point, sent before anything
// else plays from there: over a channel the engine had set otherwise.
TEST(PerformanceChaseTest, StartPointSendsWhatIsInForceThere)
{
    const auto song = SongBuilder(96)
                          .Control(0, 0, 0, 8)
                          .Program(0, 0, 40)
                          .Control(0, 0, 7, 90)
                          .BendRange(0, 0, 12)
                          .Bend(0, 0, 10000)
                          .Control(0, 0, 64, 127)
                          .Note(96, 0, 60, 24)
                          .Control(120, 0, 64, 0)
                          .Note(192, 0, 62, 24)
                          .Program(288, 0, 50)
                          .Control(288, 0, 7, 20)
                          .Bend(288, 0, 0)
                          .End(384)
                          .Build();
    Rig rig;
    ASSERT_TRUE(rig.Ready());
    fluid_synth_t* synth = rig.Engine().Synth();
    rig.Engine().QueueShortMessage(0, 0xC0, 5, 0);
    rig.Engine().QueueShortMessage(0, 0xB0, 7, 127);
    rig.Engine().QueueShortMessage(0, 0xB0, 64, 127);
    rig.RenderPast(0);
    const auto segment = rig.Load(song);
    ASSERT_TRUE(segment);
    // From beat 1.5, a quarter of a second before the next event.
    const int64_t start = rig.Play(*segment, {Beat * 3 / 2});
    rig.RenderPast(start);
    ASSERT_LT(rig.Engine().RenderedFrames(), start + Rate / 4);
    EXPECT_EQ(Selected(rig.Engine(), 0), (Held{8, 40}));
    int value = -1;
    fluid_synth_get_cc(synth, 0, 7, &value);
    EXPECT_EQ(value, 90);
    fluid_synth_get_cc(synth, 0, 64, &value);
    EXPECT_EQ(value, 0);
    fluid_synth_get_pitch_bend(synth, 0, &value);
    EXPECT_EQ(value, 10000);
    fluid_synth_get_pitch_wheel_sens(synth, 0, &value);
    EXPECT_EQ(value, 12);
    // The parameter selection is put back as the song left it: none.
    fluid_synth_get_cc(synth, 0, 101, &value);
    EXPECT_EQ(value, 127);
}

// A setting the song first makes inside the loop is put back at each return
// to what the synthesizer starts with, as it was at the loop start: a fresh
// engine's values.
TEST(PerformanceChaseTest, SettingsMadeOnlyInsideTheLoopGoBackToTheInitialValues)
{
    const auto song = SongBuilder(96)
                          .Note(96, 0, 60, 24)
                          .Program(200, 0, 33)
                          .Control(200, 0, 1, 100)
                          .Control(200, 0, 7, 20)
                          .Control(200, 0, 10, 0)
                          .Control(200, 0, 11, 30)
                          .Control(200, 0, 64, 127)
                          .Control(200, 0, 91, 90)
                          .BendRange(200, 0, 12)
                          .Bend(200, 0, 0)
                          .Short(200, 0xD0, 90)
                          .End(384)
                          .Build();
    Rig rig;
    ASSERT_TRUE(rig.Ready());
    const auto fresh = TslTest::MakeEngine();
    ASSERT_TRUE(fresh);
    const auto segment = rig.Load(song);
    ASSERT_TRUE(segment);
    const int64_t start = rig.Play(*segment, {0, Beat, 0, DM::RepeatInfinite});
    // The return at beat 4 (2 s); the changes at beat 2.08.
    rig.RenderPast(start + Rate * 2);
    ASSERT_LT(rig.Engine().RenderedFrames(), start + Rate * 2 + Rate / 2);
    for (int controller : {1, 7, 10, 11, 64, 91}) {
        int played = -1;
        int initial = -2;
        fluid_synth_get_cc(rig.Engine().Synth(), 0, controller, &played);
        fluid_synth_get_cc(fresh->Synth(), 0, controller, &initial);
        EXPECT_EQ(played, initial) << "controller " << controller;
    }
    int played = -1;
    int initial = -2;
    fluid_synth_get_pitch_bend(rig.Engine().Synth(), 0, &played);
    fluid_synth_get_pitch_bend(fresh->Synth(), 0, &initial);
    EXPECT_EQ(played, initial);
    fluid_synth_get_pitch_wheel_sens(rig.Engine().Synth(), 0, &played);
    fluid_synth_get_pitch_wheel_sens(fresh->Synth(), 0, &initial);
    EXPECT_EQ(played, initial);
    EXPECT_EQ(HeldPreset(rig.Engine(), 0), HeldPreset(*fresh, 0));
}

// An organ note from beat 1 to the end: its note-off lies at the loop end,
// which a pass never reaches. The return releases it, so the first beat of
// every pass is as silent as the first pass's.
TEST(PerformanceChaseTest, NotesHeldAcrossTheLoopEndAreReleasedThere)
{
    const auto song = SongBuilder(96).Program(0, 0, 19).Note(96, 0, 60, 96).End(192).Build();
    Rig rig;
    ASSERT_TRUE(rig.Ready());
    const auto segment = rig.Load(song);
    ASSERT_TRUE(segment);
    const int64_t start = rig.Play(*segment, {0, 0, 0, DM::RepeatInfinite});
    rig.AdvanceToFrame(start + 4 * Rate);
    const std::vector<float> samples = rig.Finish();
    for (int64_t pass = 0; pass < 4; ++pass) {
        EXPECT_GT(Rms(samples, start + pass * Rate + Rate / 2, Rate / 2), NoteLevel) << "pass " << pass;
        EXPECT_LT(Rms(samples, start + pass * Rate + Rate / 4, Rate / 4), NoteLevel / 10) << "pass " << pass;
    }
}

// ---------------------------------------------------------------------------
// Stop, master volume and the performance's time.

// An organ note sounding when the performance stops: the sound ends at the
// stop's frame (all sound off), and nothing of the song comes after it.
TEST(PerformanceStopTest, StopSilencesFromItsFrame)
{
    const auto song = SongBuilder(96).Program(0, 0, 19).Note(0, 0, 60, 384).Note(192, 0, 67, 96).End(384).Build();
    Rig rig;
    ASSERT_TRUE(rig.Ready());
    const auto segment = rig.Load(song);
    ASSERT_TRUE(segment);
    const int64_t start = rig.Play(*segment, {});
    rig.Clock().AdvanceMilliseconds(700);
    const int64_t stop = rig.Now();
    EXPECT_EQ(stop, start + 30870);
    ASSERT_TRUE(rig.Performance().Stop());
    rig.Clock().AdvanceMilliseconds(2000);
    const std::vector<float> samples = rig.Finish();
    EXPECT_GT(Rms(samples, stop - 1000, 1000), NoteLevel);
    // FluidSynth fades a voice out over its 64-frame block.
    const int64_t silentFrom = RoundUpToFluidBlock(stop) + FluidBlock;
    EXPECT_EQ(TslTest::FirstSoundingFrame(samples, silentFrom), -1);
}

// Two renders of the same song, one at -6 dB: the level is half (0.501).
// The engine's own gain comes back when the performance closes.
TEST(PerformanceVolumeTest, MinusSixHundredHalvesTheLevel)
{
    const auto render = [](int32_t volume, float& gainAfter) {
        Rig rig;
        EXPECT_TRUE(rig.Ready());
        if (!rig.Ready()) {
            return 0.0;
        }
        const float normal = fluid_synth_get_gain(rig.Engine().Synth());
        const auto segment = rig.Load(SongBuilder(96).Program(0, 0, 19).Note(0, 0, 60, 192).End(192).Build());
        EXPECT_TRUE(rig.Performance().SetMasterVolume(volume));
        const int64_t start = rig.Play(*segment, {});
        rig.AdvanceToFrame(start + Rate);
        EXPECT_TRUE(rig.Performance().CloseDown());
        rig.Clock().AdvanceMilliseconds(500);
        gainAfter = fluid_synth_get_gain(rig.Engine().Synth()) / normal;
        const std::vector<float> samples = rig.Finish();
        return Rms(samples, start + Rate / 4, Rate / 2);
    };
    float gainAfter = 0.0F;
    const double full = render(0, gainAfter);
    const double lowered = render(-600, gainAfter);
    EXPECT_FLOAT_EQ(gainAfter, 1.0F);
    ASSERT_GT(full, NoteLevel);
    EXPECT_NEAR(lowered / full, std::pow(10.0, -0.3), 0.005);
}

// The segment's position from the performance's time, folded into the loop
// as the performance's callers fold it, against the frames played: 1536
// music time units a second at 120 beats per minute.
DM::MusicTime Folded(DM::MusicTime position, DM::MusicTime loopStart, DM::MusicTime loopEnd)
{
    return position > loopStart ? loopStart + (position - loopStart) % (loopEnd - loopStart) : position;
}

TEST(PerformanceTimeTest, PositionFollowsTheFramesPlayed)
{
    Rig rig;
    ASSERT_TRUE(rig.Ready());
    const auto segment = rig.Load(LoopMarkerSong());
    ASSERT_TRUE(segment);
    rig.Clock().AdvanceMilliseconds(123);
    DM::MusicTime before = 0;
    ASSERT_TRUE(rig.Performance().GetTime(before));
    const int64_t start = rig.Play(*segment, {Beat / 2, Beat, 3 * Beat, DM::RepeatInfinite});
    DM::MusicTime startTime = 0;
    DM::MusicTime startPoint = 0;
    ASSERT_TRUE(rig.State().GetStartTime(startTime));
    ASSERT_TRUE(rig.State().GetStartPoint(startPoint));
    EXPECT_EQ(startPoint, Beat / 2);
    // Before the first segment the time runs at 120 beats per minute too.
    EXPECT_EQ(before, rig.Now() * 1536 / Rate);
    EXPECT_EQ(startTime, before);
    DM::MusicTime now = 0;
    ASSERT_TRUE(rig.Performance().GetTime(now));
    EXPECT_EQ(now, startTime);

    for (int step = 0; step < 40; ++step) {
        rig.Clock().AdvanceMilliseconds(337);
        ASSERT_TRUE(rig.Performance().GetTime(now));
        const int64_t played = rig.Now() - start;
        EXPECT_EQ(now - startTime + startPoint, Beat / 2 + played * 1536 / Rate) << "after " << played << " frames";
    }

    // At double speed from here: twice the music time per frame.
    const int64_t changed = rig.Now();
    DM::MusicTime atChange = 0;
    ASSERT_TRUE(rig.Performance().GetTime(atChange));
    ASSERT_TRUE(rig.Performance().SetMasterTempo(2.0F));
    rig.Clock().AdvanceMilliseconds(5000);
    ASSERT_TRUE(rig.Performance().GetTime(now));
    EXPECT_NEAR(now - atChange, (rig.Now() - changed) * 3072 / Rate, 1);
}

// Pausing is stopping and starting again from the position: the
// performance's time goes on, and the new start continues the music.
TEST(PerformanceTimeTest, StartingAgainFromThePositionContinuesTheMusic)
{
    Rig rig;
    ASSERT_TRUE(rig.Ready());
    const auto segment = rig.Load(LoopMarkerSong());
    ASSERT_TRUE(segment);
    const int64_t start = rig.Play(*segment, {0, Beat, 3 * Beat, DM::RepeatInfinite});
    // 2.25 s: the first pass took 1.5 s, the second is 1.5 beats in.
    rig.Clock().AdvanceMilliseconds(2250);
    DM::MusicTime startTime = 0;
    DM::MusicTime now = 0;
    ASSERT_TRUE(rig.State().GetStartTime(startTime));
    ASSERT_TRUE(rig.Performance().GetTime(now));
    const DM::MusicTime paused = Folded(now - startTime, Beat, 3 * Beat);
    EXPECT_EQ(paused, Beat * 5 / 2);
    ASSERT_TRUE(rig.Performance().Stop());
    rig.Clock().AdvanceMilliseconds(1000);
    DM::MusicTime later = 0;
    ASSERT_TRUE(rig.Performance().GetTime(later));
    EXPECT_EQ(later - now, 1536);  // on at the tempo it stopped at

    // The loop end half a beat on, the E4 right there, the next a pass later.
    const int64_t resumed = rig.Play(*segment, {paused, Beat, 3 * Beat, DM::RepeatInfinite});
    rig.AdvanceToFrame(resumed + 2 * Rate);
    const std::vector<float> samples = rig.Finish();
    ExpectHeardAtExactFrames(samples, {start + 22050, start + 66150, resumed + 11025, resumed + 55125});
    // Nothing where the E4 would have come without the pause.
    EXPECT_EQ(HeardAt(samples, start + 110250), -1);
}

// ---------------------------------------------------------------------------
// Loading, the segment's settings, and what the performance refuses.

TEST(PerformanceLoadTest, SegmentsComeFromWhatTheReaderAccepts)
{
    Rig rig;
    ASSERT_TRUE(rig.Ready());
    SegmentSong noTimeBase = *LoopMarkerSong();
    noTimeBase.timeBase = 0;
    const uint8_t good = rig.Add(LoopMarkerSong());
    const uint8_t zero = rig.Add(std::make_shared<SegmentSong>(noTimeBase));
    const uint8_t unknown = 200;
    EXPECT_TRUE(rig.Loader().LoadSegmentFromMemory(&good, 1));
    EXPECT_FALSE(rig.Loader().LoadSegmentFromMemory(&zero, 1)) << "a time base of 0 has no timing";
    EXPECT_FALSE(rig.Loader().LoadSegmentFromMemory(&unknown, 1)) << "the reader refuses it";
    EXPECT_FALSE(rig.Loader().LoadSegmentFromMemory(nullptr, 1));
    EXPECT_FALSE(rig.Loader().LoadSegmentFromMemory(&good, 0));

    // Files: relative to the search directory.
    rig.Dir().Write("song.mid", {good});
    const std::u16string directory = Platform::NarrowToUtf16(rig.Dir().Path().string()).value_or(u"");
    EXPECT_FALSE(rig.Loader().LoadSegmentFromFile(u"song.mid"));
    ASSERT_TRUE(rig.Loader().SetSearchDirectory(directory));
    EXPECT_TRUE(rig.Loader().LoadSegmentFromFile(u"song.mid"));
    EXPECT_TRUE(rig.Loader().LoadSegmentFromFile(directory + u"/song.mid"));
    EXPECT_FALSE(rig.Loader().LoadSegmentFromFile(u"missing.mid"));
    // By the host's bytes where it gave them, whatever the text says.
    rig.Dir().Write("caf\xE9.mid", {good});
    EXPECT_TRUE(rig.Loader().LoadSegmentFromFile(Platform::FileName(u"caf\u00E9.mid", "caf\xE9.mid")));
    EXPECT_FALSE(rig.Loader().LoadSegmentFromFile(Platform::FileName(u"song.mid", "missing.mid")))
        << "opened by the text";

    // Without a reader nothing loads.
    const auto bare = CreateSynthPortSystem(OfflineEngineOutputs(
        std::shared_ptr<SynthEngine>(TslTest::MakeEngine()), [] { return 0; }, false));
    EXPECT_FALSE(bare->CreateLoader()->LoadSegmentFromMemory(&good, 1));
}

struct LengthCase {
    const char* name;
    int32_t timeBase;
    int32_t totalTick;
    DM::MusicTime length;
};

const LengthCase LengthCases[] = {
    {"FourBeatsAt480", 480, 1920, 3072},
    {"TruncatedAt7", 7, 10, 1097},                     // 10 x 768 / 7 = 1097.1
    {"LongAt960", 960, 2'000'000'000, 1'600'000'000},  // the product needs 64 bits
    {"Empty", 96, 0, 0},
    {"BeyondMusicTime", 1, 2'000'000'000, 2'147'483'647},  // 32 bits of music time at most
};

class PerformanceLengthTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(PerformanceLengthTest, LengthIsTheMusicTimeOfTheLastTick)
{
    const LengthCase& c = GetParam();
    Rig rig;
    ASSERT_TRUE(rig.Ready());
    const auto segment = rig.Load(SongBuilder(c.timeBase).End(c.totalTick).Build());
    ASSERT_TRUE(segment);
    DM::MusicTime length = -1;
    ASSERT_TRUE(segment->GetLength(length));
    EXPECT_EQ(length, c.length);
}

INSTANTIATE_TEST_SUITE_P(Songs, PerformanceLengthTest, ::testing::ValuesIn(LengthCases), TslTest::CaseName());

struct PointsCase {
    const char* name;
    DM::MusicTime start;
    DM::MusicTime end;
    bool accepted;
};

// Length 2304 (three beats).
const PointsCase PointsCases[] = {
    {"WholeSegment", 0, 0, true},         {"MarkerToTheEnd", 768, 2304, true}, {"MarkerToTheLength", 768, 0, true},
    {"EmptyLoop", 768, 768, false},       {"Backwards", 1536, 768, false},     {"PastTheEnd", 768, 2305, false},
    {"StartAtTheLength", 2304, 0, false}, {"Negative", -1, 768, false},
};

class PerformancePointsTest : public ::testing::TestWithParam<PointsCase> {};

TEST_P(PerformancePointsTest, LoopPointsWithinTheSegmentAreTaken)
{
    const PointsCase& c = GetParam();
    Rig rig;
    ASSERT_TRUE(rig.Ready());
    const auto segment = rig.Load(LoopMarkerSong());
    ASSERT_TRUE(segment);
    ASSERT_TRUE(segment->SetLoopPoints(100, 200));
    EXPECT_EQ(segment->SetLoopPoints(c.start, c.end), c.accepted);
    DM::MusicTime start = -1;
    DM::MusicTime end = -1;
    ASSERT_TRUE(segment->GetLoopPoints(start, end));
    EXPECT_EQ(start, c.accepted ? c.start : 100);
    EXPECT_EQ(end, c.accepted ? c.end : 200);
}

INSTANTIATE_TEST_SUITE_P(Points, PerformancePointsTest, ::testing::ValuesIn(PointsCases), TslTest::CaseName());

TEST(PerformanceSegmentTest, StartPointRepeatsAndTheirRanges)
{
    Rig rig;
    ASSERT_TRUE(rig.Ready());
    const auto segment = rig.Load(LoopMarkerSong());
    ASSERT_TRUE(segment);
    uint32_t repeats = 7;
    ASSERT_TRUE(segment->GetRepeats(repeats));
    EXPECT_EQ(repeats, 0u);
    ASSERT_TRUE(segment->SetRepeats(DM::RepeatInfinite));
    ASSERT_TRUE(segment->GetRepeats(repeats));
    EXPECT_EQ(repeats, DM::RepeatInfinite);
    EXPECT_TRUE(segment->SetStartPoint(2303));
    EXPECT_FALSE(segment->SetStartPoint(2304));
    EXPECT_FALSE(segment->SetStartPoint(-1));
    // The refused ones leave 2303 in place: a playing starts there.
    rig.Play(*segment, {});
    DM::MusicTime point = 0;
    ASSERT_TRUE(rig.State().GetStartPoint(point));
    EXPECT_EQ(point, 2303);
}

TEST(PerformanceOpenTest, RefusesWhatItCannotPlay)
{
    Rig rig;
    ASSERT_TRUE(rig.Ready());
    const auto segment = rig.Load(LoopMarkerSong());
    ASSERT_TRUE(segment);

    // Not set up: no time, no playing.
    const auto idle = rig.System().CreatePerformance();
    std::unique_ptr<DM::SegmentState> state;
    DM::MusicTime time = 0;
    EXPECT_FALSE(idle->PlaySegmentEx(*segment, state));
    EXPECT_FALSE(idle->GetTime(time));
    EXPECT_FALSE(state);

    // Another kind of segment.
    class Foreign final : public DM::Segment {
    public:
        bool SetStandardMidiFile() override { return true; }
        bool Download(DM::Performance&) override { return true; }
        bool Unload(DM::Performance&) override { return true; }
        bool SetStartPoint(DM::MusicTime) override { return true; }
        bool SetRepeats(uint32_t) override { return true; }
        bool SetLoopPoints(DM::MusicTime, DM::MusicTime) override { return true; }
        bool GetLength(DM::MusicTime&) override { return true; }
        bool GetRepeats(uint32_t&) override { return true; }
        bool GetLoopPoints(DM::MusicTime&, DM::MusicTime&) override { return true; }
    } foreign;
    EXPECT_FALSE(rig.Performance().PlaySegmentEx(foreign, state));

    EXPECT_FALSE(rig.Performance().SetMasterTempo(0.0F));
    EXPECT_FALSE(rig.Performance().SetMasterTempo(std::nanf("")));

    // No engine: InitAudio fails.
    const auto outputs = OfflineEngineOutputs(
        nullptr, [] { return 0; }, true);
    EXPECT_FALSE(CreateSynthPerformance(outputs)->InitAudio(nullptr, DM::AudioPathSharedStereoPlusReverb, 128,
                                                            DM::AudioFeaturesAll));
}

TEST(PerformanceOpenTest, RealTimeNeedsASoundFontAndAnAudioOutput)
{
    Platform::VirtualClock clock;
    SynthEngineOptions engineOptions;
    engineOptions.soundFontPath = TslTest::TimGm6mb;
    AudioOutputOptions noDrivers;
    noDrivers.drivers.clear();
    const auto quiet = CreateSynthPortSystem(LiveEngineOutputs(engineOptions, noDrivers, clock))->CreatePerformance();
    EXPECT_FALSE(quiet->InitAudio(nullptr, DM::AudioPathSharedStereoPlusReverb, 128, DM::AudioFeaturesAll));
    engineOptions.soundFontPath = "/nonexistent/none.sf2";
    const auto missing =
        CreateSynthPortSystem(LiveEngineOutputs(engineOptions, AudioOutputOptions{}, clock))->CreatePerformance();
    EXPECT_FALSE(missing->InitAudio(nullptr, DM::AudioPathSharedStereoPlusReverb, 128, DM::AudioFeaturesAll));
}

// The engine's gain as a queued change: exactly at its frame.
TEST(EngineGainTest, GainChangesAtItsFrame)
{
    const auto engine = TslTest::MakeEngine();
    ASSERT_TRUE(engine);
    fluid_synth_reverb_on(engine->Synth(), -1, 0);
    fluid_synth_chorus_on(engine->Synth(), -1, 0);
    engine->QueueShortMessage(0, 0xC0, 19, 0);
    engine->QueueShortMessage(0, 0x90, 60, 100);
    constexpr int64_t At = 8192 + 640;
    engine->QueueGain(At, 0.0F);
    const std::vector<float> samples = TslTest::RenderFrames(*engine, 3 * 8192, 8192);
    EXPECT_GT(Rms(samples, At - FluidBlock, FluidBlock), NoteLevel);
    EXPECT_EQ(TslTest::FirstSoundingFrame(samples, At + FluidBlock), -1);
}

// In real time through a JACK server (tests/support/with-jack.sh starts
// one): the performance plays on an engine of its own, at the server's rate,
// and the loop marker song's passes arrive exactly a second apart in the
// server's frames.
TEST(PerformanceJackTest, LoopsThroughARunningJackServer)
{
    if (!TslTest::JackAudioCapture("tsl-performance-probe").ServerRuns()) {
        if (std::getenv("TSL_EXPECT_JACK") != nullptr) {
            FAIL() << "no JACK server runs";
        }
        GTEST_SKIP() << "no JACK server runs (tests/support/with-jack.sh starts one)";
    }
    const std::shared_ptr<const SegmentSong> song = LoopMarkerSong();
    TslTest::RepeatSpoiltRuns(5, [&song](int attempt, bool& spoilt) -> std::string {
        TslTest::JackAudioCapture capture("tsl-performance-capture", 48000 * 5);
        const int64_t rate = capture.SampleRate();
        const std::unique_ptr<Platform::Clock> clock = Platform::CreateRealClock();
        SynthEngineOptions engineOptions;
        engineOptions.soundFontPath = TslTest::TimGm6mb;
        AudioOutputOptions options;
        options.drivers = {"jack"};
        options.jackClientName = "tsl-performance-test-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        const auto system =
            CreateSynthPortSystem(LiveEngineOutputs(engineOptions, options, *clock),
                                  [song](const uint8_t*, int64_t size) { return size == 1 ? song : nullptr; });
        const auto performance = system->CreatePerformance();
        if (!performance->InitAudio(nullptr, DM::AudioPathSharedStereoPlusReverb, 128, DM::AudioFeaturesAll)) {
            return "InitAudio failed";
        }
        if (!capture.Connect(options.jackClientName + ":left", 0) ||
            !capture.Connect(options.jackClientName + ":right", 1)) {
            return "cannot connect to the performance's output";
        }
        const auto loader = system->CreateLoader();
        const uint8_t key = 0;
        const auto segment = loader->LoadSegmentFromMemory(&key, 1);
        if (!segment || !segment->SetRepeats(DM::RepeatInfinite) || !segment->SetLoopPoints(Beat, 3 * Beat)) {
            return "the segment cannot be set up";
        }

        // Late cycles while the clients joined do not count.
        const int xrunsBefore = capture.Xruns();
        capture.StartRecording();
        std::unique_ptr<DM::SegmentState> state;
        DM::MusicTime started = 0;
        DM::MusicTime now = 0;
        if (!performance->PlaySegmentEx(*segment, state) || !performance->GetTime(started)) {
            return "the segment does not play";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(3300));
        if (!performance->GetTime(now) || !performance->Stop()) {
            return "no time or no stop";
        }
        const TslTest::CapturedAudio recorded = capture.Recorded();
        if (capture.Xruns() > xrunsBefore) {
            spoilt = true;
            return "the server reported late cycles";
        }
        // 1536 music time units a second; the sleep takes at least what it
        // asks (the line through the server's blocks may lag a little).
        if (now - started < 3250 * 1536 / 1000 || now - started > 4300 * 1536 / 1000) {
            return "the performance's time moved by " + std::to_string(now - started) + " in 3.3 s";
        }

        // Onsets: where the level first passes 0.02 after a tenth of a second
        // below 0.002 (the reverb's tail of the note before stays above
        // silence): E4 and G4 by turns (the C4 comes as the recording starts).
        constexpr float Onset = 0.02F;
        constexpr float Quiet = 0.002F;
        std::vector<int64_t> onsets;
        int64_t quietSince = 0;
        bool rising = false;
        for (size_t i = 0; i < recorded.levels.size(); ++i) {
            const auto frame = static_cast<int64_t>(i);
            if (recorded.levels[i] > Quiet) {
                rising = rising || frame - quietSince >= rate / 10;
                quietSince = frame + 1;
            }
            if (rising && recorded.levels[i] > Onset) {
                onsets.push_back(static_cast<int64_t>(recorded.jackFrames[i]));
                rising = false;
            }
        }
        if (onsets.size() < 6) {
            return std::to_string(onsets.size()) + " notes heard, not 6";
        }
        // Each E4 a pass after the one before, each G4 too. Voices start on
        // FluidSynth's grid, which a second at 48 kHz keeps; where the level
        // passes the threshold may move by a frame with the reverb's tail
        // under it. Messages applied at the starts of the server's blocks
        // instead of their frames would be off by up to a period.
        const int64_t tolerance = rate % FluidBlock == 0 ? 2 : FluidBlock;
        for (size_t k = 2; k < onsets.size(); ++k) {
            const int64_t gap = onsets[k] - onsets[k - 2];
            if (std::llabs(gap - rate) > tolerance) {
                return "note " + std::to_string(k) + " came " + std::to_string(gap) + " frames after its pass's";
            }
        }
        return "";
    });
}

}  // namespace
}  // namespace Tessaloop::Core::Synth
