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
// The same as a backend of the system's port list.
std::unique_ptr<PortBackend> MakeAlsaBackend();

}  // namespace Tessaloop::Core::Platform
