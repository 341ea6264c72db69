#include "JackOutPort.h"

#include "../ShortMessage.h"
#include "JackClient.h"
#include "MessageRing.h"

#include <jack/midiport.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <semaphore>

namespace Tessaloop::Core::Platform {
namespace {

// Room for many process cycles of dense MIDI, or a large SysEx dump.
constexpr std::size_t QueueBytes = 64 * 1024;
// How long a send waits for room in a full queue, and closing for the queue
// to drain, before giving up on a server that has stopped calling us.
constexpr std::chrono::milliseconds SendWait{500};
constexpr std::chrono::milliseconds CloseWait{500};

class JackOutPort final : public MidiOutPort {
public:
    JackOutPort() : queue_(QueueBytes) {}
    ~JackOutPort() override;
    JackOutPort(const JackOutPort&) = delete;
    JackOutPort& operator=(const JackOutPort&) = delete;

    bool Start(const char* clientName, const char* portName, const std::string& destination);

    void SendShortMessage(uint8_t status, uint8_t data1, uint8_t data2) override;
    void SendLongMessage(const uint8_t* bytes, int32_t length) override;

private:
    using Deadline = std::chrono::steady_clock::time_point;

    static int Process(jack_nframes_t frames, void* self);
    static void ServerShutdown(void* self);

    void Send(const uint8_t* bytes, uint32_t length);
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
};

JackOutPort::~JackOutPort()
{
    if (client_ && sentAny_) {
        // Let what was sent go out: wait until the queue is empty, then for
        // two more cycle ends, so that the cycle that took the last messages
        // has been delivered completely before the port goes away.
        const Deadline deadline = std::chrono::steady_clock::now() + CloseWait;
        while (!serverGone_.load() && !queue_.Empty() && WaitForCycle(deadline)) {
        }
        const uint64_t drainedAt = cycles_.load();
        while (!serverGone_.load() && cycles_.load() < drainedAt + 2 && WaitForCycle(deadline)) {
        }
    }
    client_.reset();  // no callback runs after this
}

bool JackOutPort::Start(const char* clientName, const char* portName, const std::string& destination)
{
    const JackMessagesSilenced quiet;
    client_ = OpenJackClient(clientName);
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
    auto& port = *static_cast<JackOutPort*>(self);
    void* buffer = jack_port_get_buffer(port.port_, frames);
    jack_midi_clear_buffer(buffer);
    bool wroteAny = false;
    while (const auto length = port.queue_.PeekLength()) {
        if (*length > jack_midi_max_event_size(buffer)) {
            if (wroteAny) {
                break;  // the rest goes out in the next cycle
            }
            port.queue_.Pop(nullptr);  // larger than a whole cycle can carry
            continue;
        }
        jack_midi_data_t* event = jack_midi_event_reserve(buffer, 0, *length);
        if (event == nullptr) {
            break;
        }
        port.queue_.Pop(event);
        wroteAny = true;
    }
    port.cycles_.fetch_add(1);
    if (port.wakeWanted_.exchange(false)) {
        port.cycleEnded_.release();
    }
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

void JackOutPort::Send(const uint8_t* bytes, uint32_t length)
{
    const std::lock_guard lock(sendMutex_);
    if (length == 0 || length > queue_.MaxMessageLength()) {
        return;
    }
    sentAny_ = true;
    const Deadline deadline = std::chrono::steady_clock::now() + SendWait;
    while (!serverGone_.load()) {
        if (queue_.TryPush(bytes, length)) {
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
    const uint8_t bytes[3] = {status, data1, data2};
    Send(bytes, static_cast<uint32_t>(ShortMessageLength(status)));
}

void JackOutPort::SendLongMessage(const uint8_t* bytes, int32_t length)
{
    if (bytes != nullptr && length > 0) {
        Send(bytes, static_cast<uint32_t>(length));
    }
}

}  // namespace

std::unique_ptr<MidiOutPort> OpenJackOutPort(const char* clientName, const char* portName,
                                             const std::string& destination)
{
    auto port = std::make_unique<JackOutPort>();
    if (!port->Start(clientName, portName, destination)) {
        return nullptr;
    }
    return port;
}

}  // namespace Tessaloop::Core::Platform
