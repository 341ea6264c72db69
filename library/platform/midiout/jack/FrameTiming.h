#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

namespace Tessaloop::Core::Platform {

// Frames `deltaNs` nanoseconds make at `rate` frames a second, rounded to the
// nearest frame (halves up). Exact for any delta: the whole seconds and the
// rest are converted apart, so nothing overflows.
constexpr int64_t FramesIn(int64_t deltaNs, uint32_t rate)
{
    constexpr int64_t NsPerSecond = 1'000'000'000;
    int64_t seconds = deltaNs / NsPerSecond;
    int64_t rest = deltaNs % NsPerSecond;
    if (rest < 0) {
        --seconds;
        rest += NsPerSecond;
    }
    return seconds * rate + (rest * rate + NsPerSecond / 2) / NsPerSecond;
}

// The monotonic clock's nanoseconds as JACK frames: a fixed line through one
// moment where both were read (the anchor) at the server's nominal rate. A
// fixed line keeps the spacing of times to the frame; reading JACK's clock
// afresh for every message would add that reading's wander and a second
// rounding to each one.
//
// The readings it follows (Follow) are lower bounds of JACK's frame clock: a
// cycle's frames are never processed before their time, only late. JACK's
// clock is the sound card's and drifts against the monotonic clock, and it
// jumps after an xrun, so the line is compared with readings as they come.
//
// Lagging JACK's clock makes messages miss their cycles, so a reading more
// than `maxLagFrames` ahead of the line lays it again at once. Leading only
// adds latency, and a single reading may lie behind by how late its cycle
// woke, so the line moves back only when every reading over a whole window
// (LeadWindowNs and LeadWindowReadings readings at least) lay more than
// `maxLeadFrames` behind it, and then by the least of those leads: it rests
// on the highest readings, those of the cycles that woke on time.
class FrameMap {
public:
    static constexpr int64_t LeadWindowNs = 1'000'000'000;
    static constexpr int LeadWindowReadings = 5;

    bool Anchored() const { return rate_ != 0; }

    void Anchor(uint32_t frame, int64_t ns, uint32_t rate)
    {
        frame_ = frame;
        ns_ = ns;
        rate_ = rate;
        StartLeadWindow(ns);
    }

    // The frame at `ns`, wrapping as JACK's frame counter does.
    uint32_t FrameAt(int64_t ns) const { return frame_ + static_cast<uint32_t>(FramesIn(ns - ns_, rate_)); }

    // Takes a reading: JACK's clock has reached `frame` at `ns`, at `rate`.
    // True when that moved the line.
    bool Follow(uint32_t frame, int64_t ns, uint32_t rate, uint32_t maxLagFrames, uint32_t maxLeadFrames)
    {
        if (rate != rate_) {
            Anchor(frame, ns, rate);
            return true;
        }
        // How far the line is ahead of the reading; differences of wrapping
        // counters, read as signed.
        const int64_t lead = static_cast<int32_t>(FrameAt(ns) - frame);
        if (lead < -static_cast<int64_t>(maxLagFrames)) {
            Anchor(frame, ns, rate);
            return true;
        }
        leastLead_ = std::min(leastLead_, lead);
        ++windowReadings_;
        if (ns - windowStartNs_ < LeadWindowNs || windowReadings_ < LeadWindowReadings) {
            return false;
        }
        const int64_t back = leastLead_ > static_cast<int64_t>(maxLeadFrames) ? leastLead_ : 0;
        if (back > 0) {
            Anchor(FrameAt(ns) - static_cast<uint32_t>(back), ns, rate);
            return true;
        }
        StartLeadWindow(ns);
        return false;
    }

private:
    void StartLeadWindow(int64_t ns)
    {
        windowStartNs_ = ns;
        windowReadings_ = 0;
        leastLead_ = std::numeric_limits<int64_t>::max();
    }

    uint32_t frame_ = 0;
    int64_t ns_ = 0;
    uint32_t rate_ = 0;
    int64_t windowStartNs_ = 0;
    int windowReadings_ = 0;
    int64_t leastLead_ = std::numeric_limits<int64_t>::max();
};

// Where in the cycle of `frames` frames that starts at frame `cycleStart` a
// message due at frame `target` goes, when the cycle's last event so far sits
// at offset `floor`: its offset, or nothing when it is due in a later cycle.
// A message already late goes first thing; none goes before the one ahead of
// it, since a port buffer's events must not go back in time. Frame counters
// wrap, so they are compared by their signed difference.
constexpr std::optional<uint32_t> OffsetInCycle(uint32_t target, uint32_t cycleStart, uint32_t frames, uint32_t floor)
{
    const auto ahead = static_cast<int32_t>(target - cycleStart);
    if (ahead >= 0 && static_cast<uint32_t>(ahead) >= frames) {
        return std::nullopt;
    }
    const uint32_t offset = ahead < 0 ? 0 : static_cast<uint32_t>(ahead);
    return offset < floor ? floor : offset;
}

}  // namespace Tessaloop::Core::Platform
