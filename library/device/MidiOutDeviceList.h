#pragma once

#include "DeviceIds.h"
#include "platform/midiout/MidiOutPort.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Tessaloop::Core {

struct MidiOutDeviceInfo {
    int32_t id = 0;
    std::string name;  // for people: shown in device dialogs and listings
};

// The MIDI outputs a player can open.
class MidiOutDeviceList {
public:
    virtual ~MidiOutDeviceList() = default;

    // Every device with its id, ascending, the built-in synthesizer first.
    virtual std::vector<MidiOutDeviceInfo> Devices() = 0;

    // Opens a device by id (-1 for the mapper). Null when it cannot be opened.
    virtual std::unique_ptr<Platform::MidiOutPort> Open(int32_t id) = 0;
};

}  // namespace Tessaloop::Core
