#pragma once

#include "synth/SynthEngine.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace Tessaloop::Core::Synth {

// The ports of one port system, for its loaders: a collection is loaded into
// the engine of the port made last that still exists.
class PortRegistry {
public:
    void Attach(const void* port, std::shared_ptr<SynthEngine> engine)
    {
        const std::lock_guard lock(mutex_);
        ports_.push_back({port, std::move(engine)});
    }
    void Detach(const void* port)
    {
        const std::lock_guard lock(mutex_);
        std::erase_if(ports_, [port](const Entry& entry) { return entry.port == port; });
    }
    // Null when no port exists.
    std::shared_ptr<SynthEngine> Engine() const
    {
        const std::lock_guard lock(mutex_);
        return ports_.empty() ? nullptr : ports_.back().engine;
    }

private:
    struct Entry {
        const void* port;
        std::shared_ptr<SynthEngine> engine;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> ports_;
};

}  // namespace Tessaloop::Core::Synth
