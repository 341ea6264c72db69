#include "SongTime.h"

#include <cmath>

namespace Tessaloop::Core {
namespace {

// Quotient rounded toward minus infinity, and the remainder in [0, divisor),
// for a positive divisor.
struct FloorDivision {
    int64_t quotient;
    int64_t remainder;
};

FloorDivision DivideFloor(int64_t dividend, int64_t divisor)
{
    int64_t quotient = dividend / divisor;
    int64_t remainder = dividend % divisor;
    if (remainder < 0) {
        --quotient;
        remainder += divisor;
    }
    return {quotient, remainder};
}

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

int32_t TempoMapClock::StatusTickAt(SongTime time) const
{
    // position = tick + q + r / tempo with 0 <= r < tempo; adding 0.001
    // carries into the next tick when r / tempo >= 0.999.
    const auto [q, r] = DivideFloor(time - time_, tempo_);
    const int64_t carry = r * 1000 >= int64_t{tempo_} * 999 ? 1 : 0;
    return Saturate(tick_ + q + carry);
}

int64_t TempoMapClock::HundredNanoseconds(SongTime span, TempoFactor factor) const
{
    // span / timeBase microseconds of song time, 10 units each, divided by
    // the factor: span x 10000 / (timeBase x thousandths). Split so that the
    // product cannot overflow for any song time.
    const int64_t divisor = int64_t{timeBase_} * factor.Thousandths();
    const auto [q, r] = DivideFloor(span, divisor);
    return q * 10000 + r * 10000 / divisor;
}

int32_t BeatsPerMinute(int32_t microsecondsPerQuarter)
{
    const int64_t tempo = PlayableTempo(microsecondsPerQuarter);
    return static_cast<int32_t>((int64_t{60'000'000'000} + tempo) / (tempo * 1000));
}

}  // namespace Tessaloop::Core
