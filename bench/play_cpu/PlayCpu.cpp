// CPU time the library uses while it plays a dense song in real time through
// a MIDI port (run it through run.sh, which provides a JACK server and a
// client to receive the messages).
//
//   tsl_bench_play_cpu [--seconds N] [--port NAME-PART] [SONG.mid]
//
// Without a song it builds one: 16 channels, a note on and off on every
// channel every 1/16 beat at 180 beats per minute, plus controller sweeps.
#include "api/ControllerInstance.h"
#include "api/PlatformServices.h"
#include "api/Tsl3Controller.h"
#include "tessaloop3.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

void Big(std::vector<uint8_t>& out, uint32_t value, int width)
{
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

std::vector<uint8_t> DenseSong()
{
    std::vector<uint8_t> track{0x00, 0xFF, 0x51, 0x03, 0x05, 0x16, 0x15};  // 180 bpm
    for (int step = 0; step < 16 * 64; ++step) {
        for (int channel = 0; channel < 16; ++channel) {
            const uint8_t key = static_cast<uint8_t>(48 + (step + channel * 3) % 36);
            track.insert(track.end(), {0x00, static_cast<uint8_t>(0x90 | channel), key, 90});
            track.insert(track.end(),
                         {0x00, static_cast<uint8_t>(0xB0 | channel), 74, static_cast<uint8_t>(step % 128)});
        }
        track.push_back(30);  // 1/16 beat at 480 ticks per beat
        for (int channel = 0; channel < 16; ++channel) {
            const uint8_t key = static_cast<uint8_t>(48 + (step + channel * 3) % 36);
            track.insert(track.end(), {static_cast<uint8_t>(0x80 | channel), key, 0, 0x00});
        }
        track.pop_back();
        track.push_back(0);
    }
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
    std::vector<uint8_t> song{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k'};
    Big(song, static_cast<uint32_t>(track.size()), 4);
    song.insert(song.end(), track.begin(), track.end());
    return song;
}

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace Tessaloop::Core;
    int seconds = 30;
    std::string port = "JACK:";
    std::string file;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::stoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            port = argv[++i];
        } else {
            file = argv[i];
        }
    }
    std::shared_ptr<PlatformServices> platform = CreateSystemPlatform();
    int32_t device = -2;
    for (const auto& entry : platform->MidiOutDevices().Devices()) {
        if (entry.id > 0 && entry.name.find(port) != std::string::npos) {
            device = entry.id;
            std::printf("device %d: %s\n", entry.id, entry.name.c_str());
            break;
        }
    }
    if (device == -2) {
        std::fprintf(stderr, "no MIDI port whose name contains \"%s\"\n", port.c_str());
        return 2;
    }
    InstallController(std::make_unique<Tsl3Controller>(platform));
    const std::vector<uint8_t> dense = DenseSong();
    const int32_t loaded = file.empty()
                               ? TSLReadList(dense.data(), static_cast<int32_t>(dense.size()), TSL_LOAD_BUFFERED, 1)
                               : TSLAddList(file.c_str(), TSL_LOAD_BUFFERED, 1);
    SmfInfoRecord info{};
    info.Size = sizeof info;
    if (loaded != TSL_OK || TSLSetDevice(device, nullptr) != TSL_OK || TSLGetSMFDatas(&info, 1) != TSL_OK) {
        std::fprintf(stderr, "cannot load or open the device\n");
        return 2;
    }
    // 48 steps a second (16 a beat at 3 beats a second), 48 messages a step.
    const double messagesPerSecond = file.empty() ? 48.0 * 48.0 : 0.0;
    if (TSLPlay(TSL_PLAY_LOOP, 1, 0) != TSL_OK) {
        return 2;
    }
    const double cpuStart = CpuSeconds();
    const auto wallStart = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu = CpuSeconds() - cpuStart;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    StatusRecord status{};
    status.Size = sizeof status;
    TSLGetStatus(&status);
    TSLStop();
    TSLFree();
    DestroyController();
    std::printf("played %.1f s (song position %d ms, %d loops)%s\n", wall, status.Time, status.LoopCount,
                file.empty() ? ", dense song: 2304 messages/s" : "");
    std::printf("CPU time %.3f s = %.2f %% of one core\n", cpu, 100.0 * cpu / wall);
    if (messagesPerSecond > 0) {
        std::printf("CPU per message %.2f us\n", 1e6 * cpu / (wall * messagesPerSecond));
    }
    return 0;
}
