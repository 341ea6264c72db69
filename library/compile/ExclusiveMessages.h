#pragma once

#include "base/GsMessages.h"

#include <cstdint>

namespace Tessaloop::Core {

// What the compiled stream keeps of a system-exclusive payload.
enum class ExclusiveClass {
    Drop,        // too short, unterminated, or a reset or master-volume message
    RhythmPart,  // kept, and marks a part's rhythm state
    Keep,
};
ExclusiveClass ClassifyExclusive(const uint8_t* payload, int32_t length);

}  // namespace Tessaloop::Core
