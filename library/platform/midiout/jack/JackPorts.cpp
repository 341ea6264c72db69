#include "JackPorts.h"

#include "../PortBackends.h"
#include "JackClient.h"
#include "JackOutPort.h"

#include <jack/jack.h>

namespace Tessaloop::Core::Platform {

std::vector<std::string> ListJackPorts()
{
    std::vector<std::string> names;
    const JackMessagesSilenced quiet;
    const JackClientHandle client = OpenJackClient(MidiClientName);
    if (!client) {
        return names;
    }
    const char** ports = jack_get_ports(client.get(), nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
    if (ports != nullptr) {
        for (const char** port = ports; *port != nullptr; ++port) {
            names.emplace_back(*port);
        }
        jack_free(static_cast<void*>(ports));
    }
    return names;
}

std::unique_ptr<MidiOutPort> OpenJackPort(std::size_t index)
{
    const std::vector<std::string> names = ListJackPorts();
    if (index >= names.size()) {
        return nullptr;
    }
    return OpenJackOutPort(MidiClientName, MidiOutputPortName, names[index]);
}

}  // namespace Tessaloop::Core::Platform
