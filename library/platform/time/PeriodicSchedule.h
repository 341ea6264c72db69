#pragma once

#include <algorithm>
#include <cstdint>

namespace Tessaloop::Core::Platform {

// The deadlines of a periodic timer lie on the grid start + k x period.
// After the call for deadline `index` ends at `nowNs`, the next call is for
// the first deadline after `nowNs`: deadlines that have passed meanwhile
// are dropped, not made up, and the grid never moves.
inline int64_t NextDeadlineIndex(int64_t startNs, int64_t periodNs, int64_t index, int64_t nowNs)
{
    const int64_t firstInFuture = nowNs < startNs ? 1 : (nowNs - startNs) / periodNs + 1;
    return std::max(index + 1, firstInFuture);
}

}  // namespace Tessaloop::Core::Platform
