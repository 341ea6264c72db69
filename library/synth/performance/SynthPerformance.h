#pragma once

// The synthesizer performance over the built-in synthesizer: whole songs
// played as segments by a player of our own (SegmentPlayer), every event at
// its exact frame on a FluidSynth engine.

#include "platform/directmusic/DirectMusic.h"
#include "synth/EngineOutputs.h"

#include <cstdint>
#include <memory>

namespace Tessaloop::Core::Synth {

// A performance on an output of `outputs`, opened by InitAudio with reverb
// and chorus on (as the default audio path has them). It plays the segments
// its system's loaders make (SynthSegment) and refuses others.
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
std::unique_ptr<Platform::DirectMusic::Performance> CreateSynthPerformance(std::shared_ptr<EngineOutputs> outputs);

}  // namespace Tessaloop::Core::Synth
