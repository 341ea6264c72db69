#pragma once

#include <cstdint>

namespace Tessaloop::Core {

// Bits of the `options` argument of Play; bits 6 to 31 are ignored.
namespace PlayOption {
inline constexpr int32_t PlayLoop = 0x01;
inline constexpr int32_t PlayFromFirstNote = 0x02;
inline constexpr int32_t PlayToLastNote = 0x04;
inline constexpr int32_t PlayWideBendRange = 0x08;
inline constexpr int32_t PlayNormalizeVolume = 0x10;
inline constexpr int32_t PlaySendExclusive = 0x20;
}  // namespace PlayOption

}  // namespace Tessaloop::Core
