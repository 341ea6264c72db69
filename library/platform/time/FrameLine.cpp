/*
 * Maps platform time to device frames along a line that each reading in Follow checks, jumping
 * forward at once but back only after a full window of leads.
 */
#include "FrameLine.h"

#include <algorithm>

namespace Tessaloop::Core::Platform {

void FrameLine::Anchor(int64_t frame, int64_t ns, int64_t rate)
{
    frame_ = frame;
    ns_ = ns;
    rate_ = rate;
    StartLeadWindow(ns);
}

bool FrameLine::Follow(int64_t frame, int64_t ns, int64_t rate, int64_t maxLagFrames, int64_t maxLeadFrames)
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
        // With a least lead of 120 frames and a limit of 96, the line drops by 120, so a current
        // lead of 150 becomes 30.
        Anchor(FrameAt(ns) - leastLead_, ns, rate);
        return true;
    }
    // Without a fresh window, one old small lead would go on holding the line forward.
    StartLeadWindow(ns);
    return false;
}

void FrameLine::StartLeadWindow(int64_t ns)
{
    windowStartNs_ = ns;
    windowReadings_ = 0;
    leastLead_ = std::numeric_limits<int64_t>::max();
}

}  // namespace Tessaloop::Core::Platform
