#pragma once

// The JACK server's clock as the tests read it, through a client of their
// own: its rate, its period, and its estimate of the current frame, which
// ties a moment on the monotonic clock to a JACK frame. Never starts a
// server.

#include "platform/midiout/jack/JackClient.h"
#include "platform/time/RealClock.h"

#include <jack/jack.h>

#include <cstdint>
#include <cstdlib>

namespace TslTest {

using Tessaloop::Core::Platform::MonotonicNanoseconds;

// Whether a JACK server answers (the one JACK_DEFAULT_SERVER names, or the
// default one); never starts one.
inline bool JackServerAnswers()
{
    return Tessaloop::Core::Platform::OpenJackClient("tsl-probe") != nullptr;
}

// Skips a test without a server, except under ctest (TSL_REQUIRE_JACK),
// where the wrapper (tests/support/with-jack.sh) promised one.
#define TSL_NEED_JACK_SERVER()                                                                                         \
    do {                                                                                                               \
        if (!TslTest::JackServerAnswers()) {                                                                           \
            if (std::getenv("TSL_REQUIRE_JACK") != nullptr) {                                                          \
                FAIL() << "no JACK server answers, though TSL_REQUIRE_JACK is set";                                    \
            }                                                                                                          \
            GTEST_SKIP() << "no JACK server answers (run under tests/support/with-jack.sh)";                           \
        }                                                                                                              \
    } while (false)

// How many frames `to` lies after `from` on JACK's wrapping frame counter.
inline int64_t FramesBetween(uint32_t from, uint32_t to)
{
    return static_cast<int32_t>(to - from);
}

// A moment on both clocks: the frame JACK's clock had reached, the first
// frame of the cycle it was in, and the monotonic clock read right after.
struct JackClockReading {
    uint32_t frame;
    uint32_t cycleStart;
    int64_t ns;
};

class JackServerClock {
public:
    explicit JackServerClock(const char* name = "tsl-clock") : client_(Tessaloop::Core::Platform::OpenJackClient(name))
    {
    }

    bool ServerRuns() const { return client_ != nullptr; }
    uint32_t Rate() const { return jack_get_sample_rate(client_.get()); }
    uint32_t Period() const { return jack_get_buffer_size(client_.get()); }
    // The frame JACK's clock has reached: the first frame of the cycle that
    // runs (or ran last) and the frames since it woke, both of one cycle.
    // Never ahead of the true clock, behind it by as late as that cycle woke.
    // (JACK's smoothed jack_frame_time may lag the cycles by whole periods on
    // a loaded machine without real-time scheduling.)
    JackClockReading Read() const
    {
        for (;;) {
            const uint32_t cycleStart = jack_last_frame_time(client_.get());
            const uint32_t sinceStart = jack_frames_since_cycle_start(client_.get());
            const int64_t ns = MonotonicNanoseconds();
            if (jack_last_frame_time(client_.get()) == cycleStart) {
                return {cycleStart + sinceStart, cycleStart, ns};
            }
        }
    }

    // `frames` in milliseconds, for messages.
    double Milliseconds(int64_t frames) const { return static_cast<double>(frames) * 1000.0 / Rate(); }

private:
    Tessaloop::Core::Platform::JackClientHandle client_;
};

}  // namespace TslTest
