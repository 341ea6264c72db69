/*
 * Queues MIDI messages on the engine, each with the frame it belongs on. With a timeline, an
 * untimed send becomes a scheduled one at the timeline's now, and scheduling drops the message
 * once the output is lost. Without a timeline the roles swap: a scheduled message gives up its
 * time and goes out at the frame `now_` returns. OpenRealTimeSynthesizer builds engine, timeline
 * and output in the order they depend on each other.
 */
#include "SynthMidiOutPort.h"

#include <utility>

namespace Tessaloop::Core::Synth {

SynthMidiOutPort::SynthMidiOutPort(std::shared_ptr<SynthEngine> engine, FrameSource now)
    : engine_(std::move(engine)), now_(std::move(now))
{
}

SynthMidiOutPort::SynthMidiOutPort(std::shared_ptr<SynthEngine> engine, std::unique_ptr<FrameTimeline> timeline,
                                   std::unique_ptr<AudioOutput> output)
    : engine_(std::move(engine)), timeline_(std::move(timeline)), output_(std::move(output))
{
}

SynthMidiOutPort::~SynthMidiOutPort()
{
    // The driver's thread renders the engine and notes on the timeline: stop
    // it first.
    output_.reset();
}

void SynthMidiOutPort::SendShortMessage(uint8_t status, uint8_t data1, uint8_t data2)
{
    // Send and Schedule hand over to each other on the same test, and the pointer stays as
    // constructed, so a call is passed on at most once.
    if (timeline_) {
        ScheduleShortMessage(timeline_->Now(), status, data1, data2);
        return;
    }
    engine_->QueueShortMessage(now_(), status, data1, data2);
}

void SynthMidiOutPort::SendLongMessage(const uint8_t* bytes, int32_t length)
{
    if (timeline_) {
        ScheduleLongMessage(timeline_->Now(), bytes, length);
        return;
    }
    engine_->QueueLongMessage(now_(), bytes, length);
}

void SynthMidiOutPort::ScheduleShortMessage(int64_t timeNs, uint8_t status, uint8_t data1, uint8_t data2)
{
    if (!timeline_) {
        SendShortMessage(status, data1, data2);
        return;
    }
    if (Lost()) {
        return;
    }
    // Placing and queueing are one step under the lock: two senders cannot place in one order and
    // queue in the other.
    const std::lock_guard lock(sendMutex_);
    engine_->QueueShortMessage(timeline_->Place(timeNs, engine_->RenderedFrames()), status, data1, data2);
}

void SynthMidiOutPort::ScheduleLongMessage(int64_t timeNs, const uint8_t* bytes, int32_t length)
{
    if (!timeline_) {
        SendLongMessage(bytes, length);
        return;
    }
    if (Lost()) {
        return;
    }
    const std::lock_guard lock(sendMutex_);
    engine_->QueueLongMessage(timeline_->Place(timeNs, engine_->RenderedFrames()), bytes, length);
}

std::unique_ptr<SynthMidiOutPort> OpenRealTimeSynthesizer(const SynthEngineOptions& engineOptions,
                                                          const AudioOutputOptions& outputOptions,
                                                          Platform::Clock& clock, std::string& error)
{
    std::shared_ptr<SynthEngine> engine = SynthEngine::Create(engineOptions, error);
    if (!engine) {
        return nullptr;
    }
    auto timeline = std::make_unique<FrameTimeline>(clock);
    // The output is given the bare engine and timeline; moving their owning pointers into the port
    // below leaves both objects where they are.
    std::unique_ptr<AudioOutput> output = AudioOutput::Open(*engine, outputOptions, timeline.get());
    if (!output) {
        error = "no audio output could be opened";
        return nullptr;
    }
    return std::make_unique<SynthMidiOutPort>(std::move(engine), std::move(timeline), std::move(output));
}

}  // namespace Tessaloop::Core::Synth
