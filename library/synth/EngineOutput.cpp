/*
 * Turns the time a message is meant for into an engine frame and queues the message there. Both
 * queueing calls first drop the message if the output is lost, then place and queue it under one
 * lock. Without a placer the time is ignored and now_ gives the frame.
 */
#include "EngineOutput.h"

#include <utility>

namespace Tessaloop::Core::Synth {

EngineOutput::EngineOutput(std::shared_ptr<SynthEngine> engine, std::shared_ptr<FramePlacer> placer,
                           std::unique_ptr<AudioOutput> audio)
    : engine_(std::move(engine)), placer_(std::move(placer)), audio_(std::move(audio))
{
    // Captures the shared pointers rather than this, so a copy of now_ still works after the
    // output is destroyed.
    now_ = [engine = engine_, placer = placer_] { return placer->FrameForNow(engine->RenderedFrames()); };
}

EngineOutput::EngineOutput(std::shared_ptr<SynthEngine> engine, FrameSource now, std::function<void()> close)
    : engine_(std::move(engine)), now_(std::move(now)), close_(std::move(close))
{
}

EngineOutput::~EngineOutput()
{
    // The driver's thread renders the engine and notes on the placer: it
    // stops first.
    audio_.reset();
    if (close_) {
        close_();
    }
}

int64_t EngineOutput::Place(std::optional<int64_t> timeNs)
{
    if (!placer_) {
        return now_();
    }
    // Without a time the clock is read here, under the lock, so such messages are timed in
    // queueing order.
    return placer_->Place(timeNs.value_or(placer_->Now()), engine_->RenderedFrames());
}

void EngineOutput::QueueShortMessage(std::optional<int64_t> timeNs, uint8_t status, uint8_t data1, uint8_t data2)
{
    if (Lost()) {
        return;
    }
    const std::lock_guard lock(sendMutex_);
    engine_->QueueShortMessage(Place(timeNs), status, data1, data2);
}

void EngineOutput::QueueLongMessage(std::optional<int64_t> timeNs, const uint8_t* bytes, int32_t length)
{
    if (Lost()) {
        return;
    }
    const std::lock_guard lock(sendMutex_);
    engine_->QueueLongMessage(Place(timeNs), bytes, length);
}

}  // namespace Tessaloop::Core::Synth
