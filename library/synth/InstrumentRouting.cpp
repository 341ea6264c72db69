#include "InstrumentRouting.h"

#include "base/GsMessages.h"

#include <algorithm>
#include <optional>

namespace Tessaloop::Core::Synth {
namespace {

// Downloads a song needs: one per instrument it uses. The table grows past
// this if it must (on the thread that adds, never on the audio thread).
constexpr size_t InitialRouteCapacity = 256;

constexpr int MaxDataByte = 0x7F;

// Whether a system-exclusive payload (after F0) that FluidSynth accepted
// resets every channel: GM or GM2 System On, the GS reset or GS system mode
// set, XG System On or XG's reset to factory settings.
bool ResetsChannels(const uint8_t* payload, int32_t length)
{
    if (length >= 4 && payload[0] == Midi::UniversalNonRealTime && payload[2] == 0x09) {
        return payload[3] == 0x01 || payload[3] == 0x03;
    }
    if (length >= 7 && payload[0] == Midi::Roland && payload[2] == 0x42 && payload[3] == 0x12) {
        return (payload[4] == 0x40 || payload[4] == 0x00) && payload[5] == 0x00 && payload[6] == 0x7F;
    }
    if (length >= 6 && payload[0] == Midi::Yamaha && payload[2] == 0x4C) {
        return payload[3] == 0x00 && payload[4] == 0x00 && (payload[5] == 0x7E || payload[5] == 0x7F);
    }
    return false;
}

}  // namespace

InstrumentRouting::InstrumentRouting()
{
    routes_.reserve(InitialRouteCapacity);
    ResetChannels();
}

uint64_t InstrumentRouting::AddRoute(uint32_t patch, const PresetAddress& preset)
{
    const std::lock_guard lock(routesMutex_);
    const uint64_t key = nextKey_++;
    routes_.push_back({key, patch, preset});
    return key;
}

void InstrumentRouting::RemoveRoute(uint64_t key)
{
    const std::lock_guard lock(routesMutex_);
    const auto found = std::find_if(routes_.begin(), routes_.end(), [key](const Route& r) { return r.key == key; });
    if (found != routes_.end()) {
        routes_.erase(found);
    }
}

void InstrumentRouting::SetDefaultSoundFont(int soundFontId, BankNumbering numbering)
{
    defaultSoundFontId_ = soundFontId;
    defaultNumbering_ = numbering;
}

void InstrumentRouting::BeforeBlock(fluid_synth_t* synth)
{
    if (!orphans_.exchange(false, std::memory_order_acq_rel)) {
        return;
    }
    // FluidSynth leaves a channel whose SoundFont went away without a preset.
    const bool on = On();
    for (int channel = 0; channel < Midi::ChannelCount; ++channel) {
        if (fluid_synth_get_channel_preset(synth, channel) != nullptr) {
            continue;
        }
        if (on) {
            Select(synth, channel);
        } else {
            fluid_synth_program_change(synth, channel, channels_[static_cast<size_t>(channel)].program);
        }
    }
}

void InstrumentRouting::ControlChange(int channel, int controller, int value)
{
    if (value < 0 || value > MaxDataByte) {
        return;  // FluidSynth refuses it too
    }
    Channel& state = channels_[static_cast<size_t>(channel)];
    if (controller == Midi::BankSelectMsb) {
        state.bankMsb = static_cast<uint8_t>(value);
    } else if (controller == Midi::BankSelectLsb) {
        state.bankLsb = static_cast<uint8_t>(value);
    }
}

bool InstrumentRouting::ProgramChange(fluid_synth_t* synth, int channel, int program)
{
    const bool on = On();
    if (program < 0 || program > MaxDataByte) {
        return on;  // no such program: FluidSynth ignores it as well
    }
    channels_[static_cast<size_t>(channel)].program = static_cast<uint8_t>(program);
    if (on) {
        Select(synth, channel);
    }
    return on;
}

void InstrumentRouting::ExclusiveApplied(fluid_synth_t* synth, const uint8_t* payload, int32_t length)
{
    if (ResetsChannels(payload, length)) {
        Reset(synth);
        return;
    }
    if (const auto change = MatchRhythmPart(payload, length)) {
        // FluidSynth changes the part's type and selects program 0 on it.
        Channel& state = channels_[static_cast<size_t>(change->channel)];
        state.drums = change->rhythm;
        state.program = 0;
        if (On()) {
            Select(synth, change->channel);
        }
    }
}

void InstrumentRouting::Reset(fluid_synth_t* synth)
{
    ResetChannels();
    if (On()) {
        for (int channel = 0; channel < Midi::ChannelCount; ++channel) {
            Select(synth, channel);
        }
    }
}

void InstrumentRouting::ResetChannels()
{
    for (int channel = 0; channel < Midi::ChannelCount; ++channel) {
        channels_[static_cast<size_t>(channel)] = Channel{0, 0, 0, channel == Midi::RhythmChannel};
    }
}

void InstrumentRouting::Select(fluid_synth_t* synth, int channel)
{
    const Channel& state = channels_[static_cast<size_t>(channel)];
    const uint32_t patch = MakePatch(state.drums, state.bankMsb, state.bankLsb, state.program);
    std::optional<PresetAddress> routed;
    {
        const std::lock_guard lock(routesMutex_);
        const auto found =
            std::find_if(routes_.rbegin(), routes_.rend(), [patch](const Route& r) { return r.patch == patch; });
        if (found != routes_.rend()) {
            routed = found->preset;
        }
    }
    // The downloaded instrument's SoundFont may have been unloaded since;
    // FluidSynth then refuses the selection and changes nothing.
    if (routed &&
        fluid_synth_program_select(synth, channel, routed->soundFontId, routed->bank, routed->program) == FLUID_OK) {
        return;
    }
    if (!SelectDefault(synth, channel, patch)) {
        fluid_synth_unset_program(synth, channel);
    }
}

bool InstrumentRouting::SelectDefault(fluid_synth_t* synth, int channel, uint32_t patch)
{
    // The engine's own SoundFont stays loaded as long as the engine lives.
    fluid_sfont_t* sfont = fluid_synth_get_sfont_by_id(synth, defaultSoundFontId_);
    if (sfont == nullptr) {
        return false;
    }
    // The patch itself; else the same program of bank 0, as a GS synthesizer
    // falls back to its capital tone; else program 0 of that bank (the
    // standard kit for drums), as FluidSynth would.
    const uint32_t capital = PatchOfBankZero(patch);
    const uint32_t candidates[] = {patch, capital, capital & PatchDrumFlag};
    for (const uint32_t candidate : candidates) {
        const int bank = FluidBank(candidate, defaultNumbering_);
        const int program = PatchProgram(candidate);
        if (fluid_sfont_get_preset(sfont, bank, program) != nullptr) {
            return fluid_synth_program_select(synth, channel, defaultSoundFontId_, bank, program) == FLUID_OK;
        }
    }
    return false;
}

}  // namespace Tessaloop::Core::Synth
