#pragma once

#include <memory>

namespace Tessaloop::Core {

class TslController;

// The process-wide controller behind the exports: created by the first export
// that needs it, destroyed when the library is unloaded.
TslController& ObtainController();
// The controller if one exists, else null; creates nothing.
TslController* ExistingController();
// Destroys the controller (stopping and releasing its player, emptying the
// slot list). The library runs this when it is unloaded; tests call it to get
// a fresh library state.
void DestroyController();
// Replaces the controller by the given one (destroying any present one).
void InstallController(std::unique_ptr<TslController> controller);

}  // namespace Tessaloop::Core
