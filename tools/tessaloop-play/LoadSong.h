#pragma once

#include "Options.h"
#include "tessaloop/tessaloop.h"

#include <memory>

namespace TessaloopPlay {

// Exit code for a song that cannot be loaded.
inline constexpr int ExitNoSong = 1;

struct SongDeleter {
    void operator()(tsl_song* song) const { tsl_song_free(song); }
};
using SongHandle = std::unique_ptr<tsl_song, SongDeleter>;

// Loads the song the options name into `song`. Returns 0, or ExitNoSong
// after saying on stderr why it failed.
int LoadSong(const Options& options, SongHandle& song);

}  // namespace TessaloopPlay
