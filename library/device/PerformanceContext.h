#pragma once

#include "base/LoopPoints.h"
#include "platform/directmusic/DirectMusic.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Tessaloop::Core {

namespace DM = Platform::DirectMusic;

// What Play hands the performance: the document's bytes or file, and the
// moments of its analysis.
struct SegmentSource {
    bool fromMemory = false;
    const Platform::FileName* path = nullptr;  // file documents
    const uint8_t* data = nullptr;             // memory documents
    int32_t size = 0;
    int32_t timeBase = 0;
    SongMoments moments;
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
    // Whether the performance's sound server went away.
    bool OutputLost() const { return performance_ && performance_->OutputLost(); }
    DM::MusicTime PausedPosition() const { return pausedPosition_; }

    // How far the segment playing has come, for hosts that are told (the
    // exports' status says neither): its passes through the loop's end (its
    // returns to the loop start), and whether it has played to its end.
    struct Progress {
        int32_t passes = 0;
        bool ended = false;
    };
    Progress PlayProgress();

private:
    // The performance's times and the segment's points, read once.
    struct Reading {
        DM::MusicTime startTime = 0;
        DM::MusicTime startPoint = 0;
        DM::MusicTime now = 0;
        DM::MusicTime loopStart = 0;
        DM::MusicTime loopEnd = 0;
        DM::MusicTime length = 0;
        uint32_t repeats = 0;
        DM::MusicTime position = 0;  // from the segment's start, loops unfolded
        DM::MusicTime end = 0;       // the loop end, or the segment's end
        bool looping = false;
    };
    Reading Read();

    // GetPosition, and whether the segment has played to its end (it plays
    // once, or its repeats are over, and the position reached its length).
    DM::MusicTime Position(bool& ended);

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

// Sets on `segment` where a playing under `points` starts, and for a looping
// song its loop points (in ticks at `timeBase`) and endless repeats. The
// segment keeps what it had for a point it refuses (a start at or past its
// end: it plays from its start). Whoever works out how long the performance
// plays a song sets the same points on a segment of its own and reads its
// plan.
void SetPlayPoints(DM::Segment& segment, const LoopPoints& points, int32_t timeBase);

}  // namespace Tessaloop::Core
