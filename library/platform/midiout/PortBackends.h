#pragma once

#include "MidiOutPort.h"
#include "SystemPortList.h"

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Tessaloop::Core::Platform {

// How our client and its output port are named to other MIDI software.
inline constexpr char MidiClientName[] = "Tessaloop";
inline constexpr char MidiOutputPortName[] = "Tessaloop out";

// What opening a port of a backend found: the port (null when there is no
// such port or it cannot be opened) and how many ports the backend has now.
struct PortOpening {
    std::unique_ptr<MidiOutPort> port;
    std::size_t count = 0;
};

// One kind of MIDI port of the system. Every function looks at the system
// afresh; none prints anything or starts a server.
struct PortBackend {
    // Put before each port's name in the device list ("ALSA: ").
    const char* prefix;
    // The names of the ports a MIDI output can reach, in the backend's order;
    // empty when the backend is not available.
    std::vector<std::string> (*listPorts)();
    // Lists the ports once and opens port `index` of them, when there is
    // one, with the same connection to the system that listed them.
    PortOpening (*openPort)(std::size_t index);
};

// The backends, in the order their ports are listed:
//   ALSA sequencer ports that accept a subscription, named
//     "ALSA: <client>:<port> <client id>:<port id>" (through rtmidi);
//   JACK MIDI input ports of other clients, named "JACK: <client>:<port>"
//     (through a JACK client of our own).
std::span<const PortBackend> SystemPortBackends();

// Every port of the given backends, one after the other: port i of the list
// is port i - (ports of the backends before) of its backend.
class BackendPortList final : public SystemPortList {
public:
    explicit BackendPortList(std::span<const PortBackend> backends = SystemPortBackends()) : backends_(backends) {}

    std::vector<std::string> PortNames() override;
    std::unique_ptr<MidiOutPort> OpenPort(std::size_t index) override;

private:
    std::span<const PortBackend> backends_;
};

}  // namespace Tessaloop::Core::Platform
