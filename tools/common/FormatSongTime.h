#pragma once

// How the host programs (tessaloop-play, TSL2Test) show a time: one form for
// both, header-only so that neither links anything for it.

#include <cstdint>
#include <cstdio>
#include <string>

namespace TessaloopHost {

// "1:05.042" for 65042 ms: minutes, then seconds and milliseconds with
// leading zeros.
inline std::string FormatSongTime(int64_t milliseconds)
{
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", static_cast<long long>(milliseconds / 60000),
                  static_cast<long long>((milliseconds / 1000) % 60), static_cast<long long>(milliseconds % 1000));
    return text;
}

}  // namespace TessaloopHost
