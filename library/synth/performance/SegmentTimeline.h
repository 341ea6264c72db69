#pragma once

#include "SegmentChase.h"
#include "SegmentSong.h"
#include "TempoMap.h"
#include "platform/directmusic/DirectMusic.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Tessaloop::Core::Synth {

// A song laid out in time for the performance: each event's position and
// song time, the tempo map, and what has to be sent to start anywhere in it.
class SegmentTimeline {
public:
    // Null for a song whose time base is not positive: its ticks have no
    // length at all, and the music time of a tick would divide by zero.
    static std::shared_ptr<const SegmentTimeline> Create(std::shared_ptr<const SegmentSong> song);

    const SegmentSong& Song() const { return *song_; }
    int32_t TimeBase() const { return song_->timeBase; }
    // The music time of the song's last tick: the segment's length.
    Platform::DirectMusic::MusicTime Length() const { return length_; }

    SegmentPosition EventPosition(size_t index) const;
    WideTime EventTime(size_t index) const { return eventTimes_[index]; }
    // The first event at or after `position` (the number of events if none).
    size_t FirstEventAt(SegmentPosition position) const;

    // Song time at a position, and the position reached at a song time
    // (rounded down); both go on past the song's end at its last tempo.
    WideTime TimeAt(SegmentPosition position) const { return tempos_.TimeAt(position); }
    SegmentPosition PositionAt(WideTime time) const { return tempos_.PositionAt(time); }
    // Microseconds per quarter note in force at a position.
    int32_t TempoAt(SegmentPosition position) const { return tempos_.TempoAt(position); }

    // What makes the synthesizer sound as the song does just before the
    // events at `position` (see SegmentChase).
    std::vector<ChaseMessage> Chase(SegmentPosition position, bool exclusives) const
    {
        return chase_.Before(*song_, FirstEventAt(position), exclusives);
    }

private:
    SegmentTimeline(std::shared_ptr<const SegmentSong> song, SegmentChase chase)
        : song_(std::move(song)), chase_(std::move(chase))
    {
    }

    std::shared_ptr<const SegmentSong> song_;
    SegmentChase chase_;
    Platform::DirectMusic::MusicTime length_ = 0;
    TempoMap tempos_;
    std::vector<WideTime> eventTimes_;
};

}  // namespace Tessaloop::Core::Synth
