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

// What Play hands the performance: the document's bytes or file, and the
// moments of its analysis.
struct SegmentSource {
    bool fromMemory = false;
    const Platform::FileName* path = nullptr;  // file documents
    const uint8_t* data = nullptr;             // memory documents
    int32_t size = 0;
    int32_t timeBase = 0;
    int32_t totalTick = 0;
    int32_t firstNoteTick = -1;
    int32_t lastNoteTick = -1;
    int32_t loopTick = -1;
};

// The objects of the synthesizer performance: the performance with its own
// loader, and the segment of the song playing with its state.
class PerformanceContext {
public:
    explicit PerformanceContext(DM::System& system) : system_(system) {}
    ~PerformanceContext() { TearDown(); }
    PerformanceContext(const PerformanceContext&) = delete;
    PerformanceContext& operator=(const PerformanceContext&) = delete;

    // Ok, or DeviceOpenFailed after a full teardown.
    [[nodiscard]] int32_t SetUp(void* window);
    void TearDown();

    // Ok; NothingToActOn when not set up; NotSmf when the segment cannot be
    // made; Failed when the performance refuses it.
    [[nodiscard]] int32_t PlaySegment(int32_t options, const SegmentSource& source, int32_t startTick);
    void StopSegment();
    void ReleaseSegment();
    void Pause();
    void ResumeSegment();
    // Where the segment plays, in music time, its loops unfolded; 0 when
    // nothing plays.
    DM::MusicTime GetPosition();

    void SetMasterTempo(float factor);
    void SetMasterVolume(int32_t hundredthsOfDecibel);

    bool ComInitialized() const { return comInitialized_; }
    bool Playing() const { return playing_; }
    bool Paused() const { return paused_; }
    DM::MusicTime PausedPosition() const { return pausedPosition_; }

private:
    DM::System& system_;
    std::unique_ptr<DM::Performance> performance_;
    std::unique_ptr<DM::Loader> loader_;
    std::unique_ptr<DM::Segment> segment_;
    std::unique_ptr<DM::SegmentState> segmentState_;
    bool comInitialized_ = false;
    bool comOwned_ = false;
    bool playing_ = false;
    bool paused_ = false;
    DM::MusicTime pausedPosition_ = 0;
};

// The music time of tick `tick` at `timeBase` ticks per quarter note: 768
// per quarter, multiplied in 64 bits and truncated toward zero. 0 for a time
// base of 0, which has no music time.
DM::MusicTime TickToMusicTime(int32_t tick, int32_t timeBase);

// Where a loader looks for relative paths: the process's current directory,
// cut to the 260 characters GetCurrentDirectoryW gives.
std::u16string LoaderSearchDirectory(DM::System& system);

// The process-wide holder of the synthesizer objects. It is created on first
// use and lives until the library is unloaded.
class DirectMusicContext {
public:
    // The services the contexts are made over. Set by whoever makes the
    // library's controller, before the first Instance(); kept until replaced
    // (null forgets it). A context that exists keeps the system it was made
    // over.
    static void UseSystem(std::shared_ptr<DM::System> system);
    // Forgets `system` when it is the one kept (its maker is going), so that
    // nothing of it outlives the library's unload.
    static void ForgetSystem(const DM::System* system);

    // The context, made on the first call (null only when no system was given).
    static DirectMusicContext* Instance();
    // Tears the context down and frees it; the next Instance() makes a new one.
    static void DestroyInstance();

    PerformanceContext& Performance() { return performance_; }
    PortContext& Port() { return port_; }

private:
    explicit DirectMusicContext(std::shared_ptr<DM::System> system);
    ~DirectMusicContext();

    std::shared_ptr<DM::System> system_;
    PerformanceContext performance_;
    PortContext port_;
};

}  // namespace Tessaloop::Core
