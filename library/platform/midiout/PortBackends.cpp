#include "PortBackends.h"

#include "alsa/AlsaPorts.h"
#include "jack/JackPorts.h"

namespace Tessaloop::Core::Platform {

std::vector<std::unique_ptr<PortBackend>> SystemPortBackends()
{
    // Another backend is one more entry.
    std::vector<std::unique_ptr<PortBackend>> backends;
    backends.push_back(MakeAlsaBackend());
    backends.push_back(MakeJackBackend());
    return backends;
}

std::vector<std::string> BackendPortList::PortNames()
{
    std::vector<std::string> names;
    for (const auto& backend : backends_) {
        for (const std::string& name : backend->ListPorts()) {
            names.push_back(backend->Prefix() + name);
        }
    }
    return names;
}

std::unique_ptr<MidiOutPort> BackendPortList::OpenPort(std::size_t index)
{
    // Each backend looks at its ports once: an id past them all is refused
    // after one listing of each.
    for (const auto& backend : backends_) {
        PortOpening opening = backend->OpenPort(index);
        if (index < opening.count) {
            return std::move(opening.port);
        }
        index -= opening.count;
    }
    return nullptr;
}

}  // namespace Tessaloop::Core::Platform
