#pragma once

#include "FloorDivision.h"

#include <cstdint>

// The units time is counted in, and the conversions between them that
// more than one layer makes. Every conversion names its rounding.
namespace Tessaloop::Core {

inline constexpr int64_t NanosecondsPerSecond = 1'000'000'000;
inline constexpr int64_t NanosecondsPerMillisecond = 1'000'000;
inline constexpr int64_t MicrosecondsPerSecond = 1'000'000;
inline constexpr int64_t MicrosecondsPerMillisecond = 1'000;
// The synthesizer port's clock counts 100 ns units (REFERENCE_TIME).
inline constexpr int64_t HundredNanosecondsPerSecond = 10'000'000;
inline constexpr int64_t HundredNanosecondsPerMillisecond = 10'000;

// The stream players' period: a period of the MIDI-out player's timer, a
// cycle of the port player's thread.
inline constexpr int32_t PlayerPeriodMilliseconds = 5;

// The frame an instant `nanoseconds` after frame 0 falls in, at `rate`
// frames a second: floor(nanoseconds x rate / 10^9), before frame 0 too.
constexpr int64_t FrameAtNanoseconds(int64_t nanoseconds, int64_t rate)
{
    return MultiplyDivideFloor(nanoseconds, rate, NanosecondsPerSecond);
}

// The frames `nanoseconds` make at `rate`, rounded to the nearest frame
// (halves up): how far apart two instants lie on a device's frame clock.
constexpr int64_t FramesIn(int64_t nanoseconds, int64_t rate)
{
    const auto [seconds, rest] = DivideFloor(nanoseconds, NanosecondsPerSecond);
    return seconds * rate + (rest * rate + NanosecondsPerSecond / 2) / NanosecondsPerSecond;
}

}  // namespace Tessaloop::Core
