// The inputs that cost a host the most, played through the exports: how long
// each call takes on the host's thread and the process's peak memory.
//
//   tsl_bench_worst_inputs [DEVICE [SECONDS]]
//
// DEVICE is the output (0, the built-in synthesizer, by default: run under
// tests/support/with-jack.sh where no sound server runs); each song plays for
// SECONDS (2 by default). Every input runs in a process of its own, so that
// the peak resident memory (getrusage of the child) is that input's alone.
#include "api/ControllerInstance.h"
#include "api/PlatformServices.h"
#include "api/Tsl3Controller.h"
#include "tessaloop3.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void AppendBig(std::vector<uint8_t>& to, uint32_t value, int width)
{
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) {
        to.push_back(static_cast<uint8_t>(value >> shift));
    }
}

std::vector<uint8_t> Header(uint16_t format, uint16_t tracks)
{
    std::vector<uint8_t> song{'M', 'T', 'h', 'd'};
    AppendBig(song, 6, 4);
    AppendBig(song, format, 2);
    AppendBig(song, tracks, 2);
    AppendBig(song, 480, 2);
    return song;
}

void AppendTrack(std::vector<uint8_t>& song, const std::vector<uint8_t>& events)
{
    song.insert(song.end(), {'M', 'T', 'r', 'k'});
    AppendBig(song, static_cast<uint32_t>(events.size()), 4);
    song.insert(song.end(), events.begin(), events.end());
}

// 65,535 tracks of one note each, all at tick 0 (1.4 MB).
std::vector<uint8_t> ManyTracks()
{
    std::vector<uint8_t> song = Header(1, 65535);
    for (uint32_t i = 0; i < 65535; ++i) {
        const auto channel = static_cast<uint8_t>(i % 16);
        const auto key = static_cast<uint8_t>(36 + i % 48);
        AppendTrack(song,
                    {0x00, static_cast<uint8_t>(0x90 | channel), key, 100, 0x83, 0x60, key, 0, 0x00, 0xFF, 0x2F, 0x00});
    }
    return song;
}

// 50 MB of notes at one tick: one track of note-ons and note-offs under
// running status, every delta 0 (4 bytes an event pair's half).
std::vector<uint8_t> NotesAtOneTick()
{
    constexpr size_t Bytes = 50u * 1000u * 1000u;
    std::vector<uint8_t> events{0x00, 0x90, 60, 100};
    events.reserve(Bytes + 16);
    while (events.size() < Bytes) {
        const auto key = static_cast<uint8_t>(36 + (events.size() / 8) % 48);
        events.insert(events.end(), {0x00, key, 100, 0x00, key, 0});
    }
    events.insert(events.end(), {0x00, 0xFF, 0x2F, 0x00});
    std::vector<uint8_t> song = Header(0, 1);
    AppendTrack(song, events);
    return song;
}

double Ms(Clock::duration elapsed)
{
    return std::chrono::duration<double, std::milli>(elapsed).count();
}

struct Input {
    const char* name;
    std::vector<uint8_t> (*make)();
};

// In the child: loads from a file, sets the device, plays, stops, frees;
// prints one line. Exit code 0 when every call answered Ok.
int RunInput(const Input& input, int32_t device, int seconds)
{
    const std::vector<uint8_t> song = input.make();
    const std::string path = "/tmp/tsl-worst-" + std::to_string(::getpid()) + ".mid";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(song.data()), static_cast<std::streamsize>(song.size()));
    using namespace Tessaloop::Core;
    InstallController(std::make_unique<Tsl3Controller>(CreateSystemPlatform()));

    const Clock::time_point t0 = Clock::now();
    const int32_t loaded = TSLAddList(path.c_str(), TSL_LOAD_BUFFERED, 1);
    const Clock::time_point t1 = Clock::now();
    const int32_t set = TSLSetDevice(device, nullptr);
    const Clock::time_point t2 = Clock::now();
    const int32_t played = TSLPlay(TSL_PLAY_LOOP, 1, 0);
    const Clock::time_point t3 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    StatusRecord status{};
    status.Size = sizeof(status);
    TSLGetStatus(&status);
    const Clock::time_point t4 = Clock::now();
    TSLStop();
    const Clock::time_point t5 = Clock::now();
    TSLFree();
    DestroyController();
    const Clock::time_point t6 = Clock::now();
    std::remove(path.c_str());

    std::printf("%-22s %9zu bytes  load %8.1f ms  set device %7.1f ms  play %8.1f ms  stop %7.1f ms  free %6.1f ms"
                "  (results %d %d %d, state %d, loops %d)\n",
                input.name, song.size(), Ms(t1 - t0), Ms(t2 - t1), Ms(t3 - t2), Ms(t5 - t4), Ms(t6 - t5), loaded, set,
                played, status.State, status.LoopCount);
    std::fflush(stdout);
    return loaded == TSL_OK && set == TSL_OK && played == TSL_OK ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const int32_t device = argc > 1 ? std::atoi(argv[1]) : 0;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 2;
    const Input inputs[] = {{"65,535 one-note tracks", ManyTracks}, {"50 MB of notes, tick 0", NotesAtOneTick}};
    int failures = 0;
    for (const Input& input : inputs) {
        std::fflush(stdout);
        const pid_t child = ::fork();
        if (child == 0) {
            std::_Exit(RunInput(input, device, seconds));
        }
        int status = 0;
        rusage usage{};
        ::wait4(child, &status, 0, &usage);
        std::printf("%-22s peak resident memory %.1f MB, exit %d\n", input.name,
                    static_cast<double>(usage.ru_maxrss) / 1024.0, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        failures += (WIFEXITED(status) && WEXITSTATUS(status) == 0) ? 0 : 1;
    }
    return failures == 0 ? 0 : 1;
}
