#include "OfflinePlatform.h"

#include "SegmentSongReader.h"
#include "base/TimeUnits.h"
#include "synth/SynthMidiOutPort.h"
#include "synth/port/SynthPortSystem.h"

#include <fluidsynth.h>

namespace Tessaloop::Core {
namespace {

// The synthesizer as device 0 and as the mapper; nothing else.
class SynthesizerOnly final : public MidiOutDeviceList {
public:
    SynthesizerOnly(std::shared_ptr<Synth::SynthEngine> engine, Synth::FrameSource now)
        : engine_(std::move(engine)), now_(std::move(now))
    {
    }
    std::vector<MidiOutDeviceInfo> Devices() override
    {
        return {{BuiltInSynthesizerId, "Tessaloop built-in synthesizer (FluidSynth, rendering to a file)"}};
    }
    std::unique_ptr<Platform::MidiOutPort> Open(int32_t id) override
    {
        if (id != BuiltInSynthesizerId && id != MidiMapperId) {
            return nullptr;
        }
        return std::make_unique<Synth::SynthMidiOutPort>(engine_, now_);
    }

private:
    std::shared_ptr<Synth::SynthEngine> engine_;
    Synth::FrameSource now_;
};

}  // namespace

std::unique_ptr<OfflinePlatform> OfflinePlatform::Create(const Options& options, std::string& error)
{
    Synth::SynthEngineOptions engineOptions;
    engineOptions.soundFontPath = options.soundFontPath;
    std::shared_ptr<Synth::SynthEngine> engine = Synth::SynthEngine::Create(engineOptions, error);
    if (!engine) {
        return nullptr;
    }
    if (!options.effects) {
        fluid_synth_reverb_on(engine->Synth(), -1, 0);
        fluid_synth_chorus_on(engine->Synth(), -1, 0);
    }
    std::unique_ptr<OfflinePlatform> platform(new OfflinePlatform);
    platform->clock_ = std::make_shared<Platform::VirtualClock>();
    std::optional<int64_t> plannedFrames;
    if (options.longestNanoseconds) {
        plannedFrames = FrameAtNanoseconds(*options.longestNanoseconds, engine->SampleRate());
    }
    platform->renderer_ = Synth::OfflineRenderer::Create(*engine, *platform->clock_, options.wavPath, options.format,
                                                         error, plannedFrames);
    if (!platform->renderer_) {
        return nullptr;
    }
    platform->engine_ = std::move(engine);
    platform->devices_ = std::make_unique<SynthesizerOnly>(platform->engine_, platform->renderer_->NowFrameSource());
    platform->directMusic_ = Synth::CreateOfflinePortSystem(platform->engine_, platform->renderer_->NowFrameSource(),
                                                            options.effects, ReadSegmentSong);
    return platform;
}

OfflinePlatform::~OfflinePlatform()
{
    Finish();
}

bool OfflinePlatform::Finish()
{
    return renderer_ ? renderer_->Finish() : true;
}

}  // namespace Tessaloop::Core
