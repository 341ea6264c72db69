#pragma once

#include "Options.h"
#include "tessaloop/tessaloop.h"

namespace TessaloopPlay {

// Exit code for a render whose file could not be written (or that was
// interrupted, which leaves no file either).
inline constexpr int ExitWriteFailed = 1;

// Renders `song` to the --wav file through the library's offline render:
// plays it on the chosen synthesizer output on virtual time until --seconds
// of audio, --loops passes through the end, or the song's end (plus a short
// tail for the sound to die away), and ends the file exactly there. Shows a
// progress bar and, at the end, the speed as a multiple of real time; Ctrl-C
// cancels. Returns the exit code; on a failure no file is left behind.
int RenderOffline(const Options& options, const tsl_song* song);

}  // namespace TessaloopPlay
