#pragma once

#include <cstdint>

namespace Tessaloop::Core {

class SmfImage;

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
    EndOfTrack = 10,
};
inline constexpr int SmfEventKindCount = 10;  // dispatchable kinds 0 to 9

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
    [[nodiscard]] int32_t DecodeEvent();
};

}  // namespace Tessaloop::Core
