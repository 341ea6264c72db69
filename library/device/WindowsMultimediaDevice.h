#pragma once

#include "IDevice.h"
#include "device/MidiOutDeviceList.h"

#include <memory>

namespace Tessaloop::Core::WindowsMultimedia {

// A MIDI-out device of the system's device list (id -1 is the mapper).
class Device final : public DeviceBase, public IDevice {
public:
    explicit Device(MidiOutDeviceList& devices) : devices_(devices) {}
    ~Device() { Close(); }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Ok, or DeviceOpenFailed. Does not close an open device first.
    int32_t Open(int32_t deviceId);
    void Close();

    void SendLongMessage(const uint8_t* bytes, int32_t length) override;
    void SendShortMessage(int32_t status, int32_t data1, int32_t data2) override;

private:
    MidiOutDeviceList& devices_;
    std::unique_ptr<Platform::MidiOutPort> port_;
};

}  // namespace Tessaloop::Core::WindowsMultimedia
