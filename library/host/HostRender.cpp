#include "HostRender.h"

#include "HostOutput.h"
#include "OutputListing.h"
#include "PerformanceLength.h"

#include "api/OfflinePlatform.h"
#include "base/FloorDivision.h"
#include "base/LoopPoints.h"
#include "base/TimeUnits.h"
#include "device/DeviceIds.h"
#include "player/DirectMusicPortPlayer.h"
#include "synth/performance/TempoMap.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

namespace Tessaloop::Host {
namespace {

using Core::NanosecondsPerMillisecond;
using Core::NanosecondsPerSecond;

// The virtual clock moves one period of the players at a time: the stream
// players look at their songs once a period, and a render reads the status
// as often.
constexpr int64_t StepNs = Core::PlayerPeriodMilliseconds * NanosecondsPerMillisecond;
// After a song that ends by itself, for its sound to die away.
constexpr int64_t TailNs = 2000 * NanosecondsPerMillisecond;
// A looping song with no other bound.
constexpr int32_t DefaultPasses = 2;
// The progress callback is called before the first step and then after
// every ProgressSteps steps (200 ms of audio): at the same frames on every
// run of the same render.
constexpr int64_t ProgressSteps = 40;
// What the synthesizer port has queued sounds up to its look-ahead after the
// player has passed it.
constexpr int64_t PortQueuedNs = Core::DirectMusicPort::Player::LookAhead * 100;
static_assert(NanosecondsPerSecond / Core::HundredNanosecondsPerSecond == 100);

// Where the frames go.
struct WavTarget {
    const char* path;
};
using Target = std::variant<WavTarget, Core::Synth::FloatBuffer>;

tsl_result CheckOptions(const tsl_render_options& options)
{
    const int32_t id = options.output_id;
    if (id != Core::BuiltInSynthesizerId && id != Core::DeviceDirectMusicPort &&
        id != Core::DeviceDirectMusicPerformance) {
        return TSL_RESULT_INVALID_ARGUMENT;
    }
    if (options.passes < 0 || options.max_frames < 0 || options.start_tick < 0 ||
        options.sample_rate < HostOutput::LowestSampleRate || options.sample_rate > HostOutput::HighestSampleRate) {
        return TSL_RESULT_INVALID_ARGUMENT;
    }
    if (options.dls_count > 0) {
        if (options.dls_paths == nullptr || std::any_of(options.dls_paths, options.dls_paths + options.dls_count,
                                                        [](const char* path) { return path == nullptr; })) {
            return TSL_RESULT_INVALID_ARGUMENT;
        }
        if (id != Core::DeviceDirectMusicPort) {
            return TSL_RESULT_NOT_SUPPORTED;
        }
    }
    return TSL_RESULT_OK;
}

// The first instant from the render's start at which `frames` frames have
// elapsed: ceil(frames x 10^9 / rate). Beyond what the clock counts, the
// clock's end.
int64_t NanosecondsOfFrames(int64_t frames, int32_t rate)
{
    const Core::Synth::WideTime product = Core::Synth::WideTime{frames} * NanosecondsPerSecond;
    const Core::Synth::WideTime ns = (product + rate - 1) / rate;
    return ns > std::numeric_limits<int64_t>::max() ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(ns);
}

// Song time (microseconds x time base) played at a tempo factor, in
// nanoseconds rounded down.
int64_t NanosecondsOfSongTime(Core::SongTime time, int32_t timeBase, int32_t tempoThousandths)
{
    return Core::MultiplyDivideFloor(time, NanosecondsPerMillisecond,
                                     int64_t{std::max(timeBase, 1)} * tempoThousandths);
}

// How long a stream player plays the song, from its analysis, for the
// progress shown: to the end of the last pass, or to the end and its tail;
// empty for a looping song with no passes to count. A start between the
// song's moments is taken as its share of the first pass's ticks.
std::optional<int64_t> StreamLengthNanoseconds(const HostSong& song, uint32_t flags, int32_t startTick,
                                               int32_t tempoThousandths, int32_t passes)
{
    const Core::SmfDocument& document = song.Analysed();
    const Core::SongMoments moments = document.analysis.Moments(document.timeBase);
    const Core::LoopPoints points = Core::LoopPoints::Of(moments, static_cast<int32_t>(flags), startTick);
    const Core::SongTime endTime = points.end == moments.lastNoteTick ? moments.lastNoteTime : moments.totalTime;
    Core::SongTime startTime = 0;
    if (points.start == moments.firstNoteTick) {
        startTime = moments.firstNoteTime;
    } else if (points.start == moments.loopTick) {
        startTime = moments.loopTime;
    } else if (points.start > 0 && points.end > 0) {
        startTime = Core::MultiplyDivideFloor(endTime, std::min(points.start, points.end), points.end);
    }
    const Core::SongTime firstPass = std::max<Core::SongTime>(endTime - startTime, 0);
    if (!points.loops) {
        return NanosecondsOfSongTime(firstPass, document.timeBase, tempoThousandths) + TailNs;
    }
    if (passes < 1) {
        return std::nullopt;
    }
    return NanosecondsOfSongTime(firstPass + (passes - 1) * points.passTime, document.timeBase, tempoThousandths);
}

// A regular file at `path` goes (a device such as /dev/null stays).
void RemoveFile(const char* path)
{
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error)) {
        std::filesystem::remove(path, error);
    }
}

// One render: the song played on an output of an offline platform, the
// virtual clock moved a period at a time until a bound.
class Render {
public:
    Render(const HostSong& song, const tsl_render_options& options) : song_(song), options_(options) {}

    tsl_result Run(const Target& target, tsl_render_result& result)
    {
        if (const tsl_result checked = CheckOptions(options_); checked != TSL_RESULT_OK) {
            return checked;
        }
        if (!SoundFontAvailable(options_.soundfont)) {
            return TSL_RESULT_NO_SOUNDFONT;
        }
        const auto* wav = std::get_if<WavTarget>(&target);
        const auto* buffer = std::get_if<Core::Synth::FloatBuffer>(&target);
        if (options_.max_frames > 0) {
            limitFrames_ = options_.max_frames;
        }
        if (buffer != nullptr) {
            limitFrames_ = std::min(limitFrames_.value_or(buffer->capacityFrames), buffer->capacityFrames);
        }

        Core::OfflinePlatform::Options platformOptions;
        if (wav != nullptr) {
            platformOptions.wavPath = wav->path;
        } else {
            platformOptions.buffer = *buffer;
        }
        platformOptions.soundFontPath = options_.soundfont != nullptr ? options_.soundfont : "";
        platformOptions.format =
            options_.float_samples != 0 ? Core::Synth::WavSampleFormat::Float32 : Core::Synth::WavSampleFormat::Pcm16;
        platformOptions.sampleRate = options_.sample_rate;
        platformOptions.effects = options_.effects != 0;
        // A render bounded in frames knows its longest length now: a plain
        // WAV file when that fits one, RF64 when not.
        platformOptions.longestFrames = limitFrames_;
        std::string error;
        Core::OfflinePlatform::Failure failure = Core::OfflinePlatform::Failure::SoundFont;
        platform_ = Core::OfflinePlatform::Create(platformOptions, error, &failure);
        if (!platform_) {
            return failure == Core::OfflinePlatform::Failure::SoundFont ? TSL_RESULT_NO_SOUNDFONT
                                                                        : TSL_RESULT_WRITE_FAILED;
        }
        const tsl_result rendered = Play(result);
        // The file ends at the bound: it is closed before the player stops and
        // the output closes, which take virtual time of their own (the
        // synthesizer port waits for its last messages to sound).
        const bool written = platform_->Finish();
        result.frames = platform_->Renderer().FramesWritten();
        result.sample_rate = platform_->Engine().SampleRate();
        output_.reset();
        platform_.reset();
        tsl_result outcome = rendered;
        if (outcome == TSL_RESULT_OK && !written) {
            outcome = TSL_RESULT_WRITE_FAILED;
        }
        if (outcome != TSL_RESULT_OK && wav != nullptr) {
            // No half-made file is left behind.
            RemoveFile(wav->path);
        }
        return outcome;
    }

private:
    // Plays the song until a bound; the file or buffer is still open.
    tsl_result Play(tsl_render_result& result)
    {
        const tsl_result opened = HostOutput::OpenOn(platform_, options_.output_id, output_);
        if (opened != TSL_RESULT_OK) {
            return opened;
        }
        for (size_t i = 0; i < options_.dls_count; ++i) {
            if (const tsl_result added = output_->AddDls(options_.dls_paths[i]); added != TSL_RESULT_OK) {
                return added;
            }
        }
        output_->SetTempo(options_.tempo);
        output_->SetPitch(options_.pitch);
        output_->SetVolume(options_.volume);
        const uint32_t flags = options_.play_flags;
        if (const tsl_result played = output_->Play(song_, flags, options_.start_tick); played != TSL_RESULT_OK) {
            return played;
        }
        const int32_t tempo = std::clamp(options_.tempo, HostOutput::SlowestTempo, HostOutput::FastestTempo);
        const bool looping = (flags & TSL_PLAY_FLAG_LOOP) != 0;
        // Passes through the end to render; 0 for no such bound.
        const int32_t passes =
            options_.passes > 0 ? options_.passes : (looping && options_.max_frames == 0 ? DefaultPasses : 0);
        const int32_t rate = platform_->Engine().SampleRate();
        // The first instant with all the frames of the bound; the clock's end
        // for none.
        const int64_t limitNs =
            limitFrames_ ? NanosecondsOfFrames(*limitFrames_, rate) : std::numeric_limits<int64_t>::max();

        // Times count from the render's start (the player's reset before the
        // song is rendered too), so that a bound in frames is the length.
        Core::Platform::VirtualClock& clock = platform_->Time();
        const Core::Synth::OfflineRenderer& renderer = platform_->Renderer();
        const Core::OutputKind& kind = output_->OutputKind();
        // An output that queues ahead (the synthesizer port) reports a pass's
        // end, and the song's, once it has queued it: it sounds up to its
        // look-ahead later.
        const int64_t queuedNs = kind.queuesAhead ? PortQueuedNs : 0;
        // An output that tells neither its passes nor its end (the
        // performance): they are worked out from the song, and the render
        // ends there plus the tail.
        std::optional<int64_t> performanceEndNs;
        if (!kind.reportsEnd && (!looping || passes > 0)) {
            if (const std::optional<int64_t> length =
                    PerformanceLengthNanoseconds(song_, flags, options_.start_tick, tempo, passes)) {
                // Seen at the first step at or after it.
                const int64_t steps = (*length + TailNs + StepNs - 1) / StepNs;
                performanceEndNs = renderer.RenderedNanoseconds() + steps * StepNs;
            }
        }
        const int64_t expected = ExpectedFrames(performanceEndNs, queuedNs, tempo, passes, rate);

        int64_t stoppedAtNs = -1;
        int64_t passesDoneAtNs = -1;
        tsl_status status{};
        // A write that failed ends the render: nothing more reaches the file.
        for (int64_t step = 0; renderer.Error().empty(); ++step) {
            const int64_t elapsedNs = renderer.RenderedNanoseconds();
            if (elapsedNs >= limitNs || (performanceEndNs && elapsedNs >= *performanceEndNs)) {
                break;
            }
            output_->Status(status);
            // The performance's passes and end, seen from its music time a
            // period at a time, are not its sound's: its end is the one
            // worked out above.
            if (!kind.reportsEnd) {
                status.pass_count = 0;
                status.state = TSL_PLAYER_PLAYING;
            }
            if (passes > 0 && status.pass_count >= passes && passesDoneAtNs < 0) {
                passesDoneAtNs = elapsedNs;
            }
            if (passesDoneAtNs >= 0 && elapsedNs - passesDoneAtNs >= queuedNs) {
                break;
            }
            if (status.state == TSL_PLAYER_STOPPED && stoppedAtNs < 0) {
                stoppedAtNs = elapsedNs;
            }
            if (stoppedAtNs >= 0 && elapsedNs - stoppedAtNs >= queuedNs + TailNs) {
                break;
            }
            if (options_.progress != nullptr && step % ProgressSteps == 0 &&
                options_.progress(renderer.FramesWritten(), expected, options_.progress_user_data) != 0) {
                return TSL_RESULT_CANCELLED;
            }
            clock.AdvanceNanoseconds(std::min(StepNs, limitNs - elapsedNs));
        }
        output_->Status(status);
        result.passes = status.pass_count;
        return TSL_RESULT_OK;
    }

    // The frames the render is expected to have, for the progress: the
    // bound in frames, or where the song ends (estimated for the stream
    // players from its analysis), whichever comes first; -1 when neither is
    // known.
    int64_t ExpectedFrames(std::optional<int64_t> performanceEndNs, int64_t queuedNs, int32_t tempo, int32_t passes,
                           int32_t rate) const
    {
        std::optional<int64_t> songNs = performanceEndNs;
        if (!songNs && output_->OutputKind().reportsEnd) {
            if (const std::optional<int64_t> length =
                    StreamLengthNanoseconds(song_, options_.play_flags, options_.start_tick, tempo, passes)) {
                songNs = *length + queuedNs;
            }
        }
        std::optional<int64_t> frames = limitFrames_;
        if (songNs) {
            const int64_t songFrames = Core::FrameAtNanoseconds(*songNs, rate);
            frames = std::min(frames.value_or(songFrames), songFrames);
        }
        return frames.value_or(-1);
    }

    const HostSong& song_;
    const tsl_render_options& options_;
    // The bound in frames: max_frames, a buffer's capacity.
    std::optional<int64_t> limitFrames_;
    std::shared_ptr<Core::OfflinePlatform> platform_;
    // Goes before the platform it plays on.
    std::unique_ptr<HostOutput> output_;
};

}  // namespace

tsl_result RenderToWav(const HostSong& song, const char* path, const tsl_render_options& options,
                       tsl_render_result& result)
{
    return Render(song, options).Run(WavTarget{path}, result);
}

tsl_result RenderToBuffer(const HostSong& song, float* samples, int64_t capacityFrames,
                          const tsl_render_options& options, tsl_render_result& result)
{
    return Render(song, options).Run(Core::Synth::FloatBuffer{samples, capacityFrames}, result);
}

}  // namespace Tessaloop::Host
