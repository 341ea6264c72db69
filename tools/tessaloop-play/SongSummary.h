#pragma once

#include "tessaloop3.h"

#include <string>

namespace TessaloopPlay {

// The six lines of a song's summary, "TimeBase:480" and so on, each ending in
// a newline; the length as every time the tool prints (FormatSongTime).
std::string FormatSummary(const SmfInfoRecord& info);

}  // namespace TessaloopPlay
