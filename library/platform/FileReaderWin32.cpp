#include "FileReader.h"

#include "FileContents.h"

#include "TextConversion.h"
#include "base/ResultCode.h"

#include <algorithm>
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

// Reads up to `count` bytes into `into`: the bytes read (fewer at the
// file's end), or -1 when reading fails.
int64_t ReadFromHandle(HANDLE file, uint8_t* into, size_t count)
{
    size_t done = 0;
    while (done < count) {
        DWORD got = 0;
        if (!ReadFile(file, into + done, static_cast<DWORD>(count - done), &got, nullptr)) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += got;
    }
    return static_cast<int64_t>(done);
}

}  // namespace

int32_t ReadWholeFile(const std::u16string& path, std::vector<uint8_t>& bytes, const LeadingBytesCheck& check)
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
    return ReadFileContents(
        low, check, [&file](uint8_t* into, size_t count) { return ReadFromHandle(file.Get(), into, count); }, bytes);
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

int32_t ReadWholeFileBytes(const std::string& fsPath, std::vector<uint8_t>& bytes, const LeadingBytesCheck& check)
{
    const auto wide = NarrowToUtf16(fsPath);
    if (!wide) {
        return ResultCode::FileOpenFailed;
    }
    return ReadWholeFile(*wide, bytes, check);
}

}  // namespace Tessaloop::Core::Platform
