#pragma once

#include "PerformanceContext.h"
#include "PortContext.h"
#include "platform/directmusic/DirectMusic.h"

#include <memory>

namespace Tessaloop::Core {

// The process-wide holder of the synthesizer objects. It is created on first
// use and lives until the library is unloaded.
class DirectMusicContext {
public:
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
    explicit DirectMusicContext(std::shared_ptr<DM::System> system);
    ~DirectMusicContext();

    std::shared_ptr<DM::System> system_;
    PerformanceContext performance_;
    PortContext port_;
};

}  // namespace Tessaloop::Core
