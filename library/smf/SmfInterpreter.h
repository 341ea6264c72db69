#pragma once

#include "SmfTrack.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Tessaloop::Core {

class SmfDocument;

// Base of the per-kind executors of an interpreter. `Core` is the interface
// the interpreter shows its executors.
template <typename Core> class SmfEventExecutor {
public:
    virtual ~SmfEventExecutor() = default;
    virtual void Execute(const SmfTrack& track, Core& core) = 0;
};

// Walks all tracks of a document at once, in time order, decoding each event
// in place and dispatching it. At equal ticks a lower track comes first, and
// takes all its events at that tick (those after deltas of 0 too) before the
// next track has its turn; within a track, file order holds.
class SmfInterpreter {
public:
    virtual ~SmfInterpreter() = default;
    SmfInterpreter() = default;
    SmfInterpreter(const SmfInterpreter&) = delete;
    SmfInterpreter& operator=(const SmfInterpreter&) = delete;

    virtual void Attach(SmfDocument& document);
    virtual void Reset();
    virtual void AdvanceTo(int32_t tick) = 0;
    virtual void Dispatch(const SmfTrack& track) = 0;

    // The smallest next tick of the unfinished tracks, or -1.
    int32_t NextTick() const;
    // Runs the merge to the end: Ok, or MalformedSmf from the decoder.
    [[nodiscard]] int32_t Interpret();

    // Ticks at or beyond this value take no part in the interpretation.
    static constexpr int32_t TickLimit = 0x70000000;

protected:
    struct TrackCursor {
        SmfTrack* track = nullptr;
        int32_t finished = 0;
        int32_t nextTick = 0;
    };

    SmfDocument* document_ = nullptr;
    int32_t trackCount_ = 0;
    std::vector<TrackCursor> cursors_;

private:
    // Puts the winning track back into the tournament with its new key.
    void Replay(size_t track, uint64_t key);

    // A tournament (loser) tree over the tracks' next events, so that a song
    // of thousands of tracks does not cost a scan of them all at every step.
    // A key holds the next tick in its high half and the track index in its
    // low half: at equal ticks the lower track wins. A finished track, or one
    // whose next event lies at or beyond TickLimit, plays as NoKey. Node 0
    // holds the winner, nodes 1 to n-1 the loser of the match played there;
    // track i enters at node n + i, which is not stored.
    std::vector<uint64_t> tree_;
};

}  // namespace Tessaloop::Core
