/*
 * Hands out the Windows Multimedia outputs under the system's own numbers, with no list kept
 * between calls.
 */
#include "WindowsMidiOutDevices.h"

#include "platform/midiout/winmm/WinMmPorts.h"

namespace Tessaloop::Core {

std::vector<MidiOutDeviceInfo> WindowsMidiOutDevices::Devices()
{
    std::vector<MidiOutDeviceInfo> devices;
    // Ids count up from 0 in the order of the names.
    int32_t id = 0;
    for (auto& name : Platform::WinMmOutputNames()) {
        devices.push_back({id++, std::move(name)});
    }
    return devices;
}

std::unique_ptr<Platform::MidiOutPort> WindowsMidiOutDevices::Open(int32_t id)
{
    return Platform::OpenWinMmOutput(id);
}

}  // namespace Tessaloop::Core
