#pragma once

#include "../MidiOutPort.h"
#include "JackClient.h"
#include "platform/time/FrameLine.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Tessaloop::Core::Platform {

// A JACK MIDI output port `portName` of a new client `clientName`, connected
// to the input port `destination` (a full JACK port name, "client:port").
// Null, quietly, when no JACK server runs or the connection cannot be made;
// a server is never started.
//
// A message reaches the destination a fixed latency after its time, at its
// frame within the cycle, so the spacing of the times survives to the frame:
// one period (the server's buffer size when it is sent), JackClockMaxLagNs
// and a frame. A plain send is one scheduled for now. A message whose frame
// has passed by the time a cycle takes it (its time was already past, or it
// came late) goes first thing in that cycle. Messages go out in the order
// they were sent, never earlier than the one before them.
//
// Sending does not wait on the process cycle unless its queue is full; then
// it waits a bounded time and drops the message, and it drops every message
// once the server has shut down. Closing waits, for a bounded time, until the
// messages already sent have gone out.
std::unique_ptr<MidiOutPort> OpenJackOutPort(const char* clientName, const char* portName,
                                             const std::string& destination);
// The same on a client already open (not yet active), which the port takes.
std::unique_ptr<MidiOutPort> OpenJackOutPort(JackClientHandle client, const char* portName,
                                             const std::string& destination);

// How far the port's own reckoning of JACK's frame clock may fall behind the
// clock (made up for by the latency) before it catches up at once, and how
// far it may run ahead of it (a message then comes as much later) before it
// falls back, once a whole second of readings has shown that.
inline constexpr int64_t JackClockMaxLagNs = FrameLine::MaxLagNs;
inline constexpr int64_t JackClockMaxLeadNs = FrameLine::MaxLeadNs;

}  // namespace Tessaloop::Core::Platform
