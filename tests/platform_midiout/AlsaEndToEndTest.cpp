// Through the ALSA sequencer: a sequencer client of the test's own receives
// what a port opened from the system device list sends. Runs only where
// /dev/snd/seq exists.

#include "MidiOutTestSupport.h"
#include "device/SystemMidiOutDevices.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace Tessaloop::Core;
using namespace Tessaloop::Core::Platform;
using Bytes = std::vector<uint8_t>;

// An ALSA sequencer client with one writable port "in" that collects the MIDI
// bytes of the events it receives.
class AlsaRecorder {
public:
    explicit AlsaRecorder(const std::string& clientName)
    {
        if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0) {
            seq_ = nullptr;
            return;
        }
        snd_seq_set_client_name(seq_, clientName.c_str());
        port_ = snd_seq_create_simple_port(seq_, "in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                           SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        snd_midi_event_new(4096, &decoder_);
        if (decoder_ != nullptr) {
            snd_midi_event_no_status(decoder_, 1);  // every message with its status byte
        }
    }
    ~AlsaRecorder() { Close(); }
    AlsaRecorder(const AlsaRecorder&) = delete;
    AlsaRecorder& operator=(const AlsaRecorder&) = delete;

    bool Ready() const { return seq_ != nullptr && port_ >= 0 && decoder_ != nullptr; }

    // The name rtmidi gives this port: "<client>:<port> <client id>:<port id>".
    std::string RtMidiName(const std::string& clientName) const
    {
        return clientName + ":in " + std::to_string(snd_seq_client_id(seq_)) + ":" + std::to_string(port_);
    }

    // Takes what has arrived so far; SysEx that comes in pieces is joined.
    void Collect()
    {
        snd_seq_event_t* event = nullptr;
        while (snd_seq_event_input(seq_, &event) >= 0 && event != nullptr) {
            unsigned char bytes[4096];
            const long length = snd_midi_event_decode(decoder_, bytes, sizeof bytes, event);
            if (length <= 0) {
                continue;  // not a MIDI event (port announcements and the like)
            }
            const bool continuesSysEx = event->type == SND_SEQ_EVENT_SYSEX && !received_.empty() &&
                                        received_.back().front() == 0xF0 && received_.back().back() != 0xF7;
            if (continuesSysEx) {
                received_.back().insert(received_.back().end(), bytes, bytes + length);
            } else {
                received_.emplace_back(bytes, bytes + length);
            }
        }
    }

    const std::vector<Bytes>& Received() const { return received_; }

    void Close()
    {
        if (decoder_ != nullptr) {
            snd_midi_event_free(decoder_);
            decoder_ = nullptr;
        }
        if (seq_ != nullptr) {
            snd_seq_close(seq_);
            seq_ = nullptr;
        }
    }

private:
    snd_seq_t* seq_ = nullptr;
    int port_ = -1;
    snd_midi_event_t* decoder_ = nullptr;
    std::vector<Bytes> received_;
};

TEST(AlsaEndToEnd, PortDeliversExactBytesAndSurvivesItsPeer)
{
    if (::access("/dev/snd/seq", R_OK | W_OK) != 0) {
        GTEST_SKIP() << "no ALSA sequencer here (/dev/snd/seq is missing or not usable)";
    }
    const std::string clientName = "tsl-alsa-recorder-" + std::to_string(::getpid());
    AlsaRecorder recorder(clientName);
    ASSERT_TRUE(recorder.Ready());

    SystemMidiOutDevices devices("Synth", nullptr);
    const std::string wanted = "ALSA: " + recorder.RtMidiName(clientName);
    int32_t id = -1;
    for (const auto& device : devices.Devices()) {
        if (device.name == wanted) {
            id = device.id;
        }
    }
    ASSERT_GE(id, 1) << wanted << " is not listed";
    auto port = devices.Open(id);
    ASSERT_NE(port, nullptr);

    Bytes sysex{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
    port->SendShortMessage(0x90, 0x3C, 0x64);
    port->SendShortMessage(0xC0, 0x05, 0x7F);
    port->SendLongMessage(sysex.data(), static_cast<int32_t>(sysex.size()));
    const Bytes sent = sysex;
    sysex.assign(sysex.size(), 0x00);
    port->SendShortMessage(0xB0, 0x07, 0x64);
    port->SendShortMessage(0x80, 0x3C, 0x00);

    const std::vector<Bytes> expected{{0x90, 0x3C, 0x64}, {0xC0, 0x05}, sent, {0xB0, 0x07, 0x64}, {0x80, 0x3C, 0x00}};
    TslTest::WaitUntil([&] {
        recorder.Collect();
        return recorder.Received().size() >= expected.size();
    });
    EXPECT_EQ(recorder.Received(), expected);

    recorder.Close();  // the peer goes away while our port is open
    EXPECT_NO_THROW({
        for (int i = 0; i < 100; ++i) {
            port->SendShortMessage(0x90, 0x40, 0x40);
            port->SendLongMessage(sent.data(), static_cast<int32_t>(sent.size()));
        }
    });
    port.reset();
}

}  // namespace
