/*
 * Builds the DirectMusic-style objects from shared parts: the outputs, the segment reader, the
 * collection cache and a registry of live ports. Ports made through CreateDirectMusic enter the
 * registry, and loaders look there for the engine to load collections into. Performances take only
 * the outputs and stay out of the registry.
 */
#include "SynthPortSystem.h"

#include "EngineLoader.h"
#include "PortRegistry.h"
#include "SynthDirectMusic.h"
#include "platform/TextConversion.h"
#include "synth/performance/SynthPerformance.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace Tessaloop::Core::Synth {
namespace {

namespace DM = Platform::DirectMusic;

class SynthPortSystem final : public DM::System {
public:
    SynthPortSystem(std::shared_ptr<EngineOutputs> outputs, SegmentReader reader,
                    std::shared_ptr<CollectionCache> collections)
        : outputs_(std::move(outputs)), reader_(std::move(reader)), collections_(std::move(collections))
    {
    }

    // There is no COM to initialise; true tells the caller that the matching
    // Uninitialize (which does nothing) is its to call.
    bool Initialize() override { return true; }
    void Uninitialize() override {}

    std::unique_ptr<DM::DirectMusic> CreateDirectMusic() override
    {
        return std::make_unique<SynthDirectMusic>(outputs_, ports_);
    }
    std::unique_ptr<DM::Loader> CreateLoader() override
    {
        // The loader gets the registry rather than an engine, so it may be created before any port
        // exists.
        return std::make_unique<EngineLoader>(ports_, collections_, reader_);
    }
    std::unique_ptr<DM::Performance> CreatePerformance() override { return CreateSynthPerformance(outputs_); }

    // Empty when the directory cannot be read or its name is not text in
    // the system's character set.
    std::u16string CurrentDirectory() override
    {
        std::vector<char> buffer(256);
        // getcwd fails with ERANGE when the path and its terminating null do not fit, so the
        // buffer doubles from 256 to 512 and so on. Any other error would repeat with a larger
        // buffer and ends the search.
        while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
            if (errno != ERANGE) {
                return {};
            }
            buffer.resize(buffer.size() * 2);
        }
        return Platform::NarrowToUtf16(buffer.data()).value_or(std::u16string());
    }

private:
    std::shared_ptr<EngineOutputs> outputs_;
    SegmentReader reader_;
    std::shared_ptr<CollectionCache> collections_;
    // Shared ownership lets ports and loaders go on using the registry after the system is gone.
    std::shared_ptr<PortRegistry> ports_ = std::make_shared<PortRegistry>();
};

}  // namespace

std::shared_ptr<DM::System> CreateSynthPortSystem(std::shared_ptr<EngineOutputs> outputs, SegmentReader reader,
                                                  std::shared_ptr<CollectionCache> collections)
{
    // Without a cache from the caller, each system gets its own; passing one in lets several
    // systems share collections.
    if (!collections) {
        collections = CollectionCache::Create();
    }
    return std::make_shared<SynthPortSystem>(std::move(outputs), std::move(reader), std::move(collections));
}

}  // namespace Tessaloop::Core::Synth
