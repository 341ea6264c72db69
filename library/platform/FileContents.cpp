/*
 * Reads a file in two steps through a caller's read function, so that an unwanted file is refused
 * early. ReadFileContents sizes one vector through SizeFor, reads and judges the leading bytes,
 * then reads the rest in behind them. Each error code it returns comes with an empty vector.
 * ReadWholeFile chooses whether a FileName is opened by its bytes or its text.
 */
#include "FileContents.h"

#include "base/ResultCode.h"

#include <algorithm>
#include <new>

namespace Tessaloop::Core::Platform {
namespace {

// `bytes` made `count` long; false, and `bytes` empty, without the memory.
bool SizeFor(std::vector<uint8_t>& bytes, size_t count)
{
    try {
        bytes.resize(count);
        return true;
    } catch (const std::bad_alloc&) {
        bytes.clear();
        return false;
    }
}

}  // namespace

int32_t ReadFileContents(size_t size, const LeadingBytesCheck& check, const ReadUpTo& read, std::vector<uint8_t>& bytes)
{
    const size_t leading = std::min(size, check.count);
    bytes.clear();
    if (!SizeFor(bytes, leading)) {
        return ResultCode::FileSizeUnusable;
    }
    const int64_t gotLeading = read(bytes.data(), leading);
    if (gotLeading < 0) {
        bytes.clear();
        return ResultCode::FileOpenFailed;
    }
    // Cut to what really arrived before judging, so the check never sees zero padding as file
    // content.
    bytes.resize(static_cast<size_t>(gotLeading));
    if (check.judge) {
        if (const int32_t verdict = check.judge(bytes); verdict != ResultCode::Ok) {
            bytes.clear();
            return verdict;
        }
    }
    if (bytes.size() < leading) {
        return ResultCode::Ok;  // it shrank: that was all of it
    }
    // Growing keeps the leading bytes but may move them, so data() is taken again below.
    if (!SizeFor(bytes, size)) {
        return ResultCode::FileSizeUnusable;
    }
    const int64_t gotRest = read(bytes.data() + leading, size - leading);
    if (gotRest < 0) {
        bytes.clear();
        return ResultCode::FileOpenFailed;
    }
    bytes.resize(leading + static_cast<size_t>(gotRest));
    return ResultCode::Ok;
}

int32_t ReadWholeFile(const FileName& name, std::vector<uint8_t>& bytes, const LeadingBytesCheck& check)
{
    if (!name.bytes.empty()) {
        return ReadWholeFileBytes(name.bytes, bytes, check);
    }
    return ReadWholeFile(name.text, bytes, check);
}

}  // namespace Tessaloop::Core::Platform
