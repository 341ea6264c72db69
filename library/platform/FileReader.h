#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Tessaloop::Core::Platform {

// Reads a whole file into `bytes`. Results:
//   Ok;
//   FileNotFound      the file does not exist (its folder does);
//   FileOpenFailed    any other failure to open or read: a missing folder, a
//                     folder, no permission, a name the locale cannot spell;
//   FileSizeUnusable  no size can be known (pipes, devices), 2 GiB or more, or
//                     no memory for the bytes.
// A file that shrinks while it is read yields the bytes actually read.
[[nodiscard]] int32_t ReadWholeFile(const std::u16string& path, std::vector<uint8_t>& bytes);

// The same for a path already spelled in the file system's bytes.
[[nodiscard]] int32_t ReadWholeFileBytes(const std::string& fsPath, std::vector<uint8_t>& bytes);

}  // namespace Tessaloop::Core::Platform
