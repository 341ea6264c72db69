/*
 * Sets up and queries the merge that walks a document's tracks in tick order. Attaching binds a
 * cursor to each track; a reset reads every track's first delta time and builds the tournament
 * tree that the merge then runs on. All tracks read through the image's single position, so a
 * track's own position is loaded before a read and saved after it.
 */
#include "SmfInterpreter.h"

#include "SmfDocument.h"
#include "base/ResultCode.h"

#include <algorithm>

namespace Tessaloop::Core {

void SmfInterpreter::Attach(SmfDocument& document)
{
    document_ = &document;
    trackCount_ = document.trackCount;
    cursors_.assign(static_cast<size_t>(trackCount_), TrackCursor{});
    for (int32_t i = 0; i < trackCount_; ++i) {
        // Points into the document's track table, so rebuilding that table calls for attaching
        // again.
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
    // For three tracks at ticks 0, 10 and 5, this pass leaves 5 in node 2 and 0 in node 1; the
    // second pass turns them into the losers, 10 and 5.
    for (size_t node = count - 1; node > 0; --node) {
        tree_[node] = std::min(winnerAt(2 * node), winnerAt(2 * node + 1));
    }
    tree_[0] = winnerAt(1);
    for (size_t node = 1; node < count; ++node) {
        tree_[node] = std::max(winnerAt(2 * node), winnerAt(2 * node + 1));
    }
}

int32_t SmfInterpreter::Interpret()
{
    return InterpretWith(*this);
}

int32_t SmfInterpreter::NextTick() const
{
    return tree_.empty() || tree_[0] == NoKey ? -1 : KeyTick(tree_[0]);
}

}  // namespace Tessaloop::Core
