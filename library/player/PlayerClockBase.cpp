#include "PlayerClockBase.h"

#include "smf/SmfDocument.h"

namespace Tessaloop::Core::Player {

void PlayerClockBase::Prepare(const SmfDocument& document)
{
    const SmfAnalysis& analysis = document.analysis;
    events.SetTimeBase(document.timeBase);
    loopTick_ = analysis.loopTick;
    loopTime_ = analysis.loopSongTime;
    loopTempo_ = analysis.loopTempo;
    catchingUp_ = false;
    played = prevPlayed = lead = 0;
    Rewind();
}

void PlayerClockBase::Rewind()
{
    events.Rewind();
    prevEventTick = 0;
    prevSongTime = 0;
}

void PlayerClockBase::AdvanceTicks(int32_t ticks)
{
    prevSongTime = events.Time();
    prevEventTick = events.Tick();
    const SongTime span = events.TicksFromHere(ticks);
    events.Advance(ticks);
    prevPlayed = played;
    if (!catchingUp_) {
        played += span;
    }
}

void PlayerClockBase::EndCatchUp(int32_t seekTarget)
{
    catchingUp_ = false;
    // The records up to the one before the target have been applied, so the
    // tempo in force is the one between the two event ticks around it.
    lead = events.Time() - (prevSongTime + int64_t{seekTarget - prevEventTick} * events.Tempo());
}

void PlayerClockBase::EndCatchUp()
{
    catchingUp_ = false;
    lead = 0;
}

}  // namespace Tessaloop::Core::Player
