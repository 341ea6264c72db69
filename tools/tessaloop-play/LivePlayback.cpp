#include "LivePlayback.h"

#include "Collections.h"
#include "FormatSongTime.h"
#include "Terminal.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

namespace TessaloopPlay {
namespace {

using TessaloopHost::FormatSongTime;

struct OutputCloser {
    void operator()(tsl_output* output) const { tsl_output_close(output); }
};
using OutputHandle = std::unique_ptr<tsl_output, OutputCloser>;

tsl_status ReadStatus(tsl_output* output)
{
    tsl_status status{};
    status.size = sizeof status;
    static_cast<void>(tsl_output_get_status(output, &status));
    return status;
}

void ShowStatus(const tsl_status& status)
{
    const char* state =
        status.state == TSL_PLAYER_PAUSED ? "paused " : (status.state == TSL_PLAYER_PLAYING ? "playing" : "stopped");
    std::fprintf(stderr, "\r%s %s  tick %-8d  tempo %3d  loop %d   ", state, FormatSongTime(status.time_ms).c_str(),
                 status.tick, status.tempo_bpm, status.pass_count);
    std::fflush(stderr);
}

// Whether the song has stopped by itself since the last look: it ended, or
// the output was lost. Passes are shown by the status line.
bool SongStopped(tsl_output* output)
{
    bool stopped = false;
    tsl_event event{};
    while (tsl_output_poll_event(output, &event) == TSL_RESULT_OK) {
        stopped = stopped || event.type == TSL_EVENT_SONG_ENDED || event.type == TSL_EVENT_OUTPUT_LOST;
    }
    return stopped;
}

// How long the end of a song is left to sound after the player stopped.
constexpr int32_t RingOutMs = 1000;
// How often the status line is redrawn and the keys are read.
constexpr std::chrono::milliseconds LookPeriod{50};

void WaitUnlessStopped(int64_t ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!StopRequested() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

int PlayLive(const Options& options, const tsl_song* song)
{
    tsl_output_options outputOptions;
    tsl_output_options_init(&outputOptions);
    outputOptions.soundfont = options.soundFont.empty() ? nullptr : options.soundFont.c_str();
    tsl_output* opened = nullptr;
    const tsl_result result = tsl_output_open(options.device, &outputOptions, &opened);
    if (result != TSL_RESULT_OK) {
        std::fprintf(stderr, "device %d cannot be opened (%d); --list-devices shows the devices\n", options.device,
                     result);
        return ExitNoOutput;
    }
    // Closing stops the song at once; the player's stop messages (all notes
    // off, reset) go out first.
    const OutputHandle output(opened);
    if (!AddCollections(options, output.get())) {
        return ExitBadUse;
    }
    static_cast<void>(tsl_output_set_tempo(output.get(), options.TempoThousandths()));
    static_cast<void>(tsl_output_set_pitch(output.get(), options.pitch));
    static_cast<void>(tsl_output_set_volume(output.get(), options.volume));
    const uint32_t flags = options.PlayFlags();
    const tsl_result played = tsl_output_play(output.get(), song, flags, options.startTick);
    if (played != TSL_RESULT_OK) {
        std::fprintf(stderr, "playback cannot start (%d)\n", played);
        return ExitBadUse;
    }
    // An output that queues its messages ahead of time (the synthesizer
    // port): a song it has queued whole (or the last 60 ms of one that ended)
    // still sounds after the player has stopped, and so does the release of
    // its last notes.
    const int32_t kind = tsl_output_kind(output.get());
    const bool queuesAhead = kind == TSL_OUTPUT_SYNTH_PORT;
    tsl_song_summary summary{};
    summary.size = sizeof summary;
    static_cast<void>(tsl_song_get_summary(song, &summary));
    if (ReadStatus(output.get()).state == TSL_PLAYER_STOPPED) {
        if (queuesAhead && summary.first_note_tick >= 0) {
            WaitUnlessStopped(summary.total_ms + RingOutMs);
        } else {
            std::fprintf(stderr, "the song has no notes to play\n");
        }
    }

    // The performance does not say when a song it plays once has ended: that
    // is worked out from the song.
    std::optional<std::chrono::steady_clock::time_point> performanceEnd;
    int64_t lengthMs = 0;
    if (kind == TSL_OUTPUT_PERFORMANCE && (flags & TSL_PLAY_FLAG_LOOP) == 0 &&
        tsl_song_performance_length(song, flags, options.startTick, options.TempoThousandths(), 1, &lengthMs) ==
            TSL_RESULT_OK) {
        performanceEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(lengthMs + RingOutMs);
    }

    KeyboardInput keyboard;
    if (keyboard.Active() && !options.quiet) {
        std::fprintf(stderr, "space: pause or resume, q: quit\n");
    }
    while (!StopRequested()) {
        const tsl_status status = ReadStatus(output.get());
        if (!options.quiet) {
            ShowStatus(status);
        }
        if (SongStopped(output.get())) {
            if (queuesAhead) {
                WaitUnlessStopped(RingOutMs);
            }
            break;
        }
        if (performanceEnd && status.state == TSL_PLAYER_PLAYING &&
            std::chrono::steady_clock::now() >= *performanceEnd) {
            break;
        }
        const int key = keyboard.Poll();
        if (key == ' ' || key == 'p') {
            static_cast<void>(status.state == TSL_PLAYER_PAUSED ? tsl_output_resume(output.get())
                                                                : tsl_output_pause(output.get()));
        } else if (key == 'q' || key == 27) {
            break;
        }
        std::this_thread::sleep_for(LookPeriod);
    }
    if (!options.quiet) {
        std::fputc('\n', stderr);
    }
    static_cast<void>(tsl_output_stop(output.get(), 0));
    return 0;
}

}  // namespace TessaloopPlay
