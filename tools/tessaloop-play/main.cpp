// tessaloop-play: a host of the library's exports on the command line. Lists
// the output devices, loads a song and prints its summary, plays it live with
// the play options, or renders it offline to a WAV file.
#include "LivePlayback.h"
#include "LoadSong.h"
#include "OfflineRender.h"
#include "Options.h"
#include "SongSummary.h"
#include "Terminal.h"
#include "api/ControllerInstance.h"
#include "api/OutputKinds.h"
#include "api/PlatformServices.h"
#include "api/Tsl3Controller.h"
#include "tessaloop3.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <string>

namespace {

// Every kind of output with an id of its own, then the MIDI-out devices the
// platform lists.
int ListDevices(Tessaloop::Core::PlatformServices& platform)
{
    for (const Tessaloop::Core::OutputKind& kind : Tessaloop::Core::OutputKinds()) {
        if (kind.id) {
            std::printf("%d\t%s\n", *kind.id, kind.name);
            continue;
        }
        for (const auto& device : platform.MidiOutDevices().Devices()) {
            std::printf("%d\t%s\n", device.id, device.name.c_str());
        }
    }
    return 0;
}

int Run(const TessaloopPlay::Options& options)
{
    using namespace Tessaloop::Core;
    if (options.listDevices) {
        return ListDevices(*CreateSystemPlatform());
    }
    if (options.file.empty()) {
        std::fprintf(stderr, "no song given; --help shows the usage\n");
        return TessaloopPlay::ExitBadUse;
    }
    if (!options.dlsFiles.empty() && !OutputKindOf(options.device).takesCollections) {
        std::fprintf(stderr, "--dls adds collections to the synthesizer port: choose it with -d -1100\n");
        return TessaloopPlay::ExitBadUse;
    }
    // The song first, on the system's platform, which opens nothing until a
    // device is chosen: a song that cannot be loaded leaves no file behind.
    SystemPlatformOptions platformOptions;
    platformOptions.soundFontPath = options.soundFont;
    InstallController(std::make_unique<Tsl3Controller>(CreateSystemPlatform(platformOptions)));
    if (const int code = TessaloopPlay::LoadSong(options); code != 0) {
        return code;
    }
    SmfInfoRecord info{};
    info.Size = sizeof info;
    TSLGetSMFDatas(&info, 1);
    std::fputs(TessaloopPlay::FormatSummary(info).c_str(), stdout);
    std::fflush(stdout);
    if (options.infoOnly) {
        return 0;
    }
    return options.wavFile.empty() ? TessaloopPlay::PlayLive(options) : TessaloopPlay::RenderOffline(options);
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Plays a Standard MIDI File through the Tessaloop3 library: once to its end, or\n"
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
    const int code = Run(options);
    // What unloading the library would do: stop, close, release everything.
    Tessaloop::Core::DestroyController();
    return code;
}
