#pragma once

#include "platform/directmusic/DirectMusic.h"

#include <string>

namespace Tessaloop::Core {

// Where a loader looks for relative paths: the process's current directory,
// cut to the 260 characters GetCurrentDirectoryW gives.
std::u16string LoaderSearchDirectory(Platform::DirectMusic::System& system);

}  // namespace Tessaloop::Core
