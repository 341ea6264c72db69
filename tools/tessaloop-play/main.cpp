// tessaloop-play: loads a Standard MIDI File through the library's exports and
// prints its summary.
#include "SongSummary.h"
#include "api/ControllerInstance.h"
#include "tessaloop3.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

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

int main(int argc, char** argv)
{
    CLI::App app{"Plays a Standard MIDI File in a loop through the Tessaloop3 library."};
    std::string file;
    app.add_option("file", file, "the song (a Standard MIDI File)")->required();
    CLI11_PARSE(app, argc, argv);

    const int32_t loaded = TSLAddList(file.c_str(), 0, 0);
    if (loaded != TSL_OK) {
        std::fprintf(stderr, "%s: %s (%d)\n", file.c_str(), LoadErrorText(loaded), loaded);
        Tessaloop::Core::DestroyController();
        return 1;
    }
    SmfInfoRecord info{};
    info.Size = sizeof info;
    TSLGetSMFDatas(&info, 1);
    std::fputs(TessaloopPlay::FormatSummary(info).c_str(), stdout);
    Tessaloop::Core::DestroyController();
    return 0;
}
