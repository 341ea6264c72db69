#include "EngineCollection.h"

namespace Tessaloop::Core::Synth {

namespace DM = Platform::DirectMusic;

bool DownloadedEngineInstrument::Unload()
{
    if (key_ == 0) {
        return false;
    }
    engine_->Routing().RemoveRoute(key_);
    key_ = 0;
    return true;
}

std::unique_ptr<DM::Instrument> EngineCollection::GetInstrument(uint32_t patch)
{
    // Only the patch itself: a SoundFont has no bank for a bank select LSB,
    // and a patch on one is another collection's to supply.
    const std::optional<int> bank = ExactFluidBank(patch, numbering_);
    if (!bank) {
        return nullptr;
    }
    const PresetAddress preset{soundFontId_, *bank, PatchProgram(patch)};
    // The SoundFont stays loaded while this collection lives.
    fluid_sfont_t* sfont = fluid_synth_get_sfont_by_id(engine_->Synth(), soundFontId_);
    if (sfont == nullptr || fluid_sfont_get_preset(sfont, preset.bank, preset.program) == nullptr) {
        return nullptr;
    }
    return std::make_unique<EngineInstrument>(engine_, preset, patch);
}

}  // namespace Tessaloop::Core::Synth
