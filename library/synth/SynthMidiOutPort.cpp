#include "SynthMidiOutPort.h"

#include <utility>

namespace Tessaloop::Core::Synth {

FrameSource NextUnrenderedFrame(const SynthEngine& engine)
{
    return [&engine] { return engine.RenderedFrames(); };
}

SynthMidiOutPort::SynthMidiOutPort(std::shared_ptr<SynthEngine> engine, FrameSource now,
                                   std::unique_ptr<AudioOutput> output)
    : engine_(std::move(engine)), now_(std::move(now)), output_(std::move(output))
{
}

SynthMidiOutPort::~SynthMidiOutPort()
{
    // The driver's thread renders the engine: stop it first.
    output_.reset();
}

void SynthMidiOutPort::SendShortMessage(uint8_t status, uint8_t data1, uint8_t data2)
{
    engine_->QueueShortMessage(now_(), status, data1, data2);
}

void SynthMidiOutPort::SendLongMessage(const uint8_t* bytes, int32_t length)
{
    engine_->QueueLongMessage(now_(), bytes, length);
}

std::unique_ptr<SynthMidiOutPort> OpenRealTimeSynthesizer(const SynthEngineOptions& engineOptions,
                                                          const AudioOutputOptions& outputOptions, std::string& error)
{
    std::shared_ptr<SynthEngine> engine = SynthEngine::Create(engineOptions, error);
    if (!engine) {
        return nullptr;
    }
    std::unique_ptr<AudioOutput> output = AudioOutput::Open(*engine, outputOptions);
    if (!output) {
        error = "no audio output could be opened";
        return nullptr;
    }
    FrameSource now = NextUnrenderedFrame(*engine);
    return std::make_unique<SynthMidiOutPort>(std::move(engine), std::move(now), std::move(output));
}

}  // namespace Tessaloop::Core::Synth
