#pragma once

#include <array>
#include <cstdint>

// The MIDI numbers the library speaks: status bytes, controllers, and the
// system-exclusive messages it sends itself.
namespace Tessaloop::Core::Midi {

inline constexpr int ChannelCount = 16;
// The bits of a channel number (0 to 15).
inline constexpr int ChannelMask = 0x0F;
// Note numbers, controller numbers and data bytes run from 0 to 127.
inline constexpr int DataValueCount = 128;
inline constexpr uint8_t DataMax = 127;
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
    Modulation = 1,
    DataEntryMsb = 6,
    ChannelVolume = 7,
    Balance = 8,
    Pan = 10,
    Expression = 11,
    BankSelectLsb = 32,
    DataEntryLsb = 38,
    ExpressionLsb = 43,
    Sustain = 64,
    Portamento = 65,
    Sostenuto = 66,
    SoftPedal = 67,
    // Sound controllers 1 to 10 (timbre, release, attack, brightness, ...).
    FirstSoundController = 70,
    LastSoundController = 79,
    // Names the note a portamento starts from; it holds no setting.
    PortamentoControl = 84,
    DataIncrement = 96,
    DataDecrement = 97,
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

// Registered parameters (MSB 0): the pitch-bend range in semitones, and the
// fine and coarse tuning.
inline constexpr uint8_t PitchBendRangeRpn = 0;
inline constexpr uint8_t FineTuningRpn = 1;
inline constexpr uint8_t CoarseTuningRpn = 2;
// A parameter number of 127, 127 selects no parameter.
inline constexpr uint8_t NullParameter = 127;

// Pitch-bend values: 14 bits, centred; the bend ranges the players set, in
// semitones.
inline constexpr int PitchBendCentre = 8192;
inline constexpr int PitchBendMax = 16383;
inline constexpr int NormalBendRange = 2;
inline constexpr int WideBendRange = 12;
// Centred data: pan, balance, the sound controllers, the tuning parameters.
inline constexpr int DataCentre = 64;
// Every channel's volume (controller 7) until a song sets it.
inline constexpr int DefaultChannelVolume = 100;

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

// Roland's GS and Yamaha's XG messages: the model id, and Roland's data set
// command (DT1).
inline constexpr uint8_t GsModel = 0x42;
inline constexpr uint8_t GsDataSet = 0x12;
inline constexpr uint8_t XgModel = 0x4C;
// The device byte that addresses every device.
inline constexpr uint8_t AllDevices = 0x7F;

// Universal non-real-time sub-ids: General MIDI, and its messages.
inline constexpr uint8_t GeneralMidi = 0x09;
inline constexpr uint8_t GmSystemOnId = 0x01;
inline constexpr uint8_t Gm2SystemOnId = 0x03;

// The system reset status byte (a system real-time message).
inline constexpr uint8_t SystemReset = 0xFF;

// The whole messages the players send, F0 through F7.
inline constexpr std::array<uint8_t, 6> GmSystemOn = {SystemExclusive, UniversalNonRealTime, AllDevices,
                                                      GeneralMidi,     GmSystemOnId,         EndOfExclusive};
inline constexpr std::array<uint8_t, 11> GsReset = {
    SystemExclusive, Roland, 0x10, GsModel, GsDataSet, 0x40, 0x00, 0x7F, 0x00, 0x41, EndOfExclusive};

}  // namespace Tessaloop::Core::Midi
