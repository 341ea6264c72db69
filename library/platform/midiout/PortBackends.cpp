#include "PortBackends.h"

#include "alsa/AlsaPorts.h"
#include "jack/JackPorts.h"

namespace Tessaloop::Core::Platform {
namespace {

// Another backend is one more entry.
constexpr PortBackend Backends[] = {
    {"ALSA: ", &ListAlsaPorts, &OpenAlsaPort},
    {"JACK: ", &ListJackPorts, &OpenJackPort},
};

}  // namespace

std::span<const PortBackend> SystemPortBackends()
{
    return Backends;
}

std::vector<std::string> BackendPortList::PortNames()
{
    std::vector<std::string> names;
    for (const PortBackend& backend : backends_) {
        for (const std::string& name : backend.listPorts()) {
            names.push_back(backend.prefix + name);
        }
    }
    return names;
}

std::unique_ptr<MidiOutPort> BackendPortList::OpenPort(std::size_t index)
{
    // Each backend looks at its ports once: an id past them all is refused
    // after one listing of each.
    for (const PortBackend& backend : backends_) {
        PortOpening opening = backend.openPort(index);
        if (index < opening.count) {
            return std::move(opening.port);
        }
        index -= opening.count;
    }
    return nullptr;
}

}  // namespace Tessaloop::Core::Platform
