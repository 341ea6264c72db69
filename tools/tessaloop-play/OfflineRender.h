#pragma once

#include "Options.h"

namespace Tessaloop::Core {
class OfflinePlatform;
}

namespace TessaloopPlay {

// Plays the song in slot 1 on the offline synthesizer, on virtual time, until
// --seconds of audio, --loops passes through the end, or the song's end (plus
// a short tail for the sound to die away). Shows a progress bar and, at the
// end, the speed as a multiple of real time. Returns the exit code.
int RenderOffline(const Options& options, Tessaloop::Core::OfflinePlatform& platform);

}  // namespace TessaloopPlay
