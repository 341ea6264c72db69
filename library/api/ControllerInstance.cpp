#include "ControllerInstance.h"

#include "Tsl3Controller.h"

namespace Tessaloop::Core {
namespace {

// The process's one pointer to the controller. A plain pointer, so that it has
// no destructor of its own racing the library's unload.
TslController* processController = nullptr;

}  // namespace

TslController& ObtainController()
{
    if (processController == nullptr) {
        processController = std::make_unique<Tsl3Controller>().release();
    }
    return *processController;
}

TslController* ExistingController()
{
    return processController;
}

void DestroyController()
{
    // Empty the pointer before destruction, so that nothing reached from the
    // destructor can see a half-destroyed controller.
    std::unique_ptr<TslController> controller(processController);
    processController = nullptr;
    controller.reset();
}

void InstallController(std::unique_ptr<TslController> controller)
{
    DestroyController();
    processController = controller.release();
}

}  // namespace Tessaloop::Core
