#include "RtMidiPorts.h"

#include "../ShortMessage.h"
#include "../jack/JackClient.h"
#include "../jack/JackOutPort.h"

#include <RtMidi.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

namespace Tessaloop::Core::Platform {
namespace {

constexpr char AlsaPrefix[] = "ALSA: ";
constexpr char JackPrefix[] = "JACK: ";

// rtmidi reports through this instead of printing or throwing.
void IgnoreRtMidiError(RtMidiError::Type, const std::string&, void*) {}

bool HasApi(RtMidi::Api api)
{
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);
    return std::find(apis.begin(), apis.end(), api) != apis.end();
}

// An rtmidi output for `api`, or null. rtmidi prints and throws when its
// backend cannot start, before an error callback can be installed, so the
// backend is checked first: ALSA needs the sequencer device, JACK a server
// that answers.
std::unique_ptr<RtMidiOut> MakeRtMidiOut(RtMidi::Api api)
{
    if (!HasApi(api)) {
        return nullptr;
    }
    if (api == RtMidi::LINUX_ALSA && ::access("/dev/snd/seq", R_OK | W_OK) != 0) {
        return nullptr;
    }
    if (api == RtMidi::UNIX_JACK && !OpenJackClient(MidiClientName)) {
        return nullptr;
    }
    try {
        auto out = std::make_unique<RtMidiOut>(api, MidiClientName);
        out->setErrorCallback(&IgnoreRtMidiError, nullptr);
        return out;
    } catch (const RtMidiError&) {
        return nullptr;
    }
}

std::vector<std::string> PortNamesOf(RtMidiOut& out)
{
    std::vector<std::string> names;
    try {
        const unsigned int count = out.getPortCount();
        for (unsigned int i = 0; i < count; ++i) {
            names.push_back(out.getPortName(i));
        }
    } catch (const RtMidiError&) {
    }
    return names;
}

// The JACK MIDI inputs as rtmidi lists them: full JACK port names.
std::vector<std::string> JackPortNames()
{
    const JackMessagesSilenced quiet;
    const auto out = MakeRtMidiOut(RtMidi::UNIX_JACK);
    return out ? PortNamesOf(*out) : std::vector<std::string>{};
}

class RtMidiOutPort final : public MidiOutPort {
public:
    explicit RtMidiOutPort(std::unique_ptr<RtMidiOut> out) : out_(std::move(out)) {}
    ~RtMidiOutPort() override = default;
    RtMidiOutPort(const RtMidiOutPort&) = delete;
    RtMidiOutPort& operator=(const RtMidiOutPort&) = delete;

    void SendShortMessage(uint8_t status, uint8_t data1, uint8_t data2) override
    {
        const uint8_t bytes[3] = {status, data1, data2};
        const int length = ShortMessageLength(status);
        if (length > 0) {
            Send(bytes, static_cast<std::size_t>(length));
        }
    }

    // rtmidi's ALSA backend copies the message into the sequencer's output
    // buffer and drains it before returning.
    void SendLongMessage(const uint8_t* bytes, int32_t length) override
    {
        if (bytes != nullptr && length > 0) {
            Send(bytes, static_cast<std::size_t>(length));
        }
    }

private:
    void Send(const uint8_t* bytes, std::size_t length)
    {
        const std::lock_guard lock(mutex_);  // rtmidi objects are not thread-safe
        try {
            out_->sendMessage(bytes, length);
        } catch (const RtMidiError&) {
            // lost, as on a vanished port
        }
    }

    std::mutex mutex_;
    std::unique_ptr<RtMidiOut> out_;
};

}  // namespace

std::vector<std::string> RtMidiPorts::PortNames()
{
    std::vector<std::string> names;
    if (const auto alsa = MakeRtMidiOut(RtMidi::LINUX_ALSA)) {
        for (const auto& name : PortNamesOf(*alsa)) {
            names.push_back(AlsaPrefix + name);
        }
    }
    for (const auto& name : JackPortNames()) {
        names.push_back(JackPrefix + name);
    }
    return names;
}

std::unique_ptr<MidiOutPort> RtMidiPorts::OpenPort(std::size_t index)
{
    if (auto alsa = MakeRtMidiOut(RtMidi::LINUX_ALSA)) {
        std::size_t count = 0;
        try {
            count = alsa->getPortCount();
            if (index < count) {
                alsa->openPort(static_cast<unsigned int>(index), MidiOutputPortName);
                if (!alsa->isPortOpen()) {
                    return nullptr;
                }
                return std::make_unique<RtMidiOutPort>(std::move(alsa));
            }
        } catch (const RtMidiError&) {
            return nullptr;
        }
        index -= count;
    }
    const auto jack = JackPortNames();
    if (index >= jack.size()) {
        return nullptr;
    }
    return OpenJackOutPort(MidiClientName, MidiOutputPortName, jack[index]);
}

}  // namespace Tessaloop::Core::Platform
