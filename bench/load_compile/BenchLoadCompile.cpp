// Load+analyse and compile throughput over the real songs of Debian's MIDI
// packages (openttd-openmsx, planetblupi-music-midi), all files per iteration.
#include "base/ResultCode.h"
#include "compile/Analyzer.h"
#include "compile/Compiler.h"
#include "compile/SmfController.h"
#include "platform/FileReader.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Tessaloop::Core;

// Reads the songs into memory once and hands the same buffers to two benchmarks, one timing load
// with analysis and the other compilation alone. Both call Songs() before their timed loop, so the
// disk reads stay out of the figures. Throughput comes from TotalBytes() multiplied by the
// iteration count, while the event rates come from counts gathered inside the loops.
const std::vector<std::vector<uint8_t>>& Songs()
{
    static const std::vector<std::vector<uint8_t>> songs = [] {
        std::vector<std::vector<uint8_t>> loaded;
        for (const char* folder : {"/usr/share/games/openttd/baseset/openmsx", "/usr/share/planetblupi/music"}) {
            // With the error_code overload a folder that can't be opened gives an end iterator
            // instead of throwing, so one installed package is enough to run.
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
                // The match is case-sensitive: "a.mid" is taken, "a.MID" is not.
                if (entry.path().extension() == ".mid") {
                    std::vector<uint8_t> bytes;
                    if (Platform::ReadWholeFileBytes(entry.path().string(), bytes) == ResultCode::Ok) {
                        loaded.push_back(std::move(bytes));
                    }
                }
            }
        }
        return loaded;
    }();
    return songs;
}

int64_t TotalBytes()
{
    int64_t total = 0;
    for (const auto& song : Songs()) {
        total += static_cast<int64_t>(song.size());
    }
    return total;
}

void LoadAndAnalyse(benchmark::State& state)
{
    if (Songs().empty()) {
        state.SkipWithError("install openttd-openmsx and planetblupi-music-midi");
        return;
    }
    Analyzer::Analyzer analyzer;
    Compiler::Compiler compiler;
    int64_t events = 0;
    for (auto _ : state) {
        for (const auto& song : Songs()) {
            // A new controller for each song keeps one load from starting on another's state; its
            // construction and destruction are timed too.
            SmfController3NotBuffered smf;
            smf.SetAnalyzer(&analyzer);
            smf.SetCompiler(&compiler);
            benchmark::DoNotOptimize(smf.LoadMemory(song.data(), static_cast<int32_t>(song.size())));
            events += smf.GetDocument().analysis.eventCapacity;
        }
    }
    state.SetBytesProcessed(state.iterations() * TotalBytes());
    // events is summed over all iterations, and kIsRate divides it by elapsed time: 5000 events in
    // 2 s show as 2500.
    state.counters["events/s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
    state.counters["files"] = static_cast<double>(Songs().size());
}
BENCHMARK(LoadAndAnalyse)->Unit(benchmark::kMillisecond);

void Compile(benchmark::State& state)
{
    if (Songs().empty()) {
        state.SkipWithError("install openttd-openmsx and planetblupi-music-midi");
        return;
    }
    Analyzer::Analyzer analyzer;
    Compiler::Compiler compiler;
    // Declared after the analyzer and compiler, so the controllers holding pointers to them are
    // destroyed first.
    std::vector<std::unique_ptr<SmfController3NotBuffered>> documents;
    for (const auto& song : Songs()) {
        auto smf = std::make_unique<SmfController3NotBuffered>();
        smf->SetAnalyzer(&analyzer);
        smf->SetCompiler(&compiler);
        if (smf->LoadMemory(song.data(), static_cast<int32_t>(song.size())) == ResultCode::Ok) {
            documents.push_back(std::move(smf));
        }
    }
    int64_t records = 0;
    for (auto _ : state) {
        for (auto& smf : documents) {
            benchmark::DoNotOptimize(smf->Compile());
            records += smf->GetDocument().stream.position;
            // Releasing inside the loop gives up each result before that song is compiled again,
            // and its cost counts in the timing.
            smf->ReleaseCompiled();
        }
    }
    state.SetBytesProcessed(state.iterations() * TotalBytes());
    state.counters["events/s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
}
BENCHMARK(Compile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
