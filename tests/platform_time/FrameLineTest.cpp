// A device's frame clock as a line over the platform clock: nanoseconds to
// frames, and how the line follows the device's readings.

#include "platform/time/FrameLine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace {

using Tessaloop::Core::Platform::FrameLine;

constexpr int64_t Ms = 1'000'000;
constexpr int64_t Second = 1'000'000'000;

TEST(FrameLine, IsALineThroughItsAnchor)
{
    struct Case {
        int64_t anchorFrame;
        int64_t atNs;  // from the anchor's moment
        int64_t frame;
    };
    const Case cases[] = {
        {1000, 0, 1000},
        {1000, 500 * Ms, 25000},
        {1000, 7'300'000, 1350},  // 350.4 frames: the nearest
        {1000, -10 * Ms, 520},
        {100, -10 * Ms, -380},                 // before frame 0
        {0xFFFF'FF00, Second, 0x1'0000'BA80},  // past 32 bits: no wrap
    };
    constexpr int64_t AnchorNs = 5 * Second;
    for (const auto& [anchorFrame, atNs, frame] : cases) {
        FrameLine map;
        map.Anchor(anchorFrame, AnchorNs, 48000);
        EXPECT_EQ(map.FrameAt(AnchorNs + atNs), frame) << atNs << " ns from frame " << anchorFrame;
    }
}

// A reading more than the lag ahead of the line lays the line through it at
// once, and so does a change of rate.
TEST(FrameLine, CatchesUpWithAReadingAheadAtOnce)
{
    constexpr int64_t MaxLag = 5;
    constexpr int64_t MaxLead = 96;
    struct Case {
        int64_t anchorFrame;
        int32_t readingAhead;  // of the line, a second after the anchor
        int64_t rate;          // the device's rate then
        bool moves;
    };
    const Case cases[] = {
        {10'000, 0, 48000, false},      {10'000, 5, 48000, false},     {10'000, 6, 48000, true},
        {10'000, 100'000, 48000, true},                                 // after an xrun
        {10'000, -96, 48000, false},    {10'000, -5000, 48000, false},  // behind: a cycle that woke late, on its own
        {10'000, 0, 44100, true},                                       // another server
        {0xFFFF'0000, 5, 48000, false}, {0xFFFF'0000, 6, 48000, true}, {0xFFFF'0000, -96, 48000, false},
    };
    constexpr int64_t AnchorNs = 7 * Second;
    for (const auto& [anchorFrame, readingAhead, rate, moves] : cases) {
        FrameLine map;
        map.Anchor(anchorFrame, AnchorNs, 48000);
        const int64_t line = anchorFrame + 48000;
        const int64_t reading = line + readingAhead;
        const int64_t now = AnchorNs + Second;
        EXPECT_EQ(map.Follow(reading, now, rate, MaxLag, MaxLead), moves) << "reading " << readingAhead << " ahead";
        const int64_t expectedNow = moves ? reading : line;
        const int64_t expectedRate = moves ? rate : 48000;
        EXPECT_EQ(map.FrameAt(now), expectedNow) << "reading " << readingAhead << " ahead";
        EXPECT_EQ(map.FrameAt(now + Second), expectedNow + expectedRate) << "reading " << readingAhead << " ahead";
    }
}

// Readings behind the line move it back only when all of a window's readings
// were more than the lead behind, and then by the least of those leads.
TEST(FrameLine, FallsBackOnlyWhenAWholeWindowLagsBehind)
{
    constexpr int64_t MaxLag = 5;
    constexpr int64_t MaxLead = 96;
    constexpr int64_t Interval = 100 * Ms;
    struct Case {
        const char* what;
        std::vector<int32_t> leads;  // of the line over each reading, 100 ms apart
        int64_t movedBack;           // at the last reading; 0 when the line stays
    };
    // A window closes at the reading a second after it opened, which is the
    // tenth at this spacing.
    const Case cases[] = {
        {"all near", {3, -2, 10, 40, 0, 5, 96, 20, 1, 7}, 0},
        {"one cycle woke late", {300, 300, 300, 300, 300, 300, 300, 300, 300, 20}, 0},
        {"the clock runs slow", {150, 160, 170, 180, 190, 200, 210, 220, 230, 240}, 150},
        {"a window not yet over", {150, 160, 170, 180, 190, 200, 210, 220, 230}, 0},
        {"just over the lead", {97, 97, 97, 97, 97, 97, 97, 97, 97, 97}, 97},
    };
    constexpr int64_t AnchorNs = 3 * Second;
    for (const auto& [what, leads, movedBack] : cases) {
        FrameLine map;
        map.Anchor(1000, AnchorNs, 48000);
        for (std::size_t i = 0; i < leads.size(); ++i) {
            const int64_t now = AnchorNs + static_cast<int64_t>(i + 1) * Interval;
            const int64_t line = map.FrameAt(now);
            const bool last = i + 1 == leads.size();
            EXPECT_EQ(map.Follow(line - leads[i], now, 48000, MaxLag, MaxLead), last && movedBack > 0)
                << what << ", reading " << i;
            EXPECT_EQ(map.FrameAt(now), line - (last ? movedBack : 0)) << what << ", reading " << i;
        }
    }
}

TEST(FrameLine, FirstReadingLaysTheLine)
{
    FrameLine map;
    EXPECT_FALSE(map.Anchored());
    EXPECT_TRUE(map.Follow(123'456, 9 * Second, 48000, 5, 96));
    EXPECT_TRUE(map.Anchored());
    EXPECT_EQ(map.FrameAt(9 * Second + 50 * Ms), 123'456 + 2400);
    // Without tolerances given: 0.1 ms (5 frames) of lag, 2 ms of lead.
    EXPECT_FALSE(map.Follow(map.FrameAt(10 * Second) + 5, 10 * Second, 48000));
    EXPECT_TRUE(map.Follow(map.FrameAt(10 * Second) + 6, 10 * Second, 48000));
}

}  // namespace
