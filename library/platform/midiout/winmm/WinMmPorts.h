#pragma once

#include "platform/midiout/MidiOutPort.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Tessaloop::Core::Platform {

// The MIDI-out devices of Windows Multimedia, in the system's order: device
// id N is the system's device N. Names are UTF-8.
std::vector<std::string> WinMmOutputNames();

// Opens device `id` with no callback; id -1 is the MIDI mapper. Null when
// the system refuses it (no such device, busy).
std::unique_ptr<MidiOutPort> OpenWinMmOutput(int32_t id);

}  // namespace Tessaloop::Core::Platform
