// The DLL's entry point: at process detach the controller is torn down if
// one was ever created. Nothing runs at attach.
#include "ControllerInstance.h"

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);

extern "C" BOOL WINAPI DllMain(HINSTANCE /*module*/, DWORD reason, LPVOID /*reserved*/)
{
    if (reason == DLL_PROCESS_DETACH) {
        Tessaloop::Core::DestroyController();
    }
    return TRUE;
}
