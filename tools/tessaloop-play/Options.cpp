#include "Options.h"

#include "base/MidiNumbers.h"
#include "tessaloop3.h"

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
// offset from the centre to either end of 14 bits; master volume from
// silence up to the song's own; the play option bits the library knows.
constexpr int32_t SlowestTempo = -180;
constexpr int32_t FastestTempo = 350;
constexpr int32_t LowestPitch = -Tessaloop::Core::Midi::PitchBendCentre;
constexpr int32_t HighestPitch = Tessaloop::Core::Midi::PitchBendMax - Tessaloop::Core::Midi::PitchBendCentre;
constexpr int32_t QuietestVolume = -127;
constexpr int32_t AllPlayOptions = TSL_PLAY_LOOP | TSL_PLAY_FROM_FIRST_NOTE | TSL_PLAY_TO_LAST_NOTE |
                                   TSL_PLAY_WIDE_BEND_RANGE | TSL_PLAY_NORMALIZE_VOLUME | TSL_PLAY_SEND_EXCLUSIVE;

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

}  // namespace

int32_t Options::PlayOptionBits() const
{
    int32_t bits = rawOptions.value_or(0);
    bits |= loop ? TSL_PLAY_LOOP : 0;
    bits |= fromFirstNote ? TSL_PLAY_FROM_FIRST_NOTE : 0;
    bits |= toLastNote ? TSL_PLAY_TO_LAST_NOTE : 0;
    bits |= wideBendRange ? TSL_PLAY_WIDE_BEND_RANGE : 0;
    bits |= normalizeVolume ? TSL_PLAY_NORMALIZE_VOLUME : 0;
    bits |= sendExclusive ? TSL_PLAY_SEND_EXCLUSIVE : 0;
    return bits;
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
    app.add_option("-d,--device", o.device,
                   "output device id: -1100 the synthesizer port (time-stamped, DLS collections), 0 the built-in "
                   "synthesizer, -1 the mapper (the same), 1 and up MIDI ports")
        ->capture_default_str();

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
        ->check(CLI::Range(0, AllPlayOptions))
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
    app.add_option("--volume", o.volume, "master volume, -127 to 0")
        ->check(CLI::Range(QuietestVolume, 0))
        ->group(playing)
        ->capture_default_str();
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
}

}  // namespace TessaloopPlay
