#pragma once

#include "base/SongTime.h"
#include "base/TempoCursor.h"

#include <cstdint>

namespace Tessaloop::Core {

class SmfDocument;

namespace Player {

// The clock part both stream players share: where the records being
// dispatched stand in the song's tempo map, and the song time played to
// reach them. That song time runs on across loop passes (the passes follow
// one another on it without a gap) and stands still while records are
// dispatched only to reach a start point, so each player keeps time from it
// alone: the MIDI-out player against the periods that have passed
// (WindowsMultimedia::PlayerClock), the port player in the stamps of its
// messages (DirectMusicPort::PlayerTimes). All of it is exact song time.
//
// Threads: the playback context, or the host's thread while it starts the
// song.
class PlayerClockBase {
public:
    virtual ~PlayerClockBase() = default;

    // A song starts: its time base and loop point; tick 0, nothing played.
    void Prepare(const SmfDocument& document);
    // Back to tick 0 at the default tempo; the song time played runs on.
    void Rewind();

    int32_t EventTick() const { return events.Tick(); }
    // The time part of a DeltaTime record: the records that follow are
    // `ticks` later, in song time and, unless catching up, in song time
    // played. A player that stamps messages stamps each advance too.
    virtual void AdvanceTicks(int32_t ticks);
    // The tempo for the ticks after the current one.
    void SetTempo(int32_t microsecondsPerQuarter) { events.SetTempo(microsecondsPerQuarter); }

    // Records dispatched between the two to reach a start point take no
    // time. Reaching a seek target, the records found lie `lead` past it.
    void BeginCatchUp() { catchingUp_ = true; }
    void EndCatchUp(int32_t seekTarget);
    void EndCatchUp();

    // A pass turns: the one that ended at its last note ends there (the
    // advance past it is taken back); the next starts at the loop marker,
    // at the tempo the loop section was written in, or (after Rewind) from
    // the start.
    void TakeBackLastAdvance() { played = prevPlayed; }
    void JumpToLoop() { events.JumpTo(loopTick_, loopTime_, loopTempo_); }

    // Where the records being dispatched stand, and the tempo in force.
    TempoCursor events;
    int32_t prevEventTick = 0;
    SongTime prevSongTime = 0;
    // The song time played to reach them, since the song started.
    SongTime played = 0;
    SongTime prevPlayed = 0;  // before the last DeltaTime
    // How far the records reached by the last seek lie past its target.
    SongTime lead = 0;

private:
    bool catchingUp_ = false;
    int32_t loopTick_ = 0;
    SongTime loopTime_ = 0;
    int32_t loopTempo_ = DefaultTempo;
};

}  // namespace Player
}  // namespace Tessaloop::Core
