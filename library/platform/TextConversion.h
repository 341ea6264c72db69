#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Tessaloop::Core::Platform {

// The host hands the library narrow text in the character set of the system's
// locale. That character set is taken from the environment (LC_ALL, LC_CTYPE,
// LANG), not from the process's current C locale, so that a host which never
// calls setlocale still gets its file names right. The C and POSIX locales
// mean UTF-8.
std::string SystemCharset();

// Narrow text in `charset` to UTF-16. Empty when the bytes are not valid text
// in that character set.
std::optional<std::u16string> NarrowToUtf16(std::string_view text, const std::string& charset);
std::optional<std::u16string> NarrowToUtf16(std::string_view text);

// UTF-16 to the bytes the file system stores for the name: the same character
// set as the host's narrow text. Empty when a character has no spelling there.
std::optional<std::string> Utf16ToNarrow(std::u16string_view text, const std::string& charset);
std::optional<std::string> Utf16ToFileSystem(std::u16string_view path);

}  // namespace Tessaloop::Core::Platform
