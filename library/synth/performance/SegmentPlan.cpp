/*
 * Prepares a segment for playing and maps the time played to a place in it. Create scales the
 * points by the time base and looks up their times, first events and chases once. At asks PassAt
 * which pass a time falls in, PassAfter describes that pass, and the timeline turns the time
 * within it into a position. Positions come both folded, inside the segment, and unfolded, with
 * the passes laid end to end.
 */
#include "SegmentPlan.h"

#include <algorithm>
#include <utility>

namespace Tessaloop::Core::Synth {

namespace DM = Platform::DirectMusic;

std::shared_ptr<const SegmentPlan> SegmentPlan::Create(std::shared_ptr<const SegmentTimeline> timeline,
                                                       DM::MusicTime startPoint, DM::MusicTime loopStart,
                                                       DM::MusicTime loopEnd, uint32_t repeats)
{
    auto plan = std::make_shared<SegmentPlan>();
    const SegmentTimeline& t = *timeline;
    const int64_t timeBase = t.TimeBase();
    // A loop end of 0 stands for the end of the segment.
    const DM::MusicTime loopEndPoint = loopEnd != 0 ? loopEnd : t.Length();
    plan->startPoint = std::max(startPoint, 0);
    plan->start = plan->startPoint * timeBase;
    plan->end = int64_t{t.Length()} * timeBase;
    // A start point at or past the loop end never meets the jump back, so such a segment plays
    // straight through.
    plan->looping = repeats != 0 && loopStart >= 0 && loopStart < loopEndPoint && plan->startPoint < loopEndPoint;
    plan->repeats = repeats;
    if (plan->looping) {
        plan->loopStart = int64_t{loopStart} * timeBase;
        plan->loopEnd = int64_t{loopEndPoint} * timeBase;
    }
    plan->startTime = t.TimeAt(plan->start);
    plan->loopStartTime = t.TimeAt(plan->loopStart);
    plan->loopEndTime = t.TimeAt(plan->loopEnd);
    plan->endTime = t.TimeAt(plan->end);
    plan->startEvent = t.FirstEventAt(plan->start);
    plan->loopEvent = t.FirstEventAt(plan->loopStart);
    plan->startChase = t.Chase(plan->start, true);
    if (plan->looping) {
        // The exclusive messages before the loop start were played or sent
        // when the segment started; sent again they would reset the sound.
        plan->loopChase = t.Chase(plan->loopStart, false);
    }
    plan->timeline = std::move(timeline);
    return plan;
}

SegmentPlan::Pass SegmentPlan::PassAfter(uint64_t returns) const
{
    Pass pass;
    pass.returns = returns;
    pass.last = !ReturnsAfter(returns);
    pass.limit = pass.last ? end : loopEnd;
    pass.limitTime = pass.last ? endTime : loopEndTime;
    if (returns == 0) {
        pass.start = start;
        pass.startTime = startTime;
        pass.firstEvent = startEvent;
        pass.unfoldedStart = start;
        return pass;
    }
    // The first pass runs from the start point to the loop end, each one
    // after it from the loop start to the loop end.
    const auto earlier = static_cast<int64_t>(returns - 1);
    // The time played before this pass began. With times equal to positions, start 0 and loop 2 to
    // 6, the second return has base 6 + 4 = 10, and its unfolded start is 10 too.
    pass.base = (loopEndTime - startTime) + WideTime{earlier} * (loopEndTime - loopStartTime);
    pass.start = loopStart;
    pass.startTime = loopStartTime;
    pass.firstEvent = loopEvent;
    pass.unfoldedStart = loopEnd + earlier * (loopEnd - loopStart);
    return pass;
}

SegmentPlan::Pass SegmentPlan::PassAt(WideTime played) const
{
    const WideTime firstPass = loopEndTime - startTime;
    if (!looping || played < firstPass) {
        return PassAfter(0);
    }
    // In that example, time 11 gives 1 + 5 / 4 = 2 returns, and At finds position 2 + 11 - 10 = 3,
    // unfolded 11.
    auto returns = static_cast<uint64_t>(1 + (played - firstPass) / (loopEndTime - loopStartTime));
    if (repeats != DM::RepeatInfinite) {
        // With 2 repeats, time 15 would count 3 returns; held at 2 it gives position 7, past the
        // loop end.
        returns = std::min<uint64_t>(returns, repeats);  // the last return plays on to the end
    }
    return PassAfter(returns);
}

SegmentPlan::Place SegmentPlan::At(WideTime played) const
{
    const Pass pass = PassAt(played);
    const SegmentPosition position = timeline->PositionAt(pass.startTime + played - pass.base);
    return {pass.unfoldedStart + (position - pass.start), position};
}

}  // namespace Tessaloop::Core::Synth
