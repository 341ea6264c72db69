#pragma once

#include <cstdint>

namespace Tessaloop::Core::Platform {

// An open MIDI output: the whole native seam. Messages that cannot be
// delivered (the port vanished, the peer went away) are lost silently.
class MidiOutPort {
public:
    virtual ~MidiOutPort() = default;  // closes the port

    // One channel or system message; the number of data bytes that are sent
    // follows from the status byte (one for program change and channel
    // pressure, two otherwise).
    virtual void SendShortMessage(uint8_t status, uint8_t data1, uint8_t data2) = 0;

    // One complete system-exclusive message, F0 through F7. Returns only after
    // the bytes have been handed over, so the caller may reuse them at once.
    virtual void SendLongMessage(const uint8_t* bytes, int32_t length) = 0;

    // The same, for a message meant for `timeNs` on the platform's clock (the
    // monotonic clock of the real-time platform). A port that can place
    // messages in time delivers each one a fixed latency after its time, so
    // the spacing of the times survives; the others send at once. Times come
    // in order; a time already past goes out as soon as possible.
    virtual void ScheduleShortMessage(int64_t timeNs, uint8_t status, uint8_t data1, uint8_t data2)
    {
        static_cast<void>(timeNs);
        SendShortMessage(status, data1, data2);
    }
    virtual void ScheduleLongMessage(int64_t timeNs, const uint8_t* bytes, int32_t length)
    {
        static_cast<void>(timeNs);
        SendLongMessage(bytes, length);
    }

    // True once the output is gone for good (its sound or MIDI server shut
    // down): nothing sent from then on arrives, and only opening the device
    // again can bring it back. Ports that cannot tell stay false.
    virtual bool Lost() const { return false; }
};

}  // namespace Tessaloop::Core::Platform
