#pragma once

#include <cstdint>
#include <optional>

namespace Tessaloop::Core::Platform {

// JACK's 32-bit frame counter as the 64-bit frame nearest to `near` (the
// line's frame for the same moment): the counter wraps in about a day at
// 48 kHz, the line does not.
constexpr int64_t UnwrapFrame(uint32_t frame, int64_t near)
{
    return near + static_cast<int32_t>(frame - static_cast<uint32_t>(near));
}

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
