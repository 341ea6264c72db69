#pragma once

#include <cstdint>

namespace Tessaloop::Core {

// Where every MIDI message of a player goes. Devices are destroyed through
// their concrete type by the player that owns them.
class IDevice {
public:
    // One complete system-exclusive message, F0 through F7.
    virtual void SendLongMessage(const uint8_t* bytes, int32_t length) = 0;
    // One channel message; only the low 8 bits of each argument are used.
    virtual void SendShortMessage(int32_t status, int32_t data1, int32_t data2) = 0;

protected:
    ~IDevice() = default;
};

// Gives the time a device stamps the message it is sending with: nanoseconds
// on the platform's clock.
class IMessageTimer {
public:
    virtual int64_t GetMessageTime() = 0;

protected:
    ~IMessageTimer() = default;
};

// State every device has.
class DeviceBase {
public:
    bool opened = false;
};

}  // namespace Tessaloop::Core
