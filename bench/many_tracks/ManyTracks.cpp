// Load+analyse and compile times of songs made of many one-note tracks, the
// shape that makes the walk over the tracks' next events matter: each step
// must find the earliest of tens of thousands of cursors. Each figure is the
// median of five runs, timed in-process with steady_clock.
#include "base/ResultCode.h"
#include "compile/Analyzer.h"
#include "compile/Compiler.h"
#include "compile/SmfController.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

using namespace Tessaloop::Core;
using Clock = std::chrono::steady_clock;

void AppendBig(std::vector<uint8_t>& to, uint32_t value, int width)
{
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) {
        to.push_back(static_cast<uint8_t>(value >> shift));
    }
}

void AppendVariable(std::vector<uint8_t>& to, uint32_t value)
{
    int shift = 21;
    while (shift > 0 && (value >> shift) == 0) {
        shift -= 7;
    }
    for (; shift > 0; shift -= 7) {
        to.push_back(static_cast<uint8_t>(0x80 | ((value >> shift) & 0x7F)));
    }
    to.push_back(static_cast<uint8_t>(value & 0x7F));
}

// How the notes of the tracks lie in time.
enum class Shape {
    Staggered,  // track i's note starts at tick i: one step of the walk per track
    Together,   // every note starts at tick 0: two steps in all
};

// A format 1 song of `trackCount` tracks, each holding one note of 120 ticks
// (its end a note-on of velocity 0 under running status), then its end of
// track: about 21 bytes a track.
std::vector<uint8_t> OneNoteTracks(uint32_t trackCount, Shape shape)
{
    std::vector<uint8_t> song{'M', 'T', 'h', 'd'};
    AppendBig(song, 6, 4);
    AppendBig(song, 1, 2);
    AppendBig(song, trackCount, 2);
    AppendBig(song, 480, 2);
    std::vector<uint8_t> events;
    for (uint32_t i = 0; i < trackCount; ++i) {
        const auto channel = static_cast<uint8_t>(i % 16);
        const auto key = static_cast<uint8_t>(36 + i % 48);
        events.clear();
        AppendVariable(events, shape == Shape::Staggered ? i : 0);
        events.insert(events.end(),
                      {static_cast<uint8_t>(0x90 | channel), key, 100, 120, key, 0, 0x00, 0xFF, 0x2F, 0x00});
        song.insert(song.end(), {'M', 'T', 'r', 'k'});
        AppendBig(song, static_cast<uint32_t>(events.size()), 4);
        song.insert(song.end(), events.begin(), events.end());
    }
    return song;
}

double Seconds(Clock::duration elapsed)
{
    return std::chrono::duration<double>(elapsed).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Returns false when the song does not load or compile.
bool Measure(uint32_t trackCount, Shape shape)
{
    const std::vector<uint8_t> song = OneNoteTracks(trackCount, shape);
    constexpr int Runs = 5;
    std::vector<double> loads;
    std::vector<double> compiles;
    std::vector<double> totals;
    int32_t records = 0;
    for (int run = 0; run < Runs; ++run) {
        Analyzer::Analyzer analyzer;
        Compiler::Compiler compiler;
        SmfController3NotBuffered smf;
        smf.SetAnalyzer(&analyzer);
        smf.SetCompiler(&compiler);
        const Clock::time_point start = Clock::now();
        if (smf.LoadMemory(song.data(), static_cast<int32_t>(song.size())) != ResultCode::Ok) {
            std::fprintf(stderr, "%u tracks: the song does not load\n", trackCount);
            return false;
        }
        const Clock::time_point loaded = Clock::now();
        if (smf.Compile() != ResultCode::Ok) {
            std::fprintf(stderr, "%u tracks: the song does not compile\n", trackCount);
            return false;
        }
        const Clock::time_point compiled = Clock::now();
        records = smf.GetDocument().stream.position;
        loads.push_back(Seconds(loaded - start));
        compiles.push_back(Seconds(compiled - loaded));
        totals.push_back(Seconds(compiled - start));
    }
    std::printf("%6u one-note tracks, %-9s (%7zu bytes, %6d records): load+analyse %7.4f s  compile %7.4f s  "
                "total %7.4f s\n",
                trackCount, shape == Shape::Staggered ? "staggered" : "together", song.size(), records, Median(loads),
                Median(compiles), Median(totals));
    return true;
}

}  // namespace

int main()
{
    std::printf("median of 5 runs each\n");
    bool ok = true;
    for (const Shape shape : {Shape::Staggered, Shape::Together}) {
        for (const uint32_t tracks : {1000u, 10000u, 65535u}) {
            ok = Measure(tracks, shape) && ok;
        }
    }
    return ok ? 0 : 1;
}
