/*
 * Sends MIDI messages to one port of the device list, at once or, with a timer set, at the time
 * the timer gives. Open must succeed first; until then messages are dropped.
 */
#include "WindowsMultimediaDevice.h"

#include "base/ResultCode.h"

namespace Tessaloop::Core::WindowsMultimedia {

int32_t Device::Open(int32_t deviceId)
{
    port_ = devices_.Open(deviceId);
    // A failed Open also gives up the port held before, as the assignment has replaced it with
    // null.
    opened = port_ != nullptr;
    return opened ? ResultCode::Ok : ResultCode::DeviceOpenFailed;
}

void Device::Close()
{
    if (opened) {
        port_.reset();
        opened = false;
    }
}

void Device::SendShortMessage(int32_t status, int32_t data1, int32_t data2)
{
    // A message to a device that is not open is lost.
    if (!port_) {
        return;
    }
    // The casts keep the low eight bits: 0x190 goes out as 0x90.
    const auto s = static_cast<uint8_t>(status);
    const auto d1 = static_cast<uint8_t>(data1);
    const auto d2 = static_cast<uint8_t>(data2);
    if (timer_ != nullptr) {
        port_->ScheduleShortMessage(timer_->GetMessageTime(), s, d1, d2);
    } else {
        port_->SendShortMessage(s, d1, d2);
    }
}

void Device::SendLongMessage(const uint8_t* bytes, int32_t length)
{
    if (!opened || bytes == nullptr || length <= 0) {
        return;
    }
    if (timer_ != nullptr) {
        port_->ScheduleLongMessage(timer_->GetMessageTime(), bytes, length);
    } else {
        port_->SendLongMessage(bytes, length);
    }
}

}  // namespace Tessaloop::Core::WindowsMultimedia
