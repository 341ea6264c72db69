#include "SmfInterpreter.h"

#include "SmfDocument.h"
#include "base/ResultCode.h"

namespace Tessaloop::Core {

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
}

int32_t SmfInterpreter::NextTick() const
{
    if (cursors_.empty()) {
        return -1;
    }
    int32_t next = TickLimit;
    for (const TrackCursor& cursor : cursors_) {
        if (cursor.finished == 0 && cursor.nextTick < next) {
            next = cursor.nextTick;
        }
    }
    return next < TickLimit ? next : -1;
}

int32_t SmfInterpreter::Interpret()
{
    SmfImage& image = document_->image;
    for (int32_t tick = NextTick(); tick >= 0; tick = NextTick()) {
        AdvanceTo(tick);
        for (TrackCursor& cursor : cursors_) {
            if (cursor.finished != 0) {
                continue;
            }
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
        }
    }
    return ResultCode::Ok;
}

}  // namespace Tessaloop::Core
