/*
 * Connects the port interface to one engine output. Buffer events become queued engine messages at
 * frames computed from their time stamps, and downloads become routes in the engine's routing
 * table. The constructor turns routing on and registers the engine; the destructor undoes both
 * while output_ still exists, since members are destroyed after its body.
 */
#include "SynthPort.h"

#include "EngineCollection.h"
#include "MusicEventBuffer.h"
#include "base/MidiNumbers.h"

#include <utility>

namespace Tessaloop::Core::Synth {
namespace {

namespace DM = Platform::DirectMusic;

// A port has one channel group of 16 channels; group 0 addresses every group.
constexpr uint32_t AllChannelGroups = 0;
constexpr uint32_t PortChannelGroup = 1;

}  // namespace

SynthPort::SynthPort(std::unique_ptr<EngineOutput> output, std::shared_ptr<PortRegistry> ports)
    : output_(std::move(output)), ports_(std::move(ports))
{
    Engine().Routing().TurnOn();
    ports_->Attach(this, output_->SharedEngine());
}

SynthPort::~SynthPort()
{
    ports_->Detach(this);
    Engine().Routing().TurnOff();
}

std::unique_ptr<DM::ReferenceClock> SynthPort::GetLatencyClock()
{
    // Passing the port's own latest_ to each clock is what keeps their times from going backwards
    // relative to one another.
    return std::make_unique<PortLatencyClock>(output_->SharedEngine(), output_->NowFrameSource(), latest_);
}

bool SynthPort::PlayBuffer(DM::MusicBuffer& buffer)
{
    // Only this library's own buffer type can be read; another implementation of the interface is
    // refused.
    const auto* events = dynamic_cast<const MusicEventBuffer*>(&buffer);
    if (events == nullptr) {
        return false;
    }
    SynthEngine& engine = Engine();
    // Events are queued in the order packed, and the buffer is left as it was, so playing it again
    // queues them again. Skipped groups do not make the call fail.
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

std::unique_ptr<DM::DownloadedInstrument> SynthPort::DownloadInstrument(DM::Instrument& instrument, uint32_t lowNote,
                                                                        uint32_t highNote)
{
    const auto* ours = dynamic_cast<const EngineInstrument*>(&instrument);
    // A preset means something only in the engine that loaded it, so the engines must be the same
    // object. The range tests let 0 to 127 through and refuse 60 to 59.
    if (ours == nullptr || ours->Engine() != output_->SharedEngine() || lowNote > highNote ||
        highNote > Midi::DataMax) {
        return nullptr;
    }
    // The key names the new route and travels with the downloaded object, which needs it to
    // unload.
    const uint64_t key = Engine().Routing().AddRoute(ours->Patch(), ours->Preset());
    return std::make_unique<DownloadedEngineInstrument>(output_->SharedEngine(), key);
}

bool SynthPort::UnloadInstrument(DM::DownloadedInstrument& instrument)
{
    auto* ours = dynamic_cast<DownloadedEngineInstrument*>(&instrument);
    // The order matters: Unload runs only once the type and the engine are known to match.
    return ours != nullptr && ours->Engine() == output_->SharedEngine() && ours->Unload();
}

}  // namespace Tessaloop::Core::Synth
