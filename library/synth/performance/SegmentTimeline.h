#pragma once

#include "SegmentSong.h"
#include "platform/directmusic/DirectMusic.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Tessaloop::Core::Synth {

// Song time of a segment, kept exactly: a 128-bit integer, since position
// units times tempos outgrow 64 bits for long songs at slow tempos.
__extension__ typedef __int128 WideTime;

// Positions in a segment are counted in units of 1/768 tick, which is
// 1/timeBase of a music time unit: a tick t lies at t x 768 and a music time
// m at m x timeBase, both exactly, so events (at ticks) and the start and
// loop points (in music time) are compared without rounding either.
using SegmentPosition = int64_t;

// Song time is the sum over the tempo map of position units times the tempo
// (microseconds per quarter note): a quarter note of `tempo` microseconds
// takes 768 x timeBase x tempo. Kept as this integer, it never rounds,
// however long the song plays and loops.

// One message the performance sends before the first event at a point, to
// make the synthesizer sound as the song does there.
struct ChaseMessage {
    uint8_t status = 0;  // a channel message, or F0 for one of the song's exclusive messages
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    uint32_t offset = 0;  // exclusive messages: their bytes in the song
    uint32_t length = 0;
};

// A song made ready for playing: each event's position and song time, the
// tempo map, and what has to be sent to start anywhere in it.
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
    WideTime TimeAt(SegmentPosition position) const;
    SegmentPosition PositionAt(WideTime time) const;
    // Microseconds per quarter note in force at a position.
    int32_t TempoAt(SegmentPosition position) const;

    // What makes the synthesizer sound as the song does just before the
    // events at `position`: for every channel, each setting the song makes
    // anywhere (program with its bank, controllers, registered and
    // non-registered parameters, pitch bend, channel pressure) at its value
    // there, or at the synthesizer's initial value where the song has not
    // set it yet. With `exclusives`, every exclusive message before the
    // position first, in order (a reset among them resets the settings the
    // walk has seen, as it does the synthesizer's).
    std::vector<ChaseMessage> Chase(SegmentPosition position, bool exclusives) const;

private:
    struct TempoSegment {
        SegmentPosition position;
        WideTime time;
        int32_t tempo;
    };

    SegmentTimeline() = default;
    const TempoSegment& SegmentAt(SegmentPosition position) const;

    std::shared_ptr<const SegmentSong> song_;
    Platform::DirectMusic::MusicTime length_ = 0;
    std::vector<TempoSegment> tempos_;  // from position 0, ascending
    std::vector<WideTime> eventTimes_;
    // What the song sets, anywhere, on each channel: the settings a chase
    // sends.
    struct Touched;
    std::shared_ptr<const Touched> touched_;
};

// Frames against unfolded song time while a segment plays at one master
// tempo: song time `anchorTime` falls on frame `anchorFrame`, and the rest
// follows at `thousandths` of the song's speed, each time converted once
// from the anchor (rounded down), so frames never accumulate rounding.
struct PlayLine {
    int64_t anchorFrame = 0;
    WideTime anchorTime = 0;
    WideTime divisor = 1;  // song time per second (768 x timeBase x 10^6) x thousandths / 1000
    int32_t rate = 44100;

    static PlayLine Start(int64_t frame, int32_t timeBase, int32_t thousandths, int32_t rate);
    // The frame song time `time` (not before the anchor) falls in.
    int64_t FrameOf(WideTime time) const;
    // The song time played by the start of `frame` (not before the anchor's).
    WideTime TimeAtFrame(int64_t frame) const;
    // The first song time whose frame is `frame` or later: where a change of
    // the master tempo at that frame takes over.
    WideTime FirstTimeAtFrame(int64_t frame) const;
    // The same line from `frame` on at another speed.
    PlayLine Retimed(int64_t frame, int32_t timeBase, int32_t thousandths) const;
};

}  // namespace Tessaloop::Core::Synth
