#pragma once

#include "../SystemPortList.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace Tessaloop::Core::Platform {

// How our client and its output port are named to other MIDI software.
inline constexpr char MidiClientName[] = "Tessaloop";
inline constexpr char MidiOutputPortName[] = "Tessaloop out";

// The MIDI output ports rtmidi reaches, in this order:
//   1. ALSA sequencer ports that accept a subscription, in rtmidi's order,
//      named "ALSA: <client>:<port> <client id>:<port id>";
//   2. JACK MIDI input ports of other clients, in rtmidi's (JACK's) order,
//      named "JACK: <client>:<port>".
// Without /dev/snd/seq there are no ALSA ports, and without a running JACK
// server no JACK ports; a JACK server is never started, and nothing is
// printed.
//
// ALSA ports are opened through rtmidi. JACK ports are opened by a JACK client
// of our own: rtmidi's JACK output blocks forever once its queue is full and
// the server has stopped processing it (the server quit), which would hang
// the sending thread.
class RtMidiPorts final : public SystemPortList {
public:
    std::vector<std::string> PortNames() override;
    std::unique_ptr<MidiOutPort> OpenPort(std::size_t index) override;
};

}  // namespace Tessaloop::Core::Platform
