// A JACK MIDI recorder for the tests.
//
//   JackMidiRecorder <client-name> <events-file>
//
// Registers the client <client-name> (exactly that name) with one MIDI input
// port "in" and appends every event it receives to <events-file>, one line
// each: the event's frame time in decimal, then its bytes as two hex digits
// each, separated by spaces ("1536 90 3c 64"). The file is created once the
// port is active, so its existence means the recorder is ready. Events that
// could not be kept are reported by a line "lost <count>", and cycles the
// server reports as late (xruns, which may lose events on the way) by a line
// "xrun <count>".
//
// Exits 0 on SIGTERM or SIGINT after writing every event received, 1 when it
// cannot start, 3 when the JACK server shuts down under it.

#include <jack/jack.h>
#include <jack/midiport.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

namespace {

constexpr std::size_t MaxEventBytes = 256;
constexpr std::size_t SlotCount = 16384;  // a power of two

struct Event {
    uint32_t frame = 0;
    uint32_t length = 0;
    std::array<uint8_t, MaxEventBytes> bytes{};
};

// Events from the process callback to the main thread, one producer and one
// consumer, without locks.
class EventQueue {
public:
    EventQueue() : slots_(SlotCount) {}

    bool Push(uint32_t frame, const uint8_t* bytes, std::size_t length)
    {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        if (head - tail_.load(std::memory_order_acquire) == SlotCount || length > MaxEventBytes) {
            return false;
        }
        Event& event = slots_[head % SlotCount];
        event.frame = frame;
        event.length = static_cast<uint32_t>(length);
        std::memcpy(event.bytes.data(), bytes, length);
        head_.store(head + 1, std::memory_order_release);
        return true;
    }

    const Event* Front() const
    {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        return tail == head_.load(std::memory_order_acquire) ? nullptr : &slots_[tail % SlotCount];
    }

    void Pop() { tail_.store(tail_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

private:
    std::vector<Event> slots_;
    std::atomic<std::size_t> head_{0};
    std::atomic<std::size_t> tail_{0};
};

struct Recorder {
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    EventQueue queue;
    std::atomic<uint64_t> lost{0};
    std::atomic<uint64_t> xruns{0};
    std::atomic<bool> serverGone{false};
};

int Process(jack_nframes_t frames, void* arg)
{
    auto& recorder = *static_cast<Recorder*>(arg);
    void* buffer = jack_port_get_buffer(recorder.port, frames);
    const jack_nframes_t cycleStart = jack_last_frame_time(recorder.client);
    const uint32_t count = jack_midi_get_event_count(buffer);
    for (uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) != 0 ||
            !recorder.queue.Push(cycleStart + event.time, event.buffer, event.size)) {
            recorder.lost.fetch_add(1);
        }
    }
    recorder.lost.fetch_add(jack_midi_get_lost_event_count(buffer));
    return 0;
}

int Xrun(void* arg)
{
    static_cast<Recorder*>(arg)->xruns.fetch_add(1);
    return 0;
}

void ServerShutdown(void* arg)
{
    static_cast<Recorder*>(arg)->serverGone.store(true);
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

struct Reported {
    uint64_t lost = 0;
    uint64_t xruns = 0;
};

void WriteEvents(Recorder& recorder, std::FILE* out, Reported& reported)
{
    bool wrote = false;
    while (const Event* event = recorder.queue.Front()) {
        std::fprintf(out, "%u", event->frame);
        for (uint32_t i = 0; i < event->length; ++i) {
            std::fprintf(out, " %02x", event->bytes[i]);
        }
        std::fputc('\n', out);
        recorder.queue.Pop();
        wrote = true;
    }
    const uint64_t lost = recorder.lost.load();
    if (lost != reported.lost) {
        std::fprintf(out, "lost %llu\n", static_cast<unsigned long long>(lost - reported.lost));
        reported.lost = lost;
        wrote = true;
    }
    const uint64_t xruns = recorder.xruns.load();
    if (xruns != reported.xruns) {
        std::fprintf(out, "xrun %llu\n", static_cast<unsigned long long>(xruns - reported.xruns));
        reported.xruns = xruns;
        wrote = true;
    }
    if (wrote) {
        std::fflush(out);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <client-name> <events-file>\n", argv[0]);
        return 1;
    }
    // Signals are taken by the main loop; JACK's threads inherit the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    auto recorder = std::make_unique<Recorder>();
    jack_status_t status{};
    recorder->client =
        jack_client_open(argv[1], static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), &status);
    if (recorder->client == nullptr) {
        std::fprintf(stderr, "JackMidiRecorder: no JACK client (status 0x%x)\n", static_cast<unsigned>(status));
        return 1;
    }
    recorder->port = jack_port_register(recorder->client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (recorder->port == nullptr || jack_set_process_callback(recorder->client, &Process, recorder.get()) != 0) {
        std::fprintf(stderr, "JackMidiRecorder: cannot register the input port\n");
        jack_client_close(recorder->client);
        return 1;
    }
    jack_set_xrun_callback(recorder->client, &Xrun, recorder.get());
    jack_on_shutdown(recorder->client, &ServerShutdown, recorder.get());
    if (jack_activate(recorder->client) != 0) {
        std::fprintf(stderr, "JackMidiRecorder: cannot activate\n");
        jack_client_close(recorder->client);
        return 1;
    }
    std::unique_ptr<std::FILE, FileCloser> out(std::fopen(argv[2], "w"));
    if (!out) {
        std::fprintf(stderr, "JackMidiRecorder: cannot create %s\n", argv[2]);
        jack_client_close(recorder->client);
        return 1;
    }
    std::fflush(out.get());

    Reported reported;
    const timespec interval{0, 10'000'000};
    for (;;) {
        const int received = sigtimedwait(&stopSignals, nullptr, &interval);
        if (received == SIGTERM || received == SIGINT) {
            break;
        }
        WriteEvents(*recorder, out.get(), reported);
        if (recorder->serverGone.load()) {
            return 3;
        }
    }
    jack_deactivate(recorder->client);  // no callback runs after this
    WriteEvents(*recorder, out.get(), reported);
    jack_client_close(recorder->client);
    return 0;
}
