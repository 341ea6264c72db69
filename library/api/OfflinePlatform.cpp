/*
 * Builds a platform on virtual time whose MIDI goes to one synthesizer engine, rendered into a WAV
 * file or a float buffer. Create makes the engine, then the clock and the renderer that ties them
 * together, and last the device list and the DirectMusic system, which share one set of outputs. A
 * failed step returns null. Finish ends the render before it ends the voices, and the destructor
 * runs it too.
 */
#include "OfflinePlatform.h"

#include "SegmentSongReader.h"
#include "synth/EngineOutputs.h"
#include "synth/SynthMidiOutPort.h"
#include "synth/port/SynthPortSystem.h"

#include <string>

namespace Tessaloop::Core {
namespace {

// The synthesizer as device 0 and as the mapper; nothing else.
class SynthesizerOnly final : public MidiOutDeviceList {
public:
    explicit SynthesizerOnly(std::shared_ptr<Synth::EngineOutputs> outputs) : outputs_(std::move(outputs)) {}
    std::vector<MidiOutDeviceInfo> Devices() override
    {
        return {{BuiltInSynthesizerId, "Tessaloop built-in synthesizer (FluidSynth, rendering to a file)"}};
    }
    std::unique_ptr<Platform::MidiOutPort> Open(int32_t id) override
    {
        if (id != BuiltInSynthesizerId && id != MidiMapperId) {
            return nullptr;
        }
        std::string error;
        // The text of a failed open stays in this function; the caller sees only null.
        std::unique_ptr<Synth::EngineOutput> output = outputs_->Open({}, error);
        return output ? std::make_unique<Synth::SynthMidiOutPort>(std::move(output)) : nullptr;
    }

private:
    std::shared_ptr<Synth::EngineOutputs> outputs_;
};

}  // namespace

std::unique_ptr<OfflinePlatform> OfflinePlatform::Create(const Options& options, std::string& error, Failure* failure)
{
    // Its nullptr converts to the null platform Create returns, so each failing step can report
    // its reason and leave in one statement.
    const auto failed = [failure](Failure why) {
        if (failure != nullptr) {
            *failure = why;
        }
        return nullptr;
    };
    Synth::SynthEngineOptions engineOptions;
    engineOptions.soundFontPath = options.soundFontPath;
    engineOptions.sampleRate = options.sampleRate;
    std::shared_ptr<Synth::SynthEngine> engine = Synth::SynthEngine::Create(engineOptions, error);
    if (!engine) {
        return failed(Failure::SoundFont);
    }
    if (!options.effects) {
        engine->SetEffects(false, false);
    }
    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<OfflinePlatform> platform(new OfflinePlatform);
    platform->clock_ = std::make_shared<Platform::VirtualClock>();
    // A buffer, when set, wins over `wavPath`.
    platform->renderer_ = options.buffer
                              ? Synth::OfflineRenderer::Create(*engine, *platform->clock_, *options.buffer, error)
                              : Synth::OfflineRenderer::Create(*engine, *platform->clock_, options.wavPath,
                                                               options.format, error, options.longestFrames);
    if (!platform->renderer_) {
        return failed(Failure::Target);
    }
    // From here on `engine` is empty, so the code below goes through `engine_`.
    platform->engine_ = std::move(engine);
    // Every output plays the one engine the renderer renders.
    const auto outputs =
        Synth::OfflineEngineOutputs(platform->engine_, platform->renderer_->NowFrameSource(), options.effects);
    platform->devices_ = std::make_unique<SynthesizerOnly>(outputs);
    platform->directMusic_ = Synth::CreateSynthPortSystem(outputs, ReadSegmentSong);
    return platform;
}

OfflinePlatform::~OfflinePlatform()
{
    // The result is lost here; a caller who must know whether the file was written calls Finish
    // first.
    Finish();
}

bool OfflinePlatform::Finish()
{
    // True for a platform dropped by Create when its renderer failed: `engine_` is still null then
    // and must not be touched.
    if (!renderer_) {
        return true;
    }
    const bool written = renderer_->Finish();
    // Nothing renders the engine any more: what still sounds is ended now,
    // so that the collections its voices play from can go when the outputs
    // close.
    engine_->EndEveryVoice();
    return written;
}

}  // namespace Tessaloop::Core
