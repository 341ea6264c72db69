#include "TempoCursor.h"

#include "FloorDivision.h"

namespace Tessaloop::Core {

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

}  // namespace Tessaloop::Core
