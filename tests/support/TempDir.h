/*
 * Creates a uniquely named folder under the system's temporary directory on construction and
 * deletes the whole tree on destruction. Tests put files in it through Write() or Path(), and the
 * object must outlive their use.
 */
#pragma once

// A scratch folder for a test, removed with everything in it.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#ifdef _WIN32
#include <process.h>
#endif

namespace TslTest {

class TempDir {
public:
    TempDir()
    {
#ifdef _WIN32
        // A name of our process and a counter; create_directory refuses one
        // that exists, so the next is tried.
        static int counter = 0;
        const auto base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 1000; ++attempt) {
            const auto candidate =
                base / ("tessaloop-test-" + std::to_string(::_getpid()) + "-" + std::to_string(++counter));
            // With an error code, a failed creation returns false instead of throwing, and the
            // loop moves on to the next number.
            std::error_code error;
            if (std::filesystem::create_directory(candidate, error)) {
                path_ = candidate;
                return;
            }
        }
        std::abort();
#else
        // mkdtemp replaces the six X's in place and creates the folder, so the string must be
        // writable and is read only afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "tessaloop-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        path_ = pattern;
#endif
    }
    ~TempDir()
    {
        std::error_code ignored;
        // A test may have taken rights away from the folder; the owner needs them back before its
        // entries can be removed. Errors are ignored, as a destructor must not throw.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would delete the same folder a second time, under the other's feet.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const
    {
        return path_;
    }

    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        const auto file = path_ / name;
        // Replaces a file of the same name; binary mode keeps the bytes unchanged on Windows.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return file.string();
    }

private:
    std::filesystem::path path_;
};

}  // namespace TslTest
