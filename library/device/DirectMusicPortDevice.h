#pragma once

#include "DirectMusicContext.h"
#include "IDevice.h"
#include "platform/directmusic/DirectMusic.h"

namespace Tessaloop::Core {

// Gives the time, on the port's latency clock, at which the message a device
// is sending is to sound.
class IDirectMusicTimer {
public:
    virtual Platform::DirectMusic::ReferenceTime GetMessageTime() = 0;

protected:
    ~IDirectMusicTimer() = default;
};

namespace DirectMusicPort {

// The synthesizer port as a device: every message is stamped with the time
// its timer gives and played through the port of the context its source
// gives.
class Device final : public DeviceBase, public IDevice {
public:
    explicit Device(IDirectMusicTimer& timer, DirectMusicContextSource contexts = ProcessDirectMusicContext())
        : timer_(timer), contexts_(std::move(contexts))
    {
    }
    ~Device() { Close(); }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Sets the port up; Ok or DeviceOpenFailed.
    [[nodiscard]] int32_t Open(void* window);
    void Close();

    void SendLongMessage(const uint8_t* bytes, int32_t length) override;
    void SendShortMessage(int32_t status, int32_t data1, int32_t data2) override;

    DirectMusicContext* Context() const { return contexts_(); }

private:
    IDirectMusicTimer& timer_;
    DirectMusicContextSource contexts_;
};

}  // namespace DirectMusicPort
}  // namespace Tessaloop::Core
