#pragma once

#include "MidiOutDeviceList.h"

namespace Tessaloop::Core {

// The MIDI outputs of Windows Multimedia by the system's own ids: 0 to N-1
// are its devices, -1 the MIDI mapper.
class WindowsMidiOutDevices final : public MidiOutDeviceList {
public:
    std::vector<MidiOutDeviceInfo> Devices() override;
    std::unique_ptr<Platform::MidiOutPort> Open(int32_t id) override;
};

}  // namespace Tessaloop::Core
