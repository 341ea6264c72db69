#pragma once

#include "PlatformServices.h"
#include "platform/time/VirtualClock.h"
#include "synth/OfflineRenderer.h"
#include "synth/SynthEngine.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Tessaloop::Core {

// The library on virtual time with the built-in synthesizer rendering into a
// WAV file or a caller's float buffer: every step of virtual time becomes exactly its samples, far
// faster than real time. Device 0 and the mapper (-1) open the synthesizer,
// and so do the synthesizer port (-1100), with the instruments of its
// collections, and the synthesizer performance (-1000); there is no other
// device.
class OfflinePlatform final : public PlatformServices {
public:
    struct Options {
        std::string wavPath;
        // When set, the render goes into this buffer instead of a file (no
        // file is made; `format` and `longestFrames` do not apply).
        std::optional<Synth::FloatBuffer> buffer;
        std::string soundFontPath;  // empty: the default General MIDI SoundFont
        Synth::WavSampleFormat format = Synth::WavSampleFormat::Pcm16;
        int32_t sampleRate = Synth::SynthEngine::DefaultSampleRate;
        bool effects = true;  // reverb and chorus
        // The render's most frames from the file's start, when it is known
        // before rendering: the file is a plain WAV when that fits and RF64
        // when not; of a length not known, RF64 that becomes a plain WAV if
        // it stays under 4 GiB.
        std::optional<int64_t> longestFrames;
    };

    // What kept Create from making the platform.
    enum class Failure {
        SoundFont,  // no SoundFont loads (or FluidSynth refuses to start)
        Target,     // the file cannot be made, or the buffer has no room
    };

    // Null with `error` set (and `failure`, when given) when no SoundFont
    // loads or the file cannot be made.
    static std::unique_ptr<OfflinePlatform> Create(const Options& options, std::string& error,
                                                   Failure* failure = nullptr);
    ~OfflinePlatform() override;

    Platform::Clock& GetClock() override { return *clock_; }
    MidiOutDeviceList& MidiOutDevices() override { return *devices_; }
    std::shared_ptr<Platform::DirectMusic::System> DirectMusicSystem() override { return directMusic_; }

    Platform::VirtualClock& Time() { return *clock_; }
    Synth::SynthEngine& Engine() { return *engine_; }
    Synth::OfflineRenderer& Renderer() { return *renderer_; }
    // Writes what is left and closes the file; false when writing failed.
    // The engine renders no more: every voice still sounding ends.
    bool Finish();

private:
    OfflinePlatform() = default;

    std::shared_ptr<Platform::VirtualClock> clock_;
    std::shared_ptr<Synth::SynthEngine> engine_;
    std::unique_ptr<Synth::OfflineRenderer> renderer_;
    std::unique_ptr<MidiOutDeviceList> devices_;
    std::shared_ptr<Platform::DirectMusic::System> directMusic_;
};

}  // namespace Tessaloop::Core
