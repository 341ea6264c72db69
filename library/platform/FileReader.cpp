#include "FileReader.h"

#include "FileContents.h"

#include "TextConversion.h"
#include "base/ResultCode.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace Tessaloop::Core::Platform {
namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

// A missing file answers 2 only when its folder exists; a missing folder is 3.
int32_t OpenFailureCode(const std::string& fsPath, int error)
{
    if (error != ENOENT) {
        return ResultCode::FileOpenFailed;
    }
    const auto slash = fsPath.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : fsPath.substr(0, slash));
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return ResultCode::FileNotFound;
    }
    return ResultCode::FileOpenFailed;
}

// Reads up to `count` bytes into `into`: the bytes read (fewer at the file's
// end), or -1 when reading fails.
int64_t ReadFromFd(int fd, uint8_t* into, size_t count)
{
    size_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(fd, into + done, count - done);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}

}  // namespace

int32_t ReadWholeFileBytes(const std::string& fsPath, std::vector<uint8_t>& bytes, const LeadingBytesCheck& check)
{
    if (fsPath.empty()) {
        return ResultCode::FileOpenFailed;
    }
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    FileDescriptor file(::open(fsPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.Get() < 0) {
        return OpenFailureCode(fsPath, errno);
    }
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0) {
        return ResultCode::FileSizeUnusable;
    }
    if (S_ISDIR(info.st_mode)) {
        return ResultCode::FileOpenFailed;
    }
    if (!S_ISREG(info.st_mode) || info.st_size < 0 || info.st_size > std::numeric_limits<int32_t>::max()) {
        return ResultCode::FileSizeUnusable;
    }
    return ReadFileContents(
        static_cast<size_t>(info.st_size), check,
        [&file](uint8_t* into, size_t count) { return ReadFromFd(file.Get(), into, count); }, bytes);
}

// Linux opens by the host's bytes; the text is for showing and passing on,
// and is made even when the bytes are not text in the locale's character set
// (each such byte stands for itself, as in Latin-1), since the file exists
// under those bytes whatever the locale says.
std::optional<FileName> FileNameFromHost(const char* path)
{
    if (path == nullptr) {
        return std::nullopt;
    }
    const std::string bytes(path);
    std::optional<std::u16string> text = NarrowToUtf16(bytes);
    if (!text) {
        text = std::u16string(bytes.begin(), bytes.end());
        for (char16_t& unit : *text) {
            unit = static_cast<char16_t>(static_cast<unsigned char>(unit));
        }
    }
    return FileName(std::move(*text), bytes);
}

int32_t ReadWholeFile(const std::u16string& path, std::vector<uint8_t>& bytes, const LeadingBytesCheck& check)
{
    const auto fsPath = Utf16ToFileSystem(path);
    if (!fsPath) {
        return ResultCode::FileOpenFailed;
    }
    return ReadWholeFileBytes(*fsPath, bytes, check);
}

}  // namespace Tessaloop::Core::Platform
