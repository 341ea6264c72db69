#include "AlsaPorts.h"

#include "../PortBackends.h"
#include "../ShortMessage.h"

#include <RtMidi.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

namespace Tessaloop::Core::Platform {
namespace {

// rtmidi reports through this instead of printing or throwing.
void IgnoreRtMidiError(RtMidiError::Type, const std::string&, void*) {}

// An rtmidi output on the ALSA sequencer, or null. rtmidi prints and throws
// when its backend cannot start, before an error callback can be installed,
// so the sequencer device is checked first.
std::unique_ptr<RtMidiOut> MakeAlsaOut()
{
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);
    if (std::find(apis.begin(), apis.end(), RtMidi::LINUX_ALSA) == apis.end() ||
        ::access("/dev/snd/seq", R_OK | W_OK) != 0) {
        return nullptr;
    }
    try {
        auto out = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, MidiClientName);
        out->setErrorCallback(&IgnoreRtMidiError, nullptr);
        return out;
    } catch (const RtMidiError&) {
        return nullptr;
    }
}

class AlsaOutPort final : public MidiOutPort {
public:
    explicit AlsaOutPort(std::unique_ptr<RtMidiOut> out) : out_(std::move(out)) {}
    ~AlsaOutPort() override = default;
    AlsaOutPort(const AlsaOutPort&) = delete;
    AlsaOutPort& operator=(const AlsaOutPort&) = delete;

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

std::vector<std::string> ListAlsaPorts()
{
    std::vector<std::string> names;
    const auto out = MakeAlsaOut();
    if (!out) {
        return names;
    }
    try {
        const unsigned int count = out->getPortCount();
        for (unsigned int i = 0; i < count; ++i) {
            names.push_back(out->getPortName(i));
        }
    } catch (const RtMidiError&) {
    }
    return names;
}

PortOpening OpenAlsaPort(std::size_t index)
{
    PortOpening opening;
    auto out = MakeAlsaOut();
    if (!out) {
        return opening;
    }
    try {
        opening.count = out->getPortCount();
        if (index >= opening.count) {
            return opening;
        }
        out->openPort(static_cast<unsigned int>(index), MidiOutputPortName);
        if (!out->isPortOpen()) {
            return opening;
        }
    } catch (const RtMidiError&) {
        return opening;
    }
    opening.port = std::make_unique<AlsaOutPort>(std::move(out));
    return opening;
}

namespace {

class AlsaBackend final : public PortBackend {
public:
    const char* Prefix() const override { return "ALSA: "; }
    std::vector<std::string> ListPorts() override { return ListAlsaPorts(); }
    PortOpening OpenPort(std::size_t index) override { return OpenAlsaPort(index); }
};

}  // namespace

std::unique_ptr<PortBackend> MakeAlsaBackend()
{
    return std::make_unique<AlsaBackend>();
}

}  // namespace Tessaloop::Core::Platform
