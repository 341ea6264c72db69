/*
 * Plays a player's MIDI messages on a synthesizer port, looking the context up again at each use.
 * Open sets the port up, each send takes the timer's time before playing, and Close tears the port
 * down. Without a context, messages are dropped.
 */
#include "DirectMusicPortDevice.h"

#include "DirectMusicContext.h"
#include "base/ResultCode.h"

namespace Tessaloop::Core::DirectMusicPort {

int32_t Device::Open(void* window)
{
    DirectMusicContext* context = Context();
    if (context == nullptr) {
        return ResultCode::DeviceOpenFailed;
    }
    const int32_t result = context->Port().SetUp(window);
    opened = result == ResultCode::Ok;
    return result;
}

void Device::Close()
{
    // Only a device whose own Open succeeded may tear down the port, since others can share it.
    if (!opened) {
        return;
    }
    if (DirectMusicContext* context = Context()) {
        context->Port().TearDown();
    }
    opened = false;
}

void Device::SendShortMessage(int32_t status, int32_t data1, int32_t data2)
{
    // Narrowing to 8 bits first keeps a negative argument from spilling into neighbouring bytes:
    // 0x90, 0x3C, 0x64 pack to 0x643C90.
    const uint32_t message = static_cast<uint32_t>(static_cast<uint8_t>(status)) |
                             static_cast<uint32_t>(static_cast<uint8_t>(data1)) << 8 |
                             static_cast<uint32_t>(static_cast<uint8_t>(data2)) << 16;
    const Platform::DirectMusic::ReferenceTime time = timer_.GetMessageTime();
    // What decides is whether the shared port is set up, not this device's
    // own flag.
    if (DirectMusicContext* context = Context()) {
        context->Port().PlayShortMessage(time, message);
    }
}

void Device::SendLongMessage(const uint8_t* bytes, int32_t length)
{
    const Platform::DirectMusic::ReferenceTime time = timer_.GetMessageTime();
    if (DirectMusicContext* context = Context()) {
        // A message the port refuses is lost, like a short one.
        static_cast<void>(context->Port().PlayLongMessage(time, bytes, length));
    }
}

}  // namespace Tessaloop::Core::DirectMusicPort
