/*
 * Converts text between the system's narrow character set and UTF-16 by way of iconv.
 * SystemCharset picks the character set from the locale variables in the environment, and the
 * overloads without a charset argument ask it anew on each call. Both directions pass through
 * IconvHandle as little-endian byte pairs, and yield nothing when the converter cannot be opened
 * or the text does not convert.
 */
#include "TextConversion.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <vector>

namespace Tessaloop::Core::Platform {
namespace {

// The first variable that is set and not empty wins: with LC_ALL empty, LC_CTYPE unset and
// LANG=ja_JP.eucJP, the answer is ja_JP.eucJP.
const char* LocaleNameFromEnvironment()
{
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    return "C";
}

// "ja_JP.eucJP@euro" -> "eucJP"; "" when the name carries no character set.
std::string CharsetFromLocaleName(std::string_view name)
{
    const auto dot = name.find('.');
    if (dot == std::string_view::npos) {
        return {};
    }
    auto charset = name.substr(dot + 1);
    charset = charset.substr(0, charset.find('@'));
    return std::string(charset);
}

class IconvHandle {
public:
    IconvHandle(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
    ~IconvHandle()
    {
        if (Valid()) {
            iconv_close(handle_);
        }
    }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;

    // iconv_open reports failure as -1 cast to iconv_t, not as null.
    bool Valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

    // Converts the whole input; false on any invalid or unrepresentable character.
    bool Convert(const char* input, size_t inputBytes, std::vector<char>& output)
    {
        // A first guess that the loop can enlarge: 10 input bytes start with room for 56.
        output.assign(inputBytes * 4 + 16, '\0');
        auto* in = const_cast<char*>(input);
        size_t inLeft = inputBytes;
        char* out = output.data();
        size_t outLeft = output.size();
        while (true) {
            const size_t converted = inLeft == 0 ? iconv(handle_, nullptr, nullptr, &out, &outLeft)
                                                 : iconv(handle_, &in, &inLeft, &out, &outLeft);
            if (converted != static_cast<size_t>(-1)) {
                if (inLeft == 0) {
                    break;
                }
                continue;
            }
            // Only a full output buffer is worth another round; any other error fails the whole
            // conversion.
            if (errno != E2BIG) {
                return false;
            }
            // resize may move the buffer, so the position is kept as an offset and the pointer
            // rebuilt from it.
            const size_t used = static_cast<size_t>(out - output.data());
            output.resize(output.size() * 2);
            out = output.data() + used;
            outLeft = output.size() - used;
        }
        output.resize(static_cast<size_t>(out - output.data()));
        return true;
    }

private:
    iconv_t handle_;
};

}  // namespace

std::string SystemCharset()
{
    const std::string name = LocaleNameFromEnvironment();
    if (name == "C" || name == "POSIX") {
        return "UTF-8";
    }
    // A separate locale object leaves the process's own locale untouched. The character set name
    // is copied before freelocale, since it belongs to that object.
    if (locale_t locale = newlocale(LC_CTYPE_MASK, name.c_str(), static_cast<locale_t>(nullptr))) {
        std::string charset = nl_langinfo_l(CODESET, locale);
        freelocale(locale);
        if (!charset.empty() && charset != "ANSI_X3.4-1968") {
            return charset;
        }
    }
    // The locale is not installed here: trust the character set its name
    // spells, when a converter knows it. A name no converter knows makes
    // glibc fall back to the C locale, and so do we (C means UTF-8 here).
    std::string charset = CharsetFromLocaleName(name);
    if (charset.empty() || !IconvHandle("UTF-16LE", charset.c_str()).Valid()) {
        return "UTF-8";
    }
    return charset;
}

std::optional<std::u16string> NarrowToUtf16(std::string_view text, const std::string& charset)
{
    // Naming the byte order keeps iconv from adding a byte order mark and fixes how the pairs
    // below are read.
    IconvHandle codec("UTF-16LE", charset.c_str());
    std::vector<char> bytes;
    if (!codec.Valid() || !codec.Convert(text.data(), text.size(), bytes)) {
        return std::nullopt;
    }
    std::u16string result(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < result.size(); ++i) {
        // The low byte comes first: 0x42 0x30 gives 0x3042. Going through unsigned char stops a
        // byte of 0x80 or more from being sign-extended over the other half.
        result[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                          (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    }
    return result;
}

std::optional<std::u16string> NarrowToUtf16(std::string_view text)
{
    return NarrowToUtf16(text, SystemCharset());
}

std::optional<std::string> Utf16ToNarrow(std::u16string_view text, const std::string& charset)
{
    std::vector<char> units(text.size() * 2);
    // Splits each unit the opposite way, whatever the host's byte order: 0x3042 becomes 0x42 0x30.
    for (size_t i = 0; i < text.size(); ++i) {
        units[2 * i] = static_cast<char>(text[i] & 0xFF);
        units[2 * i + 1] = static_cast<char>(text[i] >> 8);
    }
    IconvHandle codec(charset.c_str(), "UTF-16LE");
    std::vector<char> bytes;
    if (!codec.Valid() || !codec.Convert(units.data(), units.size(), bytes)) {
        return std::nullopt;
    }
    return std::string(bytes.begin(), bytes.end());
}

std::optional<std::string> Utf16ToFileSystem(std::u16string_view path)
{
    return Utf16ToNarrow(path, SystemCharset());
}

}  // namespace Tessaloop::Core::Platform
