#include "Tsl3Controller.h"

#include "player/WindowsMultimediaPlayer.h"

#include <algorithm>

namespace Tessaloop::Core {

Tsl3Controller::Tsl3Controller() : Tsl3Controller(CreateSystemPlatform()) {}

Tsl3Controller::Tsl3Controller(std::shared_ptr<PlatformServices> platform) : platform_(std::move(platform)) {}

Tsl3Controller::~Tsl3Controller()
{
    // Players made here must be gone before this object's parts are.
    TearDown();
}

std::unique_ptr<SmfController> Tsl3Controller::CreateSmfController(bool buffered)
{
    if (buffered) {
        return std::make_unique<SmfController3Buffered>();
    }
    return std::make_unique<SmfController3NotBuffered>();
}

std::unique_ptr<IPlayer> Tsl3Controller::CreatePlayer(int32_t deviceId)
{
    usesPerformancePlayer_ = deviceId == DeviceDirectMusicPerformance;
    if (deviceId == DeviceDirectMusicPort || deviceId == DeviceDirectMusicPerformance) {
        return nullptr;  // no such output on this platform: opening it fails
    }
    return std::make_unique<WindowsMultimedia::Player>(platform_->GetClock(), platform_->MidiOutDevices());
}

void Tsl3Controller::SetMasterVolume(int32_t volume)
{
    if (!usesPerformancePlayer_) {
        volume = std::clamp(volume, -127, 0);
    }
    TslController::SetMasterVolume(volume);
}

}  // namespace Tessaloop::Core
