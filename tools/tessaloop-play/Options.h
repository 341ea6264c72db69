#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace TessaloopPlay {

struct Options {
    std::string file;
    bool listDevices = false;
    bool infoOnly = false;
    int32_t device = -1;  // the mapper: the built-in synthesizer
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
    int32_t volume = 0;
    bool quiet = false;
    // Offline rendering.
    std::string wavFile;
    std::optional<double> seconds;
    std::optional<int32_t> loops;
    std::string soundFont;
    bool floatSamples = false;

    // The option bits for TSLPlay: the named flags and --options together.
    int32_t PlayOptionBits() const;
};

// Declares every option on `app`, writing into `options`.
void DeclareOptions(CLI::App& app, Options& options);

}  // namespace TessaloopPlay
