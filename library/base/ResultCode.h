#pragma once

#include <cstdint>

namespace Tessaloop::Core {

// Integer results shared by every layer of the library. Codes 11 and 12 stay
// inside the SMF reader; the others can reach the host.
namespace ResultCode {
inline constexpr int32_t Ok = 0;
inline constexpr int32_t Failed = 1;  // an output refused a message
inline constexpr int32_t FileNotFound = 2;
inline constexpr int32_t FileOpenFailed = 3;
inline constexpr int32_t DlsNotLoaded = 4;
inline constexpr int32_t FileSizeUnusable = 5;
inline constexpr int32_t NotSmf = 6;
inline constexpr int32_t MalformedSmf = 7;
inline constexpr int32_t UnsupportedSmf = 8;
inline constexpr int32_t DeviceOpenFailed = 9;
inline constexpr int32_t PlayStartFailed = 10;
inline constexpr int32_t ReadPastImage = 11;   // internal: fixed-width read ran out
inline constexpr int32_t EndOfTrackData = 12;  // internal: variable read hit its limit
inline constexpr int32_t NothingToActOn = 13;
inline constexpr int32_t NoSuchSlot = 14;
}  // namespace ResultCode

}  // namespace Tessaloop::Core
