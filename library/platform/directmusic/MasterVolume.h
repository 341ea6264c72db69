#pragma once

#include <cstdint>

namespace Tessaloop::Core::Platform::DirectMusic {

// The performance's master volume (GUID_PerfMasterVolume), in hundredths of a
// decibel: from -200 dB, silence, to +20 dB.
inline constexpr int32_t QuietestMasterVolume = -20000;
inline constexpr int32_t LoudestMasterVolume = 2000;

}  // namespace Tessaloop::Core::Platform::DirectMusic
