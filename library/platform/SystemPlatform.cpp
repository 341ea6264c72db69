/*
 * Supplies the real clock and the system's MIDI outputs behind the PlatformServices interface. The
 * clock is created with the object, while the device list waits for the first MidiOutDevices call
 * and is then kept. CreateSystemPlatform is the way in, and its options are copied into the
 * object.
 */
#include "PlatformServices.h"

#include "midiout/SystemMidiOutDevices.h"
#include "synth/SynthMidiOutPort.h"
#include "time/RealClock.h"

namespace Tessaloop::Core::Platform {
namespace {

class SystemPlatform final : public PlatformServices {
public:
    explicit SystemPlatform(SystemPlatformOptions options) : options_(std::move(options)) {}

    Clock& GetClock() override { return *clock_; }

    // Made on first use, so that a host that only loads songs never talks to
    // the MIDI or audio systems.
    MidiOutDeviceList& MidiOutDevices() override
    {
        if (!devices_) {
            SynthEngineOptions engine;
            engine.soundFontPath = options_.soundFontPath;
            // The lambda opens the synthesizer when it is called, not here. It captures engine by
            // value because that local is gone once this function returns.
            devices_ = std::make_unique<SystemMidiOutDevices>(
                "Tessaloop built-in synthesizer (FluidSynth)", [engine]() -> std::unique_ptr<MidiOutPort> {
                    std::string error;
                    return OpenRealTimeSynthesizer(engine, AudioOutputOptions{}, error);
                });
        }
        return *devices_;
    }

private:
    SystemPlatformOptions options_;
    std::unique_ptr<Clock> clock_ = CreateRealClock();
    std::unique_ptr<MidiOutDeviceList> devices_;
};

}  // namespace

std::unique_ptr<PlatformServices> CreateSystemPlatform(const SystemPlatformOptions& options)
{
    return std::make_unique<SystemPlatform>(options);
}

}  // namespace Tessaloop::Core::Platform
