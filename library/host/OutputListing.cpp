/*
 * Builds the output list in one walk over the output kinds: a kind with an id gives one entry, a
 * kind without one gives an entry for each device the platform reports.
 */
#include "OutputListing.h"

#include "api/OutputKinds.h"
#include "api/PlatformServices.h"
#include "device/DeviceIds.h"
#include "synth/SoundFonts.h"

#include <algorithm>

namespace Tessaloop::Host {

int32_t HostKindOf(int32_t id)
{
    switch (id) {
    case Core::DeviceDirectMusicPort: return TSL_OUTPUT_SYNTH_PORT;
    case Core::DeviceDirectMusicPerformance: return TSL_OUTPUT_PERFORMANCE;
    case Core::BuiltInSynthesizerId:
    case Core::MidiMapperId: return TSL_OUTPUT_SYNTHESIZER;
    // Any id not named above lands here, even one no output has, so the result doesn't prove that
    // the output exists.
    default: return TSL_OUTPUT_MIDI_PORT;
    }
}

bool SoundFontAvailable(const char* path)
{
    // A named file that is missing gives false; only a null or empty path falls back to the
    // default candidates.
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
        // Tests that an id is present, not its value, so an id of 0 still counts.
        if (kind.id) {
            listing.entries_.push_back({*kind.id, HostKindOf(*kind.id), soundFont, kind.name});
            continue;
        }
        for (const Core::MidiOutDeviceInfo& device : platform->MidiOutDevices().Devices()) {
            const int32_t hostKind = HostKindOf(device.id);
            // A device whose id maps to the synthesizer kind needs a SoundFont; others are
            // available by being listed.
            listing.entries_.push_back(
                {device.id, hostKind, hostKind == TSL_OUTPUT_SYNTHESIZER ? soundFont : true, device.name});
        }
    }
    return listing;
}

}  // namespace Tessaloop::Host
