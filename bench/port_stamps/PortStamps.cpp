// How far the synthesizer-port player's time stamps lie from the exact time
// of their records over a long run on virtual time, side by side with what
// stamping by a running sum of rounded steps (each DeltaTime's microseconds
// x 10 / factor, truncated, added to the last stamp) would give.
//
//   tsl_bench_port_stamps [--minutes N] [--factor F]
//
// The song: a note on every channel every 1/16 beat at 180 beats per minute,
// 480 ticks per beat (1536 messages a second), looping from its start.
#include "RecordingDirectMusic.h"
#include "compile/Analyzer.h"
#include "compile/Compiler.h"
#include "compile/SmfController.h"
#include "device/DirectMusicContext.h"
#include "platform/time/VirtualClock.h"
#include "player/DirectMusicPortPlayer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int32_t TimeBase = 480;
constexpr int64_t Tempo = 333'333;  // microseconds per quarter: 180 bpm
constexpr int64_t StepTicks = 30;   // 1/16 beat

void Big(std::vector<uint8_t>& out, uint32_t value, int width)
{
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

// 64 steps; on each, a note on every channel, and off 30 ticks later.
std::vector<uint8_t> DenseSong()
{
    std::vector<uint8_t> track{0x00, 0xFF, 0x51, 0x03, 0x05, 0x16, 0x15};
    for (int step = 0; step < 64; ++step) {
        for (int channel = 0; channel < 16; ++channel) {
            const uint8_t key = static_cast<uint8_t>(48 + (step + channel * 3) % 36);
            track.insert(track.end(), {0x00, static_cast<uint8_t>(0x90 | channel), key, 90});
        }
        track.push_back(StepTicks);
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

}  // namespace

int main(int argc, char** argv)
{
    using namespace Tessaloop::Core;
    double minutes = 10;
    float factor = 1.5F;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--minutes") == 0) {
            minutes = std::atof(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--factor") == 0) {
            factor = static_cast<float>(std::atof(argv[i + 1]));
        }
    }
    Platform::VirtualClock clock;
    auto port = std::make_shared<TslTest::RecordingDirectMusic>();
    port->SetClock([&clock] { return clock.NowNanoseconds() / 100; });
    DirectMusicContext::UseSystem(port);
    clock.AdvanceMilliseconds(1000);

    Analyzer::Analyzer analyzer;
    Compiler::Compiler compiler;
    SmfController3Buffered song;
    song.SetAnalyzer(&analyzer);
    song.SetCompiler(&compiler);
    const std::vector<uint8_t> bytes = DenseSong();
    if (song.LoadMemory(bytes.data(), static_cast<int32_t>(bytes.size())) != 0) {
        std::fprintf(stderr, "the song does not load\n");
        return 2;
    }
    auto player = std::make_unique<DirectMusicPort::Player>(clock);
    player->SetTempo(factor);
    if (player->Open(-1100, nullptr) != 0 || player->Play(&song, 0x01, 0, 0, 0) != 0) {
        std::fprintf(stderr, "the port does not play\n");
        return 2;
    }

    // Step k's notes, exactly: k x 30 ticks x tempo / time base microseconds
    // of song, / factor, in 100 ns units rounded down once. The running sum
    // adds each step's truncated units instead.
    const double stepUs = static_cast<double>(StepTicks) * Tempo / TimeBase;
    const int64_t thousandths = std::llround(factor * 1000.0);
    int64_t first = -1;
    int64_t step = 0;
    int64_t worst = 0;
    int64_t runningSum = 0;
    int64_t runningWorst = 0;
    int64_t notes = 0;
    const int64_t totalMs = static_cast<int64_t>(minutes * 60'000);
    for (int64_t ms = 0; ms < totalMs; ms += 1000) {
        clock.AdvanceMilliseconds(1000);
        int64_t lastStamp = -1;
        for (const TslTest::PlayedMessage& m : port->PlayedMessages()) {
            if (m.bytes.size() != 3 || (m.bytes[0] & 0xF0) != 0x90 || m.time == lastStamp) {
                continue;  // one check per step: its 16 note-ons share a stamp
            }
            lastStamp = m.time;
            if (first < 0) {
                first = m.time;
            } else {
                runningSum += static_cast<int64_t>(std::trunc(stepUs * 10.0 / factor));
            }
            const int64_t exact = first + step * StepTicks * Tempo * 10'000 / (int64_t{TimeBase} * thousandths);
            worst = std::max<int64_t>(worst, std::llabs(m.time - exact));
            runningWorst = std::max<int64_t>(runningWorst, std::llabs(first + runningSum - exact));
            ++step;
            notes += 16;
        }
        port->ClearPlayedMessages();
        port->ClearCalls();
    }
    player.reset();
    DirectMusicContext::DestroyInstance();
    DirectMusicContext::UseSystem(nullptr);
    std::printf("%.1f virtual minutes at factor %.3f: %lld steps, %lld note-ons\n", minutes, factor,
                static_cast<long long>(step), static_cast<long long>(notes));
    std::printf("port player stamps: farthest from exact %lld x 100 ns\n", static_cast<long long>(worst));
    std::printf("running sum of truncated steps: farthest from exact %lld x 100 ns (%.3f ms)\n",
                static_cast<long long>(runningWorst), static_cast<double>(runningWorst) / 1e4);
    return worst == 0 ? 0 : 1;
}
