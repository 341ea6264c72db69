#pragma once

#include "DeviceList.h"
#include "device/MidiOutDeviceList.h"

#include <vector>

// The devices of a MIDI-out device list (the tests' recording outputs) as the
// device dialog lists them: the program lists the same ids through
// libtessaloop.
class DevicesOf final : public DeviceList {
public:
    // `devices` is borrowed and must outlive this.
    explicit DevicesOf(Tessaloop::Core::MidiOutDeviceList& devices) : devices_(devices) {}

    std::vector<ListedDevice> Devices() override
    {
        std::vector<ListedDevice> listed;
        for (const Tessaloop::Core::MidiOutDeviceInfo& device : devices_.Devices()) {
            listed.push_back({device.id, device.name});
        }
        return listed;
    }

private:
    Tessaloop::Core::MidiOutDeviceList& devices_;
};
