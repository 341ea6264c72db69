#include "PerformanceLength.h"

#include "api/SegmentSongReader.h"
#include "base/LoopPoints.h"
#include "base/TimeUnits.h"
#include "device/PerformanceContext.h"
#include "synth/performance/SynthSegment.h"

#include <algorithm>
#include <memory>

namespace Tessaloop::Host {

std::optional<int64_t> PerformanceLengthNanoseconds(const HostSong& song, uint32_t flags, int32_t startTick,
                                                    int32_t tempoThousandths, int32_t passes)
{
    using namespace Core;
    const std::vector<uint8_t>& bytes = song.Bytes();
    auto timeline = Synth::SegmentTimeline::Create(ReadSegmentSong(bytes.data(), static_cast<int64_t>(bytes.size())));
    if (!timeline || tempoThousandths <= 0) {
        return std::nullopt;
    }
    // The segment the performance plays, with the points it sets: its plan
    // says where each pass starts and ends.
    const int32_t timeBase = timeline->TimeBase();
    Synth::SynthSegment segment(std::move(timeline));
    const SmfDocument& document = song.Analysed();
    SetPlayPoints(segment,
                  LoopPoints::Of(document.analysis.Moments(document.timeBase), static_cast<int32_t>(flags), startTick),
                  timeBase);
    const std::shared_ptr<const Synth::SegmentPlan> plan = segment.Plan();
    Synth::WideTime length = plan->endTime - plan->startTime;
    if (plan->looping) {
        length = plan->loopEndTime - plan->startTime +
                 Synth::WideTime{std::max(passes, 1) - 1} * (plan->loopEndTime - plan->loopStartTime);
    }
    // A quarter note of t microseconds is 768 x time base x t of the plan's
    // time: nanoseconds at the factor (thousandths), rounded up.
    const Synth::WideTime divisor =
        Synth::WideTime{Platform::DirectMusic::MusicTimePerQuarter} * timeBase * tempoThousandths;
    const Synth::WideTime scaled = std::max<Synth::WideTime>(length, 0) * NanosecondsPerMillisecond;
    return static_cast<int64_t>((scaled + divisor - 1) / divisor);
}

}  // namespace Tessaloop::Host
