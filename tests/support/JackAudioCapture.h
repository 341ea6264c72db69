#pragma once

// A JACK client of the tests' own that keeps the loudest sample arriving at
// its two audio inputs. Never starts a server.

#include "platform/midiout/jack/JackClient.h"

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>

namespace TslTest {

class JackAudioCapture {
public:
    explicit JackAudioCapture(const char* name = "tsl-capture")
        : client_(Tessaloop::Core::Platform::OpenJackClient(name))
    {
        if (!client_) {
            return;
        }
        ports_[0] = jack_port_register(client_.get(), "in_left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        ports_[1] = jack_port_register(client_.get(), "in_right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client_.get(), &JackAudioCapture::Process, this);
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
    bool Connect(const std::string& source, int input)
    {
        return jack_connect(client_.get(), source.c_str(), jack_port_name(ports_[input])) == 0;
    }
    float Peak() const { return peak_.load(); }
    void ResetPeak() { peak_.store(0.0F); }

private:
    static int Process(jack_nframes_t frames, void* data)
    {
        auto* self = static_cast<JackAudioCapture*>(data);
        float peak = self->peak_.load(std::memory_order_relaxed);
        for (jack_port_t* port : self->ports_) {
            const auto* samples = static_cast<const float*>(jack_port_get_buffer(port, frames));
            for (jack_nframes_t i = 0; i < frames; ++i) {
                peak = std::max(peak, std::fabs(samples[i]));
            }
        }
        self->peak_.store(peak);
        return 0;
    }

    Tessaloop::Core::Platform::JackClientHandle client_;
    jack_port_t* ports_[2] = {nullptr, nullptr};
    std::atomic<float> peak_{0.0F};
};

}  // namespace TslTest
