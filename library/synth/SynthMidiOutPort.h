#pragma once

#include "AudioOutput.h"
#include "SynthEngine.h"
#include "platform/midiout/MidiOutPort.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Tessaloop::Core::Synth {

// "Now" for an engine an audio device renders in real time: its next
// unrendered frame, so that a message applies at the start of the next audio
// block. The engine must outlive the source.
FrameSource NextUnrenderedFrame(const SynthEngine& engine);

// The built-in synthesizer as a MIDI output: every message is queued on the
// engine, stamped with the frame `now` gives at the moment it is sent (see
// NextUnrenderedFrame, and OfflineRenderer::NowFrameSource on virtual time).
class SynthMidiOutPort final : public Platform::MidiOutPort {
public:
    // `output`, when given, plays the engine; it is closed before the port
    // lets go of the engine.
    SynthMidiOutPort(std::shared_ptr<SynthEngine> engine, FrameSource now,
                     std::unique_ptr<AudioOutput> output = nullptr);
    ~SynthMidiOutPort() override;
    SynthMidiOutPort(const SynthMidiOutPort&) = delete;
    SynthMidiOutPort& operator=(const SynthMidiOutPort&) = delete;

    void SendShortMessage(uint8_t status, uint8_t data1, uint8_t data2) override;
    // The engine copies the bytes before this returns.
    void SendLongMessage(const uint8_t* bytes, int32_t length) override;

    SynthEngine& Engine() const { return *engine_; }
    // The audio output the port plays through; null when it has none.
    const AudioOutput* Output() const { return output_.get(); }

private:
    std::shared_ptr<SynthEngine> engine_;
    FrameSource now_;
    std::unique_ptr<AudioOutput> output_;  // declared after engine_: goes first
};

// The built-in synthesizer playing in real time: an engine on the given (or
// the default General MIDI) SoundFont, heard through the first audio driver
// that opens. Null with `error` set when no SoundFont loads or no driver
// opens.
std::unique_ptr<SynthMidiOutPort> OpenRealTimeSynthesizer(const SynthEngineOptions& engineOptions,
                                                          const AudioOutputOptions& outputOptions, std::string& error);

}  // namespace Tessaloop::Core::Synth
