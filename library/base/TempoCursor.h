#pragma once

#include "SongTime.h"
#include "TempoFactor.h"
#include "TimeUnits.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace Tessaloop::Core {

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

}  // namespace Tessaloop::Core
