#pragma once

#include "FluidSynthHandles.h"
#include "FramePlacer.h"
#include "SynthEngine.h"
#include "platform/midiout/jack/JackClient.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Tessaloop::Core::Synth {

struct AudioOutputOptions {
    // FluidSynth audio drivers to try, in this order. Drivers FluidSynth was
    // built without are skipped.
    std::vector<std::string> drivers{"pipewire", "pulseaudio", "jack", "alsa"};
    // Frames per period and number of periods: 256 x 3 is about 17 ms at
    // 44.1 kHz. JACK ignores these and uses the server's own period.
    int32_t periodSize = 256;
    int32_t periods = 3;
    // The JACK client's name; JACK appends a number when it is taken.
    std::string jackClientName = "tessaloop";
    // FluidSynth's audio threads at real-time priority (where the process
    // may have it). A JACK client's thread has the server's priority.
    bool realtimePriority = true;
};

// Plays an engine in real time through an audio driver: JACK through a
// client of our own, the others (PipeWire, PulseAudio, ALSA) through
// FluidSynth's drivers. The driver's thread calls the engine's Render, so
// queued messages apply at their frames; when given a frame placer, it notes on
// it where each block starts first. The engine and the placer must outlive
// the output.
//
// No driver is allowed to start a sound server: JACK is tried only when a
// JACK server already runs (opened with JackNoStartServer), and ALSA only
// when the system has a sound card, so that a machine without either stays
// quiet. When JACK runs at another rate than the engine, the engine's
// synthesizer is switched to JACK's rate before the first block, and the
// engine reports it.
//
// Why JACK is not left to FluidSynth: its driver needs a second client to ask
// whether a server runs without starting one, it gives no word when the
// server goes away, and libjack stops a client's thread with an asynchronous
// pthread_cancel when the client closes. A block still rendering at that
// moment would be cut off anywhere, with the engine's queue half swapped or
// a vector half grown (leaked). Our client lets the block in progress finish
// before the client is deactivated.
class AudioOutput {
public:
    // Null, quietly, when no driver opens.
    static std::unique_ptr<AudioOutput> Open(SynthEngine& engine, const AudioOutputOptions& options = {},
                                             FramePlacer* placer = nullptr);

    // Stops the driver: the engine is not rendered after this returns.
    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // The driver that opened ("jack", "pulseaudio", ...).
    const std::string& DriverName() const { return driverName_; }

    // True once the sound server has gone away (JACK's shutdown callback):
    // nothing is rendered any more. Drivers that cannot tell never report it.
    bool Lost() const { return target_->lost.load(std::memory_order_acquire); }

    // The audio drivers this FluidSynth was built with.
    static std::vector<std::string> AvailableDrivers();

    // What the driver's callback renders, and where it notes the blocks.
    // `closing` and `rendering` let the output wait for a block in progress
    // before it stops the driver, and keep any later callback from starting
    // one.
    struct Target {
        SynthEngine* engine = nullptr;
        FramePlacer* placer = nullptr;
        std::atomic<bool> closing{false};
        std::atomic<bool> rendering{false};
        std::atomic<bool> lost{false};
        std::array<jack_port_t*, 2> jackPorts{};  // our JACK client's, left and right
    };

private:
    AudioOutput() = default;

    // Our own JACK client, active and connected; false when none opens.
    bool OpenJack(SynthEngine& engine, const AudioOutputOptions& options);
    // Lets a block in progress end; no block starts after this.
    void StopRendering();

    std::unique_ptr<Target> target_;  // declared before the drivers: outlives them
    FluidAudioDriverHandle driver_;
    Platform::JackClientHandle jackClient_;
    std::string driverName_;
};

}  // namespace Tessaloop::Core::Synth
