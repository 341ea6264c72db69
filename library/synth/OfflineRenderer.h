#pragma once

#include "SynthEngine.h"
#include "platform/time/VirtualClock.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Tessaloop::Core::Synth {

enum class WavSampleFormat {
    Pcm16,    // 16-bit integers; samples beyond full scale are clipped
    Float32,  // 32-bit floats, as FluidSynth renders them
};

// The memory a render goes into instead of a file: interleaved stereo
// floats (left, right), room for `capacityFrames` frames. The caller's, kept
// alive until the renderer has finished.
struct FloatBuffer {
    float* samples = nullptr;
    int64_t capacityFrames = 0;
};

// Renders an engine on virtual time into a WAV file or a caller's float
// buffer (the engine's rate, stereo). The clock's time when the renderer is
// created is the first frame; each span [from, to) the clock reports adds the frames
// floor(from x rate / 10^9) up to floor(to x rate / 10^9), so consecutive
// spans join without a gap or an overlap and the file holds exactly the
// frames of the time elapsed. The same messages at the same times give the
// same file, byte for byte, and the same samples in a buffer as in a file of
// floats. A buffer holds the frames up to its capacity and drops the rest:
// it is Full() once the time elapsed has that many frames.
//
// The engine renders behind the clock, in blocks of 8192 frames (Finish
// renders the rest): FluidSynth renders large blocks faster than a timer
// period's worth at a time, and since every message applies at its frame,
// the audio is the same. So the engine's own frame count and channel state
// lag the clock by up to a block: stamp messages with NowFrameSource(), not
// with the engine's RenderedFrames().
//
// A RIFF WAV file counts its bytes in 32 bits, so it holds less than 4 GiB.
// A render planned to fit (at most `plannedFrames`) is a plain WAV file from
// the start; should it pass the plan and reach the limit after all, writing
// stops with an error rather than wrap the sizes around. Any other render (of
// no known length, or planned to hold more) is written as RF64, the same
// with 64-bit sizes, that becomes a RIFF WAV file when it is closed under
// 4 GiB (libsndfile leaves a JUNK chunk where the 64-bit sizes would have
// gone, and writes the extensible form of the format chunk): only a file
// that did pass 4 GiB stays RF64.
//
// The renderer is the clock's time observer (one renderer per clock); the
// engine and the clock must outlive it.
class OfflineRenderer {
public:
    // Null with `error` set when the file cannot be created.
    static std::unique_ptr<OfflineRenderer> Create(SynthEngine& engine, Platform::VirtualClock& clock,
                                                   const std::string& path, WavSampleFormat format, std::string& error,
                                                   std::optional<int64_t> plannedFrames = std::nullopt);

    // Null with `error` set when the buffer has no room (no samples, or a
    // capacity below 1).
    static std::unique_ptr<OfflineRenderer> Create(SynthEngine& engine, Platform::VirtualClock& clock,
                                                   FloatBuffer buffer, std::string& error);

    // The most frames of `format` a plain (RIFF) WAV file holds.
    static int64_t MostWavFrames(WavSampleFormat format);

    ~OfflineRenderer();  // Finish()
    OfflineRenderer(const OfflineRenderer&) = delete;
    OfflineRenderer& operator=(const OfflineRenderer&) = delete;

    // Stops following the clock, renders what is due and closes the file. False when writing
    // failed at some point (Error() says how). Later calls return the same.
    // Call it from the thread that owns the renderer.
    bool Finish();
    std::string Error() const;

    // Frames of the file or buffer so far (the time elapsed, a buffer's
    // capacity at most; after a failed write, the frames that reached the
    // file), and the virtual time rendered. For a progress display; both may
    // be read from any thread.
    int64_t FramesWritten() const;
    int64_t RenderedNanoseconds() const;
    // A buffer that holds its capacity: more time adds nothing to it. Never
    // for a file. Any thread.
    bool Full() const;

    // The engine frame of the clock's current time: what a MIDI output on
    // this renderer stamps messages with.
    int64_t FrameNow() const;
    FrameSource NowFrameSource() const;

private:
    struct State;
    class Sink;
    class WavSink;
    class BufferSink;

    static std::unique_ptr<OfflineRenderer> Follow(Platform::VirtualClock& clock, std::shared_ptr<State> state);

    OfflineRenderer() = default;

    Platform::VirtualClock* clock_ = nullptr;
    bool following_ = false;  // the clock's observer is ours
    // Shared with the clock's observer, which may still be running on the
    // advancing thread while Finish runs on another.
    std::shared_ptr<State> state_;
};

}  // namespace Tessaloop::Core::Synth
