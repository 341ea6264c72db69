// Placing messages on JACK's frame clock: its wrapping counter read against
// the line, and a message's place in a cycle, without a server.

#include "platform/midiout/jack/FrameTiming.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace {

using Tessaloop::Core::Platform::OffsetInCycle;
using Tessaloop::Core::Platform::UnwrapFrame;

// Counter values repeat every 2^32 frames, so the expected result is the candidate closest to
// near: 0x10 read near 0xFFFF'FFF0 gives 0x1'0000'0010, only 0x20 frames ahead.
TEST(UnwrapFrame, GivesTheFrameNearestTheLine)
{
    struct Case {
        const char* what;
        uint32_t frame;  // JACK's counter
        int64_t near;    // the line's frame then
        // Signed, because the nearest candidate can lie before frame 0: 0xFFFF'FF00 near 10 gives
        // -256.
        int64_t unwrapped;
    };
    const Case cases[] = {
        {"on the line", 1000, 1000, 1000},
        {"ahead of the line", 1100, 1000, 1100},
        {"behind the line", 900, 1000, 900},
        {"past the top of the counter", 0x10, 0xFFFF'FFF0, 0x1'0000'0010},
        {"just before the top, the line past it", 0xFFFF'FFF0, 0x1'0000'0010, 0xFFFF'FFF0},
        {"in the third round", 5, 0x2'0000'0000, 0x2'0000'0005},
        {"before frame 0", 0xFFFF'FF00, 10, -256},
    };
    for (const auto& [what, frame, near, unwrapped] : cases) {
        // A mismatch doesn't end the loop, so the remaining cases still run.
        EXPECT_EQ(UnwrapFrame(frame, near), unwrapped) << what;
    }
}

TEST(OffsetInCycle, PlacesOnTimeLateAndFutureMessages)
{
    struct Case {
        const char* what;
        uint32_t target;
        uint32_t cycleStart;
        uint32_t frames;
        // Lowest offset allowed: 1100 in a cycle from 1000 would sit at 100, but a floor of 120
        // moves it to 120.
        uint32_t floor;
        // Empty when the target lies at or past the cycle's end, as with 1256 - 1000 = 256 in a
        // 256-frame cycle.
        std::optional<uint32_t> offset;
    };
    // Distances wrap modulo 2^32, so 0x10 - 0xFFFF'FF00 is 0x110. The last two cases pin the
    // split: 0x7FFF'FFFF ahead is still future, while a distance of 0x8000'0000 counts as late.
    const Case cases[] = {
        {"at the cycle's start", 1000, 1000, 256, 0, 0},
        {"within the cycle", 1200, 1000, 256, 0, 200},
        {"at the cycle's last frame", 1255, 1000, 256, 0, 255},
        {"at the next cycle's start", 1256, 1000, 256, 0, std::nullopt},
        {"late", 999, 1000, 256, 0, 0},
        {"behind an event later in the cycle", 1100, 1000, 256, 120, 120},
        {"late, behind an event", 900, 1000, 256, 40, 40},
        {"after an event", 1200, 1000, 256, 120, 200},
        {"in a cycle across the top of the counter", 0x10, 0xFFFF'FF00, 1024, 0, 0x110},
        {"in the cycle after one across the top", 0x300, 0xFFFF'FF00, 1024, 0, std::nullopt},
        {"late across the top of the counter", 0xFFFF'FE00, 0x100, 1024, 0, 0},
        {"half the counter ahead", 1000 + 0x7FFF'FFFFu, 1000, 256, 0, std::nullopt},
        {"half the counter late", 1000 - 0x8000'0000u, 1000, 256, 0, 0},
    };
    for (const auto& [what, target, cycleStart, frames, floor, offset] : cases) {
        EXPECT_EQ(OffsetInCycle(target, cycleStart, frames, floor), offset) << what;
    }
}

}  // namespace
