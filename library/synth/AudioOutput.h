#pragma once

#include "FluidSynthHandles.h"
#include "FrameTimeline.h"
#include "SynthEngine.h"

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
};

// Plays an engine in real time through one of FluidSynth's audio drivers.
// The driver's thread calls the engine's Render, so queued messages apply at
// their frames; when given a timeline, it notes on it where each block
// starts first. The engine and the timeline must outlive the output.
//
// No driver is allowed to start a sound server: JACK is tried only when a
// JACK server already runs (asked with JackNoStartServer), and ALSA only when
// the system has a sound card, so that a machine without either stays quiet.
// When JACK runs at another rate than the engine, FluidSynth switches the
// engine's synthesizer to JACK's rate and the engine reports it.
class AudioOutput {
public:
    // Null, quietly, when no driver opens.
    static std::unique_ptr<AudioOutput> Open(SynthEngine& engine, const AudioOutputOptions& options = {},
                                             FrameTimeline* timeline = nullptr);

    // Stops the driver: the engine is not rendered after this returns.
    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // The FluidSynth driver that opened ("jack", "pulseaudio", ...).
    const std::string& DriverName() const { return driverName_; }

    // The audio drivers this FluidSynth was built with.
    static std::vector<std::string> AvailableDrivers();

    // What the driver's callback renders, and where it notes the blocks.
    struct Target {
        SynthEngine* engine = nullptr;
        FrameTimeline* timeline = nullptr;
    };

private:
    AudioOutput() = default;

    std::unique_ptr<Target> target_;  // declared before driver_: outlives it
    FluidAudioDriverHandle driver_;
    std::string driverName_;
};

}  // namespace Tessaloop::Core::Synth
