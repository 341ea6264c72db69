// The platform of the Windows DLL: the performance counter and multimedia
// timer, the Windows Multimedia MIDI outputs, and DirectMusic.
#include "OutputKinds.h"
#include "PlatformServices.h"
#include "device/DeviceIds.h"

#include "device/WindowsMidiOutDevices.h"
#include "platform/directmusic/com/ComDirectMusic.h"
#include "platform/time/RealClock.h"

namespace Tessaloop::Core {
namespace {

class WindowsPlatform final : public PlatformServices {
public:
    Platform::Clock& GetClock() override { return *clock_; }
    MidiOutDeviceList& MidiOutDevices() override { return devices_; }
    std::shared_ptr<Platform::DirectMusic::System> DirectMusicSystem() override { return directMusic_; }

private:
    std::unique_ptr<Platform::Clock> clock_ = Platform::CreateRealClock();
    WindowsMidiOutDevices devices_;
    std::shared_ptr<Platform::DirectMusic::System> directMusic_ = Platform::DirectMusic::CreateComSystem();
};

}  // namespace

const char* OutputName(int32_t deviceId)
{
    switch (deviceId) {
    case DeviceDirectMusicPort: return "DirectMusic port (the default one; time-stamped messages, DLS collections)";
    case DeviceDirectMusicPerformance: return "DirectMusic performance (whole files as segments)";
    case MidiMapperId: return "MIDI mapper";
    default: return "MIDI-out device";
    }
}

// The SoundFont option belongs to the built-in synthesizer of other systems;
// on Windows the outputs are the system's own.
std::unique_ptr<PlatformServices> CreateSystemPlatform(const SystemPlatformOptions& /*options*/)
{
    return std::make_unique<WindowsPlatform>();
}

}  // namespace Tessaloop::Core
