#pragma once

#include "base/LoopPoints.h"
#include "base/Meter.h"
#include "base/SongTime.h"

#include <cstdint>
#include <vector>

namespace Tessaloop::Core {

// How a looping song continues at its end.
enum class LoopKind : int32_t {
    LoopFromFirstNote = 0,  // no loop marker
    LoopFromStart = 1,      // marker at tick 0
    LoopFromMarker = 2,     // marker somewhere before the last note
    NoLoop = 3,             // marker at or after the last note, or no note at all
};

// Patch numbers in the 32-bit instrument layout: program in bits 0-7, bank LSB
// in bits 8-15, bank MSB in bits 16-23, bit 31 for a rhythm instrument.
inline constexpr uint32_t RhythmPatchBit = 0x80000000u;

// The instruments a song uses, ascending, without duplicates.
struct InstrumentList {
    std::vector<uint32_t> patches;
    int32_t Count() const { return static_cast<int32_t>(patches.size()); }
};

// The summary of a song, computed once at load. Times in milliseconds are
// for people and the host; players keep time with the exact song times.
struct SmfAnalysis {
    int32_t totalTick = 0;
    int32_t totalTime = 0;  // milliseconds, truncated
    int32_t firstNoteTick = -1;
    double firstNoteTime = 0.0;
    int32_t lastNoteTick = -1;
    double lastNoteTime = 0.0;
    int32_t loopTick = -1;
    double loopTime = 0.0;
    int32_t maxVolume = 100;
    int32_t eventCapacity = 0;
    InstrumentList* instruments = nullptr;  // the document's list
    LoopKind loopKind = LoopKind::NoLoop;

    // The same moments as exact song times (0 where the tick is -1).
    SongTime totalSongTime = 0;
    SongTime firstNoteSongTime = 0;
    SongTime lastNoteSongTime = 0;
    SongTime loopSongTime = 0;
    // The tempo in force from the loop tick on, once that tick's own events
    // have been applied: what a loop back to the marker plays at. The
    // default tempo when there is no marker.
    int32_t loopTempo = DefaultTempo;
    // Every time signature of the song (meta event 58 of at least two
    // bytes; 24 clocks per click and 8 32nd notes per quarter where it leaves
    // them out), as the file gives them, in the order the tracks are walked:
    // by tick, and at one tick a lower track first. Meter reads them.
    std::vector<TimeSignature> timeSignatures;

    SongMoments Moments(int32_t timeBase) const
    {
        return {totalTick,         firstNoteTick,    lastNoteTick, loopTick, totalSongTime,
                firstNoteSongTime, lastNoteSongTime, loopSongTime, timeBase};
    }
    // The song's bars and beats.
    Meter MeterOf(int32_t timeBase) const { return Meter(timeBase, timeSignatures); }
};

}  // namespace Tessaloop::Core
