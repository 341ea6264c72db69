#pragma once

#include "base/MidiNumbers.h"

#include <cstdint>

namespace Tessaloop::Core::Platform {

// Bytes a short message occupies on the wire, status included: 2 for program
// change, channel pressure, MTC quarter frame and song select; 3 for the
// other channel messages and song position; 1 for tune request, the
// undefined system common bytes and real-time messages. 0 when `status` cannot
// start a short message (a data byte, F0 or F7): such a message is not sent.
constexpr int ShortMessageLength(uint8_t status)
{
    if (status < Midi::FirstStatus) {
        return 0;
    }
    if (status < Midi::SystemExclusive) {
        const uint8_t kind = Midi::KindOf(status);
        return kind == Midi::ProgramChange || kind == Midi::ChannelPressure ? 2 : 3;
    }
    switch (status) {
    case Midi::SystemExclusive:
    case Midi::EndOfExclusive: return 0;
    case 0xF1:
    case 0xF3: return 2;
    case 0xF2: return 3;
    default: return 1;
    }
}

}  // namespace Tessaloop::Core::Platform
