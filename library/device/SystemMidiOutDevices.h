#pragma once

#include "MidiOutDeviceList.h"
#include "platform/midiout/SystemPortList.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Tessaloop::Core {

// The MIDI outputs of the system, by id:
//   0   the built-in synthesizer (name and factory given at construction);
//   -1  the mapper, which opens the built-in synthesizer too;
//   1.. every MIDI output port of the system's port backends (see
//       SystemPortBackends: ALSA sequencer ports first, then JACK MIDI input
//       ports); id k is port k-1 of that list.
// Ids 1.. are looked up afresh by every call, so they follow the ports that
// exist at that moment. Other ids, and ports that fail to open, give null.
class SystemMidiOutDevices final : public MidiOutDeviceList {
public:
    // May return null; then ids 0 and -1 cannot be opened. An empty function
    // is the same as one that returns null.
    using BuiltInFactory = std::function<std::unique_ptr<Platform::MidiOutPort>()>;

    SystemMidiOutDevices(std::string builtInName, BuiltInFactory builtIn);
    // The same over another list of system ports (tests).
    SystemMidiOutDevices(std::string builtInName, BuiltInFactory builtIn,
                         std::unique_ptr<Platform::SystemPortList> ports);
    ~SystemMidiOutDevices() override;

    std::vector<MidiOutDeviceInfo> Devices() override;
    std::unique_ptr<Platform::MidiOutPort> Open(int32_t id) override;

private:
    std::string builtInName_;
    BuiltInFactory builtIn_;
    std::unique_ptr<Platform::SystemPortList> ports_;
};

}  // namespace Tessaloop::Core
