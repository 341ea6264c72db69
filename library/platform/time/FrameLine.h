#pragma once

#include "base/TimeUnits.h"

#include <cstdint>
#include <limits>

namespace Tessaloop::Core::Platform {

// A device's frame clock (a JACK server's, an audio engine's) as a fixed line
// over the platform clock's time: a line through one moment where both were
// read (the anchor), at the device's rate. A fixed line keeps the spacing of
// times to the frame; reading the device's clock afresh for every message
// would add that reading's wander and a second rounding to each one.
//
// The readings it follows (Follow) are lower bounds of the device's clock: a
// cycle or block is never processed before its time, only late. The device's
// clock is its sound card's and drifts against the platform clock, and it
// jumps after an xrun, so the line is compared with readings as they come.
//
// Lagging the device makes messages miss their cycles, so a reading more
// than `maxLagFrames` ahead of the line lays it again at once. Leading only
// adds latency, and a single reading may lie behind by how late its cycle
// woke, so the line moves back only when every reading over a whole window
// (LeadWindowNs and LeadWindowReadings readings at least) lay more than
// `maxLeadFrames` behind it, and then by the least of those leads: it rests
// on the highest readings, those of the cycles that woke on time. A change of
// rate lays a new line.
class FrameLine {
public:
    // How far the line may lag or lead the readings before it moves: the
    // lag is latency a sender adds to be safe, the lead a wake-up jitter
    // that is never worth following.
    static constexpr int64_t MaxLagNs = 100'000;
    static constexpr int64_t MaxLeadNs = 2'000'000;
    static constexpr int64_t LeadWindowNs = NanosecondsPerSecond;
    static constexpr int LeadWindowReadings = 5;
    // How far from now a time is taken as it is: far enough that a time long
    // past is late whatever the device, near enough that nothing overflows.
    static constexpr int64_t MaxPastNs = NanosecondsPerSecond;
    static constexpr int64_t MaxAheadNs = 1000 * NanosecondsPerSecond;

    bool Anchored() const { return rate_ > 0; }
    int64_t AnchorFrame() const { return frame_; }
    int64_t AnchorNs() const { return ns_; }
    int64_t Rate() const { return rate_; }

    void Anchor(int64_t frame, int64_t ns, int64_t rate);

    // The frame the line reaches at `ns` (rounded to the nearest).
    int64_t FrameAt(int64_t ns) const { return frame_ + FramesIn(ns - ns_, rate_); }

    // Takes a reading: the device's clock had reached `frame` at `ns`, at
    // `rate`. True when that moved the line.
    bool Follow(int64_t frame, int64_t ns, int64_t rate, int64_t maxLagFrames, int64_t maxLeadFrames);
    // The same with the tolerances MaxLagNs and MaxLeadNs at `rate`.
    bool Follow(int64_t frame, int64_t ns, int64_t rate)
    {
        return Follow(frame, ns, rate, FramesIn(MaxLagNs, rate), FramesIn(MaxLeadNs, rate));
    }

private:
    void StartLeadWindow(int64_t ns);

    int64_t frame_ = 0;
    int64_t ns_ = 0;
    int64_t rate_ = 0;
    int64_t windowStartNs_ = 0;
    int windowReadings_ = 0;
    int64_t leastLead_ = std::numeric_limits<int64_t>::max();
};

}  // namespace Tessaloop::Core::Platform
