#pragma once

#include "Options.h"

namespace TessaloopPlay {

// Plays the song in slot 1 on the chosen device in real time, showing a
// status line, until it ends, the user quits, or Ctrl-C. Returns the exit
// code.
int PlayLive(const Options& options);

}  // namespace TessaloopPlay
