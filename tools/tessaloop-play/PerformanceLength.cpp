#include "PerformanceLength.h"

#include "api/ControllerInstance.h"
#include "api/SegmentSongReader.h"
#include "api/TslController.h"
#include "base/LoopPoints.h"
#include "base/SongTime.h"
#include "base/TempoCursor.h"
#include "tessaloop3.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

namespace TessaloopPlay {
namespace {

using Tessaloop::Core::SongTime;
using Tessaloop::Core::TempoCursor;

// Song time at every tick asked for, walking the tempo map once.
class SongTimes {
public:
    explicit SongTimes(const Tessaloop::Core::Synth::SegmentSong& song) : song_(song) {}

    SongTime At(int32_t tick) const
    {
        TempoCursor clock(song_.timeBase);
        for (const auto& event : song_.events) {
            if (event.tick >= tick) {
                break;
            }
            if (event.kind == Tessaloop::Core::Synth::SegmentEvent::Kind::Tempo) {
                clock.AdvanceTo(event.tick);
                clock.SetTempo(event.tempo);
            }
        }
        clock.AdvanceTo(tick);
        return clock.Time();
    }

private:
    const Tessaloop::Core::Synth::SegmentSong& song_;
};

}  // namespace

std::optional<int64_t> PerformanceLengthMs(const Options& options, int32_t passes)
{
    using namespace Tessaloop::Core;
    TslController* controller = ExistingController();
    SmfController* slot = controller != nullptr ? controller->Slot(1) : nullptr;
    if (slot == nullptr) {
        return std::nullopt;
    }
    const SmfDocument& document = slot->GetDocument();
    std::ifstream in(options.file, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto song = ReadSegmentSong(bytes.data(), static_cast<int64_t>(bytes.size()));
    if (!song) {
        return std::nullopt;
    }
    const SmfAnalysis& a = document.analysis;
    const LoopPoints points = LoopPoints::Of(a.Moments(document.timeBase), options.PlayOptionBits(), options.startTick);
    const SongTimes times(*song);
    SongTime length = 0;
    if (points.loops) {
        length = times.At(points.end) - times.At(points.start) +
                 int64_t{std::max(passes, 1) - 1} * (times.At(points.end) - times.At(points.loopStart));
    } else {
        length = times.At(a.totalTick) - times.At(points.start);
    }
    // The tempo factor the tool sets, as the library keeps it.
    const double raw = options.tempoDepth < 0 ? options.tempoDepth / 200.0 + 1.0 : options.tempoDepth / 50.0 + 1.0;
    const TempoFactor factor = TempoFactor::FromFloat(static_cast<float>(std::clamp(raw, 0.1, 8.0)));
    // Song time is microseconds x time base; milliseconds at the factor, up.
    const int64_t divisor = int64_t{song->timeBase} * factor.Thousandths();
    return (std::max<SongTime>(length, 0) + divisor - 1) / divisor;
}

}  // namespace TessaloopPlay
