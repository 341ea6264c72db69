#pragma once

#include "MidiOutPort.h"
#include "SystemPortList.h"

#include <cstddef>
#include <memory>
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

// One kind of MIDI port of the system. Every call looks at the system
// afresh; none prints anything or starts a server. Called from one thread
// at a time.
class PortBackend {
public:
    virtual ~PortBackend() = default;
    // Put before each port's name in the device list ("ALSA: ").
    virtual const char* Prefix() const = 0;
    // The names of the ports a MIDI output can reach, in the backend's order;
    // empty when the backend is not available.
    virtual std::vector<std::string> ListPorts() = 0;
    // Lists the ports once and opens port `index` of them, when there is
    // one.
    virtual PortOpening OpenPort(std::size_t index) = 0;
};

// The backends, in the order their ports are listed:
//   ALSA sequencer ports that accept a subscription, named
//     "ALSA: <client>:<port> <client id>:<port id>" (through rtmidi);
//   JACK MIDI input ports of other clients, named "JACK: <client>:<port>"
//     (through a JACK client of our own).
std::vector<std::unique_ptr<PortBackend>> SystemPortBackends();

// Every port of the given backends, one after the other: port i of the list
// is port i - (ports of the backends before) of its backend.
class BackendPortList final : public SystemPortList {
public:
    explicit BackendPortList(std::vector<std::unique_ptr<PortBackend>> backends = SystemPortBackends())
        : backends_(std::move(backends))
    {
    }

    std::vector<std::string> PortNames() override;
    std::unique_ptr<MidiOutPort> OpenPort(std::size_t index) override;

private:
    std::vector<std::unique_ptr<PortBackend>> backends_;
};

}  // namespace Tessaloop::Core::Platform
