#pragma once

#include "../MidiOutPort.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace Tessaloop::Core::Platform {

// The JACK MIDI input ports of the running JACK server, in JACK's order, by
// their full names ("client:port"). Without a server there are none; a server
// is never started. Opening one connects an output port of a new client of
// ours to it (see OpenJackOutPort).
std::vector<std::string> ListJackPorts();
std::unique_ptr<MidiOutPort> OpenJackPort(std::size_t index);

}  // namespace Tessaloop::Core::Platform
