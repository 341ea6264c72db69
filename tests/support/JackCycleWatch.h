#pragma once

#include "platform/midiout/jack/JackClient.h"

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace TslTest {

// A JACK client of the test's own that notes when each of its process
// cycles comes (on JACK's microsecond clock) and, while it watches, keeps the
// longest time between two cycles in a row. The server's dummy driver runs a
// cycle every period, and a client that listens to another runs once that
// one has finished its cycle: a longer time is a cycle that did not come.
class CycleWatch {
public:
    // Listens to `sources` (left and right) as a host's recorder or mixer
    // would, or to nothing when their names are empty.
    explicit CycleWatch(const char* name, const std::array<std::string, 2>& sources = {})
        : client_(Tessaloop::Core::Platform::OpenJackClient(name))
    {
        if (!client_) {
            return;
        }
        bool ready = jack_set_process_callback(client_.get(), &CycleWatch::Process, this) == 0;
        const bool listens = !sources[0].empty();
        for (size_t side = 0; side < sources.size() && ready && listens; ++side) {
            inputs_[side] = jack_port_register(client_.get(), side == 0 ? "in_left" : "in_right",
                                               JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
            ready = inputs_[side] != nullptr;
        }
        ready = ready && jack_activate(client_.get()) == 0;
        for (size_t side = 0; side < sources.size() && ready && listens; ++side) {
            ready = jack_connect(client_.get(), sources[side].c_str(), jack_port_name(inputs_[side])) == 0;
        }
        if (!ready) {
            client_.reset();
        }
    }
    ~CycleWatch()
    {
        if (client_) {
            jack_deactivate(client_.get());
        }
    }
    CycleWatch(const CycleWatch&) = delete;
    CycleWatch& operator=(const CycleWatch&) = delete;

    bool Runs() const { return client_ != nullptr; }
    int64_t PeriodMicroseconds() const
    {
        return int64_t{1000000} * jack_get_buffer_size(client_.get()) / jack_get_sample_rate(client_.get());
    }
    uint64_t Cycles() const { return cycles_.load(std::memory_order_acquire); }
    // Every gap that ends while watching counts.
    void Watch(bool on) { watching_.store(on, std::memory_order_release); }
    int64_t LongestGapMicroseconds() const { return longest_.load(std::memory_order_acquire); }

private:
    static int Process(jack_nframes_t /*frames*/, void* data)
    {
        auto* self = static_cast<CycleWatch*>(data);
        const auto now = static_cast<int64_t>(jack_get_time());
        const int64_t last = self->last_.exchange(now, std::memory_order_relaxed);
        if (last != 0 && self->watching_.load(std::memory_order_acquire)) {
            const int64_t gap = now - last;
            if (gap > self->longest_.load(std::memory_order_relaxed)) {
                self->longest_.store(gap, std::memory_order_release);
            }
        }
        self->cycles_.fetch_add(1, std::memory_order_acq_rel);
        return 0;
    }

    Tessaloop::Core::Platform::JackClientHandle client_;
    std::array<jack_port_t*, 2> inputs_{};
    std::atomic<int64_t> last_{0};
    std::atomic<bool> watching_{false};
    std::atomic<int64_t> longest_{0};
    std::atomic<uint64_t> cycles_{0};
};

}  // namespace TslTest
