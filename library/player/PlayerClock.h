#pragma once

#include "base/SongTime.h"

#include <cstdint>

namespace Tessaloop::Core::WindowsMultimedia {

// Time of the MIDI-out player, all of it exact song time (see SongTime):
// where the records stand in the tempo map, and how far the song has been
// played. Each timer period moves `now` on by one period times the tempo
// factor, whatever real time passed; a record is due once `now` has reached
// its song time. Ticks and milliseconds are derived from these when the
// status is read, so nothing rounds from one period to the next.
struct PlayerClock {
    // The tick of the records being dispatched, its song time, and the tempo
    // in force after it.
    TempoCursor events;
    int32_t prevEventTick = 0;
    SongTime prevEventTime = 0;
    // The song time played so far.
    SongTime now = 0;

    // The song's moments from its analysis.
    int32_t loopTick = 0;
    int32_t firstNoteTick = 0;
    int32_t lastNoteTick = 0;
    int32_t totalTick = 0;
    SongTime loopTime = 0;
    SongTime firstNoteTime = 0;
    SongTime lastNoteTime = 0;
    SongTime totalTime = 0;
    int32_t loopTempo = DefaultTempo;

    bool EventDue() const { return events.Time() <= now; }
    // The playing position in ticks as the status shows it.
    int32_t StatusTick() const { return events.StatusTickAt(now); }
    int32_t StatusTime() const { return events.StatusMilliseconds(now); }
};

}  // namespace Tessaloop::Core::WindowsMultimedia
