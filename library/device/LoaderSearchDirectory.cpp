/*
 * Supplies the directory from which both contexts' loaders resolve relative paths.
 */
#include "LoaderSearchDirectory.h"

#include <cstddef>

namespace Tessaloop::Core {
namespace {

// GetCurrentDirectoryW's buffer (MAX_PATH characters).
constexpr std::size_t MaxDirectoryLength = 260;

}  // namespace

std::u16string LoaderSearchDirectory(Platform::DirectMusic::System& system)
{
    std::u16string directory = system.CurrentDirectory();
    // 300 characters are cut to the first 260; 260 or fewer pass unchanged.
    if (directory.size() > MaxDirectoryLength) {
        directory.resize(MaxDirectoryLength);
    }
    return directory;
}

}  // namespace Tessaloop::Core
