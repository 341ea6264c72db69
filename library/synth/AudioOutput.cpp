#include "AudioOutput.h"

#include "platform/midiout/jack/JackClient.h"

#include <alsa/asoundlib.h>

#include <algorithm>

namespace Tessaloop::Core::Synth {
namespace {

// The priority FluidSynth gives its audio threads by default (SCHED_FIFO).
constexpr int FluidRealtimePriority = 60;

// One block for a driver's thread, unless the output is closing: then the
// block is silence and the engine is left alone. `rendering` is raised
// before `closing` is looked at again, and StopRendering raises `closing`
// before it looks at `rendering` (both sequentially consistent), so either
// this block is seen and waited for, or it sees `closing`.
//
// Once the output is closing, a block touches nothing but the two flags and
// its buffers, and only the block that was under way when closing began
// notifies the waiter. (Our JACK callback also holds off libjack's
// asynchronous cancel while it runs: see HoldJackThreadCancel.)
void RenderBlock(AudioOutput::Target& target, float* left, float* right, int frames)
{
    const auto silence = [&] {
        std::fill_n(left, frames, 0.0F);
        std::fill_n(right, frames, 0.0F);
    };
    if (target.closing.load()) {
        silence();
        return;
    }
    target.rendering.store(true);
    if (target.closing.load()) {
        target.rendering.store(false);
        target.rendering.notify_all();
        silence();
        return;
    }
    if (target.placer != nullptr) {
        target.placer->BlockStarts(target.engine->RenderedFrames(), frames, target.engine->SampleRate());
    }
    target.engine->Render(left, right, frames);
    target.rendering.store(false);
    if (target.closing.load()) {
        target.rendering.notify_all();
    }
}

// FluidSynth's driver thread's callback (new_fluid_audio_driver2): the driver
// hands over its output buffers, left and right, and the engine fills them.
// FX buffers are not used: FluidSynth mixes reverb and chorus into the
// output.
int RenderForDriver(void* data, int frames, int /*fxCount*/, float** /*fx*/, int outCount, float** out)
{
    if (outCount < 2 || frames <= 0) {
        return FLUID_OK;
    }
    RenderBlock(*static_cast<AudioOutput::Target*>(data), out[0], out[1], frames);
    return FLUID_OK;
}

// Our JACK client's process callback.
int ProcessJack(jack_nframes_t frames, void* data)
{
    const int held = Platform::HoldJackThreadCancel();
    auto& target = *static_cast<AudioOutput::Target*>(data);
    auto* left = static_cast<float*>(jack_port_get_buffer(target.jackPorts[0], frames));
    auto* right = static_cast<float*>(jack_port_get_buffer(target.jackPorts[1], frames));
    if (frames > 0 && left != nullptr && right != nullptr) {
        RenderBlock(target, left, right, static_cast<int>(frames));
    }
    Platform::ReleaseJackThreadCancel(held);
    return 0;
}

// Called by libjack when the server goes away; nothing is rendered after it.
void JackServerGone(void* data)
{
    static_cast<AudioOutput::Target*>(data)->lost.store(true, std::memory_order_release);
}

// The engine's synthesizer switched to `rate` before any block is rendered.
// FluidSynth 2.3 marks this call deprecated (a rate change while playing
// clicks); nothing has played yet here, and its own JACK driver does the
// same.
void SwitchSampleRate(SynthEngine& engine, int32_t rate)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    fluid_synth_set_sample_rate(engine.Synth(), static_cast<float>(rate));
#pragma GCC diagnostic pop
    engine.AdoptDeviceSampleRate(rate);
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
                                               FramePlacer* placer)
{
    PrepareFluidSynth();
    const std::vector<std::string> available = AvailableDrivers();
    fluid_settings_t* settings = engine.Settings();
    fluid_settings_setint(settings, "audio.period-size", options.periodSize);
    fluid_settings_setint(settings, "audio.periods", options.periods);
    fluid_settings_setint(settings, "audio.realtime-prio", options.realtimePriority ? FluidRealtimePriority : 0);
    auto target = std::make_unique<Target>();
    target->engine = &engine;
    target->placer = placer;

    for (const std::string& name : options.drivers) {
        if (name == "jack") {
            std::unique_ptr<AudioOutput> output(new AudioOutput());
            output->target_ = std::move(target);
            if (output->OpenJack(engine, options)) {
                return output;
            }
            target = std::move(output->target_);
            continue;
        }
        if (std::find(available.begin(), available.end(), name) == available.end()) {
            continue;
        }
        if (name == "alsa" && !SystemHasSoundCard()) {
            continue;
        }
        if (fluid_settings_setstr(settings, "audio.driver", name.c_str()) != FLUID_OK) {
            continue;
        }
        FluidAudioDriverHandle driver(new_fluid_audio_driver2(settings, &RenderForDriver, target.get()));
        if (!driver) {
            continue;
        }
        std::unique_ptr<AudioOutput> output(new AudioOutput());
        output->target_ = std::move(target);
        output->driver_ = std::move(driver);
        output->driverName_ = name;
        return output;
    }
    return nullptr;
}

bool AudioOutput::OpenJack(SynthEngine& engine, const AudioOutputOptions& options)
{
    const Platform::JackMessagesSilenced quiet;
    Platform::JackClientHandle client = Platform::OpenJackClient(options.jackClientName.c_str());
    if (!client) {
        return false;
    }
    Target& target = *target_;
    target.jackPorts[0] = jack_port_register(client.get(), "left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    target.jackPorts[1] = jack_port_register(client.get(), "right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    if (target.jackPorts[0] == nullptr || target.jackPorts[1] == nullptr ||
        jack_set_process_callback(client.get(), &ProcessJack, &target) != 0) {
        return false;
    }
    jack_on_shutdown(client.get(), &JackServerGone, &target);
    const auto rate = static_cast<int32_t>(jack_get_sample_rate(client.get()));
    if (rate > 0 && rate != engine.SampleRate()) {
        SwitchSampleRate(engine, rate);
    }
    if (jack_activate(client.get()) != 0) {
        return false;
    }
    // Heard at once: the outputs go to the system's first two playback ports.
    if (const char** playback =
            jack_get_ports(client.get(), nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput | JackPortIsPhysical)) {
        for (size_t side = 0; side < target.jackPorts.size() && playback[side] != nullptr; ++side) {
            static_cast<void>(jack_connect(client.get(), jack_port_name(target.jackPorts[side]), playback[side]));
        }
        jack_free(static_cast<void*>(playback));
    }
    jackClient_ = std::move(client);
    driverName_ = "jack";
    return true;
}

void AudioOutput::StopRendering()
{
    if (!target_) {
        return;
    }
    Target& target = *target_;
    target.closing.store(true);
    while (target.rendering.load()) {
        target.rendering.wait(true);
    }
}

AudioOutput::~AudioOutput()
{
    StopRendering();
    if (jackClient_) {
        const Platform::JackMessagesSilenced quiet;
        jack_deactivate(jackClient_.get());
        jackClient_.reset();
    }
    driver_.reset();
}

}  // namespace Tessaloop::Core::Synth
