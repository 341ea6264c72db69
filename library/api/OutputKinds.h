#pragma once

#include "PlatformServices.h"
#include "device/DirectMusicContext.h"
#include "player/IPlayer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace Tessaloop::Core {

// What the value of TSLMasterVolume means on an output.
enum class VolumeUnit : uint8_t {
    // Steps added to every channel's volume (controller 7): -127 to 0,
    // values beyond are taken as the nearest of the two.
    ChannelSteps,
    // The performance's master volume in hundredths of a decibel, passed on
    // as it is (the performance itself takes -20000 to 2000).
    HundredthsOfDecibel,
};

// The master volumes an output takes as they are, in its unit; the library
// clamps a value beyond them to the nearer end.
struct VolumeRange {
    int32_t quietest;
    int32_t loudest;
};
VolumeRange VolumeRangeOf(VolumeUnit unit);

// One kind of output a host chooses by id with TSLSetDevice.
struct OutputKind {
    // The id; none for the MIDI-out devices, which are every id no other
    // kind has (the platform's device list names them).
    std::optional<int32_t> id;
    // What it is, for people (this platform's name).
    const char* name;
    // Makes its player, not yet opened, on `platform` and on the
    // synthesizer objects `contexts` gives.
    std::unique_ptr<IPlayer> (*createPlayer)(PlatformServices& platform, const DirectMusicContextSource& contexts);
    VolumeUnit volumeUnit;
    // Its player sends messages stamped ahead of time: what it has queued
    // still sounds after the player stopped.
    bool queuesAhead;
    // Its status tells when a song played once has ended (State 0); the
    // performance's keeps State 1 until the song is stopped.
    bool reportsEnd;
    // TSLAddDLS adds instrument collections to it.
    bool takesCollections;

    // The master volume as its player takes it.
    int32_t MasterVolume(int32_t volume) const;
    VolumeRange MasterVolumeRange() const { return VolumeRangeOf(volumeUnit); }
};

// Every kind: the synthesizer port, the synthesizer performance, the MIDI
// mapper, and last the MIDI-out devices.
std::span<const OutputKind> OutputKinds();
// The kind a device id opens.
const OutputKind& OutputKindOf(int32_t deviceId);

// This platform's names of the outputs with ids of their own (each
// platform's composition root has them).
const char* OutputName(int32_t deviceId);

}  // namespace Tessaloop::Core
