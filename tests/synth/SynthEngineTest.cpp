#include "SynthTestSupport.h"
#include "TempDir.h"

#include "CaseName.h"
#include "base/MidiNumbers.h"
#include "synth/SoundFonts.h"

#include <gtest/gtest.h>

#include <fluidsynth.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace Tessaloop::Core::Synth {
namespace {

using TslTest::FirstSoundingFrame;
using TslTest::MakeEngine;
using TslTest::RenderFrames;
using TslTest::RoundUpToFluidBlock;
using Bytes = std::vector<uint8_t>;

const std::string DlsDir = TSL_DLS_TEST_DIR;

int Cc(SynthEngine& engine, int channel, int controller)
{
    int value = -1;
    fluid_synth_get_cc(engine.Synth(), channel, controller, &value);
    return value;
}

int PitchBend(SynthEngine& engine, int channel)
{
    int value = -1;
    fluid_synth_get_pitch_bend(engine.Synth(), channel, &value);
    return value;
}

// The bank and program of the preset a channel actually holds (FluidSynth
// substitutes a fallback when the one asked for is missing).
std::pair<int, int> ChannelPreset(SynthEngine& engine, int channel)
{
    fluid_preset_t* preset = fluid_synth_get_channel_preset(engine.Synth(), channel);
    if (preset == nullptr) {
        return {-1, -1};
    }
    return {fluid_preset_get_banknum(preset), fluid_preset_get_num(preset)};
}

void QueueBytes(SynthEngine& engine, int64_t frame, const Bytes& bytes)
{
    engine.QueueLongMessage(frame, bytes.data(), static_cast<int32_t>(bytes.size()));
}

using TslTest::GsDt1;
using TslTest::GsReset;
using TslTest::RhythmPart;

// ---------------------------------------------------------------------------
// Timing: a message takes effect at its frame, whatever the block sizes.

struct FrameCase {
    const char* name;
    int64_t frame;  // where the message is queued
    int64_t block;  // frames per Render call
};

const FrameCase FrameCases[] = {
    {"InsideABlock", 1000, 700},      {"AtABlockStart", 1000, 500}, {"OneFrameBlocks", 1000, 1},
    {"OnFluidSynthsGrid", 4096, 512}, {"FirstFrame", 0, 256},       {"OneBigBlock", 1000, 1 << 20},
};

class MessageFrameTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(MessageFrameTest, ControllerChangesExactlyAtItsFrame)
{
    const FrameCase& c = GetParam();
    auto engine = MakeEngine();
    ASSERT_TRUE(engine);
    engine->QueueShortMessage(c.frame, 0xB0, 7, 33);

    RenderFrames(*engine, c.frame, c.block);
    EXPECT_EQ(Cc(*engine, 0, 7), 100) << "applied before its frame";
    RenderFrames(*engine, 1, c.block);
    EXPECT_EQ(Cc(*engine, 0, 7), 33) << "not applied with its frame";
}

TEST_P(MessageFrameTest, NoteSoundsFromItsFrameOnFluidSynthsGrid)
{
    const FrameCase& c = GetParam();
    const int64_t total = c.frame + 4000;
    auto engine = MakeEngine();
    auto reference = MakeEngine();
    ASSERT_TRUE(engine && reference);
    for (SynthEngine* e : {engine.get(), reference.get()}) {
        e->QueueShortMessage(c.frame, 0x90, 60, 127);
    }

    const std::vector<float> samples = RenderFrames(*engine, total, c.block);
    const int64_t onset = FirstSoundingFrame(samples);
    // Silent before the frame; FluidSynth starts the voice at the next
    // boundary of its 64-frame grid, and the sample rises within that block.
    EXPECT_GE(onset, RoundUpToFluidBlock(c.frame));
    EXPECT_LT(onset, RoundUpToFluidBlock(c.frame) + TslTest::FluidBlock);
    // Splitting the rendering differently changes nothing.
    EXPECT_EQ(samples, RenderFrames(*reference, total, total));
}

INSTANTIATE_TEST_SUITE_P(Frames, MessageFrameTest, ::testing::ValuesIn(FrameCases), TslTest::CaseName());

TEST(SynthEngineQueueTest, MessageForAnEarlierFrameAppliesAtTheNextBlock)
{
    auto engine = MakeEngine();
    ASSERT_TRUE(engine);
    RenderFrames(*engine, 500);
    engine->QueueShortMessage(100, 0x90, 60, 127);
    engine->QueueShortMessage(100, 0xB0, 7, 33);
    const std::vector<float> samples = RenderFrames(*engine, 3000);
    EXPECT_EQ(Cc(*engine, 0, 7), 33);
    const int64_t onset = 500 + FirstSoundingFrame(samples);
    EXPECT_GE(onset, RoundUpToFluidBlock(500));
    EXPECT_LT(onset, RoundUpToFluidBlock(500) + TslTest::FluidBlock);
    EXPECT_EQ(engine->RenderedFrames(), 3500);
}

// Nobody renders (the sound server died): the queue stops growing at its
// limit, but what silences or resets a channel still gets in, up to the hard
// limit; past that, and past the byte limit for exclusives, all is dropped.
// Once rendered again, what was kept applies.
TEST(SynthEngineQueueTest, AnEngineNobodyRendersHasABoundedQueue)
{
    auto engine = MakeEngine();
    ASSERT_TRUE(engine);
    for (size_t i = 0; i < SynthEngine::QueueLimit + 100; ++i) {
        engine->QueueShortMessage(0, 0xB0, 7, 10);
    }
    EXPECT_EQ(engine->DroppedMessages(), 100u);
    engine->QueueShortMessage(0, 0x90, 60, 127);  // a note: dropped
    engine->QueueShortMessage(0, 0xB1, 123, 0);   // all notes off: kept
    engine->QueueShortMessage(0, 0xB1, 121, 0);   // reset all controllers: kept
    engine->QueueLongMessage(0, Midi::GmSystemOn.data(), static_cast<int32_t>(Midi::GmSystemOn.size()));
    engine->QueueGain(0, 0.5F);  // kept
    EXPECT_EQ(engine->DroppedMessages(), 101u);
    for (size_t i = 0; i < SynthEngine::QueueHardLimit; ++i) {
        engine->QueueShortMessage(0, 0xB2, 123, 0);
    }
    EXPECT_EQ(engine->DroppedMessages(), 101u + SynthEngine::QueueLimit + 4);

    // Rendering takes the queue: there is room again, and what was kept
    // applied in order (the volumes, then the GM reset that puts them back to
    // 100, then the gain), a bounded number at each block.
    const auto blocks = static_cast<int64_t>(SynthEngine::QueueHardLimit / SynthEngine::MaxMessagesForBlock(64) + 2);
    RenderFrames(*engine, 64 * blocks, 64);
    EXPECT_EQ(Cc(*engine, 0, 7), 100);
    EXPECT_FLOAT_EQ(fluid_synth_get_gain(engine->Synth()), 0.5F);
    const uint64_t dropped = engine->DroppedMessages();
    engine->QueueShortMessage(64, 0xB0, 7, 99);
    RenderFrames(*engine, 64);
    EXPECT_EQ(Cc(*engine, 0, 7), 99);
    EXPECT_EQ(engine->DroppedMessages(), dropped);

    // Exclusives stop at the byte limit, however few messages that is.
    const std::vector<uint8_t> big(64 * 1024, 0x10);
    std::vector<uint8_t> exclusive = big;
    exclusive.front() = 0xF0;
    exclusive.back() = 0xF7;
    const size_t fit = SynthEngine::QueueByteLimit / exclusive.size();
    for (size_t i = 0; i < fit + 3; ++i) {
        engine->QueueLongMessage(200, exclusive.data(), static_cast<int32_t>(exclusive.size()));
    }
    EXPECT_EQ(engine->DroppedMessages(), dropped + 3);
}

// A flood for one frame is applied a bounded number of messages a block, in
// order, the rest at the start of the blocks after, in small blocks and in
// the offline renderer's large ones.
class SynthEngineFloodTest : public ::testing::TestWithParam<int32_t> {};

TEST_P(SynthEngineFloodTest, IsAppliedABoundedNumberAtABlock)
{
    const int32_t block = GetParam();
    const size_t budget = SynthEngine::MaxMessagesForBlock(block);
    auto engine = MakeEngine();
    ASSERT_TRUE(engine);
    const size_t count = budget + 88;
    for (size_t i = 0; i < count; ++i) {
        engine->QueueShortMessage(0, 0xB0, 7, static_cast<uint8_t>(i % 127));
    }
    RenderFrames(*engine, block);
    EXPECT_EQ(Cc(*engine, 0, 7), static_cast<int>((budget - 1) % 127));
    RenderFrames(*engine, block);
    EXPECT_EQ(Cc(*engine, 0, 7), static_cast<int>((count - 1) % 127));
}

INSTANTIATE_TEST_SUITE_P(Blocks, SynthEngineFloodTest, ::testing::Values(64, 256, 8192),
                         [](const ::testing::TestParamInfo<int32_t>& c) { return "Frames" + std::to_string(c.param); });

// A flood comes far faster than blocks apply it: what the rendering thread
// has taken but not applied counts against the limit too, so the backlog
// stays bounded (and with it memory and the wait of whatever comes next)
// instead of growing by the queue's whole length at every block.
TEST(SynthEngineQueueTest, AFloodTakenFasterThanItIsAppliedKeepsABoundedBacklog)
{
    auto engine = MakeEngine();
    ASSERT_TRUE(engine);
    for (size_t i = 0; i < SynthEngine::QueueLimit; ++i) {
        engine->QueueShortMessage(0, 0xB0, 7, 10);
    }
    RenderFrames(*engine, 64);  // takes them all, applies one block's worth
    EXPECT_EQ(engine->DroppedMessages(), 0u);
    for (size_t i = 0; i < SynthEngine::QueueLimit; ++i) {
        engine->QueueShortMessage(64, 0xB0, 7, 20);
    }
    EXPECT_EQ(engine->DroppedMessages(), SynthEngine::QueueLimit - SynthEngine::MaxMessagesForBlock(64));

    // Once the backlog is applied, messages get in and apply at once again.
    const auto blocks = static_cast<int64_t>(SynthEngine::QueueLimit / SynthEngine::MaxMessagesForBlock(64));
    RenderFrames(*engine, 64 * blocks, 64);
    EXPECT_EQ(Cc(*engine, 0, 7), 20);
    const uint64_t dropped = engine->DroppedMessages();
    engine->QueueShortMessage(64 * (blocks + 1), 0xB0, 7, 99);
    RenderFrames(*engine, 64);
    EXPECT_EQ(Cc(*engine, 0, 7), 99);
    EXPECT_EQ(engine->DroppedMessages(), dropped);
}

TEST(SynthEngineQueueTest, MessagesQueuedOutOfTimeOrderApplyInFrameOrder)
{
    auto engine = MakeEngine();
    ASSERT_TRUE(engine);
    engine->QueueShortMessage(2000, 0xB0, 7, 50);
    engine->QueueShortMessage(1000, 0xB0, 7, 70);

    RenderFrames(*engine, 1000);
    EXPECT_EQ(Cc(*engine, 0, 7), 100);
    RenderFrames(*engine, 1);
    EXPECT_EQ(Cc(*engine, 0, 7), 70);
    // Stamped ahead while the first ones wait.
    engine->QueueShortMessage(1500, 0xB0, 7, 60);
    RenderFrames(*engine, 999);
    EXPECT_EQ(Cc(*engine, 0, 7), 60);
    RenderFrames(*engine, 1);
    EXPECT_EQ(Cc(*engine, 0, 7), 50);
}

TEST(SynthEngineQueueTest, MessagesForTheSameFrameKeepTheirQueueOrder)
{
    auto engine = MakeEngine();
    ASSERT_TRUE(engine);
    // Forty program changes for one frame, in two batches, around messages
    // for other frames: the last one queued must win.
    engine->QueueShortMessage(900, 0xC0, 90, 0);
    for (int program = 1; program <= 20; ++program) {
        engine->QueueShortMessage(500, 0xC0, static_cast<uint8_t>(program), 0);
    }
    RenderFrames(*engine, 100);
    engine->QueueShortMessage(300, 0xC0, 70, 0);
    for (int program = 21; program <= 40; ++program) {
        engine->QueueShortMessage(500, 0xC0, static_cast<uint8_t>(program), 0);
    }
    RenderFrames(*engine, 201);
    EXPECT_EQ(ChannelPreset(*engine, 0), std::make_pair(0, 70));
    RenderFrames(*engine, 200);
    EXPECT_EQ(ChannelPreset(*engine, 0), std::make_pair(0, 40));
    RenderFrames(*engine, 400);
    EXPECT_EQ(ChannelPreset(*engine, 0), std::make_pair(0, 90));
}

TEST(SynthEngineQueueTest, ASongQueuedFarAheadAppliesMessageByMessage)
{
    // Thousands of messages waiting at once, the applied ones dropped from
    // the front now and then: each must apply at its frame, none twice.
    auto engine = MakeEngine();
    ASSERT_TRUE(engine);
    constexpr int Count = 5000;
    constexpr int64_t Spacing = 10;
    for (int i = 0; i < Count; ++i) {
        engine->QueueShortMessage(i * Spacing, 0xB0, 11, static_cast<uint8_t>(i % 128));
        engine->QueueShortMessage(i * Spacing, 0xB1, 11, static_cast<uint8_t>(i / 128));
    }
    for (int64_t rendered = 0; rendered < Count * Spacing;) {
        RenderFrames(*engine, 37, 37);
        rendered += 37;
        const int64_t last = std::min<int64_t>((rendered - 1) / Spacing, Count - 1);
        ASSERT_EQ(Cc(*engine, 0, 11), last % 128) << "after frame " << rendered;
        ASSERT_EQ(Cc(*engine, 1, 11), last / 128) << "after frame " << rendered;
    }
}

TEST(SynthEngineQueueTest, LongMessageBytesAreCopiedWhenQueued)
{
    auto engine = MakeEngine();
    ASSERT_TRUE(engine);
    Bytes message = RhythmPart(0x1, 1);  // channel 0 becomes a drum channel
    QueueBytes(*engine, 10, message);
    std::fill(message.begin(), message.end(), uint8_t{0});
    RenderFrames(*engine, 64);
    EXPECT_EQ(ChannelPreset(*engine, 0).first, 128);
}

TEST(SynthEngineQueueTest, LongMessagesStayIntactWhileTheQueueNeverEmpties)
{
    // Messages always stamped three steps ahead keep the queue from
    // emptying, so the bytes of applied messages are moved out from under
    // the waiting ones now and then: every rhythm-part message must still
    // arrive whole (a damaged one fails its checksum and changes nothing).
    auto engine = MakeEngine();
    ASSERT_TRUE(engine);
    constexpr int64_t Step = 100;
    constexpr int Ahead = 3;
    Bytes filler(3000, 0x00);  // non-commercial, ignored by FluidSynth
    filler.front() = 0xF0;
    filler[1] = 0x7D;
    filler.back() = 0xF7;
    for (int k = 0; k < 120; ++k) {
        const int64_t frame = (k + Ahead) * Step;
        QueueBytes(*engine, frame, filler);
        QueueBytes(*engine, frame, RhythmPart(0x3, static_cast<uint8_t>((k + Ahead) % 2)));
        RenderFrames(*engine, Step);
        if (k >= Ahead) {
            ASSERT_EQ(ChannelPreset(*engine, 2).first, k % 2 == 1 ? 128 : 0) << "step " << k;
        }
    }
}

TEST(SynthEngineQueueTest, QueueIsSafeBetweenAProducerAndTheAudioThread)
{
    // Runs under the thread sanitizer too: one thread queues while another
    // renders, and every message gets applied exactly once.
    auto engine = MakeEngine();
    ASSERT_TRUE(engine);
    constexpr int Messages = 2000;
    std::thread producer([&] {
        for (int i = 0; i < Messages; ++i) {
            engine->QueueShortMessage(engine->RenderedFrames(), 0xB0, 7, static_cast<uint8_t>(i % 100));
            engine->QueueShortMessage(engine->RenderedFrames(), 0xB0, 10, static_cast<uint8_t>(i % 128));
        }
        engine->QueueShortMessage(engine->RenderedFrames(), 0xB0, 7, 127);
    });
    std::vector<float> block(256 * 2);
    while (Cc(*engine, 0, 7) != 127) {
        engine->Render(block.data(), 256);
    }
    producer.join();
    EXPECT_EQ(Cc(*engine, 0, 10), (Messages - 1) % 128);
}

// ---------------------------------------------------------------------------
// System exclusive messages reach FluidSynth's own handling.

struct RhythmCase {
    const char* name;
    int partNibble;
    uint8_t mode;
    int channel;
    bool drums;
};

const RhythmCase RhythmCases[] = {
    {"Part3BecomesDrums", 0x3, 1, 2, true},
    {"Part16BecomesDrums2", 0xF, 2, 15, true},
    {"Part1BecomesDrums", 0x1, 1, 0, true},
    {"Part10BecomesMelodic", 0x0, 0, 9, false},
};

// Bank select 0 and program 0 on the channel: the bank of the preset it then
// holds tells its type, since FluidSynth keeps a drum channel on the drum
// bank (128) and lets a melodic one select bank 0.
int BankAfterSelectingBankZero(SynthEngine& engine, int channel)
{
    engine.QueueShortMessage(0, static_cast<uint8_t>(0xB0 | channel), 0, 0);
    engine.QueueShortMessage(0, static_cast<uint8_t>(0xB0 | channel), 32, 0);
    engine.QueueShortMessage(0, static_cast<uint8_t>(0xC0 | channel), 0, 0);
    RenderFrames(engine, 64);
    return ChannelPreset(engine, channel).first;
}

class RhythmPartTest : public ::testing::TestWithParam<RhythmCase> {};

TEST_P(RhythmPartTest, ChangesTheChannelTypeInFluidSynth)
{
    const RhythmCase& c = GetParam();
    auto engine = MakeEngine();
    ASSERT_TRUE(engine);
    const int drumBank = 128;
    ASSERT_EQ(BankAfterSelectingBankZero(*engine, c.channel), c.drums ? 0 : drumBank);
    QueueBytes(*engine, 0, GsReset);
    QueueBytes(*engine, 10, RhythmPart(c.partNibble, c.mode));
    RenderFrames(*engine, 64);
    if (c.drums) {
        EXPECT_EQ(ChannelPreset(*engine, c.channel).first, drumBank);
    }
    EXPECT_EQ(BankAfterSelectingBankZero(*engine, c.channel), c.drums ? drumBank : 0);
}

INSTANTIATE_TEST_SUITE_P(Parts, RhythmPartTest, ::testing::ValuesIn(RhythmCases), TslTest::CaseName());

struct ResetCase {
    const char* name;
    Bytes message;
    bool resets;
};

const ResetCase ResetCases[] = {
    {"GmSystemOn", {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, true},
    {"Gm2SystemOn", {0xF0, 0x7E, 0x7F, 0x09, 0x03, 0xF7}, true},
    {"GsReset", GsReset, true},
    {"GsResetToAllDevices", GsDt1(0x7F, 0x40, 0x00, 0x7F, 0x00), true},
    {"XgSystemOn", {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, true},
    {"GsResetToAnotherDevice", GsDt1(0x11, 0x40, 0x00, 0x7F, 0x00), false},
    {"GsResetWithBadChecksum", GsDt1(0x10, 0x40, 0x00, 0x7F, 0x00, false), false},
    {"GmSystemOff", {0xF0, 0x7E, 0x7F, 0x09, 0x02, 0xF7}, false},
};

class SystemResetTest : public ::testing::TestWithParam<ResetCase> {};

TEST_P(SystemResetTest, ResetsControllersAndPrograms)
{
    const ResetCase& c = GetParam();
    auto engine = MakeEngine();
    ASSERT_TRUE(engine);
    engine->QueueShortMessage(0, 0xB1, 7, 20);
    engine->QueueShortMessage(0, 0xB1, 10, 5);
    engine->QueueShortMessage(0, 0xB1, 11, 30);
    engine->QueueShortMessage(0, 0xB1, 1, 90);
    engine->QueueShortMessage(0, 0xE1, 0x00, 0x70);
    engine->QueueShortMessage(0, 0xC1, 40, 0);
    QueueBytes(*engine, 100, c.message);
    RenderFrames(*engine, 100);
    ASSERT_EQ(Cc(*engine, 1, 7), 20);

    RenderFrames(*engine, 1);
    if (c.resets) {
        EXPECT_EQ(Cc(*engine, 1, 7), 100);
        EXPECT_EQ(Cc(*engine, 1, 10), 64);
        EXPECT_EQ(Cc(*engine, 1, 11), 127);
        EXPECT_EQ(Cc(*engine, 1, 1), 0);
        EXPECT_EQ(PitchBend(*engine, 1), 8192);
        EXPECT_EQ(ChannelPreset(*engine, 1), std::make_pair(0, 0));
    } else {
        EXPECT_EQ(Cc(*engine, 1, 7), 20);
        EXPECT_EQ(PitchBend(*engine, 1), 0x70 << 7);
        EXPECT_EQ(ChannelPreset(*engine, 1), std::make_pair(0, 40));
    }
}

INSTANTIATE_TEST_SUITE_P(Messages, SystemResetTest, ::testing::ValuesIn(ResetCases), TslTest::CaseName());

struct StateCase {
    const char* name;
    Bytes messages;  // status, data1, data2; status, ...
    int channel;
    int controller;  // -1: read the pitch bend instead
    int expected;
};

const StateCase StateCases[] = {
    {"ControlChange", {0xB4, 74, 12}, 4, 74, 12},
    {"PitchBend", {0xE5, 0x15, 0x2A}, 5, -1, (0x2A << 7) | 0x15},
    {"ResetAllControllers", {0xB6, 1, 99, 0xB6, 121, 0}, 6, 1, 0},
    {"SystemReset", {0xB7, 7, 10, 0xFF, 0, 0}, 7, 7, 100},
    {"DataByteAsStatusIsIgnored", {0xB8, 7, 10, 0x07, 7, 90}, 8, 7, 10},
};

class ChannelStateTest : public ::testing::TestWithParam<StateCase> {};

TEST_P(ChannelStateTest, MessagesReachTheChannel)
{
    const StateCase& c = GetParam();
    auto engine = MakeEngine();
    ASSERT_TRUE(engine);
    for (size_t i = 0; i + 2 < c.messages.size(); i += 3) {
        engine->QueueShortMessage(0, c.messages[i], c.messages[i + 1], c.messages[i + 2]);
    }
    RenderFrames(*engine, 1);
    EXPECT_EQ(c.controller < 0 ? PitchBend(*engine, c.channel) : Cc(*engine, c.channel, c.controller), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Messages, ChannelStateTest, ::testing::ValuesIn(StateCases), TslTest::CaseName());

struct SoundCase {
    const char* name;
    Bytes message;  // sent 0.1 s into a held organ note on channel 0
};

const SoundCase SoundCases[] = {
    {"ChannelPressure", {0xD0, 127, 0}},   {"KeyPressure", {0xA0, 60, 127}},
    {"PitchBend", {0xE0, 0, 0x60}},        {"Volume", {0xB0, 7, 20}},
    {"ModulationWheel", {0xB0, 1, 127}},   {"NoteOff", {0x80, 60, 0}},
    {"ZeroVelocityNoteOn", {0x90, 60, 0}},
};

class SoundChangeTest : public ::testing::TestWithParam<SoundCase> {};

TEST_P(SoundChangeTest, MessageChangesTheSoundFromItsFrame)
{
    const SoundCase& c = GetParam();
    constexpr int64_t At = 4410;
    auto engine = MakeEngine();
    auto reference = MakeEngine();
    ASSERT_TRUE(engine && reference);
    // FluidSynth's default modulators ignore key pressure; one more lets it
    // turn the note down.
    fluid_mod_t* keyPressure = new_fluid_mod();
    fluid_mod_set_source1(keyPressure, FLUID_MOD_KEYPRESSURE,
                          FLUID_MOD_GC | FLUID_MOD_LINEAR | FLUID_MOD_UNIPOLAR | FLUID_MOD_POSITIVE);
    fluid_mod_set_source2(keyPressure, FLUID_MOD_NONE, 0);
    fluid_mod_set_dest(keyPressure, GEN_ATTENUATION);
    fluid_mod_set_amount(keyPressure, 480.0);
    for (SynthEngine* e : {engine.get(), reference.get()}) {
        fluid_synth_add_default_mod(e->Synth(), keyPressure, FLUID_SYNTH_ADD);
        e->QueueShortMessage(0, 0xC0, 19, 0);
        e->QueueShortMessage(0, 0x90, 60, 100);
    }
    delete_fluid_mod(keyPressure);
    engine->QueueShortMessage(At, c.message[0], c.message[1], c.message[2]);
    const std::vector<float> changed = RenderFrames(*engine, 44100);
    const std::vector<float> unchanged = RenderFrames(*reference, 44100);
    const auto firstDifference = std::mismatch(changed.begin(), changed.end(), unchanged.begin()).first;
    ASSERT_NE(firstDifference, changed.end()) << "the message changed nothing";
    EXPECT_GE((firstDifference - changed.begin()) / 2, At);
}

INSTANTIATE_TEST_SUITE_P(Messages, SoundChangeTest, ::testing::ValuesIn(SoundCases), TslTest::CaseName());

// ---------------------------------------------------------------------------
// SoundFonts.

struct BadSoundFontCase {
    const char* name;
    std::string path;  // relative ones are made in a scratch folder
    Bytes contents;
    const char* why;
};

const BadSoundFontCase BadSoundFontCases[] = {
    {"MissingFile", "/nonexistent/folder/font.sf2", {}, "not found"},
    {"Folder", "folder", {}, "not found"},
    {"WaveFileNamedDls", DlsDir + "/not-a-dls.dls", {}, "not a usable SoundFont"},
    {"EmptyFile", "empty.sf2", Bytes{}, "not a usable SoundFont"},
    {"TextFile", "text.sf2", Bytes{'h', 'e', 'l', 'l', 'o'}, "not a usable SoundFont"},
    // Damaged files pass the header check and fail in FluidSynth's loaders;
    // libinstpatch then reports through GLib, not FluidSynth's log.
    {"TruncatedSoundFont", "short.sf2", Bytes{'R', 'I', 'F', 'F', 0xFF, 0, 0, 0, 's', 'f', 'b', 'k'},
     "not a usable SoundFont"},
    {"TruncatedDls", "short.dls", Bytes{'R', 'I', 'F', 'F', 0xFF, 0, 0, 0, 'D', 'L', 'S', ' '},
     "not a usable SoundFont"},
};

class BadSoundFontTest : public ::testing::TestWithParam<BadSoundFontCase> {};

TEST_P(BadSoundFontTest, CreationFailsWithAnErrorText)
{
    const BadSoundFontCase& c = GetParam();
    const TslTest::TempDir dir;
    std::string path = c.path;
    if (path == "folder") {
        path = dir.Path().string();
    } else if (path.front() != '/') {
        path = dir.Write(path, c.contents);
    }
    std::string error;
    SynthEngineOptions options;
    options.soundFontPath = path;
    testing::internal::CaptureStderr();
    const auto engine = SynthEngine::Create(options, error);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(engine);
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_EQ(printed, "");

    // The same refusal for a SoundFont added later, which leaves the engine
    // working.
    auto working = TslTest::MakeEngine();
    ASSERT_TRUE(working);
    std::string addError;
    EXPECT_EQ(working->AddSoundFont(path, addError), -1);
    EXPECT_NE(addError.find(c.why), std::string::npos) << addError;
}

INSTANTIATE_TEST_SUITE_P(Files, BadSoundFontTest, ::testing::ValuesIn(BadSoundFontCases), TslTest::CaseName());

struct DlsPresetCase {
    const char* name;
    int bank;  // FluidSynth's numbering: 128 for the drum kit
    int program;
};

const DlsPresetCase SmallGmPresets[] = {
    {"Piano", 0, 0}, {"Organ", 0, 19}, {"SteelGuitar", 0, 25}, {"Strings", 0, 48}, {"StandardKit", 128, 0},
};

class SmallGmDlsTest : public ::testing::TestWithParam<DlsPresetCase> {};

TEST_P(SmallGmDlsTest, LoadsAsTheEnginesSoundFont)
{
    const DlsPresetCase& c = GetParam();
    auto engine = MakeEngine(DlsDir + "/small-gm.dls");
    ASSERT_TRUE(engine);
    const int channel = c.bank == 128 ? 9 : 0;
    engine->QueueShortMessage(0, static_cast<uint8_t>(0xC0 | channel), static_cast<uint8_t>(c.program), 0);
    engine->QueueShortMessage(0, static_cast<uint8_t>(0x90 | channel), 60, 127);
    const std::vector<float> samples = RenderFrames(*engine, 8192);
    EXPECT_EQ(ChannelPreset(*engine, channel), std::make_pair(c.bank, c.program));
    EXPECT_NE(FirstSoundingFrame(samples), -1);
}

INSTANTIATE_TEST_SUITE_P(Presets, SmallGmDlsTest, ::testing::ValuesIn(SmallGmPresets), TslTest::CaseName());

TEST(SynthEngineSoundFontTest, DlsAddedOnTopProvidesItsBank)
{
    auto engine = MakeEngine();
    ASSERT_TRUE(engine);
    std::string error;
    const int id = engine->AddSoundFont(DlsDir + "/bank8.dls", error);
    ASSERT_GE(id, 0) << error;
    // FluidSynth numbers the DLS bank MSB 8 as bank 2048 (see the data's
    // README); selected by that number, the channel holds the DLS preset.
    ASSERT_EQ(fluid_synth_program_select(engine->Synth(), 3, id, 2048, 25), FLUID_OK);
    EXPECT_EQ(ChannelPreset(*engine, 3), std::make_pair(2048, 25));
    fluid_preset_t* preset = fluid_synth_get_channel_preset(engine->Synth(), 3);
    ASSERT_NE(preset, nullptr);
    EXPECT_EQ(fluid_sfont_get_id(fluid_preset_get_sfont(preset)), id);
    // The base SoundFont still serves everything else.
    engine->QueueShortMessage(0, 0xC4, 48, 0);
    RenderFrames(*engine, 1);
    fluid_preset_t* strings = fluid_synth_get_channel_preset(engine->Synth(), 4);
    ASSERT_NE(strings, nullptr);
    EXPECT_EQ(fluid_sfont_get_id(fluid_preset_get_sfont(strings)), engine->SoundFontId());
}

TEST(SynthEngineSoundFontTest, WithoutAPathTheFirstDefaultThatExistsIsLoaded)
{
    std::string expected;
    for (const std::string& candidate : DefaultSoundFontCandidates()) {
        if (std::filesystem::is_regular_file(candidate)) {
            expected = candidate;
            break;
        }
    }
    ASSERT_FALSE(expected.empty()) << "no General MIDI SoundFont installed";
    std::string error;
    auto engine = SynthEngine::Create({}, error);
    ASSERT_TRUE(engine) << error;
    EXPECT_EQ(engine->SoundFontPath(), expected);
    EXPECT_EQ(DefaultSoundFontCandidates().front(), "/usr/share/sounds/sf2/default-GM.sf2");
}

// ---------------------------------------------------------------------------
// The clocks.

struct ClockCase {
    const char* name;
    int64_t nanoseconds;
    int64_t frame;  // floor(ns x 44100 / 10^9)
};

const ClockCase ClockCases[] = {
    {"Zero", 0, 0},
    {"JustBeforeFrame1", 22'675, 0},
    {"JustAfterFrame1", 22'676, 1},
    {"OneSecond", 1'000'000'000, 44'100},
    {"ThirtyDays", 2'592'000'000'000'000, 114'307'200'000},
    // Before the origin: the live synthesizer maps times before its line's
    // anchor.
    {"JustBeforeTheOrigin", -1, -1},
    {"OneSecondBefore", -1'000'000'000, -44'100},
};

class ClockConversionTest : public ::testing::TestWithParam<ClockCase> {};

TEST_P(ClockConversionTest, NanosecondsAndHundredNanosecondsMapToFrames)
{
    const ClockCase& c = GetParam();
    auto engine = MakeEngine();
    ASSERT_TRUE(engine);
    if (c.nanoseconds % 100 == 0) {
        EXPECT_EQ(engine->FrameAtHundredNanoseconds(c.nanoseconds / 100), c.frame);
    }
    // A frame's time lies within 100 ns below its exact start, and maps back
    // to the frame before when the start is not a whole 100 ns.
    const int64_t time = engine->HundredNanosecondsAtFrame(c.frame);
    EXPECT_LE(time * 44100, c.frame * 10'000'000) << "overflow or rounding up";
    EXPECT_GT((time + 1) * 44100, c.frame * 10'000'000);
    // The frame's first whole 100 ns maps back to it; the one before to the
    // frame before.
    const int64_t start = engine->HundredNanosecondsAtFrameStart(c.frame);
    EXPECT_EQ(engine->FrameAtHundredNanoseconds(start), c.frame);
    EXPECT_EQ(engine->FrameAtHundredNanoseconds(start - 1), c.frame - 1);
}

INSTANTIATE_TEST_SUITE_P(Times, ClockConversionTest, ::testing::ValuesIn(ClockCases), TslTest::CaseName());

TEST(SynthEngineClockTest, NowFollowsTheRenderedFrames)
{
    auto engine = MakeEngine();
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->NowHundredNanoseconds(), 0);
    RenderFrames(*engine, 44100 * 3 + 1);
    EXPECT_EQ(engine->RenderedFrames(), 44100 * 3 + 1);
    EXPECT_EQ(engine->NowHundredNanoseconds(), 30'000'226);
}

}  // namespace
}  // namespace Tessaloop::Core::Synth
