#include "OfflineRender.h"

#include "Collections.h"
#include "FormatSongTime.h"
#include "LoadSong.h"
#include "PerformanceLength.h"
#include "Terminal.h"
#include "api/ControllerInstance.h"
#include "api/OfflinePlatform.h"
#include "api/OutputKinds.h"
#include "api/Tsl3Controller.h"
#include "base/TimeUnits.h"
#include "player/DirectMusicPortPlayer.h"
#include "tessaloop3.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace TessaloopPlay {
namespace {

using Tessaloop::Core::HundredNanosecondsPerMillisecond;
using Tessaloop::Core::NanosecondsPerMillisecond;
using TessaloopHost::FormatSongTime;

constexpr int64_t StepMs = 5;        // one period of the player's timer
constexpr int64_t TailMs = 2000;     // after a song that ends by itself
constexpr int32_t DefaultLoops = 2;  // a looping song with no other bound
// The progress shown past an estimate that fell short stops here, in the
// three digits the display has.
constexpr double MostPercent = 999.0;

StatusRecord ReadStatus()
{
    StatusRecord status{};
    status.Size = sizeof status;
    TSLGetStatus(&status);
    return status;
}

void ShowProgress(double fraction, int64_t audioMs, bool known)
{
    constexpr int Width = 30;
    const int filled = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * Width);
    if (known) {
        std::fprintf(stderr, "\r[%s%s] %3d%%  %s ", std::string(static_cast<size_t>(filled), '#').c_str(),
                     std::string(static_cast<size_t>(Width - filled), '.').c_str(),
                     static_cast<int>(std::clamp(fraction * 100.0, 0.0, MostPercent)), FormatSongTime(audioMs).c_str());
    } else {
        std::fprintf(stderr, "\r%s of audio ", FormatSongTime(audioMs).c_str());
    }
    std::fflush(stderr);
}

// The render on `platform`, whose controller is installed: loads the song,
// plays it until a bound and closes the file there. Returns the exit code.
int Render(const Options& options, Tessaloop::Core::OfflinePlatform& platform)
{
    if (const int code = LoadSong(options); code != 0) {
        return code;
    }
    if (TSLSetDevice(options.device, nullptr) != TSL_OK) {
        std::fprintf(stderr, "the built-in synthesizer cannot be opened\n");
        return ExitBadUse;
    }
    if (!AddCollections(options)) {
        return ExitBadUse;
    }
    TSLTempoDepth(options.tempoDepth);
    TSLPitchDepth(options.pitch);
    TSLMasterVolume(options.volume);
    const int32_t bits = options.PlayOptionBits();
    const int32_t played = TSLPlay(bits, 1, options.startTick);
    if (played != TSL_OK) {
        std::fprintf(stderr, "playback cannot start (%d)\n", played);
        return ExitBadUse;
    }

    const bool looping = (bits & TSL_PLAY_LOOP) != 0;
    // Passes through the end to render; 0 for no such bound.
    const int32_t loops = options.loops.value_or(looping && !options.seconds ? DefaultLoops : 0);
    // At least the time asked for: a whole number of milliseconds, rounded up.
    const int64_t limitMs = options.LimitMs().value_or(-1);
    SmfInfoRecord info{};
    info.Size = sizeof info;
    TSLGetSMFDatas(&info, 1);
    // For the progress bar: the expected length, when one is known. A loop
    // pass is estimated from the share of the ticks after the loop tick.
    double expectedMs = limitMs > 0 ? static_cast<double>(limitMs) : 0.0;
    if (expectedMs == 0.0 && !looping) {
        expectedMs = info.TotalTime + static_cast<double>(TailMs);
    } else if (expectedMs == 0.0 && loops > 0 && info.TotalTick > 0) {
        const double pass = static_cast<double>(info.TotalTime) * (info.TotalTick - info.LoopTick) / info.TotalTick;
        expectedMs = info.TotalTime + (loops - 1) * pass;
    }

    // Times count from the file's start (the player's reset before the song
    // is in the file too), so that --seconds is the file's length.
    auto& clock = platform.Time();
    auto& renderer = platform.Renderer();
    const auto renderedMs = [&renderer] { return renderer.RenderedNanoseconds() / NanosecondsPerMillisecond; };
    const auto wallStart = std::chrono::steady_clock::now();
    auto lastShown = wallStart;
    int64_t stoppedAtMs = -1;
    int64_t passesDoneAtMs = -1;
    const Tessaloop::Core::OutputKind& kind = Tessaloop::Core::OutputKindOf(options.device);
    // An output that queues ahead (the synthesizer port) reports a pass's
    // end, and the song's, once it has queued it: it sounds up to its
    // look-ahead later.
    const int64_t queuedMs =
        kind.queuesAhead ? Tessaloop::Core::DirectMusicPort::Player::LookAhead / HundredNanosecondsPerMillisecond : 0;
    // An output that tells neither its passes nor its end (the performance):
    // they are worked out from the song, and the render ends there plus the
    // tail.
    std::optional<int64_t> performanceEndMs;
    if (!kind.reportsEnd && (!looping || loops > 0)) {
        if (const std::optional<int64_t> length = PerformanceLengthMs(options, loops)) {
            performanceEndMs = renderedMs() + *length + TailMs;
        }
    }
    // A write that failed ends the render: nothing more reaches the file.
    while (!StopRequested() && renderer.Error().empty()) {
        const int64_t elapsedMs = renderedMs();
        if (limitMs >= 0 && elapsedMs >= limitMs) {
            break;
        }
        if (performanceEndMs && elapsedMs >= *performanceEndMs) {
            break;
        }
        const StatusRecord status = ReadStatus();
        if (loops > 0 && status.LoopCount >= loops && passesDoneAtMs < 0) {
            passesDoneAtMs = elapsedMs;
        }
        if (passesDoneAtMs >= 0 && elapsedMs - passesDoneAtMs >= queuedMs) {
            break;
        }
        if (status.State == TSL_STATE_STOPPED && stoppedAtMs < 0) {
            stoppedAtMs = elapsedMs;
        }
        if (stoppedAtMs >= 0 && elapsedMs - stoppedAtMs >= queuedMs + TailMs) {
            break;
        }
        clock.AdvanceMilliseconds(limitMs >= 0 ? std::min(StepMs, limitMs - elapsedMs) : StepMs);
        const auto now = std::chrono::steady_clock::now();
        if (!options.quiet && now - lastShown > std::chrono::milliseconds(200)) {
            lastShown = now;
            const double fraction = expectedMs > 0.0 ? static_cast<double>(renderedMs()) / expectedMs : 0.0;
            ShowProgress(fraction, renderedMs(), expectedMs > 0.0);
        }
    }
    // The file ends at the bound: it is closed before the player stops and
    // the output closes, which take virtual time of their own (the
    // synthesizer port waits for its last messages to sound).
    const int64_t audioMs = renderedMs();
    const bool written = platform.Finish();
    TSLStop();
    TSLFree();
    const std::chrono::duration<double, std::milli> wall = std::chrono::steady_clock::now() - wallStart;
    if (!options.quiet) {
        ShowProgress(1.0, audioMs, true);
        std::fputc('\n', stderr);
    }
    if (!written) {
        std::fprintf(stderr, "%s: %s\n", options.wavFile.c_str(), renderer.Error().c_str());
        return ExitWriteFailed;
    }
    std::printf("wrote %s: %s of audio in %s, %.1fx real time\n", options.wavFile.c_str(),
                FormatSongTime(audioMs).c_str(), FormatSongTime(static_cast<int64_t>(wall.count())).c_str(),
                wall.count() > 0.0 ? static_cast<double>(audioMs) / wall.count() : 0.0);
    return 0;
}

// A regular file at `path` goes (a device such as /dev/null stays).
void RemoveFile(const std::string& path)
{
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error)) {
        std::filesystem::remove(path, error);
    }
}

}  // namespace

int RenderOffline(const Options& options)
{
    using namespace Tessaloop::Core;
    OfflinePlatform::Options offlineOptions;
    offlineOptions.wavPath = options.wavFile;
    offlineOptions.soundFontPath = options.soundFont;
    offlineOptions.format = options.floatSamples ? Synth::WavSampleFormat::Float32 : Synth::WavSampleFormat::Pcm16;
    // With --seconds the file's longest length is known now: a plain WAV
    // file when that fits one, RF64 when not.
    if (const std::optional<int64_t> limitMs = options.LimitMs()) {
        offlineOptions.longestFrames =
            FrameAtNanoseconds(*limitMs * NanosecondsPerMillisecond, offlineOptions.sampleRate);
    }
    std::string error;
    const std::shared_ptr<OfflinePlatform> platform = OfflinePlatform::Create(offlineOptions, error);
    if (!platform) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return ExitBadUse;
    }
    // The song is loaded again, on the offline platform's controller.
    InstallController(std::make_unique<Tsl3Controller>(platform));
    const int code = Render(options, *platform);
    if (code != 0) {
        // No half-made file is left behind.
        platform->Finish();
        RemoveFile(options.wavFile);
    }
    return code;
}

}  // namespace TessaloopPlay
