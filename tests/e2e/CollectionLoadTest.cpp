// A host adds a large DLS collection on the synthesizer port while a song
// plays there through a JACK server: every client of the server goes on
// getting its cycles meanwhile, as a client of the test's own measures.
#include "DlsBuilder.h"
#include "JackCycleWatch.h"
#include "JackServerClock.h"
#include "MidiOutTestSupport.h"
#include "SmfBuilder.h"
#include "SpoiltRuns.h"
#include "TempDir.h"
#include "api/ControllerInstance.h"
#include "api/PlatformServices.h"
#include "api/Tsl3Controller.h"
#include "platform/midiout/jack/JackClient.h"
#include "tessaloop3.h"

#include <gtest/gtest.h>

#include <jack/jack.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace Tessaloop::Core;
using Clock = std::chrono::steady_clock;
using TslTest::CycleWatch;

const std::string DlsDir = std::string(TSL_TEST_DATA_DIR) + "/dls";

// Instruments of the large collection: FluidSynth's DLS reader takes about
// half a second for them (its time grows with the square of the count).
constexpr int LargeCollectionInstruments = 10000;

// Notes every eighth at 120 beats a minute, looping, on two channels: one
// plays bank8.dls's instrument (bank MSB 8, program 25), which the default
// SoundFont lacks, so that a collection added before plays while the large
// one loads; the other a General MIDI piano.
std::vector<uint8_t> BusySong()
{
    TslTest::Track track;
    track.Control(0, 0, 0, 8).Program(0, 0, 25).Program(0, 1, 0);
    for (int beat = 0; beat < 16; ++beat) {
        track.NoteOn(0, 0, 60 + beat % 12, 100).NoteOn(0, 1, 48 + beat % 12, 90);
        track.NoteOff(240, 0, 60 + beat % 12).NoteOff(0, 1, 48 + beat % 12);
    }
    track.End();
    return TslTest::Smf({track});
}

// A thread of the test that wakes every millisecond and keeps the longest
// time between two wake-ups while it lives: how long the machine held up a
// thread that asks for little.
class WakeWatch {
public:
    WakeWatch()
        : thread_([this] {
              auto last = Clock::now();
              while (!stop_.load(std::memory_order_acquire)) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  const auto now = Clock::now();
                  const auto gap = std::chrono::duration_cast<std::chrono::microseconds>(now - last).count();
                  longest_.store(std::max<int64_t>(longest_.load(std::memory_order_relaxed), gap),
                                 std::memory_order_release);
                  last = now;
              }
          })
    {
    }
    ~WakeWatch()
    {
        stop_.store(true, std::memory_order_release);
        thread_.join();
    }
    WakeWatch(const WakeWatch&) = delete;
    WakeWatch& operator=(const WakeWatch&) = delete;

    int64_t LongestGapMicroseconds() const { return longest_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> longest_{0};
    std::thread thread_;
};

// The output ports of our engine's JACK client (AudioOutput's "tessaloop"),
// left and right; empty names when the port does not play through JACK.
std::array<std::string, 2> EngineOutputPorts()
{
    std::array<std::string, 2> names;
    const Platform::JackClientHandle probe = Platform::OpenJackClient("tsl-port-probe");
    if (!probe) {
        return names;
    }
    const char** ports = jack_get_ports(probe.get(), "^tessaloop[^:]*:(left|right)$", JACK_DEFAULT_AUDIO_TYPE, 0);
    for (size_t i = 0; ports != nullptr && ports[i] != nullptr; ++i) {
        const std::string name = ports[i];
        names[name.ends_with(":left") ? 0 : 1] = name;
    }
    jack_free(static_cast<void*>(ports));
    return names;
}

class CollectionLoad : public ::testing::Test {
protected:
    void TearDown() override { DestroyController(); }

    // One run: "" when no cycle of the server was missed while the large
    // collection was added, else what went wrong; `spoilt` when the machine
    // held up a thread of ours as long.
    std::string RunOnce(bool& spoilt)
    {
        InstallController(std::make_unique<Tsl3Controller>(CreateSystemPlatform()));
        const std::vector<uint8_t> song = BusySong();
        if (TSLReadList(song.data(), static_cast<int32_t>(song.size()), TSL_LOAD_BUFFERED, 1) != TSL_OK) {
            return "the song does not load";
        }
        if (TSLSetDevice(TSL_DEVICE_DIRECTMUSIC_PORT, nullptr) != TSL_OK) {
            return "the synthesizer port did not open";
        }
        const std::array<std::string, 2> engine = EngineOutputPorts();
        if (engine[0].empty() || engine[1].empty()) {
            return "the synthesizer port does not play through the JACK server";
        }
        if (TSLAddDLS((DlsDir + "/bank8.dls").c_str()) != TSL_OK) {
            return "bank8.dls was not added";
        }
        if (TSLPlay(TSL_PLAY_LOOP, 1, 0) != TSL_OK) {
            return "TSLPlay failed";
        }

        // The engine's listener, and beside it the witnesses of the
        // machine's hold-ups: a client that listens to nothing, whose cycles
        // the server runs whatever the engine does, and a thread.
        CycleWatch cycles("tsl-cycle-watch", engine);
        CycleWatch control("tsl-cycle-control");
        if (!cycles.Runs() || !control.Runs()) {
            return "the test's JACK clients did not open and connect";
        }
        if (!TslTest::WaitUntil([&] { return cycles.Cycles() >= 8 && control.Cycles() >= 8; })) {
            return "the test's JACK clients get no cycles";
        }
        const WakeWatch wakes;
        cycles.Watch(true);
        control.Watch(true);
        const auto start = Clock::now();
        const int32_t added = TSLAddDLS(large_.string().c_str());
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        // A gap still open when the call returns ends with the next cycle.
        const uint64_t after = cycles.Cycles();
        TslTest::WaitUntil([&] { return cycles.Cycles() >= after + 2; });
        cycles.Watch(false);
        control.Watch(false);
        const bool stillPlaying = [] {
            StatusRecord status{};
            status.Size = sizeof status;
            TSLGetStatus(&status);
            return status.State == TSL_STATE_PLAYING;
        }();
        TSLStop();
        TSLFree();

        // No gap longer than the period, but for the dummy driver's lateness:
        // without real-time scheduling its thread and ours are ordinary ones,
        // woken by timers on a machine shared with other work, so a cycle may
        // come up to a period late. Longer hold-ups that the witnesses share
        // are the machine's.
        const int64_t bound = 2 * cycles.PeriodMicroseconds();
        const int64_t gap = cycles.LongestGapMicroseconds();
        const auto ms = [](int64_t microseconds) { return static_cast<double>(microseconds) / 1000.0; };
        std::printf("the large collection took %lld ms to add; the longest time between two cycles was %.1f ms "
                    "(period %.1f ms); the witnesses' longest: %.1f ms (JACK client), %.1f ms (thread)\n",
                    static_cast<long long>(took), ms(gap), ms(cycles.PeriodMicroseconds()),
                    ms(control.LongestGapMicroseconds()), ms(wakes.LongestGapMicroseconds()));
        if (added != TSL_OK) {
            return "the large collection was not added";
        }
        if (!stillPlaying) {
            return "the song stopped while the collection was added";
        }
        if (took * 1000 < 4 * bound) {
            return "the large collection loaded too fast to show anything: make it larger";
        }
        if (gap > bound) {
            // The machine's doing when a witness was held up about as long.
            const int64_t witnessed = std::max(control.LongestGapMicroseconds(), wakes.LongestGapMicroseconds());
            spoilt = witnessed + cycles.PeriodMicroseconds() >= gap;
            return "no cycle came for " + std::to_string(gap / 1000) + " ms while the collection was added (in " +
                   std::to_string(took) + " ms)";
        }
        return "";
    }

    TslTest::TempDir dir_;
    std::filesystem::path large_ = dir_.Path() / "large.dls";
};

TEST_F(CollectionLoad, ServerKeepsItsCyclesWhileALargeCollectionIsAdded)
{
    TSL_NEED_JACK_SERVER();
    TslTest::DlsBuilder::Write(large_,
                               TslTest::DlsBuilder::Build(TslTest::DlsBuilder::Many(LargeCollectionInstruments)));
    TslTest::RepeatSpoiltRuns(5, [this](int /*attempt*/, bool& spoilt) {
        const std::string fault = RunOnce(spoilt);
        DestroyController();
        return fault;
    });
}

}  // namespace
