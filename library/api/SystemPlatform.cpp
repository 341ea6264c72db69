#include "OutputKinds.h"
#include "PlatformServices.h"
#include "SegmentSongReader.h"
#include "device/DeviceIds.h"

#include "device/SystemMidiOutDevices.h"
#include "platform/time/RealClock.h"
#include "synth/EngineOutputs.h"
#include "synth/SynthMidiOutPort.h"
#include "synth/port/SynthPortSystem.h"

namespace Tessaloop::Core {
namespace {

class SystemPlatform final : public PlatformServices {
public:
    explicit SystemPlatform(const SystemPlatformOptions& options)
        : clock_(Platform::CreateRealClock(options.realtimePriority))
    {
        // Every output of the synthesizer has an engine of its own on the
        // SoundFont asked for, heard through the system's audio output, its
        // messages placed by their times on this platform's clock, which
        // outlives the outputs.
        Synth::SynthEngineOptions engine;
        engine.soundFontPath = options.soundFontPath;
        engine.sampleRate = options.sampleRate;
        Synth::AudioOutputOptions audio;
        if (!options.audioDrivers.empty()) {
            audio.drivers = options.audioDrivers;
        }
        audio.periodSize = options.periodFrames;
        audio.realtimePriority = options.realtimePriority;
        outputs_ = Synth::LiveEngineOutputs(engine, audio, *clock_);
    }

    Platform::Clock& GetClock() override { return *clock_; }

    // Made on first use, so that a host that only loads songs never talks to
    // the MIDI or audio systems.
    MidiOutDeviceList& MidiOutDevices() override
    {
        if (!devices_) {
            devices_ = std::make_unique<SystemMidiOutDevices>(
                "Tessaloop built-in synthesizer (FluidSynth)",
                [outputs = outputs_]() -> std::unique_ptr<Platform::MidiOutPort> {
                    std::string error;
                    std::unique_ptr<Synth::EngineOutput> output = outputs->Open({}, error);
                    return output ? std::make_unique<Synth::SynthMidiOutPort>(std::move(output)) : nullptr;
                });
        }
        return *devices_;
    }

    // The synthesizer port and performance, on outputs of the same kind as
    // the built-in synthesizer's; the performance reads songs with the
    // library's reader. Nothing is opened until the port or the performance
    // is.
    std::shared_ptr<Platform::DirectMusic::System> DirectMusicSystem() override
    {
        if (!directMusic_) {
            directMusic_ = Synth::CreateSynthPortSystem(outputs_, ReadSegmentSong);
        }
        return directMusic_;
    }

private:
    std::unique_ptr<Platform::Clock> clock_;
    std::shared_ptr<Synth::EngineOutputs> outputs_;
    std::shared_ptr<Platform::DirectMusic::System> directMusic_;
    std::unique_ptr<MidiOutDeviceList> devices_;
};

}  // namespace

const char* OutputName(int32_t deviceId)
{
    switch (deviceId) {
    case DeviceDirectMusicPort:
        return "Tessaloop synthesizer port (FluidSynth; time-stamped messages, DLS collections)";
    case DeviceDirectMusicPerformance:
        return "Tessaloop synthesizer performance (FluidSynth; whole files as looping segments)";
    case MidiMapperId: return "MIDI mapper (the built-in synthesizer)";
    default: return "MIDI-out device";
    }
}

std::unique_ptr<PlatformServices> CreateSystemPlatform(const SystemPlatformOptions& options)
{
    return std::make_unique<SystemPlatform>(options);
}

}  // namespace Tessaloop::Core
