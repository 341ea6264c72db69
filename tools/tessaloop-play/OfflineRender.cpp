#include "OfflineRender.h"

#include "Collections.h"
#include "FormatSongTime.h"
#include "Terminal.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace TessaloopPlay {
namespace {

using TessaloopHost::FormatSongTime;
using WallClock = std::chrono::steady_clock;

constexpr int64_t MillisecondsPerSecond = 1000;
// The progress bar is redrawn at most this often.
constexpr std::chrono::milliseconds RedrawPeriod{200};
// The progress shown past an estimate that fell short stops here, in the
// three digits the display has.
constexpr int64_t MostPercent = 999;

// The milliseconds `frames` make at `rate`, rounded up: a render bounded by
// whole milliseconds (--seconds, the player's 5 ms periods) shows just them.
int64_t MillisecondsOf(int64_t frames, int32_t rate)
{
    return (frames * MillisecondsPerSecond + rate - 1) / rate;
}

void ShowProgress(int64_t framesDone, int64_t framesExpected, int32_t rate)
{
    constexpr int64_t Width = 30;
    const int64_t audioMs = MillisecondsOf(framesDone, rate);
    if (framesExpected > 0) {
        const int64_t filled = std::min(framesDone * Width / framesExpected, Width);
        const int64_t percent = std::min(framesDone * 100 / framesExpected, MostPercent);
        std::fprintf(stderr, "\r[%s%s] %3d%%  %s ", std::string(static_cast<size_t>(filled), '#').c_str(),
                     std::string(static_cast<size_t>(Width - filled), '.').c_str(), static_cast<int>(percent),
                     FormatSongTime(audioMs).c_str());
    } else {
        std::fprintf(stderr, "\r%s of audio ", FormatSongTime(audioMs).c_str());
    }
    std::fflush(stderr);
}

// What the progress callback keeps between its calls.
struct Progress {
    bool quiet = false;
    int32_t rate = 0;
    // The first call comes once the song plays: the speed is measured from
    // there, as the time to set up the synthesizer is not rendering.
    std::optional<WallClock::time_point> started;
    WallClock::time_point lastShown;

    static int Report(int64_t framesDone, int64_t framesExpected, void* userData)
    {
        auto& progress = *static_cast<Progress*>(userData);
        const WallClock::time_point now = WallClock::now();
        if (!progress.started) {
            progress.started = now;
            progress.lastShown = now;
        }
        if (!progress.quiet && now - progress.lastShown > RedrawPeriod) {
            progress.lastShown = now;
            ShowProgress(framesDone, framesExpected, progress.rate);
        }
        return StopRequested() ? 1 : 0;
    }
};

}  // namespace

int RenderOffline(const Options& options, const tsl_song* song)
{
    tsl_render_options render;
    tsl_render_options_init(&render);
    // The mapper is the built-in synthesizer.
    render.output_id = options.device == TSL_OUTPUT_ID_MAPPER ? TSL_OUTPUT_ID_SYNTHESIZER : options.device;
    render.play_flags = options.PlayFlags();
    render.start_tick = options.startTick;
    render.passes = options.loops.value_or(0);
    // --seconds in whole milliseconds, as frames: the file ends exactly there.
    if (const std::optional<int64_t> limitMs = options.LimitMs()) {
        render.max_frames = *limitMs * render.sample_rate / MillisecondsPerSecond;
    }
    render.tempo = options.TempoThousandths();
    render.pitch = options.pitch;
    render.volume = options.volume;
    render.float_samples = options.floatSamples ? 1 : 0;
    render.soundfont = options.soundFont.empty() ? nullptr : options.soundFont.c_str();
    std::vector<const char*> collections;
    for (const std::string& path : options.dlsFiles) {
        collections.push_back(path.c_str());
    }
    render.dls_paths = collections.data();
    render.dls_count = collections.size();
    Progress progress;
    progress.quiet = options.quiet;
    progress.rate = render.sample_rate;
    render.progress = &Progress::Report;
    render.progress_user_data = &progress;

    tsl_render_result rendered{};
    rendered.size = sizeof rendered;
    const tsl_result result = tsl_render_to_wav(song, options.wavFile.c_str(), &render, &rendered);
    const WallClock::time_point finished = WallClock::now();
    if (!options.quiet && progress.started) {
        if (result == TSL_RESULT_OK) {
            ShowProgress(rendered.frames, rendered.frames, rendered.sample_rate);
        }
        std::fputc('\n', stderr);
    }
    switch (result) {
    case TSL_RESULT_OK: break;
    case TSL_RESULT_WRITE_FAILED:
        std::fprintf(stderr, "%s: writing failed: %s\n", options.wavFile.c_str(), tsl_strerror(result));
        return ExitWriteFailed;
    case TSL_RESULT_CANCELLED:
        std::fprintf(stderr, "%s: interrupted, no file written\n", options.wavFile.c_str());
        return ExitWriteFailed;
    case TSL_RESULT_DLS_NOT_LOADED: SayCollectionsRefused(options, result); return ExitBadUse;
    case TSL_RESULT_NO_SOUNDFONT:
    case TSL_RESULT_DEVICE:
        std::fprintf(stderr, "the built-in synthesizer cannot be opened: %s (%d)\n", tsl_strerror(result), result);
        return ExitBadUse;
    default: std::fprintf(stderr, "playback cannot start (%d): %s\n", result, tsl_strerror(result)); return ExitBadUse;
    }
    const int64_t audioMs = MillisecondsOf(rendered.frames, rendered.sample_rate);
    const std::chrono::duration<double, std::milli> wall = finished - progress.started.value_or(finished);
    std::printf("wrote %s: %s of audio in %s, %.1fx real time\n", options.wavFile.c_str(),
                FormatSongTime(audioMs).c_str(), FormatSongTime(static_cast<int64_t>(wall.count())).c_str(),
                wall.count() > 0.0 ? static_cast<double>(audioMs) / wall.count() : 0.0);
    return 0;
}

}  // namespace TessaloopPlay
