#include "synth/FramePlacer.h"
#include "CaseName.h"
#include "MidiOutTestSupport.h"
#include "SynthTestSupport.h"
#include "synth/SynthMidiOutPort.h"

#include <gtest/gtest.h>

#include <fluidsynth.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace Tessaloop::Core::Synth {
namespace {

using TslTest::FakeClock;

constexpr int64_t Microsecond = 1'000;

// ---------------------------------------------------------------------------
// Where messages go, on made-up block starts. Unless a case says otherwise,
// blocks are 960 frames at 48 kHz (20 ms) and start every 20 ms from 1 s on,
// so the line is frame 48 x (t - 1 s) / 1 ms, and a message for t goes
// 966 frames after that: the block, 0.1 ms (4.8 frames, taken as 5) and a
// frame.

// One step, at `atUs` on the clock: a block starting at `blockFrame` begins,
// or (blockFrame < 0) a message for `timeUs` is placed while the engine's
// next unrendered frame is `nextUnrendered`, and goes at `expected`.
struct Step {
    int64_t atUs;
    int64_t blockFrame;
    int32_t frames;
    int32_t rate;
    int64_t timeUs;
    int64_t nextUnrendered;
    int64_t expected;
};

Step Block(int64_t atUs, int64_t frame, int32_t frames = 960, int32_t rate = 48000)
{
    return {atUs, frame, frames, rate, 0, 0, 0};
}

Step Message(int64_t atUs, int64_t timeUs, int64_t nextUnrendered, int64_t expected)
{
    return {atUs, -1, 0, 0, timeUs, nextUnrendered, expected};
}

// `count` blocks of 960 frames every 20 ms, the first at `atUs` and `frame`.
std::vector<Step> Blocks(int64_t atUs, int64_t frame, int count)
{
    std::vector<Step> steps;
    for (int i = 0; i < count; ++i) {
        steps.push_back(Block(atUs + i * 20'000, frame + i * 960));
    }
    return steps;
}

std::vector<Step> Join(std::initializer_list<std::vector<Step>> parts)
{
    std::vector<Step> steps;
    for (const auto& part : parts) {
        steps.insert(steps.end(), part.begin(), part.end());
    }
    return steps;
}

struct PlaceCase {
    const char* name;
    std::vector<Step> steps;
};

const PlaceCase PlaceCases[] = {
    // Messages keep their spacing to the frame, wherever they fall in a
    // block: 5 ms and 500 ms later are 240 and 24000 frames later.
    {"SteadyBlocks", Join({Blocks(1'000'000, 0, 3),
                           {Message(1'045'100, 1'045'000, 2880, 3126), Message(1'050'100, 1'050'000, 2880, 3366)},
                           Blocks(1'060'000, 2880, 25),
                           {Message(1'550'100, 1'550'000, 26880, 27366)}})},
    // A block that woke 3 ms late lies behind the line and leaves it alone.
    {"LateCallback",
     {Block(1'000'000, 0), Block(1'020'000, 960), Block(1'043'000, 1920), Message(1'043'500, 1'043'000, 1920, 3030),
      Block(1'060'000, 2880), Message(1'061'000, 1'050'000, 2880, 3366)}},
    // The first block woke 1 ms late: the next one, on time, lies 48 frames
    // ahead of the line through the first and lays it again.
    {"LateFirstCallback", {Block(1'001'000, 0), Block(1'020'000, 960), Message(1'025'000, 1'025'000, 960, 2166)}},
    // A block 2.4 frames early is within the line's tolerance: it stays.
    {"EarlyWithinTheTolerance", {Block(1'000'000, 0), Block(1'019'950, 960), Message(1'025'000, 1'025'000, 960, 2166)}},
    // The engine was skipped for a block (an xrun): its blocks start 960
    // frames behind the line from then on. A whole second of them moves the
    // line back by that much, not before.
    {"EngineFellBehind", Join({Blocks(1'000'000, 0, 2),
                               Blocks(1'060'000, 1920, 73),
                               {Message(2'500'100, 2'500'000, 71040, 72966)},
                               Blocks(2'520'000, 72000, 25),
                               {Message(3'010'100, 3'010'000, 96000, 96486)}})},
    // JACK switched the engine from 44.1 to 48 kHz: a line at the new rate
    // through the first block at it.
    {"RateChange", {Block(1'000'000, 0, 882, 44100), Block(1'020'000, 882), Message(1'025'000, 1'025'000, 1842, 2088)}},
    // No block yet, so no line: as soon as possible, in order. Then the
    // first block lays the line.
    {"BeforeTheFirstBlock",
     {Message(990'000, 990'000, 0, 0), Message(995'000, 995'000, 0, 0), Block(1'000'000, 0),
      Message(1'005'000, 1'005'000, 0, 1206)}},
    // Later than the latency: at the next unrendered frame; the message
    // after it on time again.
    {"TimeAlreadyPast", Join({Blocks(1'000'000, 0, 6),
                              {Message(1'101'000, 1'050'000, 5760, 5760), Message(1'101'000, 1'101'000, 5760, 5814)}})},
    // Far in the past, and earlier than the message before: never before a
    // message placed earlier.
    {"OrderKept", Join({Blocks(1'000'000, 0, 3),
                        {Message(1'055'000, 1'050'000, 2880, 3366), Message(1'056'000, 1'040'000, 2880, 3366),
                         Message(1'057'000, -9'000'000'000'000, 2880, 3366)}})},
};

class FramePlacerPlaceTest : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(FramePlacerPlaceTest, MessagesGoAtTheirFrames)
{
    FakeClock clock;
    FramePlacer placer(clock);
    int index = 0;
    for (const Step& step : GetParam().steps) {
        clock.Set(step.atUs * Microsecond);
        if (step.blockFrame >= 0) {
            placer.BlockStarts(step.blockFrame, step.frames, step.rate);
        } else {
            EXPECT_EQ(placer.Place(step.timeUs * Microsecond, step.nextUnrendered), step.expected) << "step " << index;
        }
        ++index;
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, FramePlacerPlaceTest, ::testing::ValuesIn(PlaceCases), TslTest::CaseName());

// The frame a message for now would go at, asked without sending one: what
// Place gives for now, but neither bound by the messages placed before nor
// binding the ones placed after. On the blocks of the cases above: 48 kHz,
// 960-frame blocks every 20 ms from 1 s on, latency 966 frames.
TEST(FramePlacerQueryTest, FrameForNowIsWherePlaceWouldPutAMessageForNow)
{
    FakeClock clock;
    FramePlacer placer(clock);
    clock.Set(990 * 1000 * Microsecond);
    EXPECT_EQ(placer.FrameForNow(0), 0) << "no line yet";
    EXPECT_EQ(placer.FrameForNow(77), 77) << "no line yet";
    for (const Step& block : Blocks(1'000'000, 0, 3)) {
        clock.Set(block.atUs * Microsecond);
        placer.BlockStarts(block.blockFrame, block.frames, block.rate);
    }
    clock.Set(1'045'100 * Microsecond);
    // 45.1 ms after the anchor: 2164.8 frames, taken as 2165.
    EXPECT_EQ(placer.FrameForNow(2880), 2165 + 966);
    EXPECT_EQ(placer.FrameForNow(5000), 5000) << "before the next unrendered frame";
    // A message placed half a second ahead does not move the query...
    EXPECT_EQ(placer.Place(1'545'100 * Microsecond, 2880), 26165 + 966);
    EXPECT_EQ(placer.FrameForNow(2880), 2165 + 966);
    // ...and the query does not move later messages: after a query for a
    // later now, a message for 40 ms still goes where it went before.
    FramePlacer fresh(clock);
    for (const Step& block : Blocks(1'000'000, 0, 3)) {
        clock.Set(block.atUs * Microsecond);
        fresh.BlockStarts(block.blockFrame, block.frames, block.rate);
    }
    clock.Set(1'055'000 * Microsecond);
    EXPECT_EQ(fresh.Place(1'040'000 * Microsecond, 2880), 1920 + 966);
    EXPECT_EQ(fresh.FrameForNow(2880), 2640 + 966);
    EXPECT_EQ(fresh.Place(1'040'000 * Microsecond, 2880), 1920 + 966);
    EXPECT_EQ(fresh.Place(1'055'000 * Microsecond, 2880), fresh.FrameForNow(2880)) << "a message for now";
}

// The driver publishes lines while a sender places messages: a sender never
// mixes two lines. Both lines below (through frame 10480 at 48 kHz and 10000
// at 96 kHz, at the same moment, with the same latency) reach the same frame
// 10 ms later; a line read half from one and half from the other would not.
TEST(FramePlacerThreadsTest, SendersNeverReadHalfALine)
{
    constexpr int64_t Start = 5'000'000'000;
    constexpr int64_t Expected = 10'480 + 480 + 966;
    FakeClock clock;
    clock.Set(Start);
    FramePlacer placer(clock);
    placer.BlockStarts(10'480, 960, 48000);
    std::atomic<bool> done{false};
    std::thread driver([&] {
        while (!done.load()) {
            placer.BlockStarts(10'000, 955, 96000);
            placer.BlockStarts(10'480, 960, 48000);
        }
    });
    int64_t wrong = 0;
    for (int i = 0; i < 200'000; ++i) {
        wrong += placer.Place(Start + 10'000'000, 0) != Expected ? 1 : 0;
    }
    done.store(true);
    driver.join();
    EXPECT_EQ(wrong, 0);
}

// ---------------------------------------------------------------------------
// The port in real time, on an engine rendered by hand as a driver would
// (44.1 kHz, blocks of 441 frames every 10 ms from 1 s on; the latency is
// 441 + 4 + 1 frames): strokes sound where their times put them, on
// FluidSynth's grid, scheduled or sent for now alike.

TEST(RealTimeSynthPortTest, StrokesSoundAtTheirTimesFrames)
{
    constexpr int32_t BlockFrames = 441;
    constexpr int64_t Latency = BlockFrames + 4 + 1;
    std::shared_ptr<SynthEngine> engine = TslTest::MakeEngine();
    ASSERT_TRUE(engine);
    fluid_synth_reverb_on(engine->Synth(), -1, 0);
    fluid_synth_chorus_on(engine->Synth(), -1, 0);
    FakeClock clock;
    auto placer = std::make_shared<FramePlacer>(clock);
    SynthMidiOutPort port(std::make_unique<EngineOutput>(engine, placer, nullptr));

    // What is sent after each block: a stroke for 102 ms (sent 3 ms late),
    // its end, silence, and a stroke sent without a time at 607.3 ms.
    const auto sendAfter = [&](int64_t block) {
        const int64_t blockNs = 1'000'000'000 + block * 10'000'000;
        if (block == 10) {
            clock.Set(blockNs + 5'000'000);
            port.ScheduleShortMessage(1'102'000'000, 0x99, 76, 127);
        } else if (block == 20) {
            port.ScheduleShortMessage(blockNs, 0xB9, 120, 0);
        } else if (block == 60) {
            clock.Set(blockNs + 7'300'000);
            port.SendShortMessage(0x99, 76, 127);
        }
    };
    std::vector<float> samples;
    std::vector<float> block(BlockFrames * 2);
    for (int64_t i = 0; i < 100; ++i) {
        clock.Set(1'000'000'000 + i * 10'000'000);
        placer->BlockStarts(engine->RenderedFrames(), BlockFrames, engine->SampleRate());
        engine->Render(block.data(), BlockFrames);
        samples.insert(samples.end(), block.begin(), block.end());
        sendAfter(i);
    }

    // floor(102 ms x 44.1) = 4498 and floor(607.3 ms x 44.1) = 26781; each
    // voice starts at the next boundary of FluidSynth's grid and rises
    // within that grid block.
    const auto soundsFrom = [&](int64_t searchFrom, int64_t frame) {
        const int64_t onset = TslTest::FirstSoundingFrame(samples, searchFrom);
        EXPECT_GE(onset, TslTest::RoundUpToFluidBlock(frame)) << "for frame " << frame;
        EXPECT_LT(onset, TslTest::RoundUpToFluidBlock(frame) + TslTest::FluidBlock) << "for frame " << frame;
    };
    soundsFrom(0, 4498 + Latency);
    soundsFrom(30 * BlockFrames, 26781 + Latency);
}

}  // namespace
}  // namespace Tessaloop::Core::Synth
