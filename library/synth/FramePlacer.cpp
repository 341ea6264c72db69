#include "FramePlacer.h"

#include "SynthEngine.h"

#include <algorithm>

namespace Tessaloop::Core::Synth {

void FramePlacer::BlockStarts(int64_t firstFrame, int32_t frames, int32_t rate)
{
    if (frames <= 0 || rate <= 0) {
        return;
    }
    const int64_t ns = clock_.NowNanoseconds();
    const bool moved = line_.Follow(firstFrame, ns, rate);
    if (moved || frames != publishedBlock_) {
        publishedBlock_ = frames;
        // The latency: the block, the lag the line may have behind the
        // readings, and a frame for rounding.
        const auto latency = static_cast<int32_t>(frames + FramesIn(Platform::FrameLine::MaxLagNs, rate) + 1);
        Publish({line_.AnchorFrame(), line_.AnchorNs(), rate, latency});
    }
}

int64_t FramePlacer::Place(int64_t timeNs, int64_t nextUnrendered)
{
    int64_t frame = std::max(nextUnrendered, lastPlaced_);
    if (const std::optional<Line> line = Published()) {
        const int64_t now = clock_.NowNanoseconds();
        const int64_t at =
            std::clamp(timeNs, now - Platform::FrameLine::MaxPastNs, now + Platform::FrameLine::MaxAheadNs);
        frame = std::max(frame, line->frame + FramesIn(at - line->ns, line->rate) + line->latency);
    }
    lastPlaced_ = frame;
    return frame;
}

int64_t FramePlacer::FrameForNow(int64_t nextUnrendered) const
{
    const std::optional<Line> line = Published();
    if (!line) {
        return nextUnrendered;
    }
    const int64_t now = clock_.NowNanoseconds();
    return std::max(nextUnrendered, line->frame + FramesIn(now - line->ns, line->rate) + line->latency);
}

void FramePlacer::Publish(const Line& line)
{
    // A sender that read a field of this write reads the odd count after it
    // (each field's store releases the count's), and one that read the even
    // count at the end sees every field written before it.
    const int next = current_.load(std::memory_order_relaxed) == 0 ? 1 : 0;
    Slot& slot = slots_[next];
    const uint32_t sequence = slot.sequence.load(std::memory_order_relaxed);
    slot.sequence.store(sequence + 1, std::memory_order_relaxed);
    slot.frame.store(line.frame, std::memory_order_release);
    slot.ns.store(line.ns, std::memory_order_release);
    slot.rate.store(line.rate, std::memory_order_release);
    slot.latency.store(line.latency, std::memory_order_release);
    slot.sequence.store(sequence + 2, std::memory_order_release);
    current_.store(next, std::memory_order_release);
}

std::optional<FramePlacer::Line> FramePlacer::Published() const
{
    for (;;) {
        const int index = current_.load(std::memory_order_acquire);
        if (index < 0) {
            return std::nullopt;
        }
        const Slot& slot = slots_[index];
        const uint32_t before = slot.sequence.load(std::memory_order_acquire);
        const Line line{slot.frame.load(std::memory_order_acquire), slot.ns.load(std::memory_order_acquire),
                        slot.rate.load(std::memory_order_acquire), slot.latency.load(std::memory_order_acquire)};
        const uint32_t after = slot.sequence.load(std::memory_order_relaxed);
        if (before == after && before % 2 == 0) {
            return line;
        }
    }
}

}  // namespace Tessaloop::Core::Synth
