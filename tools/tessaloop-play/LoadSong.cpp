/*
 * Loads a song file through the library, then either hands its ownership to the caller or prints
 * the reason.
 */
#include "LoadSong.h"

#include <cstdio>

namespace TessaloopPlay {
namespace {

const char* LoadErrorText(tsl_result result)
{
    switch (result) {
    case TSL_RESULT_FILE_NOT_FOUND: return "the file does not exist";
    case TSL_RESULT_FILE_OPEN: return "the file cannot be opened";
    case TSL_RESULT_FILE_SIZE: return "the file's size cannot be used";
    case TSL_RESULT_NOT_SMF: return "not a Standard MIDI File";
    case TSL_RESULT_MALFORMED_SMF: return "the Standard MIDI File is malformed";
    case TSL_RESULT_UNSUPPORTED_SMF: return "the Standard MIDI File is not supported";
    // Other codes share this text; the number LoadSong prints after it still tells them apart.
    default: return "the song cannot be loaded";
    }
}

}  // namespace

int LoadSong(const Options& options, SongHandle& song)
{
    tsl_song* loaded = nullptr;
    const tsl_result result = tsl_song_load_file(options.file.c_str(), &loaded);
    if (result != TSL_RESULT_OK) {
        std::fprintf(stderr, "%s: %s (%d)\n", options.file.c_str(), LoadErrorText(result), result);
        return ExitNoSong;
    }
    // Reached only on success: the handle now frees the song, and after a failure it keeps what it
    // held.
    song.reset(loaded);
    return 0;
}

}  // namespace TessaloopPlay
