#pragma once

#include "SegmentTimeline.h"
#include "base/MidiNumbers.h"
#include "platform/directmusic/DirectMusic.h"
#include "synth/SynthEngine.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Tessaloop::Core::Synth {

// One playing of a segment as it was set when it started: its start point,
// loop points and repeats, and what is sent to start there and at each
// return to the loop start. Shared by the host's thread and the rendering
// thread, and never changed.
struct SegmentPlan {
    // `loopEnd` 0 means the segment's length. The segment loops when
    // `repeats` is not 0, the loop start lies before the loop end and the
    // start point before the loop end too.
    static std::shared_ptr<const SegmentPlan> Create(std::shared_ptr<const SegmentTimeline> timeline,
                                                     Platform::DirectMusic::MusicTime startPoint,
                                                     Platform::DirectMusic::MusicTime loopStart,
                                                     Platform::DirectMusic::MusicTime loopEnd, uint32_t repeats);

    // Where the segment is after `played` song time from its start: the
    // position with its loops unfolded (as if every pass followed the one
    // before on one long line), and the position in the song. Past the end
    // both go on at the song's last tempo.
    struct Place {
        SegmentPosition unfolded = 0;
        SegmentPosition position = 0;
    };
    Place At(WideTime played) const;

    // Whether another return to the loop start follows the `returns`-th.
    bool ReturnsAfter(uint32_t returns) const
    {
        return looping && (repeats == Platform::DirectMusic::RepeatInfinite || returns < repeats);
    }

    std::shared_ptr<const SegmentTimeline> timeline;
    Platform::DirectMusic::MusicTime startPoint = 0;
    SegmentPosition start = 0;
    SegmentPosition loopStart = 0;
    SegmentPosition loopEnd = 0;
    SegmentPosition end = 0;
    WideTime startTime = 0;
    WideTime loopStartTime = 0;
    WideTime loopEndTime = 0;
    WideTime endTime = 0;
    bool looping = false;
    uint32_t repeats = 0;
    size_t startEvent = 0;
    size_t loopEvent = 0;
    std::vector<ChaseMessage> startChase;
    std::vector<ChaseMessage> loopChase;
};

// What the performance asks of its player, each at an engine frame.
struct PlayerCommand {
    enum class Kind : uint8_t { Play, Stop, Tempo };
    Kind kind = Kind::Stop;
    int64_t frame = 0;
    std::shared_ptr<const SegmentPlan> plan;        // Play
    int32_t thousandths = 1000;                     // Play, Tempo: the master tempo
    int32_t rate = SynthEngine::DefaultSampleRate;  // Play: the engine's rate
};

// Plays segments on an engine from its rendering thread: before each block
// it queues every event whose frame falls in the block, at that frame. The
// host's thread posts commands with the frame they take effect at; each is
// applied exactly there, in order with the events (a stop at frame F lets
// the events before F play and silences everything at F).
//
// An event's frame is the frame its segment started at plus the frames of
// the song time played since, at the master tempo (PlayLine); a change of
// the master tempo starts a new line at its frame. Every return to the loop
// start lies exactly at the end of the pass before it: the notes still held
// there are released, the loop start's settings sent, and the pass starts
// again at that frame.
//
// Nothing is allocated per event on the rendering thread; the plans a
// command brings stay referenced by the host until the player has let go
// of them, so they are never freed there either.
class SegmentPlayer final : public BlockSource {
public:
    // `nextFrame`: the engine's next frame to render.
    explicit SegmentPlayer(int64_t nextFrame);

    // Host's thread: posts `command` for the frame asked for, or for the first
    // frame the player has not yet been asked about if that is later (and
    // never before a command posted earlier). Returns the frame it takes
    // effect at.
    int64_t Post(PlayerCommand command);
    // The first frame the player has not been asked about yet.
    int64_t NextFrame();

    void BeforeBlock(SynthEngine& engine, int64_t firstFrame, int64_t endFrame) override;

    // Once the engine no longer calls the player (it was taken off): queues
    // the commands and events before `endFrame` that the engine has not
    // asked for.
    void Flush(SynthEngine& engine, int64_t endFrame);

private:
    struct Item {
        bool passEnd = false;
        int64_t frame = 0;
    };

    Item NextItem() const;
    void Apply(SynthEngine& engine, const PlayerCommand& command, int64_t frame);
    void PlayEvent(SynthEngine& engine, int64_t frame);
    void EndPass(SynthEngine& engine, int64_t frame);
    void SendChase(SynthEngine& engine, const std::vector<ChaseMessage>& chase, int64_t frame);
    void ReleaseHeldNotes(SynthEngine& engine, int64_t frame);

    // Host side, under the lock.
    std::mutex mutex_;
    std::vector<PlayerCommand> incoming_;
    int64_t nextFrame_;
    int64_t lastPosted_;

    // Rendering thread only.
    std::vector<PlayerCommand> commands_;
    std::shared_ptr<const SegmentPlan> plan_;
    bool playing_ = false;
    int32_t thousandths_ = 1000;
    PlayLine line_;
    size_t next_ = 0;             // the next event
    uint32_t returns_ = 0;        // to the loop start, so far
    WideTime passBase_ = 0;       // unfolded song time where the pass starts
    WideTime passStartTime_ = 0;  // song time of the pass's first position
    SegmentPosition limit_ = 0;   // the pass ends here
    WideTime limitTime_ = 0;
    std::array<std::array<bool, 128>, Midi::ChannelCount> held_{};
    int heldCount_ = 0;
};

// The performance's music time, kept on the host's thread as the player
// keeps the frames: from the moment the performance starts, its music time
// runs at the tempo in force (the playing segment's, at the master tempo),
// so that a segment's position is "now - start time + start point" with its
// loops unfolded. Between segments it runs on at the last tempo.
class PerformanceClock {
public:
    PerformanceClock(int64_t frame, int32_t rate, int32_t thousandths);

    // Music time at `frame` (not before the last change).
    int64_t At(int64_t frame) const;
    // A segment starts at `frame`; returns the music time it starts at.
    int64_t Play(int64_t frame, std::shared_ptr<const SegmentPlan> plan, int32_t rate);
    void Stop(int64_t frame);
    void SetTempo(int64_t frame, int32_t thousandths);
    bool Playing() const { return plan_ != nullptr; }

private:
    int32_t rate_;
    int32_t thousandths_;
    // Between segments: music time `idleTime_` at `idleFrame_`, at `idleTempo_`.
    int64_t idleFrame_;
    int64_t idleTime_ = 0;
    int32_t idleTempo_ = Midi::DefaultMicrosecondsPerQuarter;
    // While a segment plays.
    std::shared_ptr<const SegmentPlan> plan_;
    PlayLine line_;
    int64_t startTime_ = 0;
};

}  // namespace Tessaloop::Core::Synth
