#pragma once

#include "Options.h"

#include <cstdint>
#include <optional>

namespace TessaloopPlay {

// How long the synthesizer performance (-1000) plays the song in slot 1 with
// the options given, in milliseconds rounded up: from its start point to the
// end of the `passes`-th pass of its loop, or to its end when it does not
// loop. The performance reports neither its passes nor its end, so the tool
// works them out from a segment of the song with the points the performance
// sets, as its plan lays them out (a start at or past the song's end plays
// from the start; a start at or past the loop's end plays once to the end).
// Empty when the song cannot be read.
std::optional<int64_t> PerformanceLengthMs(const Options& options, int32_t passes);

}  // namespace TessaloopPlay
