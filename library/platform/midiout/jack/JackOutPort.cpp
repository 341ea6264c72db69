#include "JackOutPort.h"

#include "../ShortMessage.h"
#include "FrameTiming.h"
#include "JackClient.h"
#include "MessageRing.h"
#include "base/TimeUnits.h"
#include "platform/time/RealClock.h"

#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <optional>
#include <semaphore>

namespace Tessaloop::Core::Platform {
namespace {

// Room for many process cycles of dense MIDI, or a large SysEx dump.
constexpr std::size_t QueueBytes = 64 * 1024;
// How long a send waits for room in a full queue, and closing for the queue
// to drain, before giving up on a server that has stopped calling us.
constexpr std::chrono::milliseconds SendWait{500};
constexpr std::chrono::milliseconds CloseWait{500};

// A reading of JACK's frame clock: the first frame of the cycle that runs
// (or ran last), and the frame the clock has reached, that start and the
// frames since the cycle woke. It is tied to the cycles as they run and never
// ahead of them. JACK's smoothed estimate (jack_frame_time) is not: on a
// loaded machine without real-time scheduling it was seen to lag the cycle
// being processed by several periods, which would make messages miss their
// cycles. The cycle's start is read on both sides so that the two parts
// belong to one cycle; nothing when the cycles keep changing under the reads.
struct FrameReading {
    jack_nframes_t cycleStart;
    jack_nframes_t reached;
};

std::optional<FrameReading> ReadFrameClock(jack_client_t* client)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        const jack_nframes_t cycleStart = jack_last_frame_time(client);
        const jack_nframes_t sinceStart = jack_frames_since_cycle_start(client);
        if (jack_last_frame_time(client) == cycleStart) {
            return FrameReading{cycleStart, cycleStart + sinceStart};
        }
    }
    return std::nullopt;
}

class JackOutPort final : public MidiOutPort {
public:
    JackOutPort() : queue_(QueueBytes) {}
    ~JackOutPort() override;
    JackOutPort(const JackOutPort&) = delete;
    JackOutPort& operator=(const JackOutPort&) = delete;

    bool Start(JackClientHandle client, const char* portName, const std::string& destination);

    void SendShortMessage(uint8_t status, uint8_t data1, uint8_t data2) override;
    void SendLongMessage(const uint8_t* bytes, int32_t length) override;
    void ScheduleShortMessage(int64_t timeNs, uint8_t status, uint8_t data1, uint8_t data2) override;
    void ScheduleLongMessage(int64_t timeNs, const uint8_t* bytes, int32_t length) override;
    bool Lost() const override { return serverGone_.load(); }

private:
    using Deadline = std::chrono::steady_clock::time_point;

    static int Process(jack_nframes_t frames, void* self);
    static void ServerShutdown(void* self);

    void Schedule(int64_t timeNs, const uint8_t* bytes, uint32_t length);
    // The frame a message for `timeNs` is due at: the time on JACK's frame
    // clock, the latency later. Needs sendMutex_.
    jack_nframes_t DueFrame(int64_t timeNs);
    // Waits until the next process cycle ends; false when `deadline` passes
    // first.
    bool WaitForCycle(Deadline deadline);

    MessageRing queue_;
    JackClientHandle client_;
    jack_port_t* port_ = nullptr;  // belongs to client_
    std::atomic<bool> serverGone_{false};
    std::atomic<uint64_t> cycles_{0};
    std::atomic<bool> wakeWanted_{false};
    std::counting_semaphore<> cycleEnded_{0};

    std::mutex sendMutex_;  // one producer for queue_
    bool stalled_ = false;  // the last send gave up waiting; guarded by sendMutex_
    bool sentAny_ = false;  // guarded by sendMutex_
    // Monotonic time to JACK frames, and the cycle it last took a reading
    // in; guarded by sendMutex_.
    FrameLine frames_;
    jack_nframes_t readInCycle_ = 0;
};

JackOutPort::~JackOutPort()
{
    if (client_ && sentAny_) {
        // Let what was sent go out: wait until the queue is empty, then for
        // two more cycle ends, so that the cycle that took the last messages
        // has been delivered completely before the port goes away. Messages
        // sent for now are due up to a period ahead; what was scheduled
        // further ahead than that may be dropped.
        std::chrono::nanoseconds period{0};
        if (!serverGone_.load()) {
            const jack_nframes_t rate = jack_get_sample_rate(client_.get());
            if (rate > 0) {
                period = std::chrono::nanoseconds(int64_t{jack_get_buffer_size(client_.get())} * NanosecondsPerSecond /
                                                  rate);
            }
        }
        const Deadline deadline = std::chrono::steady_clock::now() + CloseWait + period;
        while (!serverGone_.load() && !queue_.Empty() && WaitForCycle(deadline)) {
        }
        const uint64_t drainedAt = cycles_.load();
        while (!serverGone_.load() && cycles_.load() < drainedAt + 2 && WaitForCycle(deadline)) {
        }
    }
    if (client_) {
        // Stop the callbacks before the handle is let go: the process
        // callback reads it until then.
        const JackMessagesSilenced quiet;
        jack_deactivate(client_.get());
    }
    client_.reset();
}

bool JackOutPort::Start(JackClientHandle client, const char* portName, const std::string& destination)
{
    const JackMessagesSilenced quiet;
    client_ = std::move(client);
    if (!client_) {
        return false;
    }
    port_ = jack_port_register(client_.get(), portName, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (port_ == nullptr || jack_set_process_callback(client_.get(), &JackOutPort::Process, this) != 0) {
        return false;
    }
    jack_on_shutdown(client_.get(), &JackOutPort::ServerShutdown, this);
    if (jack_activate(client_.get()) != 0) {
        return false;
    }
    const int connected = jack_connect(client_.get(), jack_port_name(port_), destination.c_str());
    return connected == 0 || connected == EEXIST;
}

int JackOutPort::Process(jack_nframes_t frames, void* self)
{
    const int held = HoldJackThreadCancel();
    auto& port = *static_cast<JackOutPort*>(self);
    void* buffer = jack_port_get_buffer(port.port_, frames);
    jack_midi_clear_buffer(buffer);
    const jack_nframes_t cycleStart = jack_last_frame_time(port.client_.get());
    bool wroteAny = false;
    jack_nframes_t lastOffset = 0;
    while (const auto header = port.queue_.Peek()) {
        const auto offset = OffsetInCycle(header->tag, cycleStart, frames, lastOffset);
        if (!offset) {
            break;  // due in a later cycle, and so is everything behind it
        }
        if (header->length > jack_midi_max_event_size(buffer)) {
            if (wroteAny) {
                break;  // the rest goes out in the next cycle
            }
            port.queue_.Pop(*header, nullptr);  // larger than a whole cycle can carry
            continue;
        }
        jack_midi_data_t* event = jack_midi_event_reserve(buffer, *offset, header->length);
        if (event == nullptr) {
            break;
        }
        port.queue_.Pop(*header, event);
        wroteAny = true;
        lastOffset = *offset;
    }
    port.cycles_.fetch_add(1);
    if (port.wakeWanted_.exchange(false)) {
        port.cycleEnded_.release();
    }
    ReleaseJackThreadCancel(held);
    return 0;
}

void JackOutPort::ServerShutdown(void* self)
{
    auto& port = *static_cast<JackOutPort*>(self);
    port.serverGone_.store(true);
    port.cycleEnded_.release();
}

bool JackOutPort::WaitForCycle(Deadline deadline)
{
    // A token left from an earlier wait only makes the caller look again.
    wakeWanted_.store(true);
    return cycleEnded_.try_acquire_until(deadline);
}

jack_nframes_t JackOutPort::DueFrame(int64_t timeNs)
{
    jack_client_t* client = client_.get();
    const int64_t now = MonotonicNanoseconds();
    const jack_nframes_t rate = jack_get_sample_rate(client);
    const int64_t maxLag = FramesIn(JackClockMaxLagNs, rate);
    // One reading a cycle: within a cycle a reading only tells the same
    // again, and messages sent together must not straddle a new line.
    if (!frames_.Anchored() || jack_last_frame_time(client) != readInCycle_) {
        // The monotonic clock is read right after JACK's: the two moments
        // are as close as they can be read.
        if (const auto reading = ReadFrameClock(client)) {
            const int64_t readAt = MonotonicNanoseconds();
            const int64_t reached =
                frames_.Anchored() ? UnwrapFrame(reading->reached, frames_.FrameAt(readAt)) : reading->reached;
            frames_.Follow(reached, readAt, rate, maxLag, FramesIn(JackClockMaxLeadNs, rate));
            readInCycle_ = reading->cycleStart;
        } else if (!frames_.Anchored()) {
            frames_.Anchor(jack_frame_time(client), MonotonicNanoseconds(), rate);
        }
    }
    const int64_t at = std::clamp(timeNs, now - FrameLine::MaxPastNs, now + FrameLine::MaxAheadNs);
    // One period later, a message sent on time is due in a cycle that has
    // not begun yet, wherever in the current cycle the send falls; the few
    // frames more make up for the lag the line may have behind JACK's clock,
    // and for the rounding of the reading. The frame wraps as JACK's does.
    return static_cast<jack_nframes_t>(frames_.FrameAt(at) + jack_get_buffer_size(client) + maxLag + 1);
}

void JackOutPort::Schedule(int64_t timeNs, const uint8_t* bytes, uint32_t length)
{
    const std::lock_guard lock(sendMutex_);
    if (length == 0 || length > queue_.MaxMessageLength() || serverGone_.load()) {
        return;
    }
    sentAny_ = true;
    const jack_nframes_t due = DueFrame(timeNs);
    const Deadline deadline = std::chrono::steady_clock::now() + SendWait;
    while (!serverGone_.load()) {
        if (queue_.TryPush(bytes, length, due)) {
            stalled_ = false;
            return;
        }
        // After one send has given up, the following ones do not wait again
        // until the queue takes messages once more.
        if (stalled_ || !WaitForCycle(deadline)) {
            stalled_ = true;
            return;
        }
    }
}

void JackOutPort::SendShortMessage(uint8_t status, uint8_t data1, uint8_t data2)
{
    ScheduleShortMessage(MonotonicNanoseconds(), status, data1, data2);
}

void JackOutPort::SendLongMessage(const uint8_t* bytes, int32_t length)
{
    ScheduleLongMessage(MonotonicNanoseconds(), bytes, length);
}

void JackOutPort::ScheduleShortMessage(int64_t timeNs, uint8_t status, uint8_t data1, uint8_t data2)
{
    const uint8_t bytes[3] = {status, data1, data2};
    Schedule(timeNs, bytes, static_cast<uint32_t>(ShortMessageLength(status)));
}

void JackOutPort::ScheduleLongMessage(int64_t timeNs, const uint8_t* bytes, int32_t length)
{
    if (bytes != nullptr && length > 0) {
        Schedule(timeNs, bytes, static_cast<uint32_t>(length));
    }
}

}  // namespace

std::unique_ptr<MidiOutPort> OpenJackOutPort(const char* clientName, const char* portName,
                                             const std::string& destination)
{
    return OpenJackOutPort(OpenJackClient(clientName), portName, destination);
}

std::unique_ptr<MidiOutPort> OpenJackOutPort(JackClientHandle client, const char* portName,
                                             const std::string& destination)
{
    auto port = std::make_unique<JackOutPort>();
    if (!port->Start(std::move(client), portName, destination)) {
        return nullptr;
    }
    return port;
}

}  // namespace Tessaloop::Core::Platform
