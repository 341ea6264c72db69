// Heap allocations on the playback path: a MIDI-out player plays a dense
// looping song on the virtual clock into a port that only counts, and into
// the built-in synthesizer's queue (rendered as it goes); every operator new
// of the process is counted. After a warm-up (buffers reach their working
// size, the first loop has run), the figures are allocations per period and
// per message: both should be 0.
//
//   tsl_bench_play_allocations [SECONDS]
#include "base/TimeUnits.h"
#include "compile/Analyzer.h"
#include "compile/Compiler.h"
#include "compile/SmfController.h"
#include "device/MidiOutDeviceList.h"
#include "platform/time/VirtualClock.h"
#include "player/WindowsMultimediaPlayer.h"
#include "synth/SynthEngine.h"
#include "synth/SynthMidiOutPort.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

std::atomic<uint64_t> allocations{0};

}  // namespace

// Every allocation of the process goes through these.
void* operator new(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept
{
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

namespace {

using namespace Tessaloop::Core;

constexpr int32_t PeriodMs = 5;

// A port that counts what it is sent and keeps nothing.
class CountingPort final : public Platform::MidiOutPort {
public:
    explicit CountingPort(uint64_t& messages) : messages_(messages) {}
    void SendShortMessage(uint8_t, uint8_t, uint8_t) override { ++messages_; }
    void SendLongMessage(const uint8_t*, int32_t) override { ++messages_; }

private:
    uint64_t& messages_;
};

// Device 1 is the counting port; device 0 the synthesizer on virtual time,
// rendered in 5 ms blocks as the clock advances.
class BenchDevices final : public MidiOutDeviceList {
public:
    BenchDevices(uint64_t& messages, std::shared_ptr<Synth::SynthEngine> engine, Platform::VirtualClock& clock)
        : messages_(messages), engine_(std::move(engine)), clock_(clock)
    {
    }
    std::vector<MidiOutDeviceInfo> Devices() override { return {}; }
    std::unique_ptr<Platform::MidiOutPort> Open(int32_t id) override
    {
        if (id == 1) {
            return std::make_unique<CountingPort>(messages_);
        }
        Synth::SynthEngine* engine = engine_.get();
        Platform::VirtualClock* clock = &clock_;
        return std::make_unique<Synth::SynthMidiOutPort>(std::make_unique<Synth::EngineOutput>(
            engine_, [engine, clock] { return FrameAtNanoseconds(clock->NowNanoseconds(), engine->SampleRate()); }));
    }

private:
    uint64_t& messages_;
    std::shared_ptr<Synth::SynthEngine> engine_;
    Platform::VirtualClock& clock_;
};

void Big(std::vector<uint8_t>& out, uint32_t value, int width)
{
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

// 600 messages a second at 120 beats a minute, 480 ticks a beat: every 8
// ticks two notes end, two begin and a controller moves; 10 s, looping.
std::vector<uint8_t> Song600()
{
    std::vector<uint8_t> track{0x00, 0xB0, 111, 0};
    for (int step = 0; step < 1200; ++step) {
        const auto a = static_cast<uint8_t>(48 + step % 24);
        const auto b = static_cast<uint8_t>(60 + step % 12);
        const auto before = static_cast<uint8_t>(48 + (step + 23) % 24);
        const auto beforeB = static_cast<uint8_t>(60 + (step + 11) % 12);
        track.insert(track.end(), {8,       0x80,
                                   before,  0,
                                   0,       0x81,
                                   beforeB, 0,
                                   0,       0x90,
                                   a,       90,
                                   0,       0x91,
                                   b,       90,
                                   0,       static_cast<uint8_t>(0xB0 | step % 8),
                                   74,      static_cast<uint8_t>(step % 128)});
    }
    track.insert(track.end(), {8, 0xFF, 0x2F, 0x00});
    std::vector<uint8_t> song{'M', 'T', 'h', 'd'};
    Big(song, 6, 4);
    Big(song, 0, 2);
    Big(song, 1, 2);
    Big(song, 480, 2);
    song.insert(song.end(), {'M', 'T', 'r', 'k'});
    Big(song, static_cast<uint32_t>(track.size()), 4);
    song.insert(song.end(), track.begin(), track.end());
    return song;
}

bool Measure(const char* name, int32_t device, int seconds)
{
    const uint64_t beforeSetUp = allocations.load();
    Platform::VirtualClock clock;
    std::string error;
    Synth::SynthEngineOptions options;
    std::shared_ptr<Synth::SynthEngine> engine = Synth::SynthEngine::Create(options, error);
    if (!engine) {
        std::fprintf(stderr, "no synthesizer: %s\n", error.c_str());
        return false;
    }
    uint64_t messages = 0;
    BenchDevices devices(messages, engine, clock);
    Analyzer::Analyzer analyzer;
    Compiler::Compiler compiler;
    SmfController3Buffered smf;
    smf.SetAnalyzer(&analyzer);
    smf.SetCompiler(&compiler);
    const std::vector<uint8_t> song = Song600();
    WindowsMultimedia::Player player(clock, devices);
    if (smf.LoadMemory(song.data(), static_cast<int32_t>(song.size())) != 0 || player.Open(device, nullptr) != 0 ||
        player.Play(&smf, 1, 0, 0, 0) != 0) {
        std::fprintf(stderr, "%s: cannot play\n", name);
        return false;
    }
    std::vector<float> block(static_cast<size_t>(engine->SampleRate()) * PeriodMs / 1000 * 2);
    const auto run = [&](int periods) {
        for (int i = 0; i < periods; ++i) {
            clock.AdvanceMilliseconds(PeriodMs);
            if (device == 0) {
                engine->Render(block.data(), static_cast<int32_t>(block.size() / 2));
            }
        }
    };
    const uint64_t atStart = allocations.load();
    const uint64_t setUp = atStart - beforeSetUp;
    run(12 * 1000 / PeriodMs);  // a loop and a bit: every buffer has reached its size
    const uint64_t allocatedBefore = allocations.load();
    const uint64_t warmUp = allocatedBefore - atStart;
    const uint64_t sentBefore = messages;
    const uint64_t droppedBefore = engine->DroppedMessages();
    const int periods = seconds * 1000 / PeriodMs;
    run(periods);
    const uint64_t allocated = allocations.load() - allocatedBefore;
    const uint64_t sent = messages - sentBefore;
    player.Stop(0);
    std::printf("%-34s %d periods: %llu allocations (%.4f a period%s)", name, periods,
                static_cast<unsigned long long>(allocated), static_cast<double>(allocated) / periods,
                device == 1 ? "" : ", rendering included");
    if (device == 1) {
        std::printf(", %llu messages (%.5f allocations a message)", static_cast<unsigned long long>(sent),
                    sent > 0 ? static_cast<double>(allocated) / static_cast<double>(sent) : 0.0);
    } else {
        std::printf(", %llu messages dropped",
                    static_cast<unsigned long long>(engine->DroppedMessages() - droppedBefore));
    }
    std::printf("; %llu setting up and playing, %llu in the 12 s of warm-up\n", static_cast<unsigned long long>(setUp),
                static_cast<unsigned long long>(warmUp));
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    bool ok = Measure("MIDI-out player, counting port", 1, seconds);
    ok = Measure("MIDI-out player, built-in synth", 0, seconds) && ok;
    return ok ? 0 : 1;
}
