#pragma once

#include "SongTime.h"
#include "TimeUnits.h"

#include <cstdint>

namespace Tessaloop::Core {

// The moments of a song that decide where its passes start and end: ticks
// from its analysis (-1 where the song has none), the same moments as exact
// song times (0 where the tick is -1), and the time base they count in.
struct SongMoments {
    int32_t totalTick = 0;
    int32_t firstNoteTick = -1;
    int32_t lastNoteTick = -1;
    int32_t loopTick = -1;  // the loop marker's
    SongTime totalTime = 0;
    SongTime firstNoteTime = 0;
    SongTime lastNoteTime = 0;
    SongTime loopTime = 0;
    int32_t timeBase = 1;
};

// The shortest pass that loops: one period of the players (5 ms) of song
// time. A loop of less would turn many times within one period or audio
// block (a tempo of 1 us makes eight ticks a pass of 0.07 us), and the
// players would spend more time on its passes than the music lasts; such a
// song plays once. A real song's loop lasts far longer.
inline constexpr int64_t MinimumPassMicroseconds = PlayerPeriodMilliseconds * MicrosecondsPerMillisecond;

// Where a song's passes start and end under the play options: one rule for
// every player, and for whoever works out how long a song plays.
struct LoopPoints {
    // The first pass starts at the start tick asked for (above 0), else at
    // the first note under PlayFromFirstNote, else at 0.
    int32_t start = 0;
    // Under PlayLoop the song loops unless its loop marker lies at or after
    // its last note (or it has no note at all), or its pass from the loop
    // start to the end lasts less than MinimumPassMicroseconds.
    bool loops = false;
    // Every later pass starts at the loop marker's tick, else at the first
    // note under PlayFromFirstNote, else at 0.
    int32_t loopStart = 0;
    // Every pass ends at the last note under PlayToLastNote, else at the
    // song's end.
    int32_t end = 0;
    // The song time of one pass from the loop start to the end (0 when it
    // would end before it starts).
    SongTime passTime = 0;

    static LoopPoints Of(const SongMoments& song, int32_t options, int32_t startTick);
};

}  // namespace Tessaloop::Core
