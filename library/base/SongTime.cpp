#include "SongTime.h"

#include "FloorDivision.h"
#include "TimeUnits.h"

#include <cmath>

namespace Tessaloop::Core {
namespace {

// The players' status rule trunc(x + 0.001) is kept exact in thousandths.
constexpr int64_t StatusThousandths = 1000;

}  // namespace

TempoFactor TempoFactor::FromFloat(float factor)
{
    const double thousandths = std::round(static_cast<double>(factor) * One);
    // A factor too small to keep (or not a number) plays at the slowest
    // speed there is; the exports never pass one below 0.1.
    if (!(thousandths >= 1.0)) {
        return TempoFactor(1);
    }
    if (thousandths > std::numeric_limits<int32_t>::max()) {
        return TempoFactor(std::numeric_limits<int32_t>::max());
    }
    return TempoFactor(static_cast<int32_t>(thousandths));
}

int32_t TempoCursor::StatusTickAt(SongTime time) const
{
    // position = tick + q + r / tempo with 0 <= r < tempo; adding 0.001
    // carries into the next tick when r / tempo >= 0.999.
    const auto [q, r] = DivideFloor<int64_t>(time - time_, tempo_);
    const int64_t carry = r * StatusThousandths >= int64_t{tempo_} * (StatusThousandths - 1) ? 1 : 0;
    return Saturate(tick_ + q + carry);
}

int64_t TempoCursor::HundredNanoseconds(SongTime span, TempoFactor factor) const
{
    // span / timeBase microseconds of song time, 10 units each, divided by
    // the factor: span x 10000 / (timeBase x thousandths), rounded down.
    // Split so that the product cannot overflow for any song time.
    constexpr int64_t UnitsPerMicrosecond = HundredNanosecondsPerSecond / MicrosecondsPerSecond;
    return MultiplyDivideFloor(span, UnitsPerMicrosecond * TempoFactor::One, int64_t{timeBase_} * factor.Thousandths());
}

int32_t BeatsPerMinute(int32_t microsecondsPerQuarter)
{
    // (60 x 10^6 / tempo + 0.001) x 1000 = (60 x 10^9 + tempo) / tempo,
    // then the thousandths dropped.
    constexpr int64_t MicrosecondsPerMinute = 60 * MicrosecondsPerSecond;
    const int64_t tempo = PlayableTempo(microsecondsPerQuarter);
    return static_cast<int32_t>((MicrosecondsPerMinute * StatusThousandths + tempo) / (tempo * StatusThousandths));
}

}  // namespace Tessaloop::Core
