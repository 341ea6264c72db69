#pragma once

#include "PlayerClockBase.h"
#include "base/SongTime.h"
#include "base/TempoFactor.h"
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
class PlayerTimes final : public Player::PlayerClockBase, public IDirectMusicTimer {
public:
    // IDirectMusicTimer: the stamp of the message being sent.
    ReferenceTime GetMessageTime() override { return immediate ? lastTime : EventTime(); }

    // The stamp of the records being dispatched.
    ReferenceTime EventTime() const
    {
        return anchorTime_ + events.HundredNanoseconds(played - anchorPlayed_, anchorFactor_);
    }
    // Stamps the records from `time` on, at `factor` from here.
    void SetEventTime(ReferenceTime time, TempoFactor factor)
    {
        anchorTime_ = time;
        anchorFactor_ = factor;
        anchorPlayed_ = prevPlayed = played;
    }
    void SetEventTime(ReferenceTime time) { SetEventTime(time, anchorFactor_); }
    // Moves every later stamp by `delta` (a pause).
    void ShiftEventTime(ReferenceTime delta) { anchorTime_ += delta; }
    TempoFactor Factor() const { return anchorFactor_; }

    // Each advance keeps the stamp it starts from.
    void AdvanceTicks(int32_t ticks) override
    {
        prevEventTime = lastTime = EventTime();
        PlayerClockBase::AdvanceTicks(ticks);
    }

    // While set, messages are stamped with lastTime instead of the records'.
    bool immediate = false;

    ReferenceTime prevEventTime = 0;  // the stamp before the last DeltaTime
    ReferenceTime now = 0;            // the latency clock, read each cycle
    ReferenceTime lastTime = 0;       // the stamp of messages sent in between
    ReferenceTime pauseTime = 0;      // the clock when a pause took effect

private:
    ReferenceTime anchorTime_ = 0;
    TempoFactor anchorFactor_;
    SongTime anchorPlayed_ = 0;  // the song time played at the anchor
};

}  // namespace Tessaloop::Core::DirectMusicPort
