#include "FileReader.h"

#include "TextConversion.h"
#include "base/ResultCode.h"

#include <limits>
#include <new>
#include <windows.h>

namespace Tessaloop::Core::Platform {
namespace {

class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    ~FileHandle()
    {
        if (handle_ != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_);
        }
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    HANDLE Get() const { return handle_; }

private:
    HANDLE handle_;
};

}  // namespace

int32_t ReadWholeFile(const std::u16string& path, std::vector<uint8_t>& bytes)
{
    if (path.empty()) {
        return ResultCode::FileOpenFailed;
    }
    const std::wstring name(path.begin(), path.end());
    // Others may read the file while we do; a file someone has open for
    // writing is refused (a sharing violation), as is a folder.
    FileHandle file(CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.Get() == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_FILE_NOT_FOUND ? ResultCode::FileNotFound : ResultCode::FileOpenFailed;
    }
    if (GetFileType(file.Get()) != FILE_TYPE_DISK) {
        return ResultCode::FileSizeUnusable;
    }
    // The high half is asked for too: with the low half alone a file of
    // 4 GiB + n bytes would pass for one of n bytes.
    DWORD high = 0;
    const DWORD low = GetFileSize(file.Get(), &high);
    if ((low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) || high != 0 ||
        low > static_cast<DWORD>(std::numeric_limits<int32_t>::max())) {
        return ResultCode::FileSizeUnusable;
    }
    try {
        bytes.assign(low, 0);
    } catch (const std::bad_alloc&) {
        bytes.clear();
        return ResultCode::FileSizeUnusable;
    }
    // A file that shrinks while it is read yields what was read.
    DWORD done = 0;
    while (done < low) {
        DWORD got = 0;
        if (!ReadFile(file.Get(), bytes.data() + done, low - done, &got, nullptr)) {
            bytes.clear();
            return ResultCode::FileOpenFailed;
        }
        if (got == 0) {
            break;
        }
        done += got;
    }
    bytes.resize(done);
    return ResultCode::Ok;
}

// Windows opens files by UTF-16 names: the host's text is converted from the
// ANSI code page, as every program of the host does.
std::optional<FileName> FileNameFromHost(const char* path)
{
    if (path == nullptr) {
        return std::nullopt;
    }
    std::optional<std::u16string> text = NarrowToUtf16(path);
    if (!text) {
        return std::nullopt;
    }
    return FileName(std::move(*text));
}

int32_t ReadWholeFile(const FileName& name, std::vector<uint8_t>& bytes)
{
    return name.bytes.empty() ? ReadWholeFile(name.text, bytes) : ReadWholeFileBytes(name.bytes, bytes);
}

int32_t ReadWholeFileBytes(const std::string& fsPath, std::vector<uint8_t>& bytes)
{
    const auto wide = NarrowToUtf16(fsPath);
    if (!wide) {
        return ResultCode::FileOpenFailed;
    }
    return ReadWholeFile(*wide, bytes);
}

}  // namespace Tessaloop::Core::Platform
