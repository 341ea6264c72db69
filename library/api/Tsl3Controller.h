#pragma once

#include "TslController.h"
#include "api/PlatformServices.h"
#include "device/DeviceIds.h"

#include <memory>

namespace Tessaloop::Core {

class Tsl3Controller : public TslController {
public:
    // On the system's platform.
    Tsl3Controller();
    // On the given platform (virtual time, recording outputs, offline audio).
    explicit Tsl3Controller(std::shared_ptr<PlatformServices> platform);
    ~Tsl3Controller() override;

    std::unique_ptr<SmfController> CreateSmfController(bool buffered) override;
    std::unique_ptr<IPlayer> CreatePlayer(int32_t deviceId) override;
    // Keeps the volume in -127..0, except for the performance player, which
    // takes its own unit unchanged.
    void SetMasterVolume(int32_t volume) override;

    bool UsesPerformancePlayer() const { return usesPerformancePlayer_; }

    PlatformServices& Platform() { return *platform_; }

private:
    std::shared_ptr<PlatformServices> platform_;
    // The synthesizer system this controller gave the contexts.
    const Platform::DirectMusic::System* system_ = nullptr;
    bool usesPerformancePlayer_ = false;
};

}  // namespace Tessaloop::Core
