/*
 * Two reference clocks that turn engine frames into 100 ns time. The real-time one asks a shared
 * RealTimeLatency, whose readings never run backwards; the virtual one converts whatever frame its
 * source gives.
 */
#include "LatencyClocks.h"

namespace Tessaloop::Core::Synth {
namespace {

namespace DM = Platform::DirectMusic;

class RealTimeClock final : public DM::ReferenceClock {
public:
    explicit RealTimeClock(std::shared_ptr<RealTimeLatency> latency) : latency_(std::move(latency)) {}
    bool GetTime(DM::ReferenceTime& time) override
    {
        time = latency_->Now();
        return true;
    }

private:
    std::shared_ptr<RealTimeLatency> latency_;
};

class VirtualTimeClock final : public DM::ReferenceClock {
public:
    VirtualTimeClock(std::shared_ptr<SynthEngine> engine, FrameSource now)
        : engine_(std::move(engine)), now_(std::move(now))
    {
    }
    bool GetTime(DM::ReferenceTime& time) override
    {
        // No latest value is kept here: should the source step back, so does this clock.
        time = engine_->HundredNanosecondsAtFrameStart(now_());
        return true;
    }

private:
    std::shared_ptr<SynthEngine> engine_;
    FrameSource now_;
};

}  // namespace

int64_t RealTimeLatency::Now()
{
    const int64_t frame = timeline_->FrameForNow(engine_->RenderedFrames());
    const int64_t time = engine_->HundredNanosecondsAtFrameStart(frame);
    int64_t latest = latest_.load(std::memory_order_acquire);
    // A failed exchange reloads `latest`, and the loop tests again. If threads bring 1200 and 1100
    // and 1200 is stored first, the other leaves the loop and returns 1200 as well.
    while (time > latest) {
        if (latest_.compare_exchange_weak(latest, time, std::memory_order_acq_rel)) {
            return time;
        }
    }
    return latest;
}

std::unique_ptr<DM::ReferenceClock> MakeRealTimeLatencyClock(std::shared_ptr<RealTimeLatency> latency)
{
    return std::make_unique<RealTimeClock>(std::move(latency));
}

std::unique_ptr<DM::ReferenceClock> MakeVirtualTimeLatencyClock(std::shared_ptr<SynthEngine> engine, FrameSource now)
{
    return std::make_unique<VirtualTimeClock>(std::move(engine), std::move(now));
}

}  // namespace Tessaloop::Core::Synth
