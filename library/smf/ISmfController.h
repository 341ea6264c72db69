#pragma once

#include "SmfDocument.h"

#include <cstdint>
#include <string>

namespace Tessaloop::Core {

// What players and the slot list see of a loaded song.
class ISmfController {
public:
    virtual SmfDocument& GetDocument() = 0;
    // Prepares the compiled stream for playback: Ok, or the code of reading
    // the file again (FileNotFound, FileOpenFailed, FileSizeUnusable), or of
    // parsing and analysing bytes that changed since the load.
    [[nodiscard]] virtual int32_t Compile() = 0;
    virtual void ReleaseCompiled() = 0;
    virtual ~ISmfController() = default;
    [[nodiscard]] virtual int32_t LoadFile(const Platform::FileName& name) = 0;
    [[nodiscard]] virtual int32_t LoadMemory(const uint8_t* data, int32_t size) = 0;
    virtual void OnLoaded() = 0;
};

}  // namespace Tessaloop::Core
