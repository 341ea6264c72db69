#pragma once

#include <array>
#include <cstdint>

// The MIDI numbers the library speaks: status bytes, controllers, and the
// system-exclusive messages it sends itself.
namespace Tessaloop::Core::Midi {

inline constexpr int ChannelCount = 16;
// The tenth channel: drums, unless a GS message says otherwise.
inline constexpr int RhythmChannel = 9;

// Status bytes. Channel messages carry their channel in the low nibble.
enum Status : uint8_t {
    NoteOff = 0x80,
    NoteOn = 0x90,
    KeyPressure = 0xA0,
    ControlChange = 0xB0,
    ProgramChange = 0xC0,
    ChannelPressure = 0xD0,
    PitchBend = 0xE0,
    SystemExclusive = 0xF0,
    EndOfExclusive = 0xF7,
};

// The first status byte; anything below is a data byte.
inline constexpr uint8_t FirstStatus = 0x80;

constexpr uint8_t KindOf(uint8_t status)
{
    return status & 0xF0;
}
constexpr int ChannelOf(uint8_t status)
{
    return status & 0x0F;
}
// The status byte of a channel message of `kind` on `channel` (0 to 15).
constexpr uint8_t ChannelStatus(Status kind, int channel)
{
    return static_cast<uint8_t>(kind | (channel & 0x0F));
}

// Controller numbers.
enum Controller : uint8_t {
    BankSelectMsb = 0,
    DataEntryMsb = 6,
    ChannelVolume = 7,
    BankSelectLsb = 32,
    DataEntryLsb = 38,
    NrpnLsb = 98,
    NrpnMsb = 99,
    RpnLsb = 100,
    RpnMsb = 101,
    // Not a controller of the MIDI standard: songs mark their loop start
    // with it.
    LoopMarker = 111,
    AllSoundOff = 120,
    ResetAllControllers = 121,
    AllNotesOff = 123,
    OmniOff = 124,
    OmniOn = 125,
    MonoOn = 126,
    PolyOn = 127,
};

// Registered parameter 0, 0: the pitch-bend range in semitones.
inline constexpr uint8_t PitchBendRangeRpn = 0;

// Pitch-bend values: 14 bits, centred.
inline constexpr int PitchBendCentre = 8192;
inline constexpr int PitchBendMax = 16383;

// Microseconds per quarter note until a song sets a tempo: 120 beats per
// minute.
inline constexpr int32_t DefaultMicrosecondsPerQuarter = 500000;

// Manufacturer and universal ids that open system-exclusive messages.
enum ExclusiveId : uint8_t {
    Roland = 0x41,
    Yamaha = 0x43,
    UniversalNonRealTime = 0x7E,
    UniversalRealTime = 0x7F,
};

// The whole messages the players send, F0 through F7.
inline constexpr std::array<uint8_t, 6> GmSystemOn = {0xF0, UniversalNonRealTime, 0x7F, 0x09, 0x01, 0xF7};
inline constexpr std::array<uint8_t, 11> GsReset = {0xF0, Roland, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};

}  // namespace Tessaloop::Core::Midi
