#pragma once

// The synthesizer performance over the built-in synthesizer: whole songs
// played as segments by a player of our own (SegmentPlayer), every event at
// its exact frame on a FluidSynth engine.

#include "platform/directmusic/DirectMusic.h"
#include "platform/time/Clock.h"
#include "synth/AudioOutput.h"
#include "synth/SynthEngine.h"

#include <cstdint>
#include <memory>

namespace Tessaloop::Core::Synth {

// Where a performance plays: an engine, and the engine frame a control call
// made now takes effect at.
class PerformanceOutput {
public:
    virtual ~PerformanceOutput() = default;
    virtual SynthEngine& Engine() = 0;
    virtual int64_t NowFrame() = 0;
};

// Opens the output of a performance's InitAudio.
class PerformanceOutputs {
public:
    virtual ~PerformanceOutputs() = default;
    // Null when no engine or no audio output can be made.
    virtual std::unique_ptr<PerformanceOutput> Open() = 0;
};

// In real time: each output is an engine of its own on `engineOptions`
// (reverb and chorus on, as the default audio path has them), heard through
// an audio output of `outputOptions`, "now" being the frame a message meant
// for the clock's now is placed at (FrameTimeline). `clock` must outlive the
// outputs.
std::shared_ptr<PerformanceOutputs> RealTimePerformanceOutputs(const SynthEngineOptions& engineOptions,
                                                               const AudioOutputOptions& outputOptions,
                                                               Platform::Clock& clock);

// On virtual time: every output is `engine`, the one an offline renderer
// renders (shared with the other outputs; one plays at a time), "now" being
// `now()` (the renderer's NowFrameSource). Reverb and chorus are turned on
// when `effectsAllowed`, and left off otherwise.
std::shared_ptr<PerformanceOutputs> OfflinePerformanceOutputs(std::shared_ptr<SynthEngine> engine, FrameSource now,
                                                              bool effectsAllowed);

// A performance on `outputs`. It plays the segments its system's loaders
// make (SynthSegment) and refuses others.
//
// Master tempo: a factor on the segment's speed (2 plays twice as fast),
// kept in thousandths like the other players' tempo factors; 0.01 to 100 is
// taken (beyond, the nearest of the two), anything not a positive number is
// refused.
//
// Master volume: hundredths of a decibel, a gain on the engine relative to
// its own gain when InitAudio opened it. -20000 (-200 dB, silence) to +2000
// (+20 dB) is taken, as DirectMusic's master volume takes it, values beyond
// are clamped; above 0 the sound is louder than the engine's own level and
// may clip. The engine gets its own gain back when the performance closes.
std::unique_ptr<Platform::DirectMusic::Performance> CreateSynthPerformance(std::shared_ptr<PerformanceOutputs> outputs);

}  // namespace Tessaloop::Core::Synth
