#pragma once

#include "AudioOutput.h"
#include "EngineOutput.h"
#include "SynthEngine.h"
#include "platform/time/Clock.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Tessaloop::Core::Synth {

// What an output asks of its engine. Live, each output has an engine of its
// own made so; offline, every output plays the one engine the renderer
// renders, set up so while the output lives and put back when it goes.
struct EngineSettings {
    struct Effects {
        bool reverb = true;
        bool chorus = true;
    };
    int32_t sampleRate = 0;          // 0: the engine's own (offline: always the renderer's)
    int32_t voices = 0;              // 0: FluidSynth's own
    std::optional<Effects> effects;  // none: as the engine has them
};

// Opens the outputs of the built-in synthesizer, the synthesizer port and
// the performance: one form for live sound, one for offline rendering.
class EngineOutputs {
public:
    virtual ~EngineOutputs() = default;
    // Null with `error` set when no engine or no audio output can be made.
    virtual std::unique_ptr<EngineOutput> Open(const EngineSettings& settings, std::string& error) = 0;
};

// Live: an engine of its own for each output, on `engineOptions`' SoundFont,
// heard through the first audio driver of `outputOptions` that opens, its
// messages placed by their times on `clock` (which must outlive the outputs).
std::shared_ptr<EngineOutputs> LiveEngineOutputs(const SynthEngineOptions& engineOptions,
                                                 const AudioOutputOptions& outputOptions, Platform::Clock& clock);

// Offline: every output plays `engine`, the one an offline renderer renders
// (one output plays at a time), `now` giving the engine frame of the clock's
// now (the renderer's NowFrameSource). Reverb and chorus follow an output's
// settings only when `effectsAllowed`: without it they stay as the engine
// has them (off, for a render without effects).
std::shared_ptr<EngineOutputs> OfflineEngineOutputs(std::shared_ptr<SynthEngine> engine, FrameSource now,
                                                    bool effectsAllowed);

}  // namespace Tessaloop::Core::Synth
