#pragma once

#include "../MidiOutPort.h"
#include "../PortBackends.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace Tessaloop::Core::Platform {

// The ALSA sequencer ports that accept a subscription, through rtmidi, named
// as rtmidi names them ("<client>:<port> <client id>:<port id>"). Without
// /dev/snd/seq there are none.
std::vector<std::string> ListAlsaPorts();
PortOpening OpenAlsaPort(std::size_t index);

}  // namespace Tessaloop::Core::Platform
