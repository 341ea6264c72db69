#include "JackPorts.h"

#include "../PortBackends.h"
#include "JackClient.h"
#include "JackOutPort.h"

#include <jack/jack.h>

#include <atomic>

namespace Tessaloop::Core::Platform {

namespace {

// The JACK MIDI input ports of the server, seen by `client`.
std::vector<std::string> PortsSeenBy(jack_client_t* client)
{
    std::vector<std::string> names;
    const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
    if (ports != nullptr) {
        for (const char** port = ports; *port != nullptr; ++port) {
            names.emplace_back(*port);
        }
        jack_free(static_cast<void*>(ports));
    }
    return names;
}

// Keeps the client that last listed the ports, so that the next listing, and
// refusing an index past them, costs no new client: opening a client costs
// the server a round of notifications to every other client, up to half a
// second on a busy one. When an index names a port, the client becomes that
// port's client (one client per open port, as before). A client whose server
// went away is replaced at the next listing.
class JackBackend final : public PortBackend {
public:
    const char* Prefix() const override { return "JACK: "; }

    std::vector<std::string> ListPorts() override
    {
        return Lister() ? PortsSeenBy(client_.get()) : std::vector<std::string>{};
    }

    PortOpening OpenPort(std::size_t index) override
    {
        PortOpening opening;
        if (!Lister()) {
            return opening;
        }
        const std::vector<std::string> names = PortsSeenBy(client_.get());
        opening.count = names.size();
        if (index < names.size()) {
            opening.port = OpenJackOutPort(std::move(client_), MidiOutputPortName, names[index]);
            state_.reset();
        }
        return opening;
    }

private:
    struct State {
        std::atomic<bool> serverGone{false};
    };

    static void ServerGone(void* state) { static_cast<State*>(state)->serverGone.store(true); }

    // The listing client, opened when there is none or its server went away;
    // false when no server answers.
    bool Lister()
    {
        if (client_ && state_ && !state_->serverGone.load()) {
            return true;
        }
        client_.reset();
        state_ = std::make_unique<State>();
        client_ = OpenJackClient(MidiClientName);
        if (!client_) {
            return false;
        }
        // The state outlives the client: the handle is closed before it.
        jack_on_shutdown(client_.get(), &JackBackend::ServerGone, state_.get());
        return true;
    }

    std::unique_ptr<State> state_;  // declared before client_: outlives it
    JackClientHandle client_;
};

}  // namespace

std::unique_ptr<PortBackend> MakeJackBackend()
{
    return std::make_unique<JackBackend>();
}

}  // namespace Tessaloop::Core::Platform
