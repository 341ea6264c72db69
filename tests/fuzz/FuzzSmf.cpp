// Any bytes, loaded as a memory image, analysed and compiled: never a crash,
// never a read outside the image, and the compile never passes the record
// count the analysis gave.
#include "base/ResultCode.h"
#include "compile/Analyzer.h"
#include "compile/Compiler.h"
#include "compile/SmfController.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Tessaloop::Core;
    if (size > (1u << 20)) {
        return 0;
    }
    // An exact-size copy, so that any read past the image is caught.
    const std::vector<uint8_t> image(data, data + size);
    Analyzer::Analyzer analyzer;
    Compiler::Compiler compiler;
    SmfController3NotBuffered smf;
    smf.SetAnalyzer(&analyzer);
    smf.SetCompiler(&compiler);
    const int32_t loaded = smf.LoadMemory(image.data(), static_cast<int32_t>(image.size()));
    Check(loaded == ResultCode::Ok || loaded == ResultCode::NotSmf || loaded == ResultCode::MalformedSmf ||
          loaded == ResultCode::UnsupportedSmf);
    if (loaded != ResultCode::Ok) {
        return 0;
    }
    const SmfDocument& document = smf.GetDocument();
    const SmfAnalysis& analysis = document.analysis;
    Check(analysis.totalTick >= 0 && analysis.totalTime >= 0 && analysis.eventCapacity >= 1);
    Check(analysis.lastNoteTick <= analysis.totalTick && analysis.firstNoteTick <= analysis.lastNoteTick);
    // Every signature lies in the song, in time order, and starts a bar.
    const Meter meter = analysis.MeterOf(document.timeBase);
    int32_t previousTick = 0;
    for (const TimeSignature& signature : analysis.timeSignatures) {
        Check(signature.tick >= previousTick && signature.tick <= analysis.totalTick);
        Check(meter.NextBarAt(signature.tick) == signature.tick);
        previousTick = signature.tick;
    }
    const int32_t bars = meter.BarCount(analysis.totalTick);
    Check(bars >= 0 && bars <= analysis.totalTick && (bars == 0) == (analysis.totalTick == 0));

    Check(smf.Compile() == ResultCode::Ok);
    const CompiledStream& stream = document.stream;
    Check(!stream.Overflowed());
    Check(stream.position >= 1 && stream.position <= stream.capacity);
    Check(stream.At(stream.position - 1).opcode == CompiledOpcode::MusicEnd);
    for (int32_t i = 0; i < stream.position; ++i) {
        const CompiledEvent& event = stream.At(i);
        Check(static_cast<int>(event.opcode) < CompiledOpcodeCount);
        if (event.opcode == CompiledOpcode::Exclusive || event.opcode == CompiledOpcode::RhythmPartExclusive) {
            Check(event.value >= 0 && static_cast<size_t>(event.value) < stream.exclusives.size());
            const ExclusiveMessage& message = stream.exclusives[static_cast<size_t>(event.value)];
            Check(message.bytes.front() == 0xF0 && message.bytes.back() == 0xF7);
        }
        if (event.opcode == CompiledOpcode::DeltaTime) {
            Check(event.value > 0);
        }
    }
    smf.ReleaseCompiled();
    return 0;
}
