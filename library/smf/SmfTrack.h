#pragma once

#include "SmfImage.h"
#include "base/MidiNumbers.h"

#include <cstdint>

namespace Tessaloop::Core {

// Kinds of decoded events; executors are tabled by these values.
enum class SmfEventKind : int32_t {
    None = -1,  // a data byte with no running status yet: nothing to dispatch
    NoteOff = 0,
    NoteOn = 1,
    ProgramChange = 2,
    ControlChange = 3,
    PitchBend = 4,
    CAf = 5,
    PAf = 6,
    Meta = 7,
    Tempo = 8,
    Exclusive = 9,
    // Meta event 58 of at least two bytes: data1 holds the numerator and the
    // denominator's power of two (nn | dd << 8), data2 the MIDI clocks per
    // click and the 32nd notes per quarter (cc | bb << 8; 24 and 8 where the
    // event leaves them out).
    TimeSignature = 10,
    EndOfTrack = 11,
};
inline constexpr int SmfEventKindCount = 11;  // dispatchable kinds 0 to 10

// One track chunk: its bounds, its saved read position, and the event being
// decoded from it.
struct SmfTrack {
    SmfEventKind kind = SmfEventKind::None;
    int32_t runningStatus = 0;
    int32_t delta = 0;
    int32_t data1 = 0;
    int32_t data2 = 0;
    int32_t end = 0;
    int32_t exclusiveLength = -1;
    const uint8_t* exclusiveData = nullptr;
    SmfImage* image = nullptr;
    int32_t start = 0;
    int32_t position = 0;
    int32_t length = 0;

    int Channel() const { return runningStatus & 0x0F; }

    // Decodes the event at the image's position and the delta time after it.
    // Returns Ok, MalformedSmf (a status byte F1 to FE) or EndOfTrackData (the
    // track's bytes end inside the event or its following delta time).
    [[nodiscard]] int32_t DecodeEvent() { return DecodeEvent(*image); }
    // The same, given the track's image.
    [[nodiscard]] int32_t DecodeEvent(SmfImage& in)
    {
        // Channel messages, nearly every event of a song, are decoded here
        // when the track surely holds the whole message and the first byte
        // after it; anything else, and the last few bytes of a track, take
        // the general path, which checks every byte.
        if (static_cast<int64_t>(in.position) + 3 < end) {
            const uint8_t* at = in.data + in.position;
            int32_t status = at[0];
            int32_t taken = 1;
            if (status < Midi::FirstStatus) {
                status = runningStatus;
                taken = 0;
            }
            if (status >= Midi::FirstStatus && status < Midi::SystemExclusive) {
                runningStatus = status;
                in.position += taken + DecodeChannelMessage(static_cast<uint8_t>(status), at + taken);
                return in.ReadVariable(delta, end);
            }
        }
        return DecodeAnyEvent(in);
    }

private:
    // Sets kind and data from a channel message's data bytes: one for a
    // program change or a channel pressure (data2 keeps the value it had),
    // two for the others. Returns how many it took.
    int32_t DecodeChannelMessage(uint8_t status, const uint8_t* data)
    {
        switch (Midi::KindOf(status)) {
        case Midi::NoteOff: kind = SmfEventKind::NoteOff; break;
        case Midi::NoteOn: kind = SmfEventKind::NoteOn; break;
        case Midi::KeyPressure: kind = SmfEventKind::PAf; break;
        case Midi::ControlChange: kind = SmfEventKind::ControlChange; break;
        case Midi::ProgramChange: kind = SmfEventKind::ProgramChange; break;
        case Midi::ChannelPressure: kind = SmfEventKind::CAf; break;
        default: kind = SmfEventKind::PitchBend; break;
        }
        if (kind == SmfEventKind::ProgramChange || kind == SmfEventKind::CAf) {
            data1 = data[0];
            return 1;
        }
        if (kind == SmfEventKind::PitchBend) {
            data1 = data[0] + 128 * data[1] - Midi::PitchBendCentre;
        } else {
            data1 = data[0];
            data2 = data[1];
        }
        return 2;
    }

    [[nodiscard]] int32_t DecodeAnyEvent(SmfImage& in);
};

}  // namespace Tessaloop::Core
