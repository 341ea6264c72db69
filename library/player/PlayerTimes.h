#pragma once

#include "base/SongTime.h"
#include "device/DirectMusicPortDevice.h"

#include <cstdint>

namespace Tessaloop::Core::DirectMusicPort {

using Platform::DirectMusic::ReferenceTime;

// Time of the synthesizer-port player. Messages are stamped on the port's
// latency clock (100 ns units) ahead of time; the stamp of the records being
// dispatched follows the song time played since an anchor, converted once:
// anchor + (played song time) / factor. So stamps never round from one record
// to the next, however long the song loops; only a change of the tempo
// factor, a pause or a new start sets a new anchor.
class PlayerTimes final : public IDirectMusicTimer {
public:
    // IDirectMusicTimer: the stamp of the message being sent.
    ReferenceTime GetMessageTime() override { return immediate ? lastTime : EventTime(); }

    // The stamp of the records being dispatched.
    ReferenceTime EventTime() const { return anchorTime_ + events.HundredNanoseconds(played_, anchorFactor_); }
    // Stamps the records from `time` on, at `factor` from here.
    void SetEventTime(ReferenceTime time, TempoFactor factor)
    {
        anchorTime_ = time;
        anchorFactor_ = factor;
        played_ = 0;
        prevPlayed_ = 0;
    }
    void SetEventTime(ReferenceTime time) { SetEventTime(time, anchorFactor_); }
    // Moves every later stamp by `delta` (a pause).
    void ShiftEventTime(ReferenceTime delta) { anchorTime_ += delta; }
    // Takes back the time of the last DeltaTime: the record after it lies past
    // the end of the pass.
    void TakeBackLastAdvance() { played_ = prevPlayed_; }
    TempoFactor Factor() const { return anchorFactor_; }

    // The time part of a DeltaTime record: the records that follow are
    // `ticks` later, in song time and, unless seeking, in their stamps.
    void AdvanceTicks(int32_t ticks)
    {
        prevSongTime = events.Time();
        prevEventTime = lastTime = EventTime();
        prevEventTick = events.Tick();
        const SongTime span = events.TicksFromHere(ticks);
        events.Advance(ticks);
        prevPlayed_ = played_;
        if (!seeking) {
            played_ += span;
        }
    }

    // While set, DeltaTime records do not move the stamps.
    bool seeking = false;
    // While set, messages are stamped with lastTime instead of the records'.
    bool immediate = false;

    // Where the records stand in the tempo map.
    TempoCursor events;
    int32_t prevEventTick = 0;
    SongTime prevSongTime = 0;

    ReferenceTime prevEventTime = 0;  // the stamp before the last DeltaTime
    ReferenceTime now = 0;            // the latency clock, read each cycle
    ReferenceTime lastTime = 0;       // the stamp of messages sent in between
    ReferenceTime pauseTime = 0;      // the clock when a pause took effect

    // The song's moments from its analysis.
    int32_t loopTick = 0;
    int32_t firstNoteTick = 0;
    int32_t lastNoteTick = 0;
    SongTime loopTime = 0;
    int32_t loopTempo = DefaultTempo;

private:
    ReferenceTime anchorTime_ = 0;
    TempoFactor anchorFactor_;
    SongTime played_ = 0;  // song time stamped since the anchor
    SongTime prevPlayed_ = 0;
};

}  // namespace Tessaloop::Core::DirectMusicPort
