/*
 * Cuts a song into stretches of one signature each, then answers tick and bar queries by
 * arithmetic inside one stretch. The constructor clamps, sorts and numbers the stretches once; the
 * queries find theirs by binary search and only read. Lengths are clamped to at least one tick as
 * each stretch is made, so they can serve as divisors.
 */
#include "Meter.h"

#include "FloorDivision.h"

#include <algorithm>

namespace Tessaloop::Core {
namespace {

constexpr int32_t MaxTimeBase = 0x7FFF;
constexpr int32_t MaxNumerator = 255;
constexpr int32_t MaxDenominatorPower = 30;

}  // namespace

Meter::Meter(int32_t timeBase, std::span<const TimeSignature> signatures)
    : timeBase_(std::clamp(timeBase, 1, MaxTimeBase))
{
    std::vector<TimeSignature> sorted(signatures.begin(), signatures.end());
    for (TimeSignature& signature : sorted) {
        // Clamping comes before the sort so that signatures before tick 0 tie there and keep their
        // given order.
        signature.tick = std::max(signature.tick, 0);
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const TimeSignature& a, const TimeSignature& b) { return a.tick < b.tick; });

    // This 4/4 stretch keeps the list from ever being empty, which back() and the lookups rely on;
    // a signature at tick 0 replaces it.
    stretches_.push_back(MakeStretch(TimeSignature{}, 0, 0));
    for (const TimeSignature& signature : sorted) {
        const Stretch& last = stretches_.back();
        if (signature.tick == last.start) {
            stretches_.back() = MakeStretch(signature, last.start, last.firstBar);
            continue;
        }
        // A bar that the new signature cuts short is a bar of its own.
        const auto [bars, left] = DivideFloor<int64_t>(signature.tick - last.start, last.barTicks);
        // At time base 96, a signature at tick 1000 after 4/4 from 0 leaves 2 bars of 384 and 232
        // ticks, so its first bar is 3.
        const int64_t firstBar = last.firstBar + bars + (left != 0 ? 1 : 0);
        stretches_.push_back(MakeStretch(signature, signature.tick, firstBar));
    }
}

int32_t Meter::BeatTicks(int32_t timeBase, int32_t denominatorPower)
{
    // The power is clamped before the shift, which must stay below the type's width. Time base 96
    // gives 384 >> 3 = 48 ticks for an eighth.
    const int64_t wholeNote = int64_t{std::clamp(timeBase, 1, MaxTimeBase)} * 4;
    return static_cast<int32_t>(
        std::max<int64_t>(wholeNote >> std::clamp(denominatorPower, 0, MaxDenominatorPower), 1));
}

Meter::Stretch Meter::MakeStretch(const TimeSignature& signature, int64_t start, int64_t firstBar) const
{
    Stretch stretch;
    stretch.start = start;
    stretch.firstBar = firstBar;
    stretch.signature = signature;
    stretch.signature.tick = static_cast<int32_t>(start);
    stretch.signature.numerator = std::clamp(signature.numerator, 1, MaxNumerator);
    stretch.signature.denominatorPower = std::clamp(signature.denominatorPower, 0, MaxDenominatorPower);
    stretch.beatTicks = BeatTicks(timeBase_, stretch.signature.denominatorPower);
    stretch.barTicks = stretch.beatTicks * stretch.signature.numerator;
    return stretch;
}

size_t Meter::StretchAt(int64_t tick) const
{
    // The stretch before the first one starting after the tick is in force; a negative tick has
    // none before it and takes the first.
    const auto after = std::upper_bound(stretches_.begin(), stretches_.end(), tick,
                                        [](int64_t t, const Stretch& stretch) { return t < stretch.start; });
    return after == stretches_.begin() ? 0 : static_cast<size_t>(after - stretches_.begin()) - 1;
}

size_t Meter::StretchOfBar(int64_t bar) const
{
    // Stretches start at distinct ticks, so firstBar rises strictly and can be searched too.
    const auto after = std::upper_bound(stretches_.begin(), stretches_.end(), bar,
                                        [](int64_t b, const Stretch& stretch) { return b < stretch.firstBar; });
    return after == stretches_.begin() ? 0 : static_cast<size_t>(after - stretches_.begin()) - 1;
}

TimeSignature Meter::SignatureAt(int32_t tick) const
{
    return stretches_[StretchAt(tick)].signature;
}

int32_t Meter::BeatTicksAt(int32_t tick) const
{
    return static_cast<int32_t>(stretches_[StretchAt(tick)].beatTicks);
}

int32_t Meter::BarTicksAt(int32_t tick) const
{
    // The longest bar, 131068 x 255 ticks, fits 32 bits.
    return static_cast<int32_t>(stretches_[StretchAt(tick)].barTicks);
}

BarPosition Meter::PositionAt(int32_t tick) const
{
    const Stretch& stretch = stretches_[StretchAt(tick)];
    // Flooring keeps intoBar non-negative: in 4/4 at time base 96, tick -1 gives bar -1, beat 3,
    // tick 95.
    const auto [bars, intoBar] = DivideFloor<int64_t>(tick - stretch.start, stretch.barTicks);
    // A bar lasts at least a tick, so the bar number is no farther from 0
    // than the tick.
    return {static_cast<int32_t>(stretch.firstBar + bars), static_cast<int32_t>(intoBar / stretch.beatTicks),
            static_cast<int32_t>(intoBar % stretch.beatTicks)};
}

int64_t Meter::BarStart(int32_t bar) const
{
    const Stretch& stretch = stretches_[StretchOfBar(bar)];
    return stretch.start + (bar - stretch.firstBar) * stretch.barTicks;
}

int64_t Meter::NextLineAt(int32_t tick, int64_t Stretch::*length) const
{
    const size_t index = StretchAt(tick);
    const Stretch& stretch = stretches_[index];
    // Bars, and the beats that divide them evenly, count from the stretch's
    // start.
    const int64_t into = DivideFloor<int64_t>(tick - stretch.start, stretch.*length).remainder;
    if (into == 0) {
        return tick;
    }
    // If 4/4 at time base 96 is cut at tick 1000, the next bar line from 900 would be 1152, but
    // the cut makes it 1000.
    const int64_t next = tick - into + stretch.*length;
    // The next signature's tick is a bar line, however early.
    return index + 1 < stretches_.size() ? std::min(next, stretches_[index + 1].start) : next;
}

int64_t Meter::NextBarAt(int32_t tick) const
{
    return NextLineAt(tick, &Stretch::barTicks);
}

int64_t Meter::NextBeatAt(int32_t tick) const
{
    return NextLineAt(tick, &Stretch::beatTicks);
}

int32_t Meter::BarCount(int32_t totalTicks) const
{
    // The last tick played decides: with bars of 384, 384 ticks make one bar and 385 make two.
    return totalTicks <= 0 ? 0 : PositionAt(totalTicks - 1).bar + 1;
}

}  // namespace Tessaloop::Core
