#pragma once

#include "EngineOutput.h"
#include "platform/midiout/MidiOutPort.h"

#include <cstdint>
#include <memory>

namespace Tessaloop::Core::Synth {

// The built-in synthesizer as a MIDI output: every message is queued on the
// engine of its output, at the frame the output places its time on (a
// message sent without a time is meant for the clock's now).
class SynthMidiOutPort final : public Platform::MidiOutPort {
public:
    explicit SynthMidiOutPort(std::unique_ptr<EngineOutput> output) : output_(std::move(output)) {}

    void SendShortMessage(uint8_t status, uint8_t data1, uint8_t data2) override
    {
        output_->QueueShortMessage(std::nullopt, status, data1, data2);
    }
    // The engine copies the bytes before this returns.
    void SendLongMessage(const uint8_t* bytes, int32_t length) override
    {
        output_->QueueLongMessage(std::nullopt, bytes, length);
    }
    void ScheduleShortMessage(int64_t timeNs, uint8_t status, uint8_t data1, uint8_t data2) override
    {
        output_->QueueShortMessage(timeNs, status, data1, data2);
    }
    void ScheduleLongMessage(int64_t timeNs, const uint8_t* bytes, int32_t length) override
    {
        output_->QueueLongMessage(timeNs, bytes, length);
    }
    // The audio output's sound server went away. Messages are dropped from
    // then on instead of piling up for a render that never comes.
    bool Lost() const override { return output_->Lost(); }

    SynthEngine& Engine() const { return output_->Engine(); }
    const EngineOutput& Output() const { return *output_; }

private:
    std::unique_ptr<EngineOutput> output_;
};

}  // namespace Tessaloop::Core::Synth
