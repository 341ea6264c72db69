#pragma once

#include "AudioOutput.h"
#include "FrameTimeline.h"
#include "SynthEngine.h"
#include "platform/midiout/MidiOutPort.h"
#include "platform/time/Clock.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace Tessaloop::Core::Synth {

// The built-in synthesizer as a MIDI output: every message is queued on the
// engine for a frame.
//
// On virtual time (an offline renderer's NowFrameSource) a message is
// stamped with the frame `now` gives at the moment it is sent; the times of
// scheduled messages are that moment already.
//
// In real time an audio output renders the engine and notes where each block
// starts on the port's timeline; a message meant for a time goes a constant
// latency (about a block) after that time's frame, so it keeps its spacing
// to the other messages instead of moving to the start of the next block.
// A message sent without a time is meant for the clock's now.
class SynthMidiOutPort final : public Platform::MidiOutPort {
public:
    // On virtual time.
    SynthMidiOutPort(std::shared_ptr<SynthEngine> engine, FrameSource now);
    // In real time: `output` plays the engine and notes its blocks on
    // `timeline`; it is closed before the port lets go of either.
    SynthMidiOutPort(std::shared_ptr<SynthEngine> engine, std::unique_ptr<FrameTimeline> timeline,
                     std::unique_ptr<AudioOutput> output);
    ~SynthMidiOutPort() override;
    SynthMidiOutPort(const SynthMidiOutPort&) = delete;
    SynthMidiOutPort& operator=(const SynthMidiOutPort&) = delete;

    void SendShortMessage(uint8_t status, uint8_t data1, uint8_t data2) override;
    // The engine copies the bytes before this returns.
    void SendLongMessage(const uint8_t* bytes, int32_t length) override;
    void ScheduleShortMessage(int64_t timeNs, uint8_t status, uint8_t data1, uint8_t data2) override;
    void ScheduleLongMessage(int64_t timeNs, const uint8_t* bytes, int32_t length) override;
    // The audio output's sound server went away. Messages are dropped from
    // then on instead of piling up for a render that never comes.
    bool Lost() const override { return output_ && output_->Lost(); }

    SynthEngine& Engine() const { return *engine_; }
    // The audio output the port plays through; null when it has none.
    const AudioOutput* Output() const { return output_.get(); }

private:
    std::shared_ptr<SynthEngine> engine_;
    FrameSource now_;
    std::unique_ptr<FrameTimeline> timeline_;
    std::unique_ptr<AudioOutput> output_;  // declared after engine_ and timeline_: goes first
    // Placing a message and queueing it happen together, so that the queue's
    // order of messages for one frame is the order they were placed in.
    std::mutex sendMutex_;
};

// The built-in synthesizer playing in real time: an engine on the given (or
// the default General MIDI) SoundFont, heard through the first audio driver
// that opens, its messages placed by their times on `clock` (which must
// outlive the port). Null with `error` set when no SoundFont loads or no
// driver opens.
std::unique_ptr<SynthMidiOutPort> OpenRealTimeSynthesizer(const SynthEngineOptions& engineOptions,
                                                          const AudioOutputOptions& outputOptions,
                                                          Platform::Clock& clock, std::string& error);

}  // namespace Tessaloop::Core::Synth
