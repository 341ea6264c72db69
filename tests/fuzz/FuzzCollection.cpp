// Any bytes, written to a file and added as an instrument collection of the
// synthesizer port, as the host adds a DLS file: the answer is Ok or
// DlsNotLoaded, nothing crashes or leaks, and when the file was taken, a
// note on one of its instruments renders to finite samples and the
// collection goes again with the port.
#include "TempDir.h"
#include "base/ResultCode.h"
#include "device/DirectMusicContext.h"
#include "synth/SynthEngine.h"
#include "synth/port/SynthPortSystem.h"

#include <fluidsynth.h>
#include <glib.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

namespace {

using namespace Tessaloop::Core;

// Aborts, naming the check that failed, so that a finding reads at once.
void Check(bool condition, int line = __builtin_LINE())
{
    if (!condition) {
        std::fprintf(stderr, "check failed at %s:%d\n", __FILE__, line);
        std::abort();
    }
}

// Debian's timgm6mb-soundfont, the engine's own SoundFont in the tests.
const char* const DefaultSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr size_t MaxFileSize = 256 * 1024;
constexpr int32_t RenderFrames = 1024;

// libinstpatch that casts one of its objects to a type it is not has lost
// track of what it reads, and goes on to write over the heap: a finding, even
// when the process lives on for a while. GObject's other warnings (a
// property value out of range, which it refuses) are the file's faults.
void AbortOnInvalidCast(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer)
{
    if (std::strstr(message, "cast") != nullptr) {
        std::fprintf(stderr, "%s: %s\n", domain, message);
        std::abort();
    }
    g_log_default_handler(domain, level, message, nullptr);
}

// What every input shares: the engine (loading its SoundFont takes longer
// than most inputs) and the folder the file is written to.
struct Rig {
    Rig()
    {
        g_log_set_handler("GLib-GObject", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL),
                          AbortOnInvalidCast, nullptr);
        std::string error;
        Synth::SynthEngineOptions options;
        options.soundFontPath = DefaultSoundFont;
        engine = Synth::SynthEngine::Create(options, error);
        Check(engine != nullptr);
        const Synth::SynthEngine* rendered = engine.get();
        system = Synth::CreateSynthPortSystem(Synth::OfflineEngineOutputs(
            engine, [rendered] { return rendered->RenderedFrames(); }, false));
    }

    // A file of a name of its own for each input: the port system reads a
    // file again only when its version changed, and two inputs of one size
    // written to one name within a tick of the file system's clock would
    // look the same. The one before is gone by then, and with it the port
    // system's copy.
    void NextFile()
    {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        file = (folder.Path() / ("collection" + std::to_string(++inputs) + ".dls")).string();
        path = std::u16string(file.begin(), file.end());
    }

    TslTest::TempDir folder;
    std::shared_ptr<Synth::SynthEngine> engine;
    std::shared_ptr<Platform::DirectMusic::System> system;
    uint64_t inputs = 0;
    std::string file;
    std::u16string path;  // the temporary folder's name is ASCII
};

Rig& SharedRig()
{
    static Rig rig;
    return rig;
}

// A note on the first preset of the SoundFont loaded last, rendered.
void PlayNoteOnNewest(Synth::SynthEngine& engine)
{
    fluid_synth_t* synth = engine.Synth();
    fluid_sfont_t* sfont = fluid_synth_get_sfont(synth, 0);
    Check(sfont != nullptr);
    fluid_sfont_iteration_start(sfont);
    fluid_preset_t* preset = fluid_sfont_iteration_next(sfont);
    if (preset == nullptr) {
        return;  // a collection without instruments: nothing to play
    }
    const int bank = fluid_preset_get_banknum(preset);
    const int program = fluid_preset_get_num(preset);
    Check(fluid_synth_program_select(synth, 0, fluid_sfont_get_id(sfont), bank, program) == FLUID_OK);
    static_cast<void>(fluid_synth_noteon(synth, 0, 60, 100));
    std::array<float, RenderFrames * 2> samples{};
    engine.Render(samples.data(), RenderFrames);
    static_cast<void>(fluid_synth_noteoff(synth, 0, 60));
    engine.Render(samples.data(), RenderFrames);
    for (const float sample : samples) {
        Check(std::isfinite(sample));
    }
    static_cast<void>(fluid_synth_all_sounds_off(synth, -1));
    static_cast<void>(fluid_synth_program_reset(synth));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > MaxFileSize) {
        return 0;
    }
    Rig& rig = SharedRig();
    rig.NextFile();
    {
        std::ofstream out(rig.file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        Check(out.good());
    }
    const int before = fluid_synth_sfcount(rig.engine->Synth());
    {
        PortContext context(*rig.system);
        Check(context.SetUp(nullptr) == ResultCode::Ok);
        const int32_t added = context.AddCollection(rig.path);
        Check(added == ResultCode::Ok || added == ResultCode::DlsNotLoaded);
        Check(context.CollectionCount() == (added == ResultCode::Ok ? 1 : 0));
        Check(fluid_synth_sfcount(rig.engine->Synth()) == before + (added == ResultCode::Ok ? 1 : 0));
        if (added == ResultCode::Ok) {
            PlayNoteOnNewest(*rig.engine);
        }
    }
    // Released with the port: the engine holds its own SoundFont alone.
    Check(fluid_synth_sfcount(rig.engine->Synth()) == before);
    return 0;
}
