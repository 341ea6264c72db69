#pragma once

#include "platform/directmusic/DirectMusic.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Tessaloop::Core {

namespace DM = Platform::DirectMusic;

// A DLS collection added by the host.
struct CollectionEntry {
    DM::Loader* loader = nullptr;  // the loader that loaded it; not owned
    std::unique_ptr<DM::Collection> collection;
};

// The objects of the synthesizer port: the port itself, the one buffer every
// message passes through, its latency clock, the loader with the default
// collection and the collections the host added, and the instruments
// downloaded for the song playing.
class PortContext {
public:
    // The port's creation parameters: 128 voices, one channel group, 44100
    // Hz, reverb and chorus.
    static DM::PortParams DefaultPortParams();
    // The one 128-byte buffer.
    static DM::BufferDesc DefaultBufferDesc();

    explicit PortContext(DM::System& system) : system_(system) {}
    ~PortContext() { TearDown(); }
    PortContext(const PortContext&) = delete;
    PortContext& operator=(const PortContext&) = delete;

    // Ok, or DeviceOpenFailed when a required call fails (what was made so
    // far stays until the next SetUp or TearDown). Always tears down first.
    [[nodiscard]] int32_t SetUp(void* window);
    void TearDown();

    // Ok, Failed (the port refused it or it does not fit the buffer) or
    // NothingToActOn (not set up).
    [[nodiscard]] int32_t PlayLongMessage(DM::ReferenceTime time, const uint8_t* bytes, int32_t length);
    // Plays one channel message (packed as status | data1 << 8 | data2 << 16)
    // at `time`; lost when not set up or refused. Not set up includes a
    // set-up that failed before the buffer or the port was made.
    void PlayShortMessage(DM::ReferenceTime time, uint32_t message);

    // DLS collections.
    [[nodiscard]] int32_t AddCollection(const Platform::FileName& path);  // Ok or DlsNotLoaded
    // Ok with the instrument, or InstrumentNotFound.
    static constexpr int32_t InstrumentNotFound = -1;
    [[nodiscard]] int32_t FindInstrument(uint32_t patch, std::unique_ptr<DM::Instrument>& instrument);
    void DownloadInstruments(const uint32_t* patches, int32_t count);
    void UnloadInstruments();

    bool ComInitialized() const { return comInitialized_; }
    // Null while not set up.
    DM::ReferenceClock* LatencyClock() const { return latencyClock_.get(); }
    // Whether the port's sound server went away.
    bool OutputLost() const { return port_ && port_->OutputLost(); }
    int32_t CollectionCount() const { return static_cast<int32_t>(collections_.size()); }
    int32_t DownloadedCount() const { return downloadedCount_; }
    // The downloaded instrument of slot `index`; null for an empty slot.
    DM::DownloadedInstrument* Downloaded(int32_t index) const;

private:
    DM::System& system_;
    std::unique_ptr<DM::DirectMusic> directMusic_;
    std::unique_ptr<DM::Port> port_;
    std::unique_ptr<DM::MusicBuffer> buffer_;
    std::unique_ptr<DM::Loader> loader_;
    std::unique_ptr<DM::Collection> defaultCollection_;
    std::unique_ptr<DM::ReferenceClock> latencyClock_;
    std::vector<std::unique_ptr<CollectionEntry>> collections_;
    bool comInitialized_ = false;
    // Whether our Initialize initialised COM (and so owes the Uninitialize).
    bool comOwned_ = false;
    std::vector<std::unique_ptr<DM::DownloadedInstrument>> downloadedInstruments_;
    int32_t downloadedCount_ = 0;
};

}  // namespace Tessaloop::Core
