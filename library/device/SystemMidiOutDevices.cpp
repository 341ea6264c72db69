/*
 * Puts the built-in synthesizer and the ports of the system's backends into one numbered list, and
 * opens an output by its number. Both methods ask the port list anew, so an id kept while ports
 * come or go may mean another port.
 */
#include "SystemMidiOutDevices.h"

#include "platform/midiout/PortBackends.h"

#include <cstddef>
#include <utility>

namespace Tessaloop::Core {

SystemMidiOutDevices::SystemMidiOutDevices(std::string builtInName, BuiltInFactory builtIn)
    : SystemMidiOutDevices(std::move(builtInName), std::move(builtIn), std::make_unique<Platform::BackendPortList>())
{
}

SystemMidiOutDevices::SystemMidiOutDevices(std::string builtInName, BuiltInFactory builtIn,
                                           std::unique_ptr<Platform::SystemPortList> ports)
    : builtInName_(std::move(builtInName)), builtIn_(std::move(builtIn)), ports_(std::move(ports))
{
}

SystemMidiOutDevices::~SystemMidiOutDevices() = default;

std::vector<MidiOutDeviceInfo> SystemMidiOutDevices::Devices()
{
    std::vector<MidiOutDeviceInfo> devices{{BuiltInSynthesizerId, builtInName_}};
    int32_t id = BuiltInSynthesizerId;
    for (auto& name : ports_->PortNames()) {
        // The increment comes first, so the first port gets id 1; 0 is taken by the synthesizer.
        devices.push_back({++id, std::move(name)});
    }
    return devices;
}

std::unique_ptr<Platform::MidiOutPort> SystemMidiOutDevices::Open(int32_t id)
{
    if (id == BuiltInSynthesizerId || id == MidiMapperId) {
        return builtIn_ ? builtIn_() : nullptr;
    }
    if (id < 1) {
        return nullptr;
    }
    // Id 1 is index 0; the check above keeps the subtraction from wrapping.
    return ports_->OpenPort(static_cast<std::size_t>(id) - 1);
}

}  // namespace Tessaloop::Core
