#include "LoadSong.h"

#include "tessaloop3.h"

#include <cstdio>

namespace TessaloopPlay {
namespace {

const char* LoadErrorText(int32_t result)
{
    switch (result) {
    case TSL_ERR_FILE_NOT_FOUND: return "the file does not exist";
    case TSL_ERR_FILE_OPEN: return "the file cannot be opened";
    case TSL_ERR_FILE_SIZE: return "the file's size cannot be used";
    case TSL_ERR_NOT_SMF: return "not a Standard MIDI File";
    case TSL_ERR_MALFORMED_SMF: return "the Standard MIDI File is malformed";
    case TSL_ERR_UNSUPPORTED_SMF: return "the Standard MIDI File is not supported";
    default: return "the song cannot be loaded";
    }
}

}  // namespace

int LoadSong(const Options& options)
{
    const int32_t loaded = TSLAddList(options.file.c_str(), TSL_LOAD_BUFFERED, 1);
    if (loaded != TSL_OK) {
        std::fprintf(stderr, "%s: %s (%d)\n", options.file.c_str(), LoadErrorText(loaded), loaded);
        return ExitNoSong;
    }
    return 0;
}

}  // namespace TessaloopPlay
