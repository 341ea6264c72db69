#pragma once

#include "Options.h"

namespace TessaloopPlay {

// Exit code for a song that cannot be loaded.
inline constexpr int ExitNoSong = 1;

// Loads the song into slot 1 of the library's controller as it is now.
// Returns 0, or ExitNoSong after saying on stderr why it failed.
int LoadSong(const Options& options);

}  // namespace TessaloopPlay
