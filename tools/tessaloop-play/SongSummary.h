#pragma once

#include "tessaloop3.h"

#include <cstdint>
#include <string>

namespace TessaloopPlay {

// "1m 5s 42" for 65042 ms: minutes, seconds in two and milliseconds in three
// characters, padded with spaces.
std::string FormatSongTime(int32_t milliseconds);

// The six lines of a song's summary, "TimeBase:480" and so on, each ending in
// a newline.
std::string FormatSummary(const SmfInfoRecord& info);

}  // namespace TessaloopPlay
