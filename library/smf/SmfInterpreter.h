#pragma once

#include "SmfDocument.h"
#include "SmfTrack.h"
#include "base/ResultCode.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace Tessaloop::Core {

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

    // The merge itself, calling `handler`'s AdvanceTo and Dispatch. Given an
    // interpreter of a final class, those calls are direct and can be inlined:
    // with a few bytes an event, a virtual call each would cost about as much
    // as the decoding.
    template <typename Handler> [[nodiscard]] int32_t InterpretWith(Handler& handler);

private:
    static uint64_t TrackKey(int32_t tick, size_t track)
    {
        return (static_cast<uint64_t>(static_cast<uint32_t>(tick)) << 32) | track;
    }
    static int32_t KeyTick(uint64_t key) { return static_cast<int32_t>(key >> 32); }
    static size_t KeyTrack(uint64_t key) { return static_cast<size_t>(key & 0xFFFFFFFFu); }
    static constexpr uint64_t NoKey = std::numeric_limits<uint64_t>::max();

    // Puts the winning track back into the tournament with its new key. Only
    // the path from the track's leaf to the top is played again, each match
    // against the loser kept there; written without branches.
    void Replay(size_t track, uint64_t key)
    {
        for (size_t node = (tree_.size() + track) / 2; node > 0; node /= 2) {
            const uint64_t loser = tree_[node];
            const bool keyLoses = loser < key;
            tree_[node] = keyLoses ? key : loser;
            key = keyLoses ? loser : key;
        }
        tree_[0] = key;
    }

    // A tournament (loser) tree over the tracks' next events, so that a song
    // of thousands of tracks does not cost a scan of them all at every step.
    // A key holds the next tick in its high half and the track index in its
    // low half: at equal ticks the lower track wins. A finished track, or one
    // whose next event lies at or beyond TickLimit, plays as NoKey. Node 0
    // holds the winner, nodes 1 to n-1 the loser of the match played there;
    // track i enters at node n + i, which is not stored.
    std::vector<uint64_t> tree_;
};

template <typename Handler> int32_t SmfInterpreter::InterpretWith(Handler& handler)
{
    SmfImage& image = document_->image;
    // The track is found from its index and the image is known: each switch
    // of tracks waits for a chain of loads, and these are two links fewer.
    SmfTrack* const tracks = document_->tracks.data();
    int32_t currentTick = -1;
    while (!tree_.empty() && tree_[0] != NoKey) {
        const int32_t tick = KeyTick(tree_[0]);
        const size_t index = KeyTrack(tree_[0]);
        if (tick != currentTick) {
            handler.AdvanceTo(tick);
            currentTick = tick;
        }
        TrackCursor& cursor = cursors_[index];
        SmfTrack& track = tracks[index];
        while (cursor.nextTick <= tick) {
            image.position = track.position;
            const int32_t result = track.DecodeEvent(image);
            track.position = image.position;
            if (result == ResultCode::EndOfTrackData || track.kind == SmfEventKind::EndOfTrack) {
                cursor.finished = 1;
                break;
            }
            if (result != ResultCode::Ok) {
                return result;
            }
            if (track.kind != SmfEventKind::None) {
                handler.Dispatch(track);
            }
            cursor.nextTick += track.delta;
        }
        // The track plays again with its next tick, later than this one.
        const bool goesOn = cursor.finished == 0 && cursor.nextTick < TickLimit;
        Replay(index, goesOn ? TrackKey(cursor.nextTick, index) : NoKey);
    }
    return ResultCode::Ok;
}

}  // namespace Tessaloop::Core
