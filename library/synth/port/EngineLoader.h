#pragma once

#include "CollectionCache.h"
#include "PortRegistry.h"
#include "platform/directmusic/DirectMusic.h"
#include "synth/performance/SegmentSong.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Tessaloop::Core::Synth {

// Loads collections into the engine of the port that exists, lent by
// `collections`, and songs as segments of the performance through `reader`.
class EngineLoader final : public Platform::DirectMusic::Loader {
public:
    EngineLoader(std::shared_ptr<PortRegistry> ports, std::shared_ptr<CollectionCache> collections,
                 SegmentReader reader = {})
        : ports_(std::move(ports)), collections_(std::move(collections)), reader_(std::move(reader))
    {
    }

    bool SetSearchDirectory(const std::u16string& directory) override;
    // The engine's own SoundFont, loaded when the engine was made.
    std::unique_ptr<Platform::DirectMusic::Collection> GetDefaultCollection() override;
    // A DLS file only (a RIFF file of form "DLS "; SoundFonts are refused, as
    // the original platform's loader refuses every file but DLS), its path
    // relative to the search directory unless absolute. Null when no port
    // exists, or the file is missing, not DLS or refused by FluidSynth. The
    // file is read once while it stays unchanged (see CollectionCache), never
    // on the engine's synthesizer: the port plays on while it is read.
    std::unique_ptr<Platform::DirectMusic::Collection> LoadCollectionFromFile(const Platform::FileName& path) override;
    // Null when the reader refuses the song (see LoadSynthSegment); a file's
    // path is relative to the search directory unless absolute.
    std::unique_ptr<Platform::DirectMusic::Segment> LoadSegmentFromMemory(const uint8_t* data, int64_t size) override;
    std::unique_ptr<Platform::DirectMusic::Segment> LoadSegmentFromFile(const Platform::FileName& path) override;

private:
    std::shared_ptr<PortRegistry> ports_;
    std::shared_ptr<CollectionCache> collections_;
    SegmentReader reader_;
    std::u16string searchDirectory_;
};

}  // namespace Tessaloop::Core::Synth
