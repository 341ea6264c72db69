#pragma once

#include "platform/directmusic/DirectMusic.h"
#include "synth/SynthEngine.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>

namespace Tessaloop::Core::Synth {

// A port's latency clock: the earliest time a message can still be played
// at. Its time is the engine's render clock in 100 ns units, the same time
// line the port's buffers are stamped on: the first 100 ns instant of the
// frame a message sent now is applied at (SynthEngine::
// HundredNanosecondsAtFrameStart of the output's NowFrame), so a message
// stamped with it applies at exactly that frame.
//
// Live, the line through the audio blocks moves when the driver's blocks
// drift or jump, so the time is kept from going backwards: it never goes
// below a time any clock of the same port gave before, whichever thread
// reads it. (Offline the frame of now never goes back anyway.) The clock
// holds what it reads, so it may outlive its port.
class PortLatencyClock final : public Platform::DirectMusic::ReferenceClock {
public:
    // The latest time the clocks of one port gave, shared by them all.
    using Latest = std::atomic<int64_t>;
    static std::shared_ptr<Latest> NewLatest() { return std::make_shared<Latest>(std::numeric_limits<int64_t>::min()); }

    PortLatencyClock(std::shared_ptr<SynthEngine> engine, FrameSource nowFrame, std::shared_ptr<Latest> latest)
        : engine_(std::move(engine)), nowFrame_(std::move(nowFrame)), latest_(std::move(latest))
    {
    }

    bool GetTime(Platform::DirectMusic::ReferenceTime& time) override;

private:
    std::shared_ptr<SynthEngine> engine_;
    FrameSource nowFrame_;
    std::shared_ptr<Latest> latest_;
};

}  // namespace Tessaloop::Core::Synth
