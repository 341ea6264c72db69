#pragma once

// A JACK client of the tests' own that listens to its two audio inputs: it
// keeps the loudest sample arriving, and when asked, records every frame's
// level with the JACK frame it came in, and counts the server's xruns. Never
// starts a server.

#include "platform/midiout/jack/JackClient.h"

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace TslTest {

// Frames as the capture recorded them: the louder of the two inputs'
// samples, and the frame of JACK's clock each came in at.
struct CapturedAudio {
    std::vector<float> levels;
    std::vector<uint32_t> jackFrames;
};

// Where strokes start in `audio`: the first frame of each `gridFrames`-frame
// block of JACK's clock (FluidSynth starts voices on such a grid; a power of
// two) with a sample above `loud`, after at least `quietFrames` of blocks
// below `quiet` (or the silence before the recording).
inline std::vector<uint32_t> StrokeOnsets(const CapturedAudio& audio, uint32_t gridFrames, float loud, float quiet,
                                          int64_t quietFrames)
{
    std::vector<uint32_t> onsets;
    int64_t quietSoFar = quietFrames;
    for (size_t i = 0; i < audio.levels.size();) {
        const uint32_t block = audio.jackFrames[i] & ~(gridFrames - 1);
        float peak = 0.0F;
        size_t end = i;
        for (; end < audio.levels.size() && (audio.jackFrames[end] & ~(gridFrames - 1)) == block; ++end) {
            peak = std::max(peak, audio.levels[end]);
        }
        if (peak > loud && quietSoFar >= quietFrames) {
            onsets.push_back(block);
        }
        quietSoFar = peak < quiet ? quietSoFar + static_cast<int64_t>(end - i) : 0;
        i = end;
    }
    return onsets;
}

class JackAudioCapture {
public:
    // Room for `recordFrames` frames is made here, so that the process
    // callback never allocates.
    explicit JackAudioCapture(const char* name = "tsl-capture", size_t recordFrames = 0)
        : client_(Tessaloop::Core::Platform::OpenJackClient(name)), levels_(recordFrames), jackFrames_(recordFrames)
    {
        if (!client_) {
            return;
        }
        ports_[0] = jack_port_register(client_.get(), "in_left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        ports_[1] = jack_port_register(client_.get(), "in_right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client_.get(), &JackAudioCapture::Process, this);
        jack_set_xrun_callback(client_.get(), &JackAudioCapture::Xrun, this);
        jack_activate(client_.get());
    }
    ~JackAudioCapture()
    {
        if (client_) {
            jack_deactivate(client_.get());
        }
    }
    JackAudioCapture(const JackAudioCapture&) = delete;
    JackAudioCapture& operator=(const JackAudioCapture&) = delete;

    bool ServerRuns() const { return client_ != nullptr; }
    jack_nframes_t SampleRate() const { return jack_get_sample_rate(client_.get()); }
    jack_nframes_t Period() const { return jack_get_buffer_size(client_.get()); }
    bool Connect(const std::string& source, int input)
    {
        return jack_connect(client_.get(), source.c_str(), jack_port_name(ports_[input])) == 0;
    }
    float Peak() const { return peak_.load(); }
    void ResetPeak() { peak_.store(0.0F); }

    // Records from the next cycle on, until the room is full.
    void StartRecording() { recording_.store(true, std::memory_order_release); }
    // What was recorded so far.
    CapturedAudio Recorded() const
    {
        const size_t count = recorded_.load(std::memory_order_acquire);
        return {{levels_.begin(), levels_.begin() + static_cast<std::ptrdiff_t>(count)},
                {jackFrames_.begin(), jackFrames_.begin() + static_cast<std::ptrdiff_t>(count)}};
    }
    // Cycles the server reported late since the capture started.
    int Xruns() const { return xruns_.load(); }

private:
    static int Process(jack_nframes_t frames, void* data)
    {
        auto* self = static_cast<JackAudioCapture*>(data);
        const auto* left = static_cast<const float*>(jack_port_get_buffer(self->ports_[0], frames));
        const auto* right = static_cast<const float*>(jack_port_get_buffer(self->ports_[1], frames));
        float peak = self->peak_.load(std::memory_order_relaxed);
        for (jack_nframes_t i = 0; i < frames; ++i) {
            peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
        }
        self->peak_.store(peak);
        if (self->recording_.load(std::memory_order_acquire)) {
            // Only this thread writes past the published count.
            size_t count = self->recorded_.load(std::memory_order_relaxed);
            const jack_nframes_t cycleStart = jack_last_frame_time(self->client_.get());
            for (jack_nframes_t i = 0; i < frames && count < self->levels_.size(); ++i, ++count) {
                self->levels_[count] = std::max(std::fabs(left[i]), std::fabs(right[i]));
                self->jackFrames_[count] = cycleStart + i;
            }
            self->recorded_.store(count, std::memory_order_release);
        }
        return 0;
    }

    static int Xrun(void* data)
    {
        static_cast<JackAudioCapture*>(data)->xruns_.fetch_add(1);
        return 0;
    }

    Tessaloop::Core::Platform::JackClientHandle client_;
    jack_port_t* ports_[2] = {nullptr, nullptr};
    std::atomic<float> peak_{0.0F};
    std::vector<float> levels_;
    std::vector<uint32_t> jackFrames_;
    std::atomic<bool> recording_{false};
    std::atomic<size_t> recorded_{0};
    std::atomic<int> xruns_{0};
};

}  // namespace TslTest
