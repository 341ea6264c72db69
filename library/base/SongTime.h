#pragma once

#include "MidiNumbers.h"

#include <algorithm>
#include <cstdint>

namespace Tessaloop::Core {

// Song time, exactly: the sum over the tempo map of ticks x tempo
// (microseconds per quarter note) from tick 0, that is microseconds times the
// song's time base. Kept as this integer, song time never rounds, however
// long the song and however many times it loops; it becomes milliseconds,
// ticks or time stamps only where it is read, each by one division. A song
// of 2^31 ticks at the slowest tempo (2^24 - 1) stays below 2^55.
using SongTime = int64_t;

// Microseconds per quarter note until a song sets a tempo: 120 beats per
// minute.
inline constexpr int32_t DefaultTempo = Midi::DefaultMicrosecondsPerQuarter;

// A tempo of 0 would make a quarter note take no time at all, and a song
// loop within one instant: the shortest tempo that plays is 1 microsecond.
constexpr int32_t PlayableTempo(int32_t microsecondsPerQuarter)
{
    return std::max(microsecondsPerQuarter, 1);
}

// The players' status rule trunc(x + 0.001) is kept exact in thousandths.
inline constexpr int64_t StatusThousandths = 1000;

// Beats per minute as the players report them: trunc(60000000 / tempo +
// 0.001), exactly.
int32_t BeatsPerMinute(int32_t microsecondsPerQuarter);

}  // namespace Tessaloop::Core
