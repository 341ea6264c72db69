#include "PlatformServices.h"

#include "midiout/SystemMidiOutDevices.h"
#include "time/RealClock.h"

namespace Tessaloop::Core::Platform {
namespace {

class SystemPlatform final : public PlatformServices {
public:
    Clock& GetClock() override { return *clock_; }

    // Made on first use, so that a host that only loads songs never talks to
    // the MIDI or audio systems.
    MidiOutDeviceList& MidiOutDevices() override
    {
        if (!devices_) {
            devices_ = std::make_unique<SystemMidiOutDevices>("Tessaloop built-in synthesizer", nullptr);
        }
        return *devices_;
    }

private:
    std::unique_ptr<Clock> clock_ = CreateRealClock();
    std::unique_ptr<MidiOutDeviceList> devices_;
};

}  // namespace

std::unique_ptr<PlatformServices> CreateSystemPlatform()
{
    return std::make_unique<SystemPlatform>();
}

}  // namespace Tessaloop::Core::Platform
