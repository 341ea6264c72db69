#include "TextConversion.h"

#include <climits>
#include <cstdlib>
#include <windows.h>

namespace Tessaloop::Core::Platform {
namespace {

// "CP932" -> 932, "UTF-8" -> CP_UTF8; 0 for a name that is neither.
UINT CodePageOf(const std::string& charset)
{
    if (charset == "UTF-8") {
        return CP_UTF8;
    }
    if (charset.size() > 2 && charset.compare(0, 2, "CP") == 0) {
        char* end = nullptr;
        const unsigned long number = std::strtoul(charset.c_str() + 2, &end, 10);
        if (*end == '\0' && number > 0 && number <= 65535) {
            return static_cast<UINT>(number);
        }
    }
    return 0;
}

}  // namespace

// Windows: the host's narrow text is in the ANSI code page.
std::string SystemCharset()
{
    return "CP" + std::to_string(GetACP());
}

std::optional<std::u16string> NarrowToUtf16(std::string_view text, const std::string& charset)
{
    const UINT codePage = CodePageOf(charset);
    if (codePage == 0 || text.size() > static_cast<size_t>(INT_MAX)) {
        return std::nullopt;
    }
    if (text.empty()) {
        return std::u16string();
    }
    // No flags: the system converts the way every other program of the host
    // does, so the name found is the name the host sees.
    const int input = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(codePage, 0, text.data(), input, nullptr, 0);
    if (length <= 0) {
        return std::nullopt;
    }
    std::wstring wide(static_cast<size_t>(length), L'\0');
    if (MultiByteToWideChar(codePage, 0, text.data(), input, wide.data(), length) != length) {
        return std::nullopt;
    }
    return std::u16string(wide.begin(), wide.end());
}

std::optional<std::u16string> NarrowToUtf16(std::string_view text)
{
    return NarrowToUtf16(text, SystemCharset());
}

std::optional<std::string> Utf16ToNarrow(std::u16string_view text, const std::string& charset)
{
    const UINT codePage = CodePageOf(charset);
    if (codePage == 0 || text.size() > static_cast<size_t>(INT_MAX)) {
        return std::nullopt;
    }
    if (text.empty()) {
        return std::string();
    }
    const std::wstring wide(text.begin(), text.end());
    const int input = static_cast<int>(wide.size());
    // A character the code page cannot spell makes the conversion fail
    // instead of turning into '?' (UTF-8 allows no default character).
    BOOL usedDefault = FALSE;
    BOOL* usedDefaultOut = codePage == CP_UTF8 ? nullptr : &usedDefault;
    const DWORD flags = codePage == CP_UTF8 ? WC_ERR_INVALID_CHARS : 0;
    const int length = WideCharToMultiByte(codePage, flags, wide.data(), input, nullptr, 0, nullptr, usedDefaultOut);
    if (length <= 0 || usedDefault) {
        return std::nullopt;
    }
    std::string narrow(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(codePage, flags, wide.data(), input, narrow.data(), length, nullptr, usedDefaultOut);
    if (usedDefault) {
        return std::nullopt;
    }
    return narrow;
}

std::optional<std::string> Utf16ToFileSystem(std::u16string_view path)
{
    return Utf16ToNarrow(path, SystemCharset());
}

}  // namespace Tessaloop::Core::Platform
