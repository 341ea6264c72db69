#pragma once

#include "platform/time/Clock.h"
#include "platform/time/FrameLine.h"

#include <atomic>
#include <cstdint>
#include <optional>

namespace Tessaloop::Core::Synth {

// Where messages for an engine that an audio driver renders in real time go:
// a message meant for a time on the platform's clock is due a constant
// latency after the frame the line gives for that time.
//
// The latency is the block being rendered, plus the line's tolerance and a
// frame for its rounding: a message sent on time then falls in a block that
// has not begun yet, wherever in the current block the send comes, and the
// engine applies it at its frame. So the spacing of the times survives to
// the frame (FluidSynth still starts voices on its own 64-frame grid).
//
// Threads: the driver's thread calls BlockStarts before each block; it
// publishes the line without locks, and neither blocks nor allocates.
// Place may be called from any thread, one at a time (the engine output serialises
// its senders).
class FramePlacer {
public:
    // Reads the time from `clock`, which must outlive the placer.
    explicit FramePlacer(Platform::Clock& clock) : clock_(clock) {}
    FramePlacer(const FramePlacer&) = delete;
    FramePlacer& operator=(const FramePlacer&) = delete;

    // The driver's thread: a block of `frames` frames starting at engine
    // frame `firstFrame` begins rendering now, at `rate` frames a second.
    void BlockStarts(int64_t firstFrame, int32_t frames, int32_t rate);

    // The frame a message meant for `timeNs` is queued for, given the
    // engine's next unrendered frame. Never before that frame (a message late
    // by more than the latency goes as soon as possible), nor before the
    // frame of the message placed before it, so messages keep their order.
    // Before the first block there is no line yet, and messages go as soon as
    // possible, in order.
    int64_t Place(int64_t timeNs, int64_t nextUnrendered);

    // The clock's time now: what a message sent without a time is meant for.
    int64_t Now() { return clock_.NowNanoseconds(); }

    // The frame a message meant for the clock's now would be placed at, given
    // the engine's next unrendered frame: the line's frame for now plus the
    // latency, never before `nextUnrendered`. A query only: it neither takes
    // the order of the messages placed so far into account nor changes it.
    // Any thread.
    int64_t FrameForNow(int64_t nextUnrendered) const;

private:
    struct Line {
        int64_t frame;
        int64_t ns;
        int32_t rate;
        int32_t latency;  // frames
    };

    // One published line: a sequence count, odd while it is being written.
    struct Slot {
        std::atomic<uint32_t> sequence{0};
        std::atomic<int64_t> frame{0};
        std::atomic<int64_t> ns{0};
        std::atomic<int32_t> rate{0};
        std::atomic<int32_t> latency{0};
    };

    void Publish(const Line& line);
    std::optional<Line> Published() const;

    Platform::Clock& clock_;

    // The driver writes the slot the senders are not pointed at, then points
    // them at it, so a sender retries only when two lines were published
    // while it read one, and never waits for a writer that was preempted.
    Slot slots_[2];
    std::atomic<int> current_{-1};  // none before the first block

    // The driver's thread only.
    // The engine's frames over the clock's time, laid through the moments
    // its blocks started rendering.
    Platform::FrameLine line_;
    int32_t publishedBlock_ = 0;

    // Senders only.
    int64_t lastPlaced_ = 0;
};

}  // namespace Tessaloop::Core::Synth
