#pragma once

#include "base/ResultCode.h"

#include <cstdint>
#include <vector>

namespace Tessaloop::Core {

// The bytes of one SMF and the read position shared by everything that reads
// them. The bytes are either owned (read from a file) or borrowed (a memory
// image, or the copy a buffered document keeps).
class SmfImage {
public:
    int32_t position = 0;
    int32_t size = 0;
    const uint8_t* data = nullptr;

    // Takes the bytes of a file as the image's own.
    void TakeOwned(std::vector<uint8_t>&& bytes);
    // Refers to bytes the image does not own, releasing any it owned.
    void Borrow(const uint8_t* bytes, int32_t count);
    // Frees owned bytes; the image is then empty.
    void ReleaseOwned();
    bool OwnsBytes() const { return owned_; }

    // Fixed-width big-endian reads. Each needs at least one byte of the image
    // after the field; otherwise it fails with ReadPastImage.
    int32_t Read16(uint32_t& value);
    int32_t Read32(uint32_t& value);

    // A variable-length quantity of at most four bytes, bounded by `limit` (an
    // index, the end of the current track). Fails with EndOfTrackData when it
    // needs a byte at or beyond the limit.
    [[nodiscard]] int32_t ReadVariable(int32_t& value, int32_t limit)
    {
        // Nearly all delta times are one byte (below 128 ticks) or two
        // (below 16,384): those are read here, the rest by the loop.
        if (position < limit && data[position] < 0x80) {
            value = data[position++];
            return ResultCode::Ok;
        }
        if (static_cast<int64_t>(position) + 1 < limit && data[position + 1] < 0x80) {
            value = (data[position] & 0x7F) << 7 | data[position + 1];
            position += 2;
            return ResultCode::Ok;
        }
        return ReadLongVariable(value, limit);
    }

    uint8_t ByteAt(int32_t index) const { return data[index]; }

private:
    [[nodiscard]] int32_t ReadLongVariable(int32_t& value, int32_t limit);

    std::vector<uint8_t> ownedBuffer_;
    bool owned_ = false;
};

}  // namespace Tessaloop::Core
