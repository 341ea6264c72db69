/*
 * Hands out collections and segments for the synthesizer. Collections need the engine of an
 * existing port and keep it alive, while segments go through the reader and need no port. The
 * search directory set last applies to each later load from a file.
 */
#include "EngineLoader.h"

#include "EngineCollection.h"
#include "synth/Patches.h"
#include "synth/performance/SynthSegment.h"

#include <filesystem>
#include <optional>

namespace Tessaloop::Core::Synth {

namespace DM = Platform::DirectMusic;

bool EngineLoader::SetSearchDirectory(const std::u16string& directory)
{
    searchDirectory_ = directory;
    return true;
}

std::unique_ptr<DM::Collection> EngineLoader::GetDefaultCollection()
{
    std::shared_ptr<SynthEngine> engine = ports_->Engine();
    if (!engine) {
        return nullptr;
    }
    // Both are read before the engine is moved into the collection, which leaves this pointer
    // null.
    const int id = engine->SoundFontId();
    const BankNumbering numbering = NumberingOfFile(engine->SoundFontPath());
    return std::make_unique<EngineCollection>(std::move(engine), id, numbering);
}

std::unique_ptr<DM::Collection> EngineLoader::LoadCollectionFromFile(const Platform::FileName& path)
{
    std::shared_ptr<SynthEngine> engine = ports_->Engine();
    if (!engine) {
        return nullptr;
    }
    const std::optional<std::filesystem::path> file = ResolveLoaderPath(searchDirectory_, path);
    // Checked before lending, so that a file of another kind never reaches the cache's
    // synthesizer.
    if (!file || !IsDlsFile(file->string())) {
        return nullptr;
    }
    std::string error;
    std::unique_ptr<CollectionCache::Lent> lent = collections_->Lend(engine, file->string(), error);
    if (!lent) {
        return nullptr;
    }
    // The loan brings its engine and SoundFont id along; destroying the collection ends it and
    // frees the copy for another lend.
    return std::make_unique<EngineCollection>(std::move(lent), BankNumbering::Dls);
}

std::unique_ptr<DM::Segment> EngineLoader::LoadSegmentFromMemory(const uint8_t* data, int64_t size)
{
    return LoadSynthSegment(reader_, data, size);
}

std::unique_ptr<DM::Segment> EngineLoader::LoadSegmentFromFile(const Platform::FileName& path)
{
    return LoadSynthSegmentFile(reader_, searchDirectory_, path);
}

}  // namespace Tessaloop::Core::Synth
