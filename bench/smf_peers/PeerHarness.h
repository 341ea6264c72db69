// What every C++ program of the side-by-side benchmark shares: the songs are
// read into memory first, then parsed from memory a number of times; the
// figures are the medians, over those passes, of the process's CPU time (all
// its threads, a garbage collector's too), which other work on a shared
// machine does not inflate, and of the wall time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace SmfPeers {

using Song = std::vector<uint8_t>;

inline double ProcessSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

inline long PeakRssKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

inline double WallSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// How many passes are timed: at least MinimumPasses, then more until the
// asked number or until the passes have taken PassBudgetSeconds, so that a
// reader that needs a minute for a pass does not hold the run for ten.
inline constexpr int MinimumPasses = 3;
inline constexpr double PassBudgetSeconds = 10.0;
// A first pass is not timed (caches, allocators, a JIT warm up) unless it
// took this long, when warming up no longer shows.
inline constexpr double WarmUpSeconds = 1.0;

// Arguments: REPETITIONS FILE... The parser returns the number of events it
// holds for one song, or -1 when it refused the song. Prints one line of
// key=value pairs for the runner: the medians of the passes' CPU and wall
// times, and the peak RSS.
template <typename Parser> int RunPeer(const char* name, int argc, char** argv, Parser parse)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s REPETITIONS FILE...\n", argv[0]);
        return 2;
    }
    const int repetitions = std::max(MinimumPasses, std::stoi(argv[1]));
    std::vector<Song> songs;
    uint64_t bytes = 0;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        Song song((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.eof() && in.fail()) {
            std::fprintf(stderr, "%s: cannot read %s\n", name, argv[i]);
            return 1;
        }
        bytes += song.size();
        songs.push_back(std::move(song));
    }
    int64_t events = 0;
    int parsed = 0;
    std::vector<double> cpu;
    std::vector<double> wall;
    double spent = 0.0;
    bool warm = false;
    while (static_cast<int>(cpu.size()) < MinimumPasses ||
           (static_cast<int>(cpu.size()) < repetitions && spent < PassBudgetSeconds)) {
        events = 0;
        parsed = 0;
        const double cpuStart = ProcessSeconds();
        const double wallStart = WallSeconds();
        for (const Song& song : songs) {
            const int64_t count = parse(song);
            if (count >= 0) {
                events += count;
                ++parsed;
            }
        }
        const double cpuTook = ProcessSeconds() - cpuStart;
        const double wallTook = WallSeconds() - wallStart;
        if (warm || cpuTook >= WarmUpSeconds) {
            cpu.push_back(cpuTook);
            wall.push_back(wallTook);
            spent += cpuTook;
        }
        warm = true;
    }
    std::printf("peer=%s files=%zu parsed=%d bytes=%llu events=%lld passes=%zu cpu_seconds=%.9f wall_seconds=%.9f "
                "rss_kb=%ld\n",
                name, songs.size(), parsed, static_cast<unsigned long long>(bytes), static_cast<long long>(events),
                cpu.size(), Median(cpu), Median(wall), PeakRssKilobytes());
    return 0;
}

}  // namespace SmfPeers
