#pragma once

// The synthesizer-port services over the built-in synthesizer: the objects
// behind platform/directmusic/DirectMusic.h on Linux.
//
// A port is an engine output (SynthPort); collections are SoundFonts on the
// port's engine: the default collection is the engine's own General MIDI
// SoundFont, and DLS files come on top (EngineLoader), each read once while
// it stays unchanged and lent to the engines that add it (CollectionCache). A
// performance is an engine output of its own playing songs as segments
// (SynthPerformance).

#include "CollectionCache.h"
#include "platform/directmusic/DirectMusic.h"
#include "synth/EngineOutputs.h"
#include "synth/performance/SegmentSong.h"

#include <memory>

namespace Tessaloop::Core::Synth {

// Ports and performances on the outputs `outputs` opens (live, each with an
// engine of its own; offline, all on the renderer's engine, one at a time).
// Its loaders read songs into segments with `reader` (without one, no segment
// loads), and take DLS collections from `collections` (a cache of the
// system's own when none is given), which lives as long as the system or a
// collection lent from it.
std::shared_ptr<Platform::DirectMusic::System>
CreateSynthPortSystem(std::shared_ptr<EngineOutputs> outputs, SegmentReader reader = {},
                      std::shared_ptr<CollectionCache> collections = nullptr);

}  // namespace Tessaloop::Core::Synth
