/*
 * Opens outputs in two ways behind one interface. The live form makes a new engine, frame placer
 * and audio output on each call and hands all three to the returned output. The offline form
 * shares one engine, changes its voices and effects, and gives the output a function that changes
 * them back when it is destroyed. That function restores the polyphony read at opening, so one
 * output must be gone before the next opens.
 */
#include "EngineOutputs.h"

#include <fluidsynth.h>

#include <utility>

namespace Tessaloop::Core::Synth {
namespace {

class LiveOutputs final : public EngineOutputs {
public:
    LiveOutputs(SynthEngineOptions engineOptions, AudioOutputOptions outputOptions, Platform::Clock& clock)
        : engineOptions_(std::move(engineOptions)), outputOptions_(std::move(outputOptions)), clock_(clock)
    {
    }

    std::unique_ptr<EngineOutput> Open(const EngineSettings& settings, std::string& error) override
    {
        // A copy, so that one output's settings do not carry over to the next.
        SynthEngineOptions options = engineOptions_;
        if (settings.sampleRate > 0) {
            options.sampleRate = settings.sampleRate;
        }
        // Unlike the rate, the voice count is replaced even when it is zero, whatever
        // engineOptions_ holds.
        options.polyphony = settings.voices;
        std::shared_ptr<SynthEngine> engine = SynthEngine::Create(options, error);
        if (!engine) {
            return nullptr;
        }
        if (settings.effects) {
            engine->SetEffects(settings.effects->reverb, settings.effects->chorus);
        }
        auto placer = std::make_shared<FramePlacer>(clock_);
        std::unique_ptr<AudioOutput> audio = AudioOutput::Open(*engine, outputOptions_, placer.get());
        if (!audio) {
            error = "no audio output could be opened";
            return nullptr;
        }
        // Moving the shared pointers leaves the engine and the placer where they are, so the plain
        // pointers held by the audio output stay valid.
        return std::make_unique<EngineOutput>(std::move(engine), std::move(placer), std::move(audio));
    }

private:
    SynthEngineOptions engineOptions_;
    AudioOutputOptions outputOptions_;
    Platform::Clock& clock_;
};

class OfflineOutputs final : public EngineOutputs {
public:
    OfflineOutputs(std::shared_ptr<SynthEngine> engine, FrameSource now, bool effectsAllowed)
        : engine_(std::move(engine)), now_(std::move(now)), effectsAllowed_(effectsAllowed)
    {
    }

    std::unique_ptr<EngineOutput> Open(const EngineSettings& settings, std::string& error) override
    {
        if (!engine_) {
            error = "no engine renders offline";
            return nullptr;
        }
        // The engine goes on playing for the next output as it was set up
        // for the render.
        const bool setVoices = settings.voices > 0;
        const bool setEffects = effectsAllowed_ && settings.effects;
        // Read before the change below: with 256 voices now and 64 asked for, the engine plays 64
        // until the output goes, then 256 again.
        const int previousVoices = fluid_synth_get_polyphony(engine_->Synth());
        if (setVoices) {
            fluid_synth_set_polyphony(engine_->Synth(), settings.voices);
        }
        if (setEffects) {
            engine_->SetEffects(settings.effects->reverb, settings.effects->chorus);
        }
        auto putBack = [engine = engine_, setVoices, setEffects, previousVoices] {
            if (setVoices) {
                fluid_synth_set_polyphony(engine->Synth(), previousVoices);
            }
            // Both effects go back on rather than to a saved state; this happens only where
            // effectsAllowed_ was true.
            if (setEffects) {
                engine->SetEffects(true, true);
            }
        };
        return std::make_unique<EngineOutput>(engine_, now_, std::move(putBack));
    }

private:
    std::shared_ptr<SynthEngine> engine_;
    FrameSource now_;
    bool effectsAllowed_;
};

}  // namespace

std::shared_ptr<EngineOutputs> LiveEngineOutputs(const SynthEngineOptions& engineOptions,
                                                 const AudioOutputOptions& outputOptions, Platform::Clock& clock)
{
    return std::make_shared<LiveOutputs>(engineOptions, outputOptions, clock);
}

std::shared_ptr<EngineOutputs> OfflineEngineOutputs(std::shared_ptr<SynthEngine> engine, FrameSource now,
                                                    bool effectsAllowed)
{
    return std::make_shared<OfflineOutputs>(std::move(engine), std::move(now), effectsAllowed);
}

}  // namespace Tessaloop::Core::Synth
