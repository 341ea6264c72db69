/*
 * Turns the bytes of a MIDI file, read from disk or given in memory, into a song whose bytes can
 * be parsed again for each player. Both loaders copy their input into one shared, constant vector
 * and meet in FromBytes, which parses it with the song's own analyzer and compiler and then takes
 * the time signatures and bar count from the analysis. Document parses the same vector afresh with
 * the caller's analyzer and compiler, so the result is separate from the song's own document. The
 * caller's pointer is set only once loading has succeeded.
 */
#include "HostSong.h"

#include "base/Meter.h"
#include "base/ResultCode.h"
#include "compile/Analyzer.h"
#include "compile/Compiler.h"
#include "platform/FileReader.h"

#include <algorithm>
#include <limits>

namespace Tessaloop::Host {
namespace {

// A document over bytes someone else keeps alive: the song's, shared.
class SharedBytesDocument final : public Core::SmfController {
public:
    explicit SharedBytesDocument(std::shared_ptr<const std::vector<uint8_t>> bytes) : bytes_(std::move(bytes)) {}

private:
    // This share in the vector lets a document outlive the song it was made from.
    std::shared_ptr<const std::vector<uint8_t>> bytes_;
};

tsl_result LoadDocument(const std::shared_ptr<const std::vector<uint8_t>>& bytes, Core::Analyzer::Analyzer& analyzer,
                        Core::Compiler::Compiler& compiler, std::unique_ptr<Core::SmfController>& document)
{
    // Held locally until parsing succeeds, so a failed load frees it and leaves the caller's
    // document as it was.
    auto loaded = std::make_unique<SharedBytesDocument>(bytes);
    loaded->SetAnalyzer(&analyzer);
    loaded->SetCompiler(&compiler);
    const int32_t result = loaded->LoadMemory(bytes->data(), static_cast<int32_t>(bytes->size()));
    if (result != Core::ResultCode::Ok) {
        return result;
    }
    document = std::move(loaded);
    return TSL_RESULT_OK;
}

}  // namespace

tsl_result HostSong::LoadFile(const char* path, std::unique_ptr<HostSong>& song)
{
    if (path == nullptr) {
        return TSL_RESULT_INVALID_ARGUMENT;
    }
    // Opened by the bytes the host gave.
    const std::optional<Core::Platform::FileName> name = Core::Platform::FileNameFromHost(path);
    if (!name) {
        return TSL_RESULT_FILE_OPEN;
    }
    Core::SmfImage image;
    const int32_t result = Core::ReadFileImage(*name, image);
    if (result != Core::ResultCode::Ok) {
        return result;
    }
    // The image is local to this call, so its bytes are copied into a vector that the song and its
    // documents can share.
    return FromBytes(std::make_shared<const std::vector<uint8_t>>(image.data, image.data + image.size), song);
}

tsl_result HostSong::LoadMemory(const void* data, size_t size, std::unique_ptr<HostSong>& song)
{
    // Null with a size of zero passes and becomes an empty vector; the parser then decides the
    // result.
    if (data == nullptr && size != 0) {
        return TSL_RESULT_INVALID_ARGUMENT;
    }
    // The reader counts bytes in 32 bits, as files are.
    if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        return TSL_RESULT_FILE_SIZE;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    return FromBytes(std::make_shared<const std::vector<uint8_t>>(bytes, bytes + size), song);
}

HostSong::~HostSong() = default;

void HostSong::TakeMeter()
{
    const Core::SmfDocument& smf = document_->GetDocument();
    const Core::Meter meter = smf.analysis.MeterOf(smf.timeBase);
    // As the meter reads them: in force from their ticks, the last of one
    // tick winning, each on the bar it starts.
    for (const Core::TimeSignature& given : smf.analysis.timeSignatures) {
        const Core::TimeSignature taken = meter.SignatureAt(given.tick);
        // A signature that is not the one in force at its own tick is dropped; a negative tick
        // counts as 0.
        if (taken.tick != std::max(given.tick, 0)) {
            continue;
        }
        // The denominator is stored as a power of two: 3 gives 1 << 3 = 8. The cap at 30 keeps the
        // shift within a positive 32-bit int.
        const tsl_time_signature signature{taken.tick, meter.PositionAt(taken.tick).bar, taken.numerator,
                                           1 << std::min(taken.denominatorPower, 30)};
        // With 4/4 and then 3/4 both at tick 0, both lookups give 3/4, so the second replaces the
        // first and one entry remains.
        if (!signatures_.empty() && signatures_.back().tick == signature.tick) {
            signatures_.back() = signature;
        } else {
            signatures_.push_back(signature);
        }
    }
    bars_ = meter.BarCount(smf.analysis.totalTick);
}

tsl_result HostSong::FromBytes(std::shared_ptr<const std::vector<uint8_t>> bytes, std::unique_ptr<HostSong>& song)
{
    std::unique_ptr<HostSong> made(new HostSong);
    made->bytes_ = std::move(bytes);
    made->analyzer_ = std::make_unique<Core::Analyzer::Analyzer>();
    made->compiler_ = std::make_unique<Core::Compiler::Compiler>();
    // The analyzer and compiler must exist by now, as the document is handed their addresses.
    const tsl_result result = LoadDocument(made->bytes_, *made->analyzer_, *made->compiler_, made->document_);
    if (result != TSL_RESULT_OK) {
        return result;
    }
    made->TakeMeter();
    song = std::move(made);
    return TSL_RESULT_OK;
}

tsl_result HostSong::Document(Core::Analyzer::Analyzer& analyzer, Core::Compiler::Compiler& compiler,
                              std::unique_ptr<Core::SmfController>& document) const
{
    return LoadDocument(bytes_, analyzer, compiler, document);
}

void HostSong::Summary(tsl_song_summary& summary) const
{
    const Core::SmfDocument& smf = document_->GetDocument();
    const Core::SmfAnalysis& a = smf.analysis;
    summary.time_base = smf.timeBase;
    summary.total_ticks = a.totalTick;
    summary.total_ms = a.totalTime;
    summary.first_note_tick = a.firstNoteTick;
    summary.last_note_tick = a.lastNoteTick;
    summary.loop_tick = a.loopTick;
    summary.loop_kind = static_cast<int32_t>(a.loopKind);
    summary.track_count = smf.trackCount;
    summary.bars = bars_;
    summary.time_signature_count = static_cast<int32_t>(signatures_.size());
    // Points into the song's own vector without a copy, so it must not be used after the song is
    // destroyed.
    summary.time_signatures = signatures_.empty() ? nullptr : signatures_.data();
}

}  // namespace Tessaloop::Host
