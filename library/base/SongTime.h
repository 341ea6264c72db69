#pragma once

#include "MidiNumbers.h"
#include "TimeUnits.h"

#include <algorithm>
#include <cstdint>
#include <limits>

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

// The factor a player's song time advances by against real time, kept in
// thousandths so that every period adds an exact amount of song time. The
// factors the exports give (steps of 0.005 below 1, of 0.02 above) are all
// exact; another float is rounded to the nearest thousandth.
class TempoFactor {
public:
    static constexpr int32_t One = 1000;

    constexpr TempoFactor() = default;
    static TempoFactor FromFloat(float factor);

    constexpr int32_t Thousandths() const { return thousandths_; }
    constexpr double AsDouble() const { return thousandths_ / static_cast<double>(One); }

private:
    constexpr explicit TempoFactor(int32_t thousandths) : thousandths_(thousandths) {}
    int32_t thousandths_ = One;
};

// A place in a song's tempo map, walked forward tick by tick: the tick
// reached, its song time, and the tempo in force from there on. The analyzer
// and the players keep song time with it.
class TempoCursor {
public:
    explicit TempoCursor(int32_t timeBase = 96) : timeBase_(std::max(timeBase, 1)) {}

    // Back to tick 0 at the default tempo; the time base stays.
    void Rewind() { JumpTo(0, 0, DefaultTempo); }
    void SetTimeBase(int32_t timeBase) { timeBase_ = std::max(timeBase, 1); }

    // Moves on by `ticks` at the tempo in force.
    void Advance(int32_t ticks)
    {
        tick_ += ticks;
        time_ += int64_t{ticks} * tempo_;
    }
    void AdvanceTo(int32_t tick) { Advance(tick - tick_); }
    // The tempo for the ticks after the current one.
    void SetTempo(int32_t microsecondsPerQuarter) { tempo_ = PlayableTempo(microsecondsPerQuarter); }
    void JumpTo(int32_t tick, SongTime time, int32_t tempo)
    {
        tick_ = tick;
        time_ = time;
        tempo_ = PlayableTempo(tempo);
    }

    int32_t TimeBase() const { return timeBase_; }
    int32_t Tick() const { return tick_; }
    SongTime Time() const { return time_; }
    int32_t Tempo() const { return tempo_; }

    // Song time of `ticks` more at the tempo in force.
    SongTime TicksFromHere(int32_t ticks) const { return int64_t{ticks} * tempo_; }

    // Conversions of this song's times.
    double Milliseconds(SongTime time) const
    {
        return static_cast<double>(time) / (static_cast<double>(timeBase_) * MicrosecondsPerMillisecond);
    }
    // Whole milliseconds, truncated toward zero and saturated to int32.
    int32_t TruncatedMilliseconds(SongTime time) const
    {
        return Saturate(time / (timeBase_ * MicrosecondsPerMillisecond));
    }
    // The players' status rule trunc(ms + 0.001), exactly: a time within a
    // microsecond of the next millisecond counts as that millisecond.
    int32_t StatusMilliseconds(SongTime time) const
    {
        return Saturate((time + timeBase_) / (timeBase_ * MicrosecondsPerMillisecond));
    }
    // `periodMs` of real time at `factor`, as song time.
    SongTime PeriodTime(int32_t periodMs, TempoFactor factor) const
    {
        return int64_t{periodMs} * factor.Thousandths() * timeBase_;
    }
    // The status tick of song time `time` at the tempo in force, reached from
    // the current tick: trunc(position + 0.001) of the position
    // Tick() + (time - Time()) / Tempo(), exactly.
    int32_t StatusTickAt(SongTime time) const;
    // Real time, in 100 ns units, that the song takes for `span` at `factor`
    // (rounded down): the distance of two time stamps of a player that
    // stamps messages ahead of time.
    int64_t HundredNanoseconds(SongTime span, TempoFactor factor) const;

private:
    static int32_t Saturate(int64_t value)
    {
        return static_cast<int32_t>(
            std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    }

    int32_t timeBase_;
    int32_t tick_ = 0;
    SongTime time_ = 0;
    int32_t tempo_ = DefaultTempo;
};

// Beats per minute as the players report them: trunc(60000000 / tempo +
// 0.001), exactly.
int32_t BeatsPerMinute(int32_t microsecondsPerQuarter);

}  // namespace Tessaloop::Core
