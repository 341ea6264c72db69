#pragma once

#include "Options.h"

namespace TessaloopPlay {

// Exit code for a render whose file could not be written.
inline constexpr int ExitWriteFailed = 1;

// Renders the song to the --wav file: plays it on the offline synthesizer
// (a controller of its own on virtual time) until --seconds of audio, --loops
// passes through the end, or the song's end (plus a short tail for the sound
// to die away), and ends the file exactly there. Shows a progress bar and,
// at the end, the speed as a multiple of real time. Returns the exit code;
// on a failure no file is left behind.
int RenderOffline(const Options& options);

}  // namespace TessaloopPlay
