#pragma once

#include "PlayerClockBase.h"
#include "base/SongTime.h"
#include "base/TempoFactor.h"

#include <cstdint>

namespace Tessaloop::Core::WindowsMultimedia {

// Time of the MIDI-out player: each timer period moves `position` (the song
// time the periods have played) on by one period times the tempo factor,
// whatever real time passed; a record is due once the position has reached
// the song time played to it. Ticks and milliseconds are derived from these
// when the status is read, so nothing rounds from one period to the next.
struct PlayerClock final : Player::PlayerClockBase {
    // The song time the periods have played, since the song started.
    SongTime position = 0;

    // A song starts: the records reached by a seek wait until the position
    // gets from the seek target to them.
    void StartPlaying() { position = played - lead; }
    bool EventDue() const { return played <= position; }
    void AdvancePeriod(int32_t periodMs, TempoFactor factor) { position += events.PeriodTime(periodMs, factor); }

    // The playing position in the song's time (the pass's), and as the
    // status shows it.
    SongTime Now() const { return events.Time() + (position - played); }
    int32_t StatusTick() const { return events.StatusTickAt(Now()); }
    int32_t StatusTime() const { return events.StatusMilliseconds(Now()); }
};

}  // namespace Tessaloop::Core::WindowsMultimedia
