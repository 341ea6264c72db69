#pragma once

#include "HostSong.h"

#include <cstdint>
#include <optional>

namespace Tessaloop::Host {

// How long the synthesizer performance (-1000) plays `song` with the play
// `flags` from `startTick` at the tempo factor `tempoThousandths`, in
// nanoseconds rounded up: from its start point to the end of the
// `passes`-th pass of its loop (the first, for passes below 1), or to its end
// when it does not loop. The performance reports neither its passes nor its
// end, so they are worked out from a segment of the song with the points the
// performance sets, as its plan lays them out (a start at or past the song's
// end plays from the start; a start at or past the loop's end plays once to
// the end). Empty when the performance cannot read the song. Any thread.
std::optional<int64_t> PerformanceLengthNanoseconds(const HostSong& song, uint32_t flags, int32_t startTick,
                                                    int32_t tempoThousandths, int32_t passes);

}  // namespace Tessaloop::Host
