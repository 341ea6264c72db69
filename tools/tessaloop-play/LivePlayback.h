#pragma once

#include "Options.h"
#include "tessaloop/tessaloop.h"

namespace TessaloopPlay {

// Exit code when the output device cannot be opened (for the built-in
// synthesizer: no audio output on this machine).
inline constexpr int ExitNoOutput = 3;

// Plays `song` on the chosen device in real time, showing a status line,
// until it ends, the user quits, or Ctrl-C. Returns the exit code.
int PlayLive(const Options& options, const tsl_song* song);

}  // namespace TessaloopPlay
