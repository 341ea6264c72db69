#pragma once

// The synthesizer-port services over DirectMusic's COM objects (Windows).
//
// Kept free of <windows.h>: the few Windows types the process functions
// take are spelled out here as the Windows headers define them (HRESULT is
// a long, DWORD an unsigned long, WCHAR a wchar_t, REFCLSID and REFIID a
// const GUID&); the implementation checks at compile time that each
// pointer type is exactly that of the real function.

#include "platform/directmusic/DirectMusic.h"

#include <memory>

struct _GUID;
struct IUnknown;

namespace Tessaloop::Core::Platform::DirectMusic {

// The process functions the services call, so that a test can stand in for
// COM. A member left null is the system's own function.
struct ComApi {
    using CoInitializeExFunction = long(__stdcall*)(void* reserved, unsigned long coInit);
    using CoUninitializeFunction = void(__stdcall*)();
    using CoCreateInstanceFunction = long(__stdcall*)(const _GUID& classId, IUnknown* outer, unsigned long context,
                                                      const _GUID& interfaceId, void** object);
    using GetCurrentDirectoryWFunction = unsigned long(__stdcall*)(unsigned long bufferLength, wchar_t* buffer);

    CoInitializeExFunction coInitializeEx = nullptr;
    CoUninitializeFunction coUninitialize = nullptr;
    CoCreateInstanceFunction coCreateInstance = nullptr;
    GetCurrentDirectoryWFunction getCurrentDirectoryW = nullptr;
};

// DirectMusic, its loader and its performance, made with `api`. Every
// object handed out holds one reference to its COM object and releases it
// when destroyed.
std::shared_ptr<System> CreateComSystem(const ComApi& api = {});

}  // namespace Tessaloop::Core::Platform::DirectMusic
