#pragma once

// The part of reading a whole file that every system shares, once the file
// is open and its size known (FileReader*.cpp).

#include "FileReader.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace Tessaloop::Core::Platform {

// Reads up to `count` bytes into `into`: the bytes read (fewer at the file's
// end), or -1 when reading fails.
using ReadUpTo = std::function<int64_t(uint8_t* into, size_t count)>;

// Reads a file of `size` bytes: its leading bytes first, judged by `check`
// before the memory for the rest is taken and the rest read. Ok, the check's
// verdict, FileOpenFailed when reading fails, FileSizeUnusable without the
// memory. A file that shrinks while it is read yields what was read.
[[nodiscard]] int32_t ReadFileContents(size_t size, const LeadingBytesCheck& check, const ReadUpTo& read,
                                       std::vector<uint8_t>& bytes);

}  // namespace Tessaloop::Core::Platform
