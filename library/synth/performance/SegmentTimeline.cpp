/*
 * Turns a song's ticks into positions and song times. A position is the tick times the music time
 * of a quarter note, not yet divided by the time base, so it stays a whole number. Create fills
 * every table before the timeline is handed out as const.
 */
#include "SegmentTimeline.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace Tessaloop::Core::Synth {
namespace {

namespace DM = Platform::DirectMusic;

SegmentPosition PositionOfTick(int32_t tick)
{
    return int64_t{std::max(tick, 0)} * DM::MusicTimePerQuarter;
}

}  // namespace

std::shared_ptr<const SegmentTimeline> SegmentTimeline::Create(std::shared_ptr<const SegmentSong> song)
{
    if (!song || song->timeBase <= 0) {
        return nullptr;
    }
    // Built while `song` still points to the song; the next line moves it away.
    SegmentChase chase(*song);
    std::shared_ptr<SegmentTimeline> timeline(new SegmentTimeline(std::move(song), std::move(chase)));
    const SegmentSong& s = *timeline->song_;
    // Music time is 32 bits: a song longer than that (a time base below 768
    // and a last tick near 2^31) ends where music time does.
    timeline->length_ = static_cast<DM::MusicTime>(
        std::min<int64_t>(int64_t{std::max(s.totalTick, 0)} * DM::MusicTimePerQuarter / s.timeBase,
                          std::numeric_limits<DM::MusicTime>::max()));
    // The tempo map must be complete before TimeAt gives the event times below.
    for (const SegmentEvent& event : s.events) {
        if (event.kind == SegmentEvent::Kind::Tempo) {
            timeline->tempos_.Add(PositionOfTick(event.tick), event.tempo);
        }
    }
    timeline->eventTimes_.reserve(s.events.size());
    for (size_t i = 0; i < s.events.size(); ++i) {
        timeline->eventTimes_.push_back(timeline->TimeAt(timeline->EventPosition(i)));
    }
    return timeline;
}

SegmentPosition SegmentTimeline::EventPosition(size_t index) const
{
    return PositionOfTick(song_->events[index].tick);
}

// Rounds up to a whole tick: with 768 per quarter note, position 768 gives tick 1 and position 769
// tick 2. Negative ticks count as 0, as in PositionOfTick.
size_t SegmentTimeline::FirstEventAt(SegmentPosition position) const
{
    // Ticks ascend; the first tick whose position is `position` or later.
    const WideTime tick =
        FloorDivide(WideTime{position} + DM::MusicTimePerQuarter - 1, WideTime{DM::MusicTimePerQuarter});
    const auto& events = song_->events;
    const auto found = std::lower_bound(events.begin(), events.end(), tick, [](const SegmentEvent& event, WideTime t) {
        return WideTime{std::max(event.tick, 0)} < t;
    });
    return static_cast<size_t>(found - events.begin());
}

}  // namespace Tessaloop::Core::Synth
