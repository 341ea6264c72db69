// CPU time the library uses while it plays a dense song in real time through
// a MIDI port, or through the synthesizer port (-1100) (run it through
// run.sh, which provides a JACK server and a client to receive the messages).
// Besides the whole process it reports the CPU of the library's playback
// context alone: the timer thread, or the synthesizer port's own thread
// (found by their names).
//
//   tsl_bench_play_cpu [--seconds N] [--port NAME-PART | --synth-port | --performance] [SONG.mid]
//
// The performance (-1000) has no thread of ours: only the whole process is
// reported for it.
//
// Without a song it builds one: 16 channels, a note on and off on every
// channel every 1/16 beat at 180 beats per minute, plus controller sweeps.
#include "api/ControllerInstance.h"
#include "api/PlatformServices.h"
#include "api/Tsl3Controller.h"
#include "platform/time/RealClock.h"
#include "tessaloop3.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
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

// The thread of this process with the given name, or "" when none.
std::string ThreadNamed(const char* name)
{
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string text;
        if (std::getline(comm, text) && text == name) {
            return task.path().filename().string();
        }
    }
    return {};
}

// Seconds a thread has run on a CPU: from schedstat (nanoseconds) where the
// kernel keeps it, else from stat (clock ticks).
double ThreadCpuSeconds(const std::string& tid)
{
    std::ifstream schedstat("/proc/self/task/" + tid + "/schedstat");
    long long ns = 0;
    if (schedstat >> ns && ns > 0) {
        return static_cast<double>(ns) / 1e9;
    }
    std::ifstream stat("/proc/self/task/" + tid + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return 0.0;
    }
    std::vector<std::string> fields;
    std::string field;
    for (size_t i = close + 2; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field += text[i];
        }
    }
    // Fields from the state on: utime and stime are the 12th and 13th.
    if (fields.size() < 13) {
        return 0.0;
    }
    return static_cast<double>(std::stoll(fields[11]) + std::stoll(fields[12])) /
           static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace Tessaloop::Core;
    int seconds = 30;
    std::string port = "JACK:";
    std::string file;
    bool synthPort = false;
    bool performance = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::stoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            port = argv[++i];
        } else if (std::strcmp(argv[i], "--synth-port") == 0) {
            synthPort = true;
        } else if (std::strcmp(argv[i], "--performance") == 0) {
            performance = true;
        } else {
            file = argv[i];
        }
    }
    std::shared_ptr<PlatformServices> platform = CreateSystemPlatform();
    int32_t device = synthPort ? TSL_DEVICE_DIRECTMUSIC_PORT : (performance ? TSL_DEVICE_DIRECTMUSIC_PERFORMANCE : -2);
    for (const auto& entry : device != -2 ? std::vector<MidiOutDeviceInfo>{} : platform->MidiOutDevices().Devices()) {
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
    // The thread names itself once it runs.
    std::string playback;
    for (int tries = 0; tries < 100 && playback.empty() && !performance; ++tries) {
        playback = ThreadNamed(synthPort ? Platform::PlaybackThreadName : Platform::TimerThreadName);
        if (playback.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    const double cpuStart = CpuSeconds();
    const double playbackStart = playback.empty() ? 0.0 : ThreadCpuSeconds(playback);
    const auto wallStart = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu = CpuSeconds() - cpuStart;
    const double playbackCpu = playback.empty() ? 0.0 : ThreadCpuSeconds(playback) - playbackStart;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    StatusRecord status{};
    status.Size = sizeof status;
    TSLGetStatus(&status);
    TSLStop();
    TSLFree();
    DestroyController();
    std::printf("played %.1f s (song position %d ms, %d loops)%s\n", wall, status.Time, status.LoopCount,
                file.empty() ? ", dense song: 2304 messages/s" : "");
    std::printf("CPU time %.3f s = %.2f %% of one core (whole process%s)\n", cpu, 100.0 * cpu / wall,
                synthPort || performance ? ", synthesis included" : "");
    if (performance) {
        std::printf("(the performance plays from the audio thread: no playback thread of ours)\n");
    } else if (playback.empty()) {
        std::printf("no thread named %s found\n", synthPort ? Platform::PlaybackThreadName : Platform::TimerThreadName);
    } else {
        std::printf("playback thread (%s) %.3f s = %.3f %% of one core\n",
                    synthPort ? Platform::PlaybackThreadName : Platform::TimerThreadName, playbackCpu,
                    100.0 * playbackCpu / wall);
    }
    if (messagesPerSecond > 0 && !performance) {
        std::printf("CPU per message %.2f us (whole process), %.2f us (playback thread)\n",
                    1e6 * cpu / (wall * messagesPerSecond), 1e6 * playbackCpu / (wall * messagesPerSecond));
    }
    return 0;
}
