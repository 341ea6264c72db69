#pragma once

// Finding and loading SoundFonts: the system's default General MIDI
// SoundFont, and SF2, SF3 and DLS files loaded into a synthesizer.

#include <fluidsynth.h>

#include <string>
#include <vector>

namespace Tessaloop::Core::Synth {

// Where the default General MIDI SoundFont is looked for, in order; the first
// file that exists and loads is used:
//   1. /usr/share/sounds/sf2/default-GM.sf2   Debian's alternatives link
//      (timgm6mb-soundfont, fluid-soundfont-gm)
//   2. /usr/share/sounds/sf3/default-GM.sf3   the same for SF3 SoundFonts
//   3. FluidSynth's own default (its synth.default-soundfont setting, as the
//      distribution built it)
//   4. /usr/share/soundfonts/default.sf2, then default.sf3   the link Fedora
//      and Arch provide
//   5. /usr/share/soundfonts/FluidR3_GM.sf2, /usr/share/sounds/sf2/FluidR3_GM.sf2,
//      /usr/share/sounds/sf2/TimGM6mb.sf2   the files themselves, when no link
//      points at them
//   6. /usr/local/share/soundfonts/default.sf2   local installs (BSDs)
// Each path appears once.
std::vector<std::string> DefaultSoundFontCandidates();

bool IsFile(const std::string& path);

// Loads `path` into `synth`; FluidSynth tries its SF2/SF3 loader, then the
// DLS one. With `resetPresets`, FluidSynth selects every channel's preset
// again from its new stack of SoundFonts. Returns the SoundFont id, or -1
// with `error` set.
int LoadSoundFont(fluid_synth_t* synth, const std::string& path, std::string& error, bool resetPresets = true);

}  // namespace Tessaloop::Core::Synth
