#include "PlatformServices.h"
#include "SegmentSongReader.h"

#include "device/SystemMidiOutDevices.h"
#include "platform/time/RealClock.h"
#include "synth/SynthMidiOutPort.h"
#include "synth/port/SynthPortSystem.h"

namespace Tessaloop::Core {
namespace {

class SystemPlatform final : public PlatformServices {
public:
    explicit SystemPlatform(SystemPlatformOptions options) : options_(std::move(options)) {}

    Platform::Clock& GetClock() override { return *clock_; }

    // Made on first use, so that a host that only loads songs never talks to
    // the MIDI or audio systems.
    MidiOutDeviceList& MidiOutDevices() override
    {
        if (!devices_) {
            Synth::SynthEngineOptions engine;
            engine.soundFontPath = options_.soundFontPath;
            // The synthesizer places messages by their times on this
            // platform's clock, which outlives the device list.
            Platform::Clock* clock = clock_.get();
            devices_ = std::make_unique<SystemMidiOutDevices>(
                "Tessaloop built-in synthesizer (FluidSynth)",
                [engine, clock]() -> std::unique_ptr<Platform::MidiOutPort> {
                    std::string error;
                    return Synth::OpenRealTimeSynthesizer(engine, Synth::AudioOutputOptions{}, *clock, error);
                });
        }
        return *devices_;
    }

    // The synthesizer port and performance: engines of their own on the same
    // SoundFont, heard through the same audio outputs as the built-in
    // synthesizer; the performance reads songs with the library's reader.
    // Nothing is opened until the port or the performance is.
    std::shared_ptr<Platform::DirectMusic::System> DirectMusicSystem() override
    {
        if (!directMusic_) {
            Synth::SynthEngineOptions engine;
            engine.soundFontPath = options_.soundFontPath;
            directMusic_ =
                Synth::CreateRealTimePortSystem(engine, Synth::AudioOutputOptions{}, *clock_, ReadSegmentSong);
        }
        return directMusic_;
    }

private:
    SystemPlatformOptions options_;
    std::unique_ptr<Platform::Clock> clock_ = Platform::CreateRealClock();
    std::shared_ptr<Platform::DirectMusic::System> directMusic_;
    std::unique_ptr<MidiOutDeviceList> devices_;
};

}  // namespace

std::unique_ptr<PlatformServices> CreateSystemPlatform(const SystemPlatformOptions& options)
{
    return std::make_unique<SystemPlatform>(options);
}

}  // namespace Tessaloop::Core
