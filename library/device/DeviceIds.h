#pragma once

#include <cstdint>

namespace Tessaloop::Core {

// The outputs a host chooses by id. The synthesizer players have ids of their
// own; every other id is a MIDI-out device of the device list.
inline constexpr int32_t DeviceDirectMusicPort = -1100;
inline constexpr int32_t DeviceDirectMusicPerformance = -1000;
// The mapper opens the built-in synthesizer, as device 0 does; 1 onward are
// the MIDI output ports of the system.
inline constexpr int32_t MidiMapperId = -1;
inline constexpr int32_t BuiltInSynthesizerId = 0;

}  // namespace Tessaloop::Core
