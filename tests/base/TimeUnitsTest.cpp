// The units time is counted in: floor division, and nanoseconds to frames
// with each of the two roundings the library uses.
#include "base/TimeUnits.h"
#include "base/FloorDivision.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace Tessaloop::Core {
namespace {

constexpr int64_t Ms = NanosecondsPerMillisecond;
constexpr int64_t Second = NanosecondsPerSecond;

TEST(FloorDivision, RoundsTowardMinusInfinityWithARemainderBelowTheDivisor)
{
    struct Case {
        int64_t dividend;
        int64_t divisor;
        int64_t quotient;
        int64_t remainder;
    };
    const Case cases[] = {
        {7, 2, 3, 1},   {-7, 2, -4, 1},
        {-8, 2, -4, 0}, {0, 5, 0, 0},
        {-1, 5, -1, 4}, {4, 5, 0, 4},
        {-5, 5, -1, 0}, {std::numeric_limits<int64_t>::min(), 3, -3074457345618258603, 1},
    };
    for (const auto& [dividend, divisor, quotient, remainder] : cases) {
        const auto [q, r] = DivideFloor(dividend, divisor);
        EXPECT_EQ(q, quotient) << dividend << " / " << divisor;
        EXPECT_EQ(r, remainder) << dividend << " / " << divisor;
    }
#ifdef __SIZEOF_INT128__
    // The same in 128 bits, past what 64 bits hold.
    __extension__ typedef __int128 Wide;
    const Wide big = Wide{std::numeric_limits<int64_t>::max()} * 1000;
    EXPECT_TRUE(FloorDivide(-big - 1, Wide{1000}) == -Wide{std::numeric_limits<int64_t>::max()} - 1);
    EXPECT_TRUE(FloorDivide(big, Wide{1000}) == Wide{std::numeric_limits<int64_t>::max()});
#endif
}

TEST(FloorDivision, MultipliesAndDividesWithoutFormingTheProduct)
{
    // 30 days of nanoseconds at 192 kHz: the product would not fit 64 bits.
    EXPECT_EQ(MultiplyDivideFloor(2'592'000 * Second, 192'000, Second), int64_t{2'592'000} * 192'000);
    EXPECT_EQ(MultiplyDivideFloor(-1, 44'100, Second), -1);
    EXPECT_EQ(MultiplyDivideFloor(22'675, 44'100, Second), 0);  // 0.99997
    EXPECT_EQ(MultiplyDivideFloor(22'676, 44'100, Second), 1);
}

TEST(FrameAtNanoseconds, GivesTheFrameAnInstantFallsIn)
{
    struct Case {
        int64_t ns;
        int64_t frame;
    };
    const Case cases[] = {
        {0, 0},
        {22'675, 0},
        {22'676, 1},
        {Second, 44'100},
        {2'592'000 * Second, 114'307'200'000},
        // Before the origin: the frame before.
        {-1, -1},
        {-Second, -44'100},
    };
    for (const auto& [ns, frame] : cases) {
        EXPECT_EQ(FrameAtNanoseconds(ns, 44'100), frame) << ns << " ns";
    }
}

TEST(FramesIn, RoundsToTheNearestFrameWithoutOverflow)
{
    struct Case {
        int64_t rate;
        int64_t ns;
        int64_t frames;
    };
    const Case cases[] = {
        {48000, 0, 0},
        {48000, Second, 48000},
        {48000, 7'300'000, 350},  // 350.4
        {48000, 10'416, 0},       // 0.49997
        {48000, 10'417, 1},       // 0.50002
        {48000, -10'416, 0},
        {48000, -10'417, -1},
        {48000, -7'300'000, -350},
        {48000, -Second - 1, -48000},
        {1000, 500'000, 1},  // exactly half a frame: up
        {1000, -500'000, 0},
        {44100, 22'675, 1},  // 0.99997
        {44100, 3 * Second + 500 * Ms, 154350},
        // 100 days at 192 kHz: nanoseconds times the rate would not fit 64 bits.
        {192000, 8'640'000 * Second, 1'658'880'000'000},
        {192000, std::numeric_limits<int64_t>::max(), 1'770'887'431'076'117},
        {192000, std::numeric_limits<int64_t>::min(), -1'770'887'431'076'117},
    };
    for (const auto& [rate, ns, frames] : cases) {
        EXPECT_EQ(FramesIn(ns, rate), frames) << ns << " ns at " << rate << " Hz";
    }
}

}  // namespace
}  // namespace Tessaloop::Core
