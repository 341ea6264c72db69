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
// WAV file: every step of virtual time becomes exactly its samples, far
// faster than real time. Device 0 and the mapper (-1) open the synthesizer,
// and so do the synthesizer port (-1100), with the instruments of its
// collections, and the synthesizer performance (-1000); there is no other
// device.
class OfflinePlatform final : public PlatformServices {
public:
    struct Options {
        std::string wavPath;
        std::string soundFontPath;  // empty: the default General MIDI SoundFont
        Synth::WavSampleFormat format = Synth::WavSampleFormat::Pcm16;
        bool effects = true;  // reverb and chorus
        // The render's most virtual time from the file's start, when it is
        // known before rendering: the file is a plain WAV when that fits
        // and RF64 when not; of a length not known, RF64 that becomes a
        // plain WAV if it stays under 4 GiB.
        std::optional<int64_t> longestNanoseconds;
    };

    // Null with `error` set when no SoundFont loads or the file cannot be made.
    static std::unique_ptr<OfflinePlatform> Create(const Options& options, std::string& error);
    ~OfflinePlatform() override;

    Platform::Clock& GetClock() override { return *clock_; }
    MidiOutDeviceList& MidiOutDevices() override { return *devices_; }
    std::shared_ptr<Platform::DirectMusic::System> DirectMusicSystem() override { return directMusic_; }

    Platform::VirtualClock& Time() { return *clock_; }
    Synth::SynthEngine& Engine() { return *engine_; }
    Synth::OfflineRenderer& Renderer() { return *renderer_; }
    // Writes what is left and closes the file; false when writing failed.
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
