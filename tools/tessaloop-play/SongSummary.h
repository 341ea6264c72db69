#pragma once

#include "tessaloop3.h"

#include <cstdint>
#include <string>

namespace TessaloopPlay {

// "1:05.042" for 65042 ms: minutes, then seconds and milliseconds with
// leading zeros. Every time the tool prints is in this form.
std::string FormatSongTime(int64_t milliseconds);

// The six lines of a song's summary, "TimeBase:480" and so on, each ending in
// a newline.
std::string FormatSummary(const SmfInfoRecord& info);

}  // namespace TessaloopPlay
