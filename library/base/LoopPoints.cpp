/*
 * Settles a song's pass boundaries from its analysed moments and the play options, picking the
 * ticks and the song times behind the pass length by the same conditions.
 */
#include "LoopPoints.h"

#include "PlayOptions.h"

#include <algorithm>

namespace Tessaloop::Core {

LoopPoints LoopPoints::Of(const SongMoments& song, int32_t options, int32_t startTick)
{
    const bool fromFirstNote = (options & PlayOption::PlayFromFirstNote) != 0;
    const bool toLastNote = (options & PlayOption::PlayToLastNote) != 0;
    LoopPoints points;
    points.start = startTick > 0 ? startTick : (fromFirstNote ? song.firstNoteTick : 0);
    points.loopStart = song.loopTick != -1 ? song.loopTick : (fromFirstNote ? song.firstNoteTick : 0);
    points.end = toLastNote ? song.lastNoteTick : song.totalTick;

    const SongTime loopStartTime = song.loopTick != -1 ? song.loopTime : (fromFirstNote ? song.firstNoteTime : 0);
    const SongTime endTime = toLastNote ? song.lastNoteTime : song.totalTime;
    points.passTime = std::max<SongTime>(endTime - loopStartTime, 0);

    // Song time counts microseconds times the time base.
    const SongTime shortestPass = MinimumPassMicroseconds * std::max(song.timeBase, 1);
    // With neither marker nor note, -1 < -1 is false, so the song plays once. At time base 480 and
    // 500000 us a quarter, shortestPass is 2400000: five ticks loop, four do not.
    points.loops =
        (options & PlayOption::PlayLoop) != 0 && song.loopTick < song.lastNoteTick && points.passTime >= shortestPass;
    return points;
}

}  // namespace Tessaloop::Core
