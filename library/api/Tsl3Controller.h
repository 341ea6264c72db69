#pragma once

#include "OutputKinds.h"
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
    // The player of the kind the id opens (OutputKinds).
    std::unique_ptr<IPlayer> CreatePlayer(int32_t deviceId) override;
    // The volume in the unit of the kind of the player made last.
    void SetMasterVolume(int32_t volume) override;

    PlatformServices& Platform() { return *platform_; }

private:
    std::shared_ptr<PlatformServices> platform_;
    // The synthesizer system this controller gave the contexts.
    const Platform::DirectMusic::System* system_ = nullptr;
    const OutputKind* kind_ = &OutputKindOf(MidiMapperId);
};

}  // namespace Tessaloop::Core
