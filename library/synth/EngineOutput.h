#pragma once

#include "AudioOutput.h"
#include "FramePlacer.h"
#include "SynthEngine.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace Tessaloop::Core::Synth {

// An engine heard live or rendered offline: what the built-in synthesizer,
// the synthesizer port and the performance play on. It knows the engine
// frame of the clock's now, places a message meant for a time on a frame,
// and tells when its output was lost.
//
// Live, an audio output renders the engine and notes where each block starts
// on a frame placer: "now" is a constant latency (about a block) after the
// frame of the clock's now on the line through the blocks, and a message
// meant for a time goes at its frame on that line, so it keeps its spacing
// to the other messages instead of moving to the start of the next block.
//
// Offline, an offline renderer renders the engine behind the virtual clock
// and "now" is the renderer's frame of the clock's now; the times of
// scheduled messages are that moment already.
//
// Threads: the queueing calls may come from any thread, one at a time or
// not (they are serialised); NowFrame from any thread.
class EngineOutput {
public:
    // Live: `audio` renders `engine` and notes each block on `placer` (without
    // one, whoever renders the engine notes the blocks). The audio output is
    // closed first when the output goes.
    EngineOutput(std::shared_ptr<SynthEngine> engine, std::shared_ptr<FramePlacer> placer,
                 std::unique_ptr<AudioOutput> audio);
    // Offline: `now` gives the engine frame of the clock's now (the offline
    // renderer's NowFrameSource). `close` runs when the output goes: it puts
    // back what was set on an engine other outputs share.
    EngineOutput(std::shared_ptr<SynthEngine> engine, FrameSource now, std::function<void()> close = {});
    ~EngineOutput();
    EngineOutput(const EngineOutput&) = delete;
    EngineOutput& operator=(const EngineOutput&) = delete;

    SynthEngine& Engine() const { return *engine_; }
    const std::shared_ptr<SynthEngine>& SharedEngine() const { return engine_; }

    // The frame a message sent now is applied at, never before the engine's
    // next unrendered frame. A query: it neither follows nor binds the order
    // of the messages queued. Any thread.
    int64_t NowFrame() const { return now_(); }
    // The same as a function that may outlive the output.
    const FrameSource& NowFrameSource() const { return now_; }

    // A channel or system message, or a complete system-exclusive message
    // (copied before this returns), meant for `timeNs` on the platform's
    // clock, or for now without one. Never before a message queued earlier.
    void QueueShortMessage(std::optional<int64_t> timeNs, uint8_t status, uint8_t data1, uint8_t data2);
    void QueueLongMessage(std::optional<int64_t> timeNs, const uint8_t* bytes, int32_t length);

    // The audio output's sound server went away: nothing is rendered any
    // more, and messages are dropped instead of piling up.
    bool Lost() const { return audio_ && audio_->Lost(); }
    // The audio output; null offline.
    const AudioOutput* Audio() const { return audio_.get(); }

private:
    // The frame for a message meant for `timeNs` (now without one), in order
    // with those placed before; under sendMutex_.
    int64_t Place(std::optional<int64_t> timeNs);

    std::shared_ptr<SynthEngine> engine_;
    std::shared_ptr<FramePlacer> placer_;  // live only
    FrameSource now_;
    std::function<void()> close_;
    std::unique_ptr<AudioOutput> audio_;  // declared after what it uses: goes first
    // Placing a message and queueing it happen together, so that the queue's
    // order of messages for one frame is the order they were placed in.
    std::mutex sendMutex_;
};

}  // namespace Tessaloop::Core::Synth
