#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace Tessaloop::Core {

// A time signature as a Standard MIDI File gives it (meta event 58: nn dd cc
// bb), from its tick on.
struct TimeSignature {
    int32_t tick = 0;
    int32_t numerator = 4;
    int32_t denominatorPower = 2;  // the denominator is 2 to this power: 2 is a quarter note
    int32_t clocksPerClick = 24;   // MIDI clocks per metronome click
    int32_t thirtySecondsPerQuarter = 8;

    bool operator==(const TimeSignature&) const = default;
};

// Where a tick lies in the bars: all 0-based, the tick counted from the
// start of its beat.
struct BarPosition {
    int32_t bar = 0;
    int32_t beat = 0;
    int32_t tick = 0;

    bool operator==(const BarPosition&) const = default;
};

// A song's bars and beats, from its time base and its time signatures, in
// exact integer arithmetic. The rules:
//
// - Before the first signature, and throughout a song that has none, the
//   meter is 4/4. Bar 0 starts at tick 0.
// - Beats are the denominator's note values, whatever the music groups
//   them into: 6/8 has six beats of an eighth note, 2/2 two of a half.
// - A beat lasts timeBase x 4 >> denominatorPower ticks, rounded down, but
//   at least 1 tick (time base 1 in 1/8 has beats of 1 tick and bars of 1).
//   A bar is numerator beats.
// - The numerator is read as 1 to 255 (a byte in the file; 0 is 1), the
//   denominator power as 0 to 30 (where a beat is 1 tick anyway), the time
//   base as 1 to 32767 (the 15 bits of a file's division): so every bar
//   start of an int32 bar number fits 64 bits.
// - A signature takes effect at its tick and that tick is a bar line: one
//   that falls inside a bar of the signature before it cuts that bar short
//   and starts a new bar there, as sequencers do when they read such files.
//   The short bar is a bar of its own, and a beat it cuts short ends there.
// - Of several signatures on one tick the last wins (give them in the
//   song's order: ties keep their order). A signature before tick 0 takes
//   effect at tick 0.
// - Ticks before 0 lie in bars before bar 0, in the first signature's meter
//   (tick -1 is in bar -1).
//
// Queries search the signatures in force (O(log n)); building sorts them.
class Meter {
public:
    explicit Meter(int32_t timeBase = 96, std::span<const TimeSignature> signatures = {});

    int32_t TimeBase() const { return timeBase_; }

    // The signature in force at `tick`, as the meter reads it (numerator and
    // denominator power within the ranges above; its tick is where it took
    // effect). 4/4 at tick 0 when no signature comes at or before `tick`.
    TimeSignature SignatureAt(int32_t tick) const;
    // The ticks of a beat and of a bar of the signature in force at `tick`.
    int32_t BeatTicksAt(int32_t tick) const;
    int32_t BarTicksAt(int32_t tick) const;

    // The bar, beat and tick within the beat of `tick`.
    BarPosition PositionAt(int32_t tick) const;
    // The tick where bar `bar` starts (negative for bars before bar 0); bars
    // past the last signature go on in its meter.
    int64_t BarStart(int32_t bar) const;
    // The first bar line, and the first beat, at or after `tick`: `tick`
    // itself when it lies on one.
    int64_t NextBarAt(int32_t tick) const;
    int64_t NextBeatAt(int32_t tick) const;

    // How many bars a song of `totalTicks` ticks has: the bars that start
    // before its end, a last bar cut short by the end counting as a whole
    // one. A song of 0 ticks (or fewer) has 0 bars.
    int32_t BarCount(int32_t totalTicks) const;

    // The ticks of a beat of `denominatorPower` at `timeBase`, by the rules
    // above.
    static int32_t BeatTicks(int32_t timeBase, int32_t denominatorPower);

private:
    // A stretch of one signature: from its tick, which is a bar line, to the
    // next stretch's.
    struct Stretch {
        int64_t start = 0;
        int64_t firstBar = 0;
        int64_t beatTicks = 1;
        int64_t barTicks = 1;
        TimeSignature signature;
    };

    Stretch MakeStretch(const TimeSignature& signature, int64_t start, int64_t firstBar) const;
    // The first line of `length` (bars or beats) at or after `tick`.
    int64_t NextLineAt(int32_t tick, int64_t Stretch::*length) const;
    // The stretch in force at `tick`, and the one in which bar `bar` starts.
    size_t StretchAt(int64_t tick) const;
    size_t StretchOfBar(int64_t bar) const;

    int32_t timeBase_;
    std::vector<Stretch> stretches_;  // by tick, the first at tick 0 and bar 0
};

}  // namespace Tessaloop::Core
