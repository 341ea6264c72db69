/*
 * Keeps one read position over song bytes that are either owned or borrowed, and reads big-endian
 * and variable-length numbers from there. A failed fixed-width read leaves position and value as
 * they were, whereas the variable-length loop keeps the bytes it consumed even when it fails.
 */
#include "SmfImage.h"

#include "base/ResultCode.h"

namespace Tessaloop::Core {

void SmfImage::TakeOwned(std::vector<uint8_t>&& bytes)
{
    ownedBuffer_ = std::move(bytes);
    owned_ = true;
    // Taken after the move, because the pointer must address the buffer the image now holds.
    data = ownedBuffer_.data();
    size = static_cast<int32_t>(ownedBuffer_.size());
    position = 0;
}

void SmfImage::Borrow(const uint8_t* bytes, int32_t count)
{
    ownedBuffer_ = {};
    owned_ = false;
    data = bytes;
    size = count;
    position = 0;
}

void SmfImage::ReleaseOwned()
{
    // Borrowed bytes stay attached; for them the call just rewinds.
    if (owned_) {
        ownedBuffer_ = {};
        owned_ = false;
        data = nullptr;
        size = 0;
    }
    position = 0;
}

int32_t SmfImage::Read16(uint32_t& value)
{
    if (static_cast<int64_t>(position) + 2 >= size) {
        return ResultCode::ReadPastImage;
    }
    value = (static_cast<uint32_t>(data[position]) << 8) | data[position + 1];
    position += 2;
    return ResultCode::Ok;
}

int32_t SmfImage::Read32(uint32_t& value)
{
    if (static_cast<int64_t>(position) + 4 >= size) {
        return ResultCode::ReadPastImage;
    }
    value = (static_cast<uint32_t>(data[position]) << 24) | (static_cast<uint32_t>(data[position + 1]) << 16) |
            (static_cast<uint32_t>(data[position + 2]) << 8) | data[position + 3];
    position += 4;
    return ResultCode::Ok;
}

int32_t SmfImage::ReadLongVariable(int32_t& value, int32_t limit)
{
    value = 0;
    for (int taken = 0; taken < 4; ++taken) {
        // Makes room for seven more bits: 81 80 00 gives 1, then 128, then 16384.
        value <<= 7;
        if (position >= limit) {
            return ResultCode::EndOfTrackData;
        }
        const uint8_t byte = data[position++];
        value += byte & 0x7F;
        if (byte < 0x80) {
            return ResultCode::Ok;
        }
    }
    // A fourth byte with bit 7 set still ends the quantity.
    return ResultCode::Ok;
}

}  // namespace Tessaloop::Core
