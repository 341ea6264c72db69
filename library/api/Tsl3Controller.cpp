#include "Tsl3Controller.h"

#include "device/DirectMusicContext.h"

namespace Tessaloop::Core {

Tsl3Controller::Tsl3Controller() : Tsl3Controller(CreateSystemPlatform()) {}

Tsl3Controller::Tsl3Controller(std::shared_ptr<PlatformServices> platform) : platform_(std::move(platform))
{
    // The synthesizer objects are made over this platform from now on. A
    // context another controller made keeps its own until that controller is
    // destroyed, which destroys the context with it.
    std::shared_ptr<Platform::DirectMusic::System> system = platform_->DirectMusicSystem();
    system_ = system.get();
    DirectMusicContext::UseSystem(std::move(system));
}

Tsl3Controller::~Tsl3Controller()
{
    // Players made here must be gone before this object's parts are, and the
    // synthesizer objects go last.
    TearDown();
    DirectMusicContext::DestroyInstance();
    // The system made over this platform goes with it, unless another
    // controller has put its own in its place since.
    DirectMusicContext::ForgetSystem(system_);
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
    kind_ = &OutputKindOf(deviceId);
    return kind_->createPlayer(*platform_, ProcessDirectMusicContext());
}

void Tsl3Controller::SetMasterVolume(int32_t volume)
{
    TslController::SetMasterVolume(kind_->MasterVolume(volume));
}

}  // namespace Tessaloop::Core
