#pragma once

// Owning handles for FluidSynth objects, and the process-wide preparation
// FluidSynth needs before the synthesizer code uses it.

#include <fluidsynth.h>

#include <memory>

namespace Tessaloop::Core::Synth {

struct FluidSettingsDeleter {
    void operator()(fluid_settings_t* settings) const { delete_fluid_settings(settings); }
};
struct FluidSynthDeleter {
    void operator()(fluid_synth_t* synth) const { delete_fluid_synth(synth); }
};
struct FluidAudioDriverDeleter {
    void operator()(fluid_audio_driver_t* driver) const { delete_fluid_audio_driver(driver); }
};

using FluidSettingsHandle = std::unique_ptr<fluid_settings_t, FluidSettingsDeleter>;
using FluidSynthHandle = std::unique_ptr<fluid_synth_t, FluidSynthDeleter>;
using FluidAudioDriverHandle = std::unique_ptr<fluid_audio_driver_t, FluidAudioDriverDeleter>;

// Done once per load of this code, on the first call; later calls do nothing:
//  - FluidSynth's log messages of every level go nowhere, so that they never
//    reach the host's stderr (failures come back to our callers as error
//    texts instead); FluidSynth keeps its log functions for the whole process.
//  - libinstpatch (FluidSynth's DLS loader) stays initialised for the rest of
//    the process. FluidSynth closes it when its last synthesizer is deleted,
//    and libinstpatch initialised a second time prints GLib criticals on
//    every DLS it loads.
//  - FluidSynth and libinstpatch stay loaded for the rest of the process,
//    even when a host unloads this library (see the source for why).
void PrepareFluidSynth();

}  // namespace Tessaloop::Core::Synth
