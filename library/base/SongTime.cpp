#include "SongTime.h"

#include "TimeUnits.h"

namespace Tessaloop::Core {

int32_t BeatsPerMinute(int32_t microsecondsPerQuarter)
{
    // (60 x 10^6 / tempo + 0.001) x 1000 = (60 x 10^9 + tempo) / tempo,
    // then the thousandths dropped.
    constexpr int64_t MicrosecondsPerMinute = 60 * MicrosecondsPerSecond;
    const int64_t tempo = PlayableTempo(microsecondsPerQuarter);
    return static_cast<int32_t>((MicrosecondsPerMinute * StatusThousandths + tempo) / (tempo * StatusThousandths));
}

}  // namespace Tessaloop::Core
