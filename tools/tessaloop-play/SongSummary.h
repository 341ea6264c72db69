#pragma once

#include "tessaloop/tessaloop.h"

#include <string>

namespace TessaloopPlay {

// The six lines of a song's summary, "TimeBase:480" and so on, each ending in
// a newline; the length as every time the tool prints (FormatSongTime). A
// song without a loop marker shows LoopTick:0.
std::string FormatSummary(const tsl_song_summary& summary);

}  // namespace TessaloopPlay
