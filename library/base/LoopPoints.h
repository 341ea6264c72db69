#pragma once

#include <cstdint>

namespace Tessaloop::Core {

// The moments of a song that decide where its passes start and end (ticks
// from its analysis; -1 where the song has none).
struct SongMoments {
    int32_t totalTick = 0;
    int32_t firstNoteTick = -1;
    int32_t lastNoteTick = -1;
    int32_t loopTick = -1;  // the loop marker's
};

// Where a song's passes start and end under the play options: one rule for
// every player, and for whoever works out how long a song plays.
struct LoopPoints {
    // The first pass starts at the start tick asked for (above 0), else at
    // the first note under PlayFromFirstNote, else at 0.
    int32_t start = 0;
    // Under PlayLoop the song loops unless its loop marker lies at or after
    // its last note (or it has no note at all).
    bool loops = false;
    // Every later pass starts at the loop marker's tick, else at the first
    // note under PlayFromFirstNote, else at 0.
    int32_t loopStart = 0;
    // Every pass ends at the last note under PlayToLastNote, else at the
    // song's end.
    int32_t end = 0;

    static LoopPoints Of(const SongMoments& song, int32_t options, int32_t startTick);

    // A pass from the loop start to the end covers at least one tick: a song
    // whose passes would take no time at all plays once.
    bool PassHasTicks() const { return end > loopStart; }
};

}  // namespace Tessaloop::Core
