/*
 * Turns port parameters into engine settings and opens an engine output with them, which the new
 * SynthPort then owns. The port also receives the shared registry, where it enters itself for the
 * loaders to find. Failures come back as null pointers.
 */
#include "SynthDirectMusic.h"

#include "MusicEventBuffer.h"
#include "SynthPort.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

namespace Tessaloop::Core::Synth {
namespace {

namespace DM = Platform::DirectMusic;

// The one port a system offers.
constexpr DM::PortId DefaultPortId = {'T', 's', 'l', '.', 'S', 'y', 'n', 't', 'h', '.', 'P', 'o', 'r', 't', 0, 1};

// FluidSynth's limit for synth.polyphony.
constexpr uint32_t MaxVoices = 65535;

bool Has(const DM::PortParams& params, uint32_t valid)
{
    return (params.validParams & valid) != 0;
}

}  // namespace

EngineSettings SynthDirectMusic::SettingsOf(const DM::PortParams& params)
{
    EngineSettings settings;
    // A rate that is not marked valid, or is 0, leaves the default of EngineSettings. The clamp
    // keeps rates above the int32_t maximum from turning negative in the cast.
    if (Has(params, DM::PortParamsSampleRate) && params.sampleRate > 0) {
        settings.sampleRate =
            static_cast<int32_t>(std::min<uint32_t>(params.sampleRate, std::numeric_limits<int32_t>::max()));
    }
    if (Has(params, DM::PortParamsVoices) && params.voices > 0) {
        settings.voices = static_cast<int32_t>(std::min(params.voices, MaxVoices));
    }
    // Both effects are set together: valid flags with only the reverb bit give reverb on and
    // chorus off, while flags not marked valid leave the default untouched.
    if (Has(params, DM::PortParamsEffects)) {
        settings.effects = EngineSettings::Effects{(params.effectFlags & DM::EffectReverb) != 0,
                                                   (params.effectFlags & DM::EffectChorus) != 0};
    }
    return settings;
}

bool SynthDirectMusic::GetDefaultPort(DM::PortId& port)
{
    port = DefaultPortId;
    return true;
}

std::unique_ptr<DM::Port> SynthDirectMusic::CreatePort(const DM::PortId& port, const DM::PortParams& params)
{
    if (port != DefaultPortId) {
        return nullptr;
    }
    // The text is dropped here; the caller learns of the failure only through the null result.
    std::string error;
    std::unique_ptr<EngineOutput> output = outputs_->Open(SettingsOf(params), error);
    if (!output) {
        return nullptr;
    }
    return std::make_unique<SynthPort>(std::move(output), ports_);
}

std::unique_ptr<DM::MusicBuffer> SynthDirectMusic::CreateMusicBuffer(const DM::BufferDesc& desc)
{
    return MusicEventBuffer::Create(desc.bufferBytes);
}

}  // namespace Tessaloop::Core::Synth
