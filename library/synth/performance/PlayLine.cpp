/*
 * Converts between frames and song time with one fraction, `divisor` / `rate`, measured from an
 * anchor. Retimed starts a new line whose anchor is the first time the old line had not yet
 * reached before that frame.
 */
#include "PlayLine.h"

#include "base/SongTime.h"
#include "base/TempoFactor.h"
#include "base/TimeUnits.h"
#include "platform/directmusic/DirectMusic.h"

namespace Tessaloop::Core::Synth {

PlayLine PlayLine::Start(int64_t frame, int32_t timeBase, int32_t thousandths, int32_t rate)
{
    PlayLine line;
    line.anchorFrame = frame;
    line.anchorTime = 0;
    line.divisor = WideTime{Platform::DirectMusic::MusicTimePerQuarter} * timeBase *
                   (MicrosecondsPerSecond / TempoFactor::One) * thousandths;
    line.rate = rate;
    return line;
}

int64_t PlayLine::FrameOf(WideTime time) const
{
    return anchorFrame + static_cast<int64_t>(FloorDivide((time - anchorTime) * rate, divisor));
}

WideTime PlayLine::TimeAtFrame(int64_t frame) const
{
    return anchorTime + FloorDivide(WideTime{frame - anchorFrame} * divisor, WideTime{rate});
}

// With divisor 10 and rate 4, frame 1 past the anchor gives 3, where TimeAtFrame gives 2: FrameOf
// puts time 2 in frame 0.
WideTime PlayLine::FirstTimeAtFrame(int64_t frame) const
{
    // ceil(x) = -floor(-x)
    return anchorTime - FloorDivide(-WideTime{frame - anchorFrame} * divisor, WideTime{rate});
}

PlayLine PlayLine::Retimed(int64_t frame, int32_t timeBase, int32_t thousandths) const
{
    PlayLine line = Start(frame, timeBase, thousandths, rate);
    line.anchorTime = FirstTimeAtFrame(frame);
    return line;
}

}  // namespace Tessaloop::Core::Synth
