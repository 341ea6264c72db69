#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace TessaloopPlay {

// Exit code for bad use: options the tool cannot take, or no song.
inline constexpr int ExitBadUse = 2;

// The longest --seconds: the render's virtual clock counts nanoseconds in
// 64 bits (292 years); a billion seconds (almost 32 years) stays well inside,
// and so do its milliseconds and frames.
inline constexpr double MaxSeconds = 1e9;

struct Options {
    std::string file;
    bool listDevices = false;
    bool infoOnly = false;
    int32_t device = -1;  // the mapper (TSL_OUTPUT_ID_MAPPER): the built-in synthesizer
    bool loop = false;
    bool fromFirstNote = false;
    bool toLastNote = false;
    bool wideBendRange = false;
    bool normalizeVolume = false;
    bool sendExclusive = false;
    std::optional<int32_t> rawOptions;
    int32_t startTick = 0;
    int32_t tempoDepth = 0;
    int32_t pitch = 0;
    int32_t volume = 0;  // in the unit of the device's kind of output
    bool quiet = false;
    // Offline rendering.
    std::string wavFile;
    std::optional<double> seconds;  // more than 0, at most MaxSeconds
    std::optional<int32_t> loops;   // 1 or more
    std::string soundFont;
    bool floatSamples = false;
    // DLS collections for the synthesizer port (-1100), added in this order.
    std::vector<std::string> dlsFiles;

    // The play flags (TSL_PLAY_FLAG_*): the named flags and --options
    // together.
    uint32_t PlayFlags() const;
    // --tempo as the library's tempo factor in thousandths: a depth below 0
    // slows by 0.005 a step (-180 is 0.1 times the song's tempo), above 0
    // speeds up by 0.02 a step (350 is 8 times).
    int32_t TempoThousandths() const;
    // --seconds as the whole milliseconds to render, rounded up; none
    // without --seconds.
    std::optional<int64_t> LimitMs() const;
};

// The master volumes `device` takes, in its unit: hundredths of a decibel
// on the synthesizer performance, steps on every channel's volume elsewhere.
struct VolumeRange {
    int32_t quietest;
    int32_t loudest;
};
VolumeRange VolumeRangeOf(int32_t device);

// Declares every option on `app`, writing into `options`. Every number is
// checked while the command line is parsed, before anything is opened:
// values out of the range the option documents (--volume: the range of the
// chosen device's unit), and those that would make a render that never ends
// (--loops below 1, --seconds of 0 or less, not a number, or beyond
// MaxSeconds), are refused; so are the options of a render to a file
// (--seconds, --loops, --float) without --wav.
void DeclareOptions(CLI::App& app, Options& options);

}  // namespace TessaloopPlay
