#include "AudioOutput.h"

#include "platform/midiout/jack/JackClient.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <optional>

namespace Tessaloop::Core::Synth {
namespace {

// The driver thread's callback (new_fluid_audio_driver2): the driver hands
// over its output buffers, left and right, and the engine fills them. FX
// buffers are not used: FluidSynth mixes reverb and chorus into the output.
// The timeline learns the block's start before the engine takes the queue.
int RenderForDriver(void* data, int frames, int /*fxCount*/, float** /*fx*/, int outCount, float** out)
{
    if (outCount < 2 || frames <= 0) {
        return FLUID_OK;
    }
    const auto& target = *static_cast<const AudioOutput::Target*>(data);
    if (target.timeline != nullptr) {
        target.timeline->BlockStarts(target.engine->RenderedFrames(), frames, target.engine->SampleRate());
    }
    target.engine->Render(out[0], out[1], frames);
    return FLUID_OK;
}

bool SystemHasSoundCard()
{
    int card = -1;
    return snd_card_next(&card) == 0 && card >= 0;
}

}  // namespace

std::vector<std::string> AudioOutput::AvailableDrivers()
{
    PrepareFluidSynth();
    std::vector<std::string> drivers;
    const FluidSettingsHandle settings(new_fluid_settings());
    if (settings) {
        fluid_settings_foreach_option(settings.get(), "audio.driver", &drivers,
                                      [](void* data, const char* /*name*/, const char* option) {
                                          static_cast<std::vector<std::string>*>(data)->emplace_back(option);
                                      });
    }
    return drivers;
}

std::unique_ptr<AudioOutput> AudioOutput::Open(SynthEngine& engine, const AudioOutputOptions& options,
                                               FrameTimeline* timeline)
{
    PrepareFluidSynth();
    const std::vector<std::string> available = AvailableDrivers();
    // The engine's own settings: with them, FluidSynth's JACK driver can find
    // the synthesizer and match its rate to the server's.
    fluid_settings_t* settings = engine.Settings();
    fluid_settings_setint(settings, "audio.period-size", options.periodSize);
    fluid_settings_setint(settings, "audio.periods", options.periods);
    fluid_settings_setint(settings, "audio.jack.autoconnect", 1);
    fluid_settings_setint(settings, "audio.jack.multi", 0);
    fluid_settings_setstr(settings, "audio.jack.id", options.jackClientName.c_str());
    auto target = std::make_unique<Target>();
    target->engine = &engine;
    target->timeline = timeline;

    for (const std::string& name : options.drivers) {
        if (std::find(available.begin(), available.end(), name) == available.end()) {
            continue;
        }
        const bool jack = name == "jack";
        jack_nframes_t jackRate = 0;
        if (jack) {
            // FluidSynth opens its JACK client with JackNullOption, which lets
            // libjack start a server; ask first, without starting one.
            const Platform::JackClientHandle probe = Platform::OpenJackClient("tessaloop-probe");
            if (!probe) {
                continue;
            }
            jackRate = jack_get_sample_rate(probe.get());
        } else if (name == "alsa" && !SystemHasSoundCard()) {
            continue;
        }
        if (fluid_settings_setstr(settings, "audio.driver", name.c_str()) != FLUID_OK) {
            continue;
        }
        std::optional<Platform::JackMessagesSilenced> quiet;
        if (jack) {
            quiet.emplace();
        }
        FluidAudioDriverHandle driver(new_fluid_audio_driver2(settings, &RenderForDriver, target.get()));
        quiet.reset();
        if (!driver) {
            continue;
        }
        if (jack && jackRate > 0 && static_cast<int32_t>(jackRate) != engine.SampleRate()) {
            engine.AdoptDeviceSampleRate(static_cast<int32_t>(jackRate));
        }
        std::unique_ptr<AudioOutput> output(new AudioOutput());
        output->target_ = std::move(target);
        output->driver_ = std::move(driver);
        output->driverName_ = name;
        return output;
    }
    return nullptr;
}

AudioOutput::~AudioOutput()
{
    std::optional<Platform::JackMessagesSilenced> quiet;
    if (driverName_ == "jack") {
        quiet.emplace();
    }
    driver_.reset();
}

}  // namespace Tessaloop::Core::Synth
