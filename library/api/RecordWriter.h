#pragma once

#include <cstdint>
#include <cstring>
#include <span>

namespace Tessaloop::Core {

// Fills a host record of 32-bit fields that starts with its own size in bytes:
// value i goes to offset 4 + 4i only when the size reaches that field's end,
// stopping at the first field that does not fit. A null record is treated as
// one of size 0.
inline void WriteSizedRecord(void* record, std::span<const int32_t> values)
{
    if (record == nullptr) {
        return;
    }
    auto* bytes = static_cast<unsigned char*>(record);
    int32_t size = 0;
    std::memcpy(&size, bytes, sizeof size);
    for (size_t i = 0; i < values.size(); ++i) {
        const int64_t fieldEnd = 8 + 4 * static_cast<int64_t>(i);
        if (size < fieldEnd) {
            return;
        }
        std::memcpy(bytes + 4 + 4 * i, &values[i], sizeof(int32_t));
    }
}

}  // namespace Tessaloop::Core
