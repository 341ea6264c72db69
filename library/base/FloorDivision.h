#pragma once

#include <cstdint>

// Division rounded toward minus infinity, for times that may lie before
// their origin. C++ division truncates toward zero, which rounds a negative
// time up: a moment before frame 0 would fall in frame 0. For any integer
// type, 128-bit ones included where the compiler has them.
namespace Tessaloop::Core {

template <typename Int> struct FloorQuotient {
    Int quotient;
    Int remainder;  // in [0, divisor)
};

// floor(dividend / divisor) and what is left over, for a positive divisor.
template <typename Int> constexpr FloorQuotient<Int> DivideFloor(Int dividend, Int divisor)
{
    Int quotient = dividend / divisor;
    Int remainder = dividend % divisor;
    if (remainder < 0) {
        --quotient;
        remainder += divisor;
    }
    return {quotient, remainder};
}

template <typename Int> constexpr Int FloorDivide(Int dividend, Int divisor)
{
    return DivideFloor(dividend, divisor).quotient;
}

// floor(value x multiplier / divisor) for a positive divisor, without
// forming the whole product: exact as long as the result and multiplier x
// divisor fit in 64 bits.
constexpr int64_t MultiplyDivideFloor(int64_t value, int64_t multiplier, int64_t divisor)
{
    const auto [quotient, remainder] = DivideFloor(value, divisor);
    return quotient * multiplier + remainder * multiplier / divisor;
}

}  // namespace Tessaloop::Core
