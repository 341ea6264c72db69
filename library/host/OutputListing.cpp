#include "OutputListing.h"

#include "api/OutputKinds.h"
#include "api/PlatformServices.h"
#include "device/DeviceIds.h"
#include "synth/SoundFonts.h"

#include <algorithm>

namespace Tessaloop::Host {

bool SoundFontAvailable(const char* path)
{
    if (path != nullptr && *path != '\0') {
        return Core::Synth::IsFile(path);
    }
    const std::vector<std::string> candidates = Core::Synth::DefaultSoundFontCandidates();
    return std::any_of(candidates.begin(), candidates.end(),
                       [](const std::string& candidate) { return Core::Synth::IsFile(candidate); });
}

OutputListing OutputListing::OfSystem()
{
    OutputListing listing;
    const bool soundFont = SoundFontAvailable(nullptr);
    // Listing opens nothing: the platform's synthesizer engines are made
    // only when an output opens.
    const std::unique_ptr<Core::PlatformServices> platform = Core::CreateSystemPlatform();
    for (const Core::OutputKind& kind : Core::OutputKinds()) {
        if (kind.id) {
            const int32_t hostKind = *kind.id == Core::DeviceDirectMusicPort          ? TSL_OUTPUT_SYNTH_PORT
                                     : *kind.id == Core::DeviceDirectMusicPerformance ? TSL_OUTPUT_PERFORMANCE
                                                                                      : TSL_OUTPUT_SYNTHESIZER;
            listing.entries_.push_back({*kind.id, hostKind, soundFont, kind.name});
            continue;
        }
        for (const Core::MidiOutDeviceInfo& device : platform->MidiOutDevices().Devices()) {
            const bool synthesizer = device.id == Core::BuiltInSynthesizerId;
            listing.entries_.push_back({device.id, synthesizer ? TSL_OUTPUT_SYNTHESIZER : TSL_OUTPUT_MIDI_PORT,
                                        synthesizer ? soundFont : true, device.name});
        }
    }
    return listing;
}

}  // namespace Tessaloop::Host
