#pragma once

#include "PortLatencyClock.h"
#include "PortRegistry.h"
#include "platform/directmusic/DirectMusic.h"
#include "synth/EngineOutput.h"

#include <memory>

namespace Tessaloop::Core::Synth {

// The synthesizer port: an engine output. Its buffers' events are queued on
// the engine at the frames of their time stamps, which are on the engine's
// render clock in 100 ns units, as is the port's latency clock. Downloading
// an instrument puts it in the engine's routing table, so that a program
// change selects the instrument downloaded for the channel's patch (see
// InstrumentRouting); while the port lives the routing is on, and its
// loaders load collections into its engine.
class SynthPort final : public Platform::DirectMusic::Port {
public:
    SynthPort(std::unique_ptr<EngineOutput> output, std::shared_ptr<PortRegistry> ports);
    ~SynthPort() override;
    SynthPort(const SynthPort&) = delete;
    SynthPort& operator=(const SynthPort&) = delete;

    // The engine plays from its creation on; there is nothing to switch.
    bool Activate(bool) override { return true; }
    std::unique_ptr<Platform::DirectMusic::ReferenceClock> GetLatencyClock() override;
    // Events of a group other than the port's one (or 0, every group) are
    // left out; a time already past plays as soon as possible.
    bool PlayBuffer(Platform::DirectMusic::MusicBuffer& buffer) override;
    // The whole instrument is downloaded whatever the note range (callers
    // always ask for 0 to 127); a range that is no range is refused, and so
    // is an instrument of another engine's collection.
    std::unique_ptr<Platform::DirectMusic::DownloadedInstrument>
    DownloadInstrument(Platform::DirectMusic::Instrument& instrument, uint32_t lowNote, uint32_t highNote) override;
    bool UnloadInstrument(Platform::DirectMusic::DownloadedInstrument& instrument) override;
    // Downloads take no memory of their own worth giving back.
    bool Compact() override { return true; }
    bool OutputLost() const override { return output_->Lost(); }

private:
    SynthEngine& Engine() const { return output_->Engine(); }

    std::unique_ptr<EngineOutput> output_;
    std::shared_ptr<PortRegistry> ports_;
    std::shared_ptr<PortLatencyClock::Latest> latest_ = PortLatencyClock::NewLatest();
};

}  // namespace Tessaloop::Core::Synth
