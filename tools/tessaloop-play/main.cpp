// tessaloop-play: a host of the library's exports on the command line. Lists
// the output devices, loads a song and prints its summary, plays it live with
// the play options, or renders it offline to a WAV file.
#include "LivePlayback.h"
#include "OfflineRender.h"
#include "Options.h"
#include "SongSummary.h"
#include "Terminal.h"
#include "api/ControllerInstance.h"
#include "api/OfflinePlatform.h"
#include "api/OutputKinds.h"
#include "api/PlatformServices.h"
#include "api/Tsl3Controller.h"
#include "tessaloop3.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <optional>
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
    // Live: the system's clock and outputs. To a file: virtual time and the
    // synthesizer rendering into it.
    std::shared_ptr<PlatformServices> platform;
    std::shared_ptr<OfflinePlatform> offline;
    if (options.wavFile.empty()) {
        platform = CreateSystemPlatform({options.soundFont});
    } else {
        std::string error;
        OfflinePlatform::Options offlineOptions;
        offlineOptions.wavPath = options.wavFile;
        offlineOptions.soundFontPath = options.soundFont;
        offlineOptions.format = options.floatSamples ? Synth::WavSampleFormat::Float32 : Synth::WavSampleFormat::Pcm16;
        // With --seconds the file's length is known now: a plain WAV file
        // when it fits one, RF64 when not.
        if (const std::optional<int64_t> limitMs = options.LimitMs()) {
            offlineOptions.longestNanoseconds = *limitMs * 1'000'000;
        }
        offline = OfflinePlatform::Create(offlineOptions, error);
        if (!offline) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 2;
        }
        platform = offline;
    }
    InstallController(std::make_unique<Tsl3Controller>(platform));

    const int32_t loaded = TSLAddList(options.file.c_str(), TSL_LOAD_BUFFERED, 1);
    if (loaded != TSL_OK) {
        std::fprintf(stderr, "%s: %s (%d)\n", options.file.c_str(), LoadErrorText(loaded), loaded);
        return 1;
    }
    SmfInfoRecord info{};
    info.Size = sizeof info;
    TSLGetSMFDatas(&info, 1);
    std::fputs(TessaloopPlay::FormatSummary(info).c_str(), stdout);
    std::fflush(stdout);
    if (options.infoOnly) {
        return 0;
    }
    return offline ? TessaloopPlay::RenderOffline(options, *offline) : TessaloopPlay::PlayLive(options);
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Plays a Standard MIDI File through the Tessaloop3 library: once to its end, or\n"
                 "with --loop over and over from its loop point until stopped. Without a device it\n"
                 "plays on the built-in synthesizer; keys while playing: space pauses and resumes,\n"
                 "q quits; Ctrl-C stops cleanly. With --wav it renders to a file instead.\n"
                 "Exit codes: 0 done, 1 the song cannot be loaded, 2 bad use or playback failed,\n"
                 "3 the output device cannot be opened (no audio output for the built-in synthesizer)."};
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
