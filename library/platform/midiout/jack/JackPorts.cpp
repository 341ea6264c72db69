#include "JackPorts.h"

#include "../PortBackends.h"
#include "JackClient.h"
#include "JackOutPort.h"

#include <jack/jack.h>

namespace Tessaloop::Core::Platform {

namespace {

// The JACK MIDI input ports of the server, seen by `client`.
std::vector<std::string> PortsSeenBy(jack_client_t* client)
{
    std::vector<std::string> names;
    const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
    if (ports != nullptr) {
        for (const char** port = ports; *port != nullptr; ++port) {
            names.emplace_back(*port);
        }
        jack_free(static_cast<void*>(ports));
    }
    return names;
}

}  // namespace

std::vector<std::string> ListJackPorts()
{
    const JackClientHandle client = OpenJackClient(MidiClientName);
    return client ? PortsSeenBy(client.get()) : std::vector<std::string>{};
}

PortOpening OpenJackPort(std::size_t index)
{
    // One client lists the ports and, when the index names one, becomes the
    // port's client: a client costs the server a round of notifications to
    // every other client.
    PortOpening opening;
    JackClientHandle client = OpenJackClient(MidiClientName);
    if (!client) {
        return opening;
    }
    const std::vector<std::string> names = PortsSeenBy(client.get());
    opening.count = names.size();
    if (index < names.size()) {
        opening.port = OpenJackOutPort(std::move(client), MidiOutputPortName, names[index]);
    }
    return opening;
}

}  // namespace Tessaloop::Core::Platform
