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
    [[nodiscard]] int32_t Open(int32_t deviceId);
    void Close();

    void SendLongMessage(const uint8_t* bytes, int32_t length) override;
    void SendShortMessage(int32_t status, int32_t data1, int32_t data2) override;

    // The open port went away for good (see MidiOutPort::Lost).
    bool Lost() const { return port_ && port_->Lost(); }

    // Where the time of each message comes from (not owned): with one, every
    // message goes to the port scheduled for that time; without, at once.
    void SetTimer(IMessageTimer* timer) { timer_ = timer; }

private:
    IMessageTimer* timer_ = nullptr;
    MidiOutDeviceList& devices_;
    std::unique_ptr<Platform::MidiOutPort> port_;
};

}  // namespace Tessaloop::Core::WindowsMultimedia
