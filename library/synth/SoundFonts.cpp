/*
 * Lists the paths where a default SoundFont may be, and loads a given file into a synthesizer. A
 * load passes three gates in order: the path is a regular file, its header and (for DLS) its
 * structure are accepted, and FluidSynth itself takes it. Failing any of them gives -1 and a
 * message.
 */
#include "SoundFonts.h"

#include "FluidSynthHandles.h"
#include "GlibMessageFilter.h"
#include "Patches.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace Tessaloop::Core::Synth {
namespace {

std::string FluidSynthDefaultSoundFont()
{
    const FluidSettingsHandle settings(new_fluid_settings());
    if (!settings) {
        return {};
    }
    char* path = nullptr;
    if (fluid_settings_dupstr(settings.get(), "synth.default-soundfont", &path) != FLUID_OK || path == nullptr) {
        return {};
    }
    std::string result(path);
    // The string is a copy that FluidSynth allocated, so its own fluid_free releases it, after
    // `result` has taken the text.
    fluid_free(path);
    return result;
}

// A RIFF file of form "sfbk" (SF2, SF3) or "DLS ". Only these reach
// FluidSynth, whose loaders then do the real checks; of a DLS file, only one
// whose structure is sound (its reader crashes on one that is not).
bool HasSoundFontHeader(const std::string& path)
{
    // A DLS file is decided here alone: falling through to the header test below could let an
    // unsound one reach the loader.
    if (IsDlsFile(path)) {
        return DlsStructureIsSound(path);
    }
    return fluid_is_soundfont(path.c_str()) != 0;
}

}  // namespace

int LoadSoundFont(fluid_synth_t* synth, const std::string& path, std::string& error, bool resetPresets)
{
    if (!IsFile(path)) {
        error = "SoundFont not found: " + path;
        return -1;
    }
    // Starts as failed, so a refused header and a failed load share one error below.
    int id = FLUID_FAILED;
    if (HasSoundFontHeader(path)) {
        const GlibMessageFilter quiet;
        id = fluid_synth_sfload(synth, path.c_str(), resetPresets ? 1 : 0);
    }
    if (id == FLUID_FAILED) {
        error = "not a usable SoundFont (SF2, SF3 or DLS): " + path;
        return -1;
    }
    return id;
}

std::vector<std::string> DefaultSoundFontCandidates()
{
    std::vector<std::string> candidates{
        "/usr/share/sounds/sf2/default-GM.sf2",
        "/usr/share/sounds/sf3/default-GM.sf3",
        FluidSynthDefaultSoundFont(),
        "/usr/share/soundfonts/default.sf2",
        "/usr/share/soundfonts/default.sf3",
        "/usr/share/soundfonts/FluidR3_GM.sf2",
        "/usr/share/sounds/sf2/FluidR3_GM.sf2",
        "/usr/share/sounds/sf2/TimGM6mb.sf2",
        "/usr/local/share/soundfonts/default.sf2",
    };
    std::vector<std::string> unique;
    for (auto& candidate : candidates) {
        // The first occurrence keeps its place: if FluidSynth's default is
        // /usr/share/soundfonts/default.sf2, it stays third and the later literal is dropped.
        if (!candidate.empty() && std::find(unique.begin(), unique.end(), candidate) == unique.end()) {
            unique.push_back(std::move(candidate));
        }
    }
    return unique;
}

bool IsFile(const std::string& path)
{
    std::error_code ignored;
    // Follows symbolic links; the error_code overload returns false instead of throwing.
    return std::filesystem::is_regular_file(path, ignored);
}

}  // namespace Tessaloop::Core::Synth
