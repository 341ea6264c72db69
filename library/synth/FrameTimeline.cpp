#include "FrameTimeline.h"

#include "SynthEngine.h"

#include <algorithm>

namespace Tessaloop::Core::Synth {
namespace {

// Times further off than these are taken as these: far enough that a time
// long past is late whatever the block, near enough that nothing overflows.
constexpr int64_t MaxPastNs = 1'000'000'000;
constexpr int64_t MaxAheadNs = 1'000'000'000'000;

}  // namespace

void FrameLine::Anchor(int64_t frame, int64_t ns, int32_t rate)
{
    frame_ = frame;
    ns_ = ns;
    rate_ = rate;
    StartLeadWindow(ns);
}

int64_t FrameLine::FrameAt(int64_t ns) const
{
    return frame_ + FrameAtNanoseconds(ns - ns_, rate_);
}

bool FrameLine::Follow(int64_t frame, int64_t ns, int32_t rate, int64_t maxLagFrames, int64_t maxLeadFrames)
{
    if (!Anchored() || rate != rate_) {
        Anchor(frame, ns, rate);
        return true;
    }
    // How far the line is ahead of the reading.
    const int64_t lead = FrameAt(ns) - frame;
    if (lead < -maxLagFrames) {
        Anchor(frame, ns, rate);
        return true;
    }
    leastLead_ = std::min(leastLead_, lead);
    ++windowReadings_;
    if (ns - windowStartNs_ < LeadWindowNs || windowReadings_ < LeadWindowReadings) {
        return false;
    }
    if (leastLead_ > maxLeadFrames) {
        Anchor(FrameAt(ns) - leastLead_, ns, rate);
        return true;
    }
    StartLeadWindow(ns);
    return false;
}

void FrameLine::StartLeadWindow(int64_t ns)
{
    windowStartNs_ = ns;
    windowReadings_ = 0;
    leastLead_ = std::numeric_limits<int64_t>::max();
}

void FrameTimeline::BlockStarts(int64_t firstFrame, int32_t frames, int32_t rate)
{
    if (frames <= 0 || rate <= 0) {
        return;
    }
    const int64_t ns = clock_.NowNanoseconds();
    const int64_t maxLag = FrameAtNanoseconds(MaxLagNs, rate);
    const bool moved = line_.Follow(firstFrame, ns, rate, maxLag, FrameAtNanoseconds(MaxLeadNs, rate));
    if (moved || frames != publishedBlock_) {
        publishedBlock_ = frames;
        Publish({line_.AnchorFrame(), line_.AnchorNs(), line_.Rate(), static_cast<int32_t>(frames + maxLag + 1)});
    }
}

int64_t FrameTimeline::Place(int64_t timeNs, int64_t nextUnrendered)
{
    int64_t frame = std::max(nextUnrendered, lastPlaced_);
    if (const std::optional<Line> line = Published()) {
        const int64_t now = clock_.NowNanoseconds();
        const int64_t at = std::clamp(timeNs, now - MaxPastNs, now + MaxAheadNs);
        frame = std::max(frame, line->frame + FrameAtNanoseconds(at - line->ns, line->rate) + line->latency);
    }
    lastPlaced_ = frame;
    return frame;
}

void FrameTimeline::Publish(const Line& line)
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

std::optional<FrameTimeline::Line> FrameTimeline::Published() const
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
