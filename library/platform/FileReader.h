#pragma once

#include "TextConversion.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace Tessaloop::Core::Platform {

// A file's name as the host gave it. `text` is its UTF-16 form, for what
// keeps, shows or passes the name on; `bytes`, when not empty, are the bytes
// the host spelled it with, and the file is opened by them: a conversion to
// UTF-16 and back is not exact in every character set (BIG5, CP932), nor
// possible for names that are not text in the locale's.
struct FileName {
    // Implicit: a UTF-16 name alone is a FileName opened by its text.
    FileName(std::u16string nameText, std::string nameBytes = {})
        : text(std::move(nameText)), bytes(std::move(nameBytes))
    {
    }
    FileName(const char16_t* nameText) : text(nameText) {}
    std::u16string text;
    std::string bytes;
};

// The bytes a name opens by where files are opened by bytes: its own when it
// has them, else its text in the file system's character set; none when the
// text cannot be spelled there.
inline std::optional<std::string> FileSystemName(const FileName& name)
{
    if (!name.bytes.empty()) {
        return name.bytes;
    }
    return Utf16ToFileSystem(name.text);
}

// The name the host gave as narrow text in the system's character set.
// Empty when there is none (a null pointer), or on a system that opens files
// by UTF-16 names only and the text does not convert.
std::optional<FileName> FileNameFromHost(const char* path);

// What a caller that knows its files' formats can tell from their first
// bytes: a file that is plainly not what it wants is refused before the rest
// (up to 2 GiB) is read.
struct LeadingBytesCheck {
    size_t count = 0;  // the bytes to look at; a shorter file shows all it has
    // Ok to read on; any other result is the read's result. None: no check.
    std::function<int32_t(std::span<const uint8_t>)> judge;
};

// Reads a whole file into `bytes`. Results:
//   Ok;
//   FileNotFound      the file does not exist (its folder does);
//   FileOpenFailed    any other failure to open or read: a missing folder, a
//                     folder, no permission, a name the locale cannot spell;
//   FileSizeUnusable  no size can be known (pipes, devices), 2 GiB or more, or
//                     no memory for the bytes.
//   whatever `check` answers for the file's first bytes, when not Ok.
// A file that shrinks while it is read yields the bytes actually read.
[[nodiscard]] int32_t ReadWholeFile(const std::u16string& path, std::vector<uint8_t>& bytes,
                                    const LeadingBytesCheck& check = {});

// The same for a path already spelled in the file system's bytes.
[[nodiscard]] int32_t ReadWholeFileBytes(const std::string& fsPath, std::vector<uint8_t>& bytes,
                                         const LeadingBytesCheck& check = {});

// The same by a FileName: by its bytes when it has them, else by its text.
[[nodiscard]] int32_t ReadWholeFile(const FileName& name, std::vector<uint8_t>& bytes,
                                    const LeadingBytesCheck& check = {});

}  // namespace Tessaloop::Core::Platform
