#pragma once

#include "../MidiOutPort.h"
#include "../PortBackends.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace Tessaloop::Core::Platform {

// The JACK MIDI input ports of the running JACK server as a backend of the
// system's port list: in JACK's order, by their full names ("client:port").
// Without a server there are none; a server is never started. Opening one
// connects an output port of the client that listed them to it (see
// OpenJackOutPort); the listing client is kept between calls (see the source).
std::unique_ptr<PortBackend> MakeJackBackend();

}  // namespace Tessaloop::Core::Platform
