#pragma once

#include "MidiOutPort.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace Tessaloop::Core::Platform {

// The MIDI output ports of the system in a fixed order: OpenPort(i) opens the
// port named by PortNames()[i]. Every call looks at the system afresh, so the
// list may change between two calls.
class SystemPortList {
public:
    virtual ~SystemPortList() = default;

    // Names for people, in order.
    virtual std::vector<std::string> PortNames() = 0;

    // Null when there is no port `index` or it cannot be opened.
    virtual std::unique_ptr<MidiOutPort> OpenPort(std::size_t index) = 0;
};

}  // namespace Tessaloop::Core::Platform
