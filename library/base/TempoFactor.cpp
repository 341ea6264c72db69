#include "TempoFactor.h"

#include <cmath>
#include <limits>

namespace Tessaloop::Core {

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

}  // namespace Tessaloop::Core
