#pragma once

#include "../MidiOutPort.h"

#include <memory>
#include <string>

namespace Tessaloop::Core::Platform {

// A JACK MIDI output port `portName` of a new client `clientName`, connected
// to the input port `destination` (a full JACK port name, "client:port").
// Null, quietly, when no JACK server runs or the connection cannot be made;
// a server is never started.
//
// Messages reach the destination at the start of the next process cycle, in
// the order they were sent. Sending does not wait on the process cycle unless
// its queue is full; then it waits a bounded time and drops the message, and
// it drops every message once the server has shut down. Closing waits, for a
// bounded time, until the messages already sent have gone out.
std::unique_ptr<MidiOutPort> OpenJackOutPort(const char* clientName, const char* portName,
                                             const std::string& destination);

}  // namespace Tessaloop::Core::Platform
