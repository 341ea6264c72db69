#pragma once

#include "CollectionCache.h"
#include "platform/directmusic/DirectMusic.h"
#include "synth/InstrumentRouting.h"
#include "synth/Patches.h"
#include "synth/SynthEngine.h"

#include <cstdint>
#include <memory>

namespace Tessaloop::Core::Synth {

// Instrument collections on the engine of a port: the engine's own SoundFont
// (the default collection) and DLS files loaded into it, with their
// instruments. Each holds the engine, so collections, instruments and the
// port may be released in any order.

// A preset of a loaded SoundFont, answering to a patch of the caller's
// choice (its own, unless SetPatch relabels it).
class EngineInstrument final : public Platform::DirectMusic::Instrument {
public:
    EngineInstrument(std::shared_ptr<SynthEngine> engine, const PresetAddress& preset, uint32_t patch)
        : engine_(std::move(engine)), preset_(preset), patch_(patch)
    {
    }
    bool SetPatch(uint32_t patch) override
    {
        patch_ = patch;
        return true;
    }

    const std::shared_ptr<SynthEngine>& Engine() const { return engine_; }
    const PresetAddress& Preset() const { return preset_; }
    uint32_t Patch() const { return patch_; }

private:
    std::shared_ptr<SynthEngine> engine_;
    PresetAddress preset_;
    uint32_t patch_;
};

// An instrument in the engine's routing table; released or unloaded, it
// leaves the table.
class DownloadedEngineInstrument final : public Platform::DirectMusic::DownloadedInstrument {
public:
    DownloadedEngineInstrument(std::shared_ptr<SynthEngine> engine, uint64_t key)
        : engine_(std::move(engine)), key_(key)
    {
    }
    ~DownloadedEngineInstrument() override { Unload(); }
    DownloadedEngineInstrument(const DownloadedEngineInstrument&) = delete;
    DownloadedEngineInstrument& operator=(const DownloadedEngineInstrument&) = delete;

    // False when it was unloaded already.
    bool Unload();
    const std::shared_ptr<SynthEngine>& Engine() const { return engine_; }

private:
    std::shared_ptr<SynthEngine> engine_;
    uint64_t key_;  // 0 once unloaded
};

// A SoundFont in the engine, with the bank numbering of its file: the
// engine's own, which stays, or one lent by the collection cache, which goes
// off the engine with the collection.
class EngineCollection final : public Platform::DirectMusic::Collection {
public:
    EngineCollection(std::shared_ptr<SynthEngine> engine, int soundFontId, BankNumbering numbering)
        : engine_(std::move(engine)), soundFontId_(soundFontId), numbering_(numbering)
    {
    }
    EngineCollection(std::unique_ptr<CollectionCache::Lent> lent, BankNumbering numbering)
        : engine_(lent->Engine()), soundFontId_(lent->SoundFontId()), numbering_(numbering), lent_(std::move(lent))
    {
    }
    ~EngineCollection() override = default;
    EngineCollection(const EngineCollection&) = delete;
    EngineCollection& operator=(const EngineCollection&) = delete;

    // Null when the SoundFont has no preset at the patch's bank and program.
    std::unique_ptr<Platform::DirectMusic::Instrument> GetInstrument(uint32_t patch) override;

    int SoundFontId() const { return soundFontId_; }

private:
    std::shared_ptr<SynthEngine> engine_;
    int soundFontId_;
    BankNumbering numbering_;
    std::unique_ptr<CollectionCache::Lent> lent_;  // null for the engine's own SoundFont
};

}  // namespace Tessaloop::Core::Synth
