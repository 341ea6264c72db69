#include "SmfInterpreter.h"

#include "SmfDocument.h"
#include "base/ResultCode.h"

#include <algorithm>
#include <limits>

namespace Tessaloop::Core {
namespace {

uint64_t TrackKey(int32_t tick, size_t track)
{
    return (static_cast<uint64_t>(static_cast<uint32_t>(tick)) << 32) | track;
}

int32_t KeyTick(uint64_t key)
{
    return static_cast<int32_t>(key >> 32);
}

size_t KeyTrack(uint64_t key)
{
    return static_cast<size_t>(key & 0xFFFFFFFFu);
}

constexpr uint64_t NoKey = std::numeric_limits<uint64_t>::max();

}  // namespace

void SmfInterpreter::Attach(SmfDocument& document)
{
    document_ = &document;
    trackCount_ = document.trackCount;
    cursors_.assign(static_cast<size_t>(trackCount_), TrackCursor{});
    for (int32_t i = 0; i < trackCount_; ++i) {
        cursors_[static_cast<size_t>(i)].track = &document.tracks[static_cast<size_t>(i)];
    }
    Reset();
}

void SmfInterpreter::Reset()
{
    for (SmfTrack& track : document_->tracks) {
        track.position = track.start;
        track.runningStatus = 0;
    }
    SmfImage& image = document_->image;
    for (TrackCursor& cursor : cursors_) {
        SmfTrack& track = *cursor.track;
        image.position = track.position;
        int32_t delta = 0;
        const int32_t result = image.ReadVariable(delta, track.end);
        track.position = image.position;
        cursor.nextTick = delta;
        cursor.finished = result != ResultCode::Ok ? 1 : 0;
    }
    // Plays every match once, bottom up, with each node holding its winner
    // for the match above; then, top down, each node takes the loser of its
    // own match instead, its children still holding their winners.
    const size_t count = cursors_.size();
    tree_.assign(count, NoKey);
    if (count == 0) {
        return;
    }
    auto winnerAt = [this, count](size_t node) {
        if (node < count) {
            return tree_[node];
        }
        const TrackCursor& cursor = cursors_[node - count];
        return cursor.finished == 0 && cursor.nextTick < TickLimit ? TrackKey(cursor.nextTick, node - count) : NoKey;
    };
    for (size_t node = count - 1; node > 0; --node) {
        tree_[node] = std::min(winnerAt(2 * node), winnerAt(2 * node + 1));
    }
    tree_[0] = winnerAt(1);
    for (size_t node = 1; node < count; ++node) {
        tree_[node] = std::max(winnerAt(2 * node), winnerAt(2 * node + 1));
    }
}

void SmfInterpreter::Replay(size_t track, uint64_t key)
{
    // Only the path from the track's leaf to the top is played again, each
    // match against the loser kept there; written without branches.
    for (size_t node = (tree_.size() + track) / 2; node > 0; node /= 2) {
        const uint64_t loser = tree_[node];
        const bool keyLoses = loser < key;
        tree_[node] = keyLoses ? key : loser;
        key = keyLoses ? loser : key;
    }
    tree_[0] = key;
}

int32_t SmfInterpreter::NextTick() const
{
    return tree_.empty() || tree_[0] == NoKey ? -1 : KeyTick(tree_[0]);
}

int32_t SmfInterpreter::Interpret()
{
    SmfImage& image = document_->image;
    int32_t currentTick = -1;
    while (!tree_.empty() && tree_[0] != NoKey) {
        const int32_t tick = KeyTick(tree_[0]);
        const size_t index = KeyTrack(tree_[0]);
        if (tick != currentTick) {
            AdvanceTo(tick);
            currentTick = tick;
        }
        TrackCursor& cursor = cursors_[index];
        SmfTrack& track = *cursor.track;
        while (cursor.nextTick <= tick) {
            image.position = track.position;
            const int32_t result = track.DecodeEvent();
            track.position = image.position;
            if (result == ResultCode::EndOfTrackData || track.kind == SmfEventKind::EndOfTrack) {
                cursor.finished = 1;
                break;
            }
            if (result != ResultCode::Ok) {
                return result;
            }
            if (track.kind != SmfEventKind::None) {
                Dispatch(track);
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
