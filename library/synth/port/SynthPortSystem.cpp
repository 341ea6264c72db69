#include "SynthPortSystem.h"

#include "LatencyClocks.h"
#include "MusicEventBuffer.h"
#include "PortCollections.h"
#include "PortRegistry.h"
#include "platform/TextConversion.h"
#include "synth/FrameTimeline.h"
#include "synth/performance/SynthPerformance.h"

#include <fluidsynth.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Tessaloop::Core::Synth {
namespace {

namespace DM = Platform::DirectMusic;

// The one port a system offers.
constexpr DM::PortId DefaultPortId = {'T', 's', 'l', '.', 'S', 'y', 'n', 't', 'h', '.', 'P', 'o', 'r', 't', 0, 1};

// FluidSynth's limit for synth.polyphony.
constexpr uint32_t MaxVoices = 65535;

// A port has one channel group of 16 channels; group 0 addresses every group.
constexpr uint32_t AllChannelGroups = 0;
constexpr uint32_t PortChannelGroup = 1;

bool Has(const DM::PortParams& params, uint32_t valid)
{
    return (params.validParams & valid) != 0;
}

// The port's voices, or 0 when the parameters leave them to the engine.
int32_t VoicesOf(const DM::PortParams& params)
{
    if (!Has(params, DM::PortParamsVoices) || params.voices == 0) {
        return 0;
    }
    return static_cast<int32_t>(std::min(params.voices, MaxVoices));
}

void SetEffects(SynthEngine& engine, bool reverb, bool chorus)
{
    fluid_synth_reverb_on(engine.Synth(), -1, reverb ? 1 : 0);
    fluid_synth_chorus_on(engine.Synth(), -1, chorus ? 1 : 0);
}

// What plays a port's messages: its engine, heard somehow, and the port's
// latency clock.
class PortBackend {
public:
    virtual ~PortBackend() = default;
    virtual const std::shared_ptr<SynthEngine>& Engine() const = 0;
    virtual std::unique_ptr<DM::ReferenceClock> LatencyClock() = 0;
};

// Makes the backend of each port a system creates.
class PortBackendSource {
public:
    virtual ~PortBackendSource() = default;
    // Null when the port cannot be opened.
    virtual std::unique_ptr<PortBackend> Open(const DM::PortParams& params) = 0;
};

class RealTimeBackend final : public PortBackend {
public:
    RealTimeBackend(std::shared_ptr<SynthEngine> engine, std::shared_ptr<FrameTimeline> timeline,
                    std::unique_ptr<AudioOutput> output)
        : engine_(std::move(engine)), latency_(std::make_shared<RealTimeLatency>(engine_, std::move(timeline))),
          output_(std::move(output))
    {
    }
    ~RealTimeBackend() override
    {
        // The driver's thread renders the engine and notes on the timeline:
        // it stops first.
        output_.reset();
    }
    RealTimeBackend(const RealTimeBackend&) = delete;
    RealTimeBackend& operator=(const RealTimeBackend&) = delete;

    const std::shared_ptr<SynthEngine>& Engine() const override { return engine_; }
    std::unique_ptr<DM::ReferenceClock> LatencyClock() override { return MakeRealTimeLatencyClock(latency_); }

private:
    std::shared_ptr<SynthEngine> engine_;
    std::shared_ptr<RealTimeLatency> latency_;  // holds the timeline for clocks that outlive the port
    std::unique_ptr<AudioOutput> output_;
};

class RealTimeSource final : public PortBackendSource {
public:
    RealTimeSource(SynthEngineOptions engineOptions, AudioOutputOptions outputOptions, Platform::Clock& clock)
        : engineOptions_(std::move(engineOptions)), outputOptions_(std::move(outputOptions)), clock_(clock)
    {
    }

    std::unique_ptr<PortBackend> Open(const DM::PortParams& params) override
    {
        SynthEngineOptions options = engineOptions_;
        if (Has(params, DM::PortParamsSampleRate) && params.sampleRate > 0) {
            options.sampleRate =
                static_cast<int32_t>(std::min<uint32_t>(params.sampleRate, std::numeric_limits<int32_t>::max()));
        }
        options.polyphony = VoicesOf(params);
        std::string error;
        std::shared_ptr<SynthEngine> engine = SynthEngine::Create(options, error);
        if (!engine) {
            return nullptr;
        }
        if (Has(params, DM::PortParamsEffects)) {
            SetEffects(*engine, (params.effectFlags & DM::EffectReverb) != 0,
                       (params.effectFlags & DM::EffectChorus) != 0);
        }
        auto timeline = std::make_shared<FrameTimeline>(clock_);
        std::unique_ptr<AudioOutput> output = AudioOutput::Open(*engine, outputOptions_, timeline.get());
        if (!output) {
            return nullptr;
        }
        return std::make_unique<RealTimeBackend>(std::move(engine), std::move(timeline), std::move(output));
    }

private:
    SynthEngineOptions engineOptions_;
    AudioOutputOptions outputOptions_;
    Platform::Clock& clock_;
};

// The offline renderer's engine, set up for the port while it lives.
class VirtualTimeBackend final : public PortBackend {
public:
    VirtualTimeBackend(std::shared_ptr<SynthEngine> engine, FrameSource now, const DM::PortParams& params,
                       bool effectsAllowed)
        : engine_(std::move(engine)), now_(std::move(now)),
          previousVoices_(fluid_synth_get_polyphony(engine_->Synth())), effectsAllowed_(effectsAllowed),
          effectsSet_(effectsAllowed && Has(params, DM::PortParamsEffects))
    {
        if (const int32_t voices = VoicesOf(params); voices > 0) {
            fluid_synth_set_polyphony(engine_->Synth(), voices);
        }
        if (effectsSet_) {
            SetEffects(*engine_, (params.effectFlags & DM::EffectReverb) != 0,
                       (params.effectFlags & DM::EffectChorus) != 0);
        }
    }
    ~VirtualTimeBackend() override
    {
        // The built-in synthesizer device may play the engine next, as it
        // was set up for it.
        fluid_synth_set_polyphony(engine_->Synth(), previousVoices_);
        if (effectsSet_) {
            SetEffects(*engine_, effectsAllowed_, effectsAllowed_);
        }
    }
    VirtualTimeBackend(const VirtualTimeBackend&) = delete;
    VirtualTimeBackend& operator=(const VirtualTimeBackend&) = delete;

    const std::shared_ptr<SynthEngine>& Engine() const override { return engine_; }
    std::unique_ptr<DM::ReferenceClock> LatencyClock() override { return MakeVirtualTimeLatencyClock(engine_, now_); }

private:
    std::shared_ptr<SynthEngine> engine_;
    FrameSource now_;
    int previousVoices_;
    bool effectsAllowed_;
    bool effectsSet_;
};

class VirtualTimeSource final : public PortBackendSource {
public:
    VirtualTimeSource(std::shared_ptr<SynthEngine> engine, FrameSource now, bool effectsAllowed)
        : engine_(std::move(engine)), now_(std::move(now)), effectsAllowed_(effectsAllowed)
    {
    }

    std::unique_ptr<PortBackend> Open(const DM::PortParams& params) override
    {
        return std::make_unique<VirtualTimeBackend>(engine_, now_, params, effectsAllowed_);
    }

private:
    std::shared_ptr<SynthEngine> engine_;
    FrameSource now_;
    bool effectsAllowed_;
};

class SynthPort final : public DM::Port {
public:
    SynthPort(std::unique_ptr<PortBackend> backend, std::shared_ptr<PortRegistry> ports)
        : backend_(std::move(backend)), ports_(std::move(ports))
    {
        Engine().Routing().TurnOn();
        ports_->Attach(this, backend_->Engine());
    }
    ~SynthPort() override
    {
        ports_->Detach(this);
        Engine().Routing().TurnOff();
    }
    SynthPort(const SynthPort&) = delete;
    SynthPort& operator=(const SynthPort&) = delete;

    // The engine plays from its creation on; there is nothing to switch.
    bool Activate(bool) override { return true; }

    std::unique_ptr<DM::ReferenceClock> GetLatencyClock() override { return backend_->LatencyClock(); }

    bool PlayBuffer(DM::MusicBuffer& buffer) override
    {
        const auto* events = dynamic_cast<const MusicEventBuffer*>(&buffer);
        if (events == nullptr) {
            return false;
        }
        SynthEngine& engine = Engine();
        events->ForEach([&engine](const MusicEventBuffer::Event& event) {
            if (event.channelGroup != AllChannelGroups && event.channelGroup != PortChannelGroup) {
                return;  // a group this port does not have
            }
            // A time already past is played as soon as possible: the queue
            // applies a frame before the next unrendered one at the next block.
            const int64_t frame = engine.FrameAtHundredNanoseconds(event.time);
            if (event.structured) {
                engine.QueueShortMessage(frame, event.bytes[0], event.bytes[1], event.bytes[2]);
            } else {
                engine.QueueLongMessage(frame, event.bytes, static_cast<int32_t>(event.length));
            }
        });
        return true;
    }

    // The whole instrument is downloaded whatever the note range (callers
    // always ask for 0 to 127); a range that is no range is refused.
    std::unique_ptr<DM::DownloadedInstrument> DownloadInstrument(DM::Instrument& instrument, uint32_t lowNote,
                                                                 uint32_t highNote) override
    {
        constexpr uint32_t HighestNote = 127;
        const auto* ours = dynamic_cast<const EngineInstrument*>(&instrument);
        if (ours == nullptr || ours->Engine() != backend_->Engine() || lowNote > highNote || highNote > HighestNote) {
            return nullptr;
        }
        const uint64_t key = Engine().Routing().AddRoute(ours->Patch(), ours->Preset());
        return std::make_unique<DownloadedEngineInstrument>(backend_->Engine(), key);
    }

    bool UnloadInstrument(DM::DownloadedInstrument& instrument) override
    {
        auto* ours = dynamic_cast<DownloadedEngineInstrument*>(&instrument);
        return ours != nullptr && ours->Engine() == backend_->Engine() && ours->Unload();
    }

    // Downloads take no memory of their own worth giving back.
    bool Compact() override { return true; }

private:
    SynthEngine& Engine() const { return *backend_->Engine(); }

    std::unique_ptr<PortBackend> backend_;
    std::shared_ptr<PortRegistry> ports_;
};

class SynthDirectMusic final : public DM::DirectMusic {
public:
    SynthDirectMusic(std::shared_ptr<PortBackendSource> source, std::shared_ptr<PortRegistry> ports)
        : source_(std::move(source)), ports_(std::move(ports))
    {
    }

    // Sound goes to the engine's own output; there is no window to attach to.
    bool SetDirectSound(void*) override { return true; }

    bool GetDefaultPort(DM::PortId& port) override
    {
        port = DefaultPortId;
        return true;
    }

    std::unique_ptr<DM::Port> CreatePort(const DM::PortId& port, const DM::PortParams& params) override
    {
        if (port != DefaultPortId) {
            return nullptr;
        }
        std::unique_ptr<PortBackend> backend = source_->Open(params);
        if (!backend) {
            return nullptr;
        }
        return std::make_unique<SynthPort>(std::move(backend), ports_);
    }

    std::unique_ptr<DM::MusicBuffer> CreateMusicBuffer(const DM::BufferDesc& desc) override
    {
        return MusicEventBuffer::Create(desc.bufferBytes);
    }

private:
    std::shared_ptr<PortBackendSource> source_;
    std::shared_ptr<PortRegistry> ports_;
};

class SynthPortSystem final : public DM::System {
public:
    SynthPortSystem(std::shared_ptr<PortBackendSource> source, std::shared_ptr<PerformanceOutputs> performanceOutputs,
                    SegmentReader reader)
        : source_(std::move(source)), performanceOutputs_(std::move(performanceOutputs)), reader_(std::move(reader))
    {
    }

    // There is no COM to initialise; true tells the caller that the matching
    // Uninitialize (which does nothing) is its to call.
    bool Initialize() override { return true; }
    void Uninitialize() override {}

    std::unique_ptr<DM::DirectMusic> CreateDirectMusic() override
    {
        return std::make_unique<SynthDirectMusic>(source_, ports_);
    }
    std::unique_ptr<DM::Loader> CreateLoader() override { return std::make_unique<EngineLoader>(ports_, reader_); }
    std::unique_ptr<DM::Performance> CreatePerformance() override
    {
        return CreateSynthPerformance(performanceOutputs_);
    }

    // Empty when the directory cannot be read or its name is not text in
    // the system's character set.
    std::u16string CurrentDirectory() override
    {
        std::vector<char> buffer(256);
        while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
            if (errno != ERANGE) {
                return {};
            }
            buffer.resize(buffer.size() * 2);
        }
        return Platform::NarrowToUtf16(buffer.data()).value_or(std::u16string());
    }

private:
    std::shared_ptr<PortBackendSource> source_;
    std::shared_ptr<PerformanceOutputs> performanceOutputs_;
    SegmentReader reader_;
    std::shared_ptr<PortRegistry> ports_ = std::make_shared<PortRegistry>();
};

}  // namespace

std::shared_ptr<DM::System> CreateRealTimePortSystem(const SynthEngineOptions& engineOptions,
                                                     const AudioOutputOptions& outputOptions, Platform::Clock& clock,
                                                     SegmentReader reader)
{
    return std::make_shared<SynthPortSystem>(std::make_shared<RealTimeSource>(engineOptions, outputOptions, clock),
                                             RealTimePerformanceOutputs(engineOptions, outputOptions, clock),
                                             std::move(reader));
}

std::shared_ptr<DM::System> CreateOfflinePortSystem(std::shared_ptr<SynthEngine> engine, FrameSource now,
                                                    bool effectsAllowed, SegmentReader reader)
{
    auto performanceOutputs = OfflinePerformanceOutputs(engine, now, effectsAllowed);
    return std::make_shared<SynthPortSystem>(
        std::make_shared<VirtualTimeSource>(std::move(engine), std::move(now), effectsAllowed),
        std::move(performanceOutputs), std::move(reader));
}

}  // namespace Tessaloop::Core::Synth
