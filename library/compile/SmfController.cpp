#include "SmfController.h"

#include "base/ResultCode.h"
#include "compile/Analyzer.h"
#include "compile/Compiler.h"

#include <array>
#include <cstring>
#include <new>

namespace Tessaloop::Core {

namespace {

// Tells whether the bytes changed between the load and a compile. Each of
// four lanes folds every fourth 64-bit word in by xor and a multiplication by
// an odd number, both one-to-one, so a change within one word always shows;
// four lanes keep four multiplications in flight, which lets the sum run at
// several bytes a cycle where a byte-wise hash takes a cycle a byte or more.
uint64_t Fingerprint(const SmfImage& image)
{
    if (image.size <= 0) {
        return 0;
    }
    constexpr uint64_t Odd = 0x9E3779B97F4A7C15u;
    const auto size = static_cast<size_t>(image.size);
    std::array<uint64_t, 4> lanes{1, 2, 3, 4};
    size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        for (size_t lane = 0; lane < lanes.size(); ++lane) {
            uint64_t word = 0;
            std::memcpy(&word, image.data + i + 8 * lane, sizeof word);
            lanes[lane] = (lanes[lane] ^ word) * Odd;
        }
    }
    uint64_t sum = size;
    for (; i < size; ++i) {
        sum = (sum ^ image.data[i]) * Odd;
    }
    for (const uint64_t lane : lanes) {
        sum = (sum ^ lane) * Odd;
        sum ^= sum >> 29;
    }
    return sum;
}

}  // namespace

void SmfController::RememberBytes()
{
    bytesSize_ = document_.image.size;
    bytesFingerprint_ = Fingerprint(document_.image);
}

bool SmfController::BytesChanged() const
{
    return document_.image.size != bytesSize_ || Fingerprint(document_.image) != bytesFingerprint_;
}

int32_t SmfController::AnalyseLoaded()
{
    const int32_t result = analyzer_->Analyze(document_);
    if (result != ResultCode::Ok) {
        return result;
    }
    RememberBytes();
    OnLoaded();
    return ResultCode::Ok;
}

int32_t SmfController::LoadFile(const Platform::FileName& name)
{
    int32_t result = document_.LoadFromFile(name);
    if (result == ResultCode::Ok) {
        result = AnalyseLoaded();
    }
    if (result != ResultCode::Ok) {
        return result;
    }
    // The file's bytes are read again when the song is played.
    document_.image.ReleaseOwned();
    return ResultCode::Ok;
}

int32_t SmfController::LoadMemory(const uint8_t* data, int32_t size)
{
    int32_t result = document_.LoadFromMemory(data, size);
    if (result == ResultCode::Ok) {
        result = AnalyseLoaded();
    }
    if (result != ResultCode::Ok) {
        return result;
    }
    document_.image.position = 0;
    return ResultCode::Ok;
}

int32_t SmfController::Reanalyse()
{
    // Parse and analyse the new bytes; should they fail, the document keeps
    // the table and summary of the bytes it was loaded with.
    std::vector<SmfTrack> tracks = document_.tracks;
    const int32_t trackCount = document_.trackCount;
    const int32_t timeBase = document_.timeBase;
    const SmfAnalysis analysis = document_.analysis;
    std::vector<uint32_t> patches = document_.instruments.patches;

    int32_t result = document_.ParseHeader();
    if (result == ResultCode::Ok) {
        result = analyzer_->Analyze(document_);
    }
    if (result != ResultCode::Ok) {
        document_.tracks = std::move(tracks);
        document_.trackCount = trackCount;
        document_.timeBase = timeBase;
        document_.analysis = analysis;
        document_.instruments.patches = std::move(patches);
        return result;
    }
    RememberBytes();
    return ResultCode::Ok;
}

int32_t SmfController::ReadAndCompile()
{
    if (document_.fromMemory == 0) {
        const int32_t result = ReadFileImage(Platform::FileName(document_.path, document_.pathBytes), document_.image);
        if (result != ResultCode::Ok) {
            return result;
        }
    }
    if (BytesChanged()) {
        const int32_t result = Reanalyse();
        if (result != ResultCode::Ok) {
            return result;
        }
    }
    const int32_t result = compiler_->Compile(document_);
    if (result != ResultCode::Ok) {
        document_.stream.Clear();
        return result;
    }
    return ResultCode::Ok;
}

int32_t SmfController::Compile()
{
    const int32_t result = ReadAndCompile();
    document_.image.ReleaseOwned();
    return result;
}

void SmfController::ReleaseCompiled()
{
    document_.stream.Clear();
}

int32_t SmfController3Buffered::Compile()
{
    return ReadAndCompile();
}

int32_t SmfController3Buffered::LoadMemory(const uint8_t* data, int32_t size)
{
    memoryCopy_.clear();
    if (data != nullptr && size > 0) {
        try {
            memoryCopy_.assign(data, data + size);
        } catch (const std::bad_alloc&) {
            return ResultCode::FileSizeUnusable;
        }
    }
    return SmfController::LoadMemory(memoryCopy_.data(), static_cast<int32_t>(memoryCopy_.size()));
}

}  // namespace Tessaloop::Core
