#pragma once

#include "PerformanceContext.h"
#include "PortContext.h"
#include "platform/directmusic/DirectMusic.h"

#include <functional>
#include <memory>

namespace Tessaloop::Core {

// The holder of the synthesizer objects: the port and the performance over
// one system of services. The exports use the process-wide one, created on
// first use and living until the library is unloaded; an output of the host
// interface owns one of its own.
class DirectMusicContext {
public:
    // A context of its own over `system`, torn down when destroyed.
    explicit DirectMusicContext(std::shared_ptr<DM::System> system);
    ~DirectMusicContext();
    DirectMusicContext(const DirectMusicContext&) = delete;
    DirectMusicContext& operator=(const DirectMusicContext&) = delete;

    // The services the contexts are made over. Set by whoever makes the
    // library's controller, before the first Instance(); kept until replaced
    // (null forgets it). A context that exists keeps the system it was made
    // over.
    static void UseSystem(std::shared_ptr<DM::System> system);
    // Forgets `system` when it is the one kept (its maker is going), so that
    // nothing of it outlives the library's unload.
    static void ForgetSystem(const DM::System* system);

    // The context, made on the first call (null only when no system was given).
    static DirectMusicContext* Instance();
    // Tears the context down and frees it; the next Instance() makes a new one.
    static void DestroyInstance();

    PerformanceContext& Performance() { return performance_; }
    PortContext& Port() { return port_; }

private:
    std::shared_ptr<DM::System> system_;
    PerformanceContext performance_;
    PortContext port_;
};

// Where a player finds the context it plays on, at each use: null when there
// is none (opening then fails). Called on the host's thread and the player's.
using DirectMusicContextSource = std::function<DirectMusicContext*()>;

// The process-wide context (DirectMusicContext::Instance).
DirectMusicContextSource ProcessDirectMusicContext();

}  // namespace Tessaloop::Core
