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
};

}  // namespace Tessaloop::Core::Platform
