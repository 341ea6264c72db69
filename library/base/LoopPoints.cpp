#include "LoopPoints.h"

#include "PlayOptions.h"

namespace Tessaloop::Core {

LoopPoints LoopPoints::Of(const SongMoments& song, int32_t options, int32_t startTick)
{
    const bool fromFirstNote = (options & PlayOption::PlayFromFirstNote) != 0;
    LoopPoints points;
    points.start = startTick > 0 ? startTick : (fromFirstNote ? song.firstNoteTick : 0);
    points.loops = (options & PlayOption::PlayLoop) != 0 && song.loopTick < song.lastNoteTick;
    points.loopStart = song.loopTick != -1 ? song.loopTick : (fromFirstNote ? song.firstNoteTick : 0);
    points.end = (options & PlayOption::PlayToLastNote) != 0 ? song.lastNoteTick : song.totalTick;
    return points;
}

}  // namespace Tessaloop::Core
