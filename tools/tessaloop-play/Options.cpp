#include "Options.h"

#include "tessaloop/tessaloop.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace TessaloopPlay {
namespace {

// The ranges the library's controls take (it clamps beyond them): tempo
// depth -180 is 0.1 times the song's tempo, 350 eight times; the pitch-bend
// offset from the centre to either end of 14 bits; the play flags the
// library knows. Master volume has the range of the chosen output's unit.
constexpr int32_t SlowestTempo = -180;
constexpr int32_t FastestTempo = 350;
constexpr int32_t SongTempo = 1000;        // thousandths: the song's own speed
constexpr int32_t SlowerPerStep = 5;       // thousandths a step of depth below 0
constexpr int32_t FasterPerStep = 20;      // thousandths a step of depth above 0
constexpr int32_t PitchBendCentre = 8192;  // of the 14 bits of a pitch bend
constexpr int32_t LowestPitch = -PitchBendCentre;
constexpr int32_t HighestPitch = PitchBendCentre - 1;
constexpr uint32_t AllPlayFlags = TSL_PLAY_FLAG_LOOP | TSL_PLAY_FLAG_FROM_FIRST_NOTE | TSL_PLAY_FLAG_TO_LAST_NOTE |
                                  TSL_PLAY_FLAG_WIDE_BEND_RANGE | TSL_PLAY_FLAG_NORMALIZE_VOLUME |
                                  TSL_PLAY_FLAG_SEND_EXCLUSIVE;

// The render stops at the first bound it meets; a bound it can never meet
// (no pass, no time, or time that never comes) would fill the disk.
CLI::Validator AtLeastOnePass()
{
    return {[](std::string& text) {
                int32_t passes = 0;
                return CLI::detail::lexical_cast(text, passes) && passes >= 1 ? std::string()
                                                                              : "must be 1 or more, not " + text;
            },
            ""};
}

std::string MaxSecondsText()
{
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", MaxSeconds);
    return text;
}

CLI::Validator SomeSeconds()
{
    return {[](std::string& text) {
                double seconds = 0.0;
                // Not a number fails every comparison, infinity the second.
                if (CLI::detail::lexical_cast(text, seconds) && seconds > 0.0 && seconds <= MaxSeconds) {
                    return std::string();
                }
                return "must be a number of seconds more than 0 and at most " + MaxSecondsText() + ", not " + text;
            },
            ""};
}

std::string RangeText(VolumeRange range)
{
    return std::to_string(range.quietest) + " to " + std::to_string(range.loudest);
}

bool InDecibels(int32_t device)
{
    return device == TSL_OUTPUT_ID_PERFORMANCE;
}

std::string VolumeUnitText(bool decibels)
{
    return decibels ? "hundredths of a decibel" : "steps added to every channel's volume";
}

std::string DeviceHelp()
{
    return "output device id: " + std::to_string(TSL_OUTPUT_ID_SYNTH_PORT) +
           " the synthesizer port (time-stamped, DLS collections), " + std::to_string(TSL_OUTPUT_ID_PERFORMANCE) +
           " the synthesizer performance (the whole file as a looping segment), " +
           std::to_string(TSL_OUTPUT_ID_SYNTHESIZER) + " the built-in synthesizer, " +
           std::to_string(TSL_OUTPUT_ID_MAPPER) + " the mapper (the same), 1 and up MIDI ports";
}

std::string VolumeHelp()
{
    return "master volume: " + RangeText(VolumeRangeOf(TSL_OUTPUT_ID_SYNTHESIZER)) + ", " + VolumeUnitText(false) +
           "; on the synthesizer performance (-d " + std::to_string(TSL_OUTPUT_ID_PERFORMANCE) + ") " +
           RangeText(VolumeRangeOf(TSL_OUTPUT_ID_PERFORMANCE)) + ", " + VolumeUnitText(true);
}

// What one option means only with another, and what depends on the device:
// checked once the whole command line is read. Throws CLI11's error for a
// fault, which exits as bad use.
void CheckTogether(const Options& o)
{
    // Live play has no such bounds: it ends with the song, or when stopped.
    const struct {
        bool given;
        const char* name;
        const char* what;
    } renderOnly[] = {
        {o.seconds.has_value(), "--seconds", "bounds a render to a file"},
        {o.loops.has_value(), "--loops", "bounds a render to a file"},
        {o.floatSamples, "--float", "chooses the samples of a render to a file"},
    };
    for (const auto& option : renderOnly) {
        if (option.given && o.wavFile.empty()) {
            throw CLI::ValidationError(option.name, std::string(option.what) +
                                                        ": give --wav too (live play ends with the song or when "
                                                        "stopped)");
        }
    }
    // The outputs with ids of their own render offline, and so does the
    // built-in synthesizer; MIDI ports do not.
    const bool renders = o.device == TSL_OUTPUT_ID_SYNTHESIZER || o.device == TSL_OUTPUT_ID_MAPPER ||
                         o.device == TSL_OUTPUT_ID_SYNTH_PORT || o.device == TSL_OUTPUT_ID_PERFORMANCE;
    if (!o.wavFile.empty() && !renders) {
        throw CLI::ValidationError(
            "--wav", "renders the built-in synthesizer: device " + std::to_string(TSL_OUTPUT_ID_SYNTHESIZER) + ", " +
                         std::to_string(TSL_OUTPUT_ID_MAPPER) + ", the synthesizer port " +
                         std::to_string(TSL_OUTPUT_ID_SYNTH_PORT) + " or the synthesizer performance " +
                         std::to_string(TSL_OUTPUT_ID_PERFORMANCE) + ", not " + std::to_string(o.device));
    }
    const VolumeRange range = VolumeRangeOf(o.device);
    if (o.volume < range.quietest || o.volume > range.loudest) {
        throw CLI::ValidationError("--volume", std::to_string(o.volume) + " is outside " + RangeText(range) +
                                                   ", what device " + std::to_string(o.device) + " takes (" +
                                                   VolumeUnitText(InDecibels(o.device)) + ")");
    }
}

}  // namespace

VolumeRange VolumeRangeOf(int32_t device)
{
    if (InDecibels(device)) {
        return {TSL_VOLUME_DECIBELS_QUIETEST, TSL_VOLUME_DECIBELS_LOUDEST};
    }
    return {TSL_VOLUME_STEPS_QUIETEST, TSL_VOLUME_STEPS_LOUDEST};
}

uint32_t Options::PlayFlags() const
{
    uint32_t flags = static_cast<uint32_t>(rawOptions.value_or(0));
    flags |= loop ? TSL_PLAY_FLAG_LOOP : 0;
    flags |= fromFirstNote ? TSL_PLAY_FLAG_FROM_FIRST_NOTE : 0;
    flags |= toLastNote ? TSL_PLAY_FLAG_TO_LAST_NOTE : 0;
    flags |= wideBendRange ? TSL_PLAY_FLAG_WIDE_BEND_RANGE : 0;
    flags |= normalizeVolume ? TSL_PLAY_FLAG_NORMALIZE_VOLUME : 0;
    flags |= sendExclusive ? TSL_PLAY_FLAG_SEND_EXCLUSIVE : 0;
    return flags;
}

int32_t Options::TempoThousandths() const
{
    // Parsing kept the depth within SlowestTempo to FastestTempo.
    return SongTempo + tempoDepth * (tempoDepth < 0 ? SlowerPerStep : FasterPerStep);
}

std::optional<int64_t> Options::LimitMs() const
{
    if (!seconds) {
        return std::nullopt;
    }
    // Parsing refused seconds that are not a number or beyond MaxSeconds.
    return static_cast<int64_t>(std::ceil(std::clamp(*seconds, 0.0, MaxSeconds) * 1000.0));
}

void DeclareOptions(CLI::App& app, Options& o)
{
    app.add_option("file", o.file, "the song: a Standard MIDI File");
    app.add_flag("--list-devices", o.listDevices, "list the output devices (id, a tab, the name) and exit");
    app.add_flag("-i,--info", o.infoOnly, "print the song's summary and exit");
    app.add_option("-d,--device", o.device, DeviceHelp())->capture_default_str();

    auto* playing = "Playing";
    app.add_flag("-l,--loop", o.loop, "loop: from the loop marker (controller 111), else the start or first note")
        ->group(playing);
    app.add_flag("--from-first-note", o.fromFirstNote, "start, and loop without a marker, at the first note")
        ->group(playing);
    app.add_flag("--to-last-note", o.toLastNote, "end at the last note instead of the end of the tracks")
        ->group(playing);
    app.add_flag("--wide-bend", o.wideBendRange, "pitch-bend range of 12 semitones instead of 2")->group(playing);
    app.add_flag("--normalize", o.normalizeVolume, "raise channel volumes by 127 minus the song's loudest")
        ->group(playing);
    app.add_flag("--sysex", o.sendExclusive, "send the song's system-exclusive messages")->group(playing);
    app.add_option("--options", o.rawOptions, "raw play option bits (0 to 63), added to the flags above")
        ->check(CLI::Range(0, static_cast<int32_t>(AllPlayFlags)))
        ->group(playing);
    app.add_option("--start", o.startTick, "start tick (0 or more)")
        ->check(CLI::Range(0, std::numeric_limits<int32_t>::max()))
        ->group(playing)
        ->capture_default_str();
    app.add_option("--tempo", o.tempoDepth, "tempo depth: -180 is 0.1x, -100 half, 0 the song's, 50 double, 350 8x")
        ->check(CLI::Range(SlowestTempo, FastestTempo))
        ->group(playing)
        ->capture_default_str();
    app.add_option("--pitch", o.pitch, "pitch-bend offset, -8192 to 8191")
        ->check(CLI::Range(LowestPitch, HighestPitch))
        ->group(playing)
        ->capture_default_str();
    app.add_option("--volume", o.volume, VolumeHelp())->group(playing)->capture_default_str();
    app.add_flag("-q,--quiet", o.quiet, "no live status line")->group(playing);

    auto* offline = "Rendering to a file (built-in synthesizer, faster than real time)";
    app.add_option("--wav", o.wavFile, "render to this WAV file instead of playing live")->group(offline);
    app.add_option("--seconds", o.seconds,
                   "stop after this many seconds of audio (more than 0, at most " + MaxSecondsText() + ")")
        ->check(SomeSeconds())
        ->group(offline);
    app.add_option("--loops", o.loops,
                   "stop after this many passes through a looping song's end (1 or more; 2 when looping with "
                   "neither bound)")
        ->check(AtLeastOnePass())
        ->group(offline);
    app.add_flag("--float", o.floatSamples, "32-bit float samples instead of 16-bit")->group(offline);
    app.add_option("--soundfont", o.soundFont,
                   "SoundFont (SF2, SF3) or DLS file for the built-in synthesizer (device 0) and the default "
                   "collection of the synthesizer port (-1100)")
        ->check(CLI::ExistingFile);
    app.add_option("--dls", o.dlsFiles,
                   "a DLS collection for the synthesizer port (-1100); repeat for more. Instruments the "
                   "default collection lacks come from these, the first added first")
        ->allow_extra_args(false);
    app.final_callback([&o] { CheckTogether(o); });
}

}  // namespace TessaloopPlay
