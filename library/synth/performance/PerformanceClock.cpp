/*
 * Converts frames to music time, in two modes told apart by whether `plan_` is set. While a
 * segment plays, the play line gives the song time and the plan its unfolded position; otherwise
 * time runs on from an idle anchor at the last tempo. Each change first reads At under the old
 * state and makes the result the new anchor, so music time does not jump.
 */
#include "PerformanceClock.h"

#include "base/SongTime.h"
#include "base/TempoFactor.h"
#include "base/TimeUnits.h"

#include <algorithm>
#include <utility>

namespace Tessaloop::Core::Synth {

namespace DM = Platform::DirectMusic;

PerformanceClock::PerformanceClock(int64_t frame, int32_t rate, int32_t thousandths)
    : rate_(rate), thousandths_(thousandths), idleFrame_(frame)
{
}

SegmentPlan::Place PerformanceClock::PlaceAt(int64_t frame) const
{
    return plan_->At(line_.TimeAtFrame(std::max(frame, line_.anchorFrame)));
}

int64_t PerformanceClock::At(int64_t frame) const
{
    if (plan_) {
        const SegmentPosition unfolded = PlaceAt(frame).unfolded;
        return startTime_ + FloorDivide<int64_t>(unfolded, plan_->timeline->TimeBase()) - plan_->startPoint;
    }
    // 768 units a quarter note of idleTempo_ microseconds, at the master
    // tempo: frames / rate x 10^6 / tempo x 768 x thousandths / 1000.
    const WideTime frames = std::max<int64_t>(frame - idleFrame_, 0);
    // At 44100 frames a second, tempo 500000 and 1000 thousandths, 44100 frames give 1536 units,
    // two quarter notes.
    const WideTime units =
        FloorDivide(frames * DM::MusicTimePerQuarter * (MicrosecondsPerSecond / TempoFactor::One) * thousandths_,
                    WideTime{rate_} * idleTempo_);
    return idleTime_ + static_cast<int64_t>(units);
}

int64_t PerformanceClock::Play(int64_t frame, std::shared_ptr<const SegmentPlan> plan, int32_t rate)
{
    // Read before the plan, rate and line are replaced, since At works from the old ones.
    startTime_ = At(frame);
    plan_ = std::move(plan);
    rate_ = rate;
    line_ = PlayLine::Start(frame, plan_->timeline->TimeBase(), thousandths_, rate_);
    return startTime_;
}

void PerformanceClock::Stop(int64_t frame)
{
    if (!plan_) {
        return;
    }
    idleTime_ = At(frame);
    idleTempo_ = plan_->timeline->TempoAt(PlaceAt(frame).position);
    idleFrame_ = frame;
    plan_.reset();
}

void PerformanceClock::SetTempo(int64_t frame, int32_t thousandths)
{
    if (plan_) {
        line_ = line_.Retimed(frame, plan_->timeline->TimeBase(), thousandths);
    } else {
        // Must come before the new frame and speed are stored: At still needs the old ones.
        idleTime_ = At(frame);
        idleFrame_ = frame;
    }
    thousandths_ = thousandths;
}

}  // namespace Tessaloop::Core::Synth
