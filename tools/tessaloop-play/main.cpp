// tessaloop-play: a host of the library's host interface (libtessaloop) on
// the command line. Lists the outputs, loads a song and prints its summary,
// plays it live with the play options, or renders it offline to a WAV file.
#include "LivePlayback.h"
#include "LoadSong.h"
#include "OfflineRender.h"
#include "Options.h"
#include "SongSummary.h"
#include "Terminal.h"
#include "tessaloop/tessaloop.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

namespace {

// Every output the library lists, as "<id>\t<name>".
int ListDevices()
{
    tsl_output_list* list = nullptr;
    const tsl_result result = tsl_output_list_create(&list);
    if (result != TSL_RESULT_OK) {
        std::fprintf(stderr, "the outputs cannot be listed: %s\n", tsl_strerror(result));
        return TessaloopPlay::ExitBadUse;
    }
    const size_t count = tsl_output_list_count(list);
    for (size_t index = 0; index < count; ++index) {
        tsl_output_info info{};
        if (tsl_output_list_get(list, index, &info) == TSL_RESULT_OK) {
            std::printf("%d\t%s\n", info.id, info.name);
        }
    }
    tsl_output_list_free(list);
    return 0;
}

int Run(const TessaloopPlay::Options& options)
{
    if (options.listDevices) {
        return ListDevices();
    }
    if (options.file.empty()) {
        std::fprintf(stderr, "no song given; --help shows the usage\n");
        return TessaloopPlay::ExitBadUse;
    }
    if (!options.dlsFiles.empty() && options.device != TSL_OUTPUT_ID_SYNTH_PORT) {
        std::fprintf(stderr, "--dls adds collections to the synthesizer port: choose it with -d %d\n",
                     TSL_OUTPUT_ID_SYNTH_PORT);
        return TessaloopPlay::ExitBadUse;
    }
    // The song first: one that cannot be loaded leaves no file behind.
    TessaloopPlay::SongHandle song;
    if (const int code = TessaloopPlay::LoadSong(options, song); code != 0) {
        return code;
    }
    tsl_song_summary summary{};
    summary.size = sizeof summary;
    static_cast<void>(tsl_song_get_summary(song.get(), &summary));
    std::fputs(TessaloopPlay::FormatSummary(summary).c_str(), stdout);
    std::fflush(stdout);
    if (options.infoOnly) {
        return 0;
    }
    return options.wavFile.empty() ? TessaloopPlay::PlayLive(options, song.get())
                                   : TessaloopPlay::RenderOffline(options, song.get());
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Plays a Standard MIDI File through the Tessaloop library: once to its end, or\n"
                 "with --loop over and over from its loop point until stopped. Without a device it\n"
                 "plays on the built-in synthesizer; keys while playing: space pauses and resumes,\n"
                 "q quits; Ctrl-C stops cleanly. With --wav it renders to a file instead.\n"
                 "Exit codes: 0 done, 1 the song cannot be loaded or the WAV file cannot be written,\n"
                 "2 bad use or playback failed, 3 the output device cannot be opened (no audio output\n"
                 "for the built-in synthesizer)."};
    TessaloopPlay::Options options;
    TessaloopPlay::DeclareOptions(app, options);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // CLI11 prints the help (code 0) or the fault and a hint; its own
        // codes for faults (100 and up) are not the ones the help promises.
        return app.exit(error) == 0 ? 0 : TessaloopPlay::ExitBadUse;
    }
    TessaloopPlay::InstallStopSignals();
    // Everything the library made is closed and freed before this returns.
    return Run(options);
}
