#pragma once

// The synthesizer-port services over the built-in synthesizer: the objects
// behind platform/directmusic/DirectMusic.h on Linux.
//
// A port is an engine output (SynthPort); collections are SoundFonts loaded
// into the port's engine: the default collection is the engine's own General
// MIDI SoundFont, and DLS files come on top (EngineLoader). A performance is
// an engine output of its own playing songs as segments (SynthPerformance).

#include "platform/directmusic/DirectMusic.h"
#include "synth/EngineOutputs.h"
#include "synth/performance/SegmentSong.h"

#include <memory>

namespace Tessaloop::Core::Synth {

// Ports and performances on the outputs `outputs` opens (live, each with an
// engine of its own; offline, all on the renderer's engine, one at a time).
// Its loaders read songs into segments with `reader` (without one, no segment
// loads).
std::shared_ptr<Platform::DirectMusic::System> CreateSynthPortSystem(std::shared_ptr<EngineOutputs> outputs,
                                                                     SegmentReader reader = {});

}  // namespace Tessaloop::Core::Synth
