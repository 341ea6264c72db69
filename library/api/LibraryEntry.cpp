// Unload of the shared library: the stand-in for process detach. Nothing runs
// at load; at unload the controller is torn down if one was ever created.
#include "ControllerInstance.h"

namespace {

__attribute__((destructor)) void OnLibraryUnload()
{
    Tessaloop::Core::DestroyController();
}

}  // namespace
