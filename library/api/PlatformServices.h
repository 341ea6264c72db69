#pragma once

#include "device/MidiOutDeviceList.h"
#include "platform/directmusic/DirectMusic.h"
#include "platform/time/Clock.h"

#include <memory>
#include <string>
#include <vector>

namespace Tessaloop::Core {

// The platform the library runs on: its clock, its MIDI outputs and the
// services behind the synthesizer port.
class PlatformServices {
public:
    virtual ~PlatformServices() = default;
    virtual Platform::Clock& GetClock() = 0;
    virtual MidiOutDeviceList& MidiOutDevices() = 0;
    // Null where there is no synthesizer port: opening it then fails.
    virtual std::shared_ptr<Platform::DirectMusic::System> DirectMusicSystem() = 0;
};

struct SystemPlatformOptions {
    // The built-in synthesizer's SoundFont (SF2, SF3 or DLS); empty for the
    // system's default General MIDI SoundFont.
    std::string soundFontPath;
    // The synthesizer engines' sample rate (JACK's own rate wins over it).
    int32_t sampleRate = 44100;
    // The audio drivers to try, in order ("pipewire", "pulseaudio", "jack",
    // "alsa"); empty for all of them in that order.
    std::vector<std::string> audioDrivers;
    // Frames per audio period (JACK uses the server's own).
    int32_t periodFrames = 256;
    // The library's timer and playback threads and the audio threads at
    // real-time priority where the process may have it.
    bool realtimePriority = true;
};

// The system's monotonic clock and MIDI outputs: the built-in synthesizer
// playing through the system's audio output, then every MIDI port.
std::unique_ptr<PlatformServices> CreateSystemPlatform(const SystemPlatformOptions& options = {});

// A platform made of the given parts (tests and offline rendering).
class ComposedPlatform final : public PlatformServices {
public:
    ComposedPlatform(std::shared_ptr<Platform::Clock> clock, std::shared_ptr<MidiOutDeviceList> devices,
                     std::shared_ptr<Platform::DirectMusic::System> directMusic = nullptr)
        : clock_(std::move(clock)), devices_(std::move(devices)), directMusic_(std::move(directMusic))
    {
    }
    Platform::Clock& GetClock() override { return *clock_; }
    MidiOutDeviceList& MidiOutDevices() override { return *devices_; }
    std::shared_ptr<Platform::DirectMusic::System> DirectMusicSystem() override { return directMusic_; }

private:
    std::shared_ptr<Platform::Clock> clock_;
    std::shared_ptr<MidiOutDeviceList> devices_;
    std::shared_ptr<Platform::DirectMusic::System> directMusic_;
};

}  // namespace Tessaloop::Core
