#include "OfflineRender.h"

#include "Terminal.h"
#include "api/OfflinePlatform.h"
#include "tessaloop3.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace TessaloopPlay {
namespace {

constexpr int64_t StepMs = 5;        // one period of the player's timer
constexpr int64_t TailMs = 2000;     // after a song that ends by itself
constexpr int32_t DefaultLoops = 2;  // a looping song with no other bound

StatusRecord ReadStatus()
{
    StatusRecord status{};
    status.Size = sizeof status;
    TSLGetStatus(&status);
    return status;
}

void ShowProgress(double fraction, double seconds, bool known)
{
    constexpr int Width = 30;
    const int filled = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * Width);
    if (known) {
        std::fprintf(stderr, "\r[%s%s] %3d%%  %.1f s ", std::string(static_cast<size_t>(filled), '#').c_str(),
                     std::string(static_cast<size_t>(Width - filled), '.').c_str(), static_cast<int>(fraction * 100.0),
                     seconds);
    } else {
        std::fprintf(stderr, "\r%.1f s of audio ", seconds);
    }
    std::fflush(stderr);
}

}  // namespace

int RenderOffline(const Options& options, Tessaloop::Core::OfflinePlatform& platform)
{
    if (options.device != 0 && options.device != -1) {
        std::fprintf(stderr, "--wav renders the built-in synthesizer: device 0 or -1\n");
        return 2;
    }
    if (TSLSetDevice(options.device, nullptr) != TSL_OK) {
        std::fprintf(stderr, "the built-in synthesizer cannot be opened\n");
        return 2;
    }
    TSLTempoDepth(options.tempoDepth);
    TSLPitchDepth(options.pitch);
    TSLMasterVolume(options.volume);
    const int32_t bits = options.PlayOptionBits();
    const int32_t played = TSLPlay(bits, 1, options.startTick);
    if (played != TSL_OK) {
        std::fprintf(stderr, "playback cannot start (%d)\n", played);
        return 2;
    }

    const bool looping = (bits & TSL_PLAY_LOOP) != 0;
    // Passes through the end to render; 0 for no such bound.
    const int32_t loops = options.loops.value_or(looping && !options.seconds ? DefaultLoops : 0);
    const int64_t limitMs = options.seconds ? static_cast<int64_t>(*options.seconds * 1000.0) : -1;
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

    auto& clock = platform.Time();
    const int64_t start = clock.NowNanoseconds();
    const auto wallStart = std::chrono::steady_clock::now();
    auto lastShown = wallStart;
    int64_t elapsedMs = 0;
    int64_t stoppedAtMs = -1;
    while (!StopRequested()) {
        if (limitMs >= 0 && elapsedMs >= limitMs) {
            break;
        }
        const StatusRecord status = ReadStatus();
        if (loops > 0 && status.LoopCount >= loops) {
            break;
        }
        if (status.State == TSL_STATE_STOPPED && stoppedAtMs < 0) {
            stoppedAtMs = elapsedMs;
        }
        if (stoppedAtMs >= 0 && elapsedMs - stoppedAtMs >= TailMs) {
            break;
        }
        clock.AdvanceMilliseconds(StepMs);
        elapsedMs += StepMs;
        const auto now = std::chrono::steady_clock::now();
        if (!options.quiet && now - lastShown > std::chrono::milliseconds(200)) {
            lastShown = now;
            const double fraction = expectedMs > 0.0 ? static_cast<double>(elapsedMs) / expectedMs : 0.0;
            ShowProgress(fraction, static_cast<double>(elapsedMs) / 1000.0, expectedMs > 0.0);
        }
    }
    TSLStop();
    TSLFree();
    const double audioSeconds = static_cast<double>(clock.NowNanoseconds() - start) / 1e9;
    const double wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    if (!options.quiet) {
        ShowProgress(1.0, audioSeconds, true);
        std::fputc('\n', stderr);
    }
    if (!platform.Finish()) {
        std::fprintf(stderr, "%s: %s\n", options.wavFile.c_str(), platform.Renderer().Error().c_str());
        return 1;
    }
    std::printf("wrote %s: %.2f s of audio in %.2f s, %.1fx real time\n", options.wavFile.c_str(), audioSeconds,
                wallSeconds, wallSeconds > 0.0 ? audioSeconds / wallSeconds : 0.0);
    return 0;
}

}  // namespace TessaloopPlay
