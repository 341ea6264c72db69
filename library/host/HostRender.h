#pragma once

#include "HostSong.h"
#include "tessaloop/tessaloop.h"

#include <cstdint>

namespace Tessaloop::Host {

// Renders a song offline, on a virtual clock, into a WAV file or a float
// buffer (interleaved stereo), bounded as the options say; `result` tells
// where it ended. On the caller's thread, which the progress callback is
// called on. Each render has a platform of its own (clock, engine, output):
// renders may run on several threads at once. A WAV file that a failed or
// cancelled render made is removed.
[[nodiscard]] tsl_result RenderToWav(const HostSong& song, const char* path, const tsl_render_options& options,
                                     tsl_render_result& result);
[[nodiscard]] tsl_result RenderToBuffer(const HostSong& song, float* samples, int64_t capacityFrames,
                                        const tsl_render_options& options, tsl_render_result& result);

}  // namespace Tessaloop::Host
