#pragma once

#include "platform/directmusic/DirectMusic.h"
#include "synth/FrameTimeline.h"
#include "synth/SynthEngine.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>

namespace Tessaloop::Core::Synth {

// A port's latency clock tells the earliest time a message can still be
// played at. Its time is the engine's render clock in 100 ns units, the same
// time line the port's buffers are stamped on: the first 100 ns instant of
// the frame a message sent now would be applied at
// (SynthEngine::HundredNanosecondsAtFrameStart), so a message stamped with
// it applies at exactly that frame.

// In real time: the frame the timeline places a message meant for now at (a
// block's latency after the frame of now on the line through the audio
// blocks), never before the next unrendered frame. The line moves when the
// driver's blocks drift or jump, so the time is kept from going backwards:
// it never goes below a time it gave before, whichever thread reads it.
class RealTimeLatency {
public:
    RealTimeLatency(std::shared_ptr<SynthEngine> engine, std::shared_ptr<FrameTimeline> timeline)
        : engine_(std::move(engine)), timeline_(std::move(timeline))
    {
    }
    int64_t Now();

private:
    std::shared_ptr<SynthEngine> engine_;
    std::shared_ptr<FrameTimeline> timeline_;
    std::atomic<int64_t> latest_{std::numeric_limits<int64_t>::min()};
};

// Every clock of a port shares its RealTimeLatency.
std::unique_ptr<Platform::DirectMusic::ReferenceClock>
MakeRealTimeLatencyClock(std::shared_ptr<RealTimeLatency> latency);

// On virtual time the engine renders behind the clock and a message applies
// at the frame it is stamped with: the time of `now()`'s frame.
std::unique_ptr<Platform::DirectMusic::ReferenceClock> MakeVirtualTimeLatencyClock(std::shared_ptr<SynthEngine> engine,
                                                                                   FrameSource now);

}  // namespace Tessaloop::Core::Synth
