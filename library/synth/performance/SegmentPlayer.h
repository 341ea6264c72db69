#pragma once

#include "PlayLine.h"
#include "SegmentPlan.h"
#include "base/MidiNumbers.h"
#include "base/SongTime.h"
#include "base/TempoFactor.h"
#include "synth/SynthEngine.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Tessaloop::Core::Synth {

// What the performance asks of its player, each at an engine frame.
struct PlayerCommand {
    enum class Kind : uint8_t { Play, Stop, Tempo };
    Kind kind = Kind::Stop;
    int64_t frame = 0;
    std::shared_ptr<const SegmentPlan> plan;        // Play
    int32_t thousandths = TempoFactor::One;         // Play, Tempo: the master tempo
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
// start lies exactly at the end of the pass before it (SegmentPlan::
// PassAfter): the notes still held there are released, the loop start's
// settings sent, and the pass starts again at that frame.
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
    int32_t thousandths_ = TempoFactor::One;
    PlayLine line_;
    SegmentPlan::Pass pass_;
    size_t next_ = 0;  // the next event
    std::array<std::array<bool, Midi::DataValueCount>, Midi::ChannelCount> held_{};
    int heldCount_ = 0;
};

}  // namespace Tessaloop::Core::Synth
