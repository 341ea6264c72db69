#include "LivePlayback.h"

#include "Collections.h"
#include "FormatSongTime.h"
#include "PerformanceLength.h"
#include "Terminal.h"
#include "api/OutputKinds.h"
#include "tessaloop3.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

namespace TessaloopPlay {
namespace {

using TessaloopHost::FormatSongTime;

StatusRecord ReadStatus()
{
    StatusRecord status{};
    status.Size = sizeof status;
    TSLGetStatus(&status);
    return status;
}

void ShowStatus(const StatusRecord& status)
{
    const char* state =
        status.State == TSL_STATE_PAUSED ? "paused " : (status.State == TSL_STATE_PLAYING ? "playing" : "stopped");
    std::fprintf(stderr, "\r%s %s  tick %-8d  tempo %3d  loop %d   ", state, FormatSongTime(status.Time).c_str(),
                 status.Tick, status.Tempo, status.LoopCount);
    std::fflush(stderr);
}

// How long the end of a song is left to sound after the player stopped.
constexpr int32_t RingOutMs = 1000;

void WaitUnlessStopped(int64_t ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!StopRequested() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

int PlayLive(const Options& options)
{
    const int32_t opened = TSLSetDevice(options.device, nullptr);
    if (opened != TSL_OK) {
        std::fprintf(stderr, "device %d cannot be opened (%d); --list-devices shows the devices\n", options.device,
                     opened);
        return ExitNoOutput;
    }
    if (!AddCollections(options)) {
        TSLFree();
        return 2;
    }
    TSLTempoDepth(options.tempoDepth);
    TSLPitchDepth(options.pitch);
    TSLMasterVolume(options.volume);
    const int32_t played = TSLPlay(options.PlayOptionBits(), 1, options.startTick);
    if (played != TSL_OK) {
        std::fprintf(stderr, "playback cannot start (%d)\n", played);
        TSLFree();
        return 2;
    }
    // An output that queues its messages ahead of time: a song it has
    // queued whole (or the last 60 ms of one that ended) still sounds after
    // the player has stopped, and so does the release of its last notes.
    const Tessaloop::Core::OutputKind& kind = Tessaloop::Core::OutputKindOf(options.device);
    const bool queuesAhead = kind.queuesAhead;
    SmfInfoRecord info{};
    info.Size = sizeof info;
    TSLGetSMFDatas(&info, 1);
    if (ReadStatus().State == TSL_STATE_STOPPED) {
        if (queuesAhead && info.FirstNote >= 0) {
            WaitUnlessStopped(info.TotalTime + RingOutMs);
        } else {
            std::fprintf(stderr, "the song has no notes to play\n");
        }
    }

    // An output that does not say when a song it plays once has ended (the
    // performance): that is worked out from the song.
    std::optional<std::chrono::steady_clock::time_point> performanceEnd;
    if (!kind.reportsEnd && (options.PlayOptionBits() & TSL_PLAY_LOOP) == 0) {
        if (const std::optional<int64_t> length = PerformanceLengthMs(options, 1)) {
            performanceEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(*length + RingOutMs);
        }
    }

    KeyboardInput keyboard;
    if (keyboard.Active() && !options.quiet) {
        std::fprintf(stderr, "space: pause or resume, q: quit\n");
    }
    while (!StopRequested()) {
        const StatusRecord status = ReadStatus();
        if (!options.quiet) {
            ShowStatus(status);
        }
        if (status.State == TSL_STATE_STOPPED) {
            if (queuesAhead) {
                WaitUnlessStopped(RingOutMs);
            }
            break;
        }
        if (performanceEnd && status.State == TSL_STATE_PLAYING &&
            std::chrono::steady_clock::now() >= *performanceEnd) {
            break;
        }
        const int key = keyboard.Poll();
        if (key == ' ' || key == 'p') {
            TSLPause();
        } else if (key == 'q' || key == 27) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!options.quiet) {
        std::fputc('\n', stderr);
    }
    // The player's stop messages (all notes off, reset) go out here.
    TSLStop();
    TSLFree();
    return 0;
}

}  // namespace TessaloopPlay
