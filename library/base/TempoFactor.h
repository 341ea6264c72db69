#pragma once

#include <cstdint>

namespace Tessaloop::Core {

// The factor a player's song time advances by against real time, kept in
// thousandths so that every period adds an exact amount of song time. The
// factors the exports give (steps of 0.005 below 1, of 0.02 above) are all
// exact; another float is rounded to the nearest thousandth.
class TempoFactor {
public:
    static constexpr int32_t One = 1000;

    constexpr TempoFactor() = default;
    static TempoFactor FromFloat(float factor);

    constexpr int32_t Thousandths() const { return thousandths_; }
    constexpr double AsDouble() const { return thousandths_ / static_cast<double>(One); }

private:
    constexpr explicit TempoFactor(int32_t thousandths) : thousandths_(thousandths) {}
    int32_t thousandths_ = One;
};

}  // namespace Tessaloop::Core
