#include "SmfController.h"

#include "base/ResultCode.h"
#include "compile/Analyzer.h"
#include "compile/Compiler.h"

#include <new>
#include <string_view>

namespace Tessaloop::Core {

namespace {

uint64_t Fingerprint(const SmfImage& image)
{
    if (image.size <= 0) {
        return 0;
    }
    return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(image.data), static_cast<size_t>(image.size)));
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
