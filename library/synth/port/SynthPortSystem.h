#pragma once

// The synthesizer-port services over the built-in synthesizer: the objects
// behind platform/directmusic/DirectMusic.h on Linux.
//
// A port is a FluidSynth engine. Its buffers' events are queued on the
// engine at the frames of their time stamps, which are on the engine's
// render clock in 100 ns units, as is the port's latency clock. Collections
// are SoundFonts loaded into the port's engine: the default collection is
// the engine's own General MIDI SoundFont, and DLS files come on top.
// Downloading an instrument puts it in the engine's routing table, so that a
// program change selects the instrument downloaded for the channel's patch
// (see InstrumentRouting).

#include "platform/directmusic/DirectMusic.h"
#include "platform/time/Clock.h"
#include "synth/AudioOutput.h"
#include "synth/SynthEngine.h"
#include "synth/performance/SegmentSong.h"

#include <memory>

namespace Tessaloop::Core::Synth {

// In real time: every port it makes has an engine of its own on
// `engineOptions`' SoundFont (the sample rate and voices of the port's
// parameters when they are given, reverb and chorus as their effect flags
// say), heard through an audio output of `outputOptions`, its messages'
// frames laid on `clock` (which must outlive the system and its objects).
// CreatePort gives null when no SoundFont loads or no audio driver opens.
// Its performances play on an engine of their own each, made the same way
// (see SynthPerformance.h); its loaders read songs into segments with
// `reader` (without one, no segment loads).
std::shared_ptr<Platform::DirectMusic::System> CreateRealTimePortSystem(const SynthEngineOptions& engineOptions,
                                                                        const AudioOutputOptions& outputOptions,
                                                                        Platform::Clock& clock,
                                                                        SegmentReader reader = {});

// On virtual time: every port plays `engine`, the one an offline renderer
// renders (the engine the built-in synthesizer device uses offline too; one
// output plays at a time), and `now` gives the engine frame of the clock's
// current time (the renderer's NowFrameSource). A port sets the engine's
// voices and, when `effectsAllowed`, its reverb and chorus as its parameters
// say (without it they stay off), and puts them back when released. The
// sample rate is the renderer's. Its performances play `engine` too, with
// reverb and chorus when `effectsAllowed`; its loaders read songs with
// `reader`.
std::shared_ptr<Platform::DirectMusic::System> CreateOfflinePortSystem(std::shared_ptr<SynthEngine> engine,
                                                                       FrameSource now, bool effectsAllowed,
                                                                       SegmentReader reader = {});

}  // namespace Tessaloop::Core::Synth
