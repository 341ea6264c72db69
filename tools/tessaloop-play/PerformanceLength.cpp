#include "PerformanceLength.h"

#include "api/ControllerInstance.h"
#include "api/SegmentSongReader.h"
#include "api/TslController.h"
#include "base/LoopPoints.h"
#include "base/TempoFactor.h"
#include "device/PerformanceContext.h"
#include "synth/performance/SynthSegment.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

namespace TessaloopPlay {

std::optional<int64_t> PerformanceLengthMs(const Options& options, int32_t passes)
{
    using namespace Tessaloop::Core;
    TslController* controller = ExistingController();
    SmfController* slot = controller != nullptr ? controller->Slot(1) : nullptr;
    if (slot == nullptr) {
        return std::nullopt;
    }
    std::ifstream in(options.file, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto timeline = Synth::SegmentTimeline::Create(ReadSegmentSong(bytes.data(), static_cast<int64_t>(bytes.size())));
    if (!timeline) {
        return std::nullopt;
    }
    // The segment the performance plays, with the points it sets: its plan
    // says where each pass starts and ends.
    const int32_t timeBase = timeline->TimeBase();
    Synth::SynthSegment segment(std::move(timeline));
    SetPlayPoints(segment,
                  LoopPoints::Of(slot->GetDocument().analysis.Moments(slot->GetDocument().timeBase),
                                 options.PlayOptionBits(), options.startTick),
                  timeBase);
    const std::shared_ptr<const Synth::SegmentPlan> plan = segment.Plan();
    Synth::WideTime length = plan->endTime - plan->startTime;
    if (plan->looping) {
        length = plan->loopEndTime - plan->startTime +
                 Synth::WideTime{std::max(passes, 1) - 1} * (plan->loopEndTime - plan->loopStartTime);
    }
    // The tempo factor the tool sets, as the library keeps it.
    const double raw = options.tempoDepth < 0 ? options.tempoDepth / 200.0 + 1.0 : options.tempoDepth / 50.0 + 1.0;
    const TempoFactor factor = TempoFactor::FromFloat(static_cast<float>(std::clamp(raw, 0.1, 8.0)));
    // A quarter note of t microseconds is 768 x time base x t of song time;
    // milliseconds at the factor, rounded up.
    const Synth::WideTime divisor =
        Synth::WideTime{Platform::DirectMusic::MusicTimePerQuarter} * timeBase * factor.Thousandths();
    return static_cast<int64_t>((std::max<Synth::WideTime>(length, 0) + divisor - 1) / divisor);
}

}  // namespace TessaloopPlay
