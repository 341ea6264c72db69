#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace Tessaloop::Core::Platform {

// Whole MIDI messages passed from one producer thread to one consumer thread
// without locks or allocation, so that a real-time callback can consume them.
// Each message is stored as a 4-byte length followed by its bytes; a message
// becomes visible to the consumer only when all of it has been written.
class MessageRing {
public:
    // The capacity is rounded up to a power of two.
    explicit MessageRing(std::size_t capacityBytes)
        : buffer_(std::bit_ceil(capacityBytes < 8 ? std::size_t{8} : capacityBytes)), mask_(buffer_.size() - 1)
    {
    }
    MessageRing(const MessageRing&) = delete;
    MessageRing& operator=(const MessageRing&) = delete;

    // The longest message that can ever be pushed.
    std::size_t MaxMessageLength() const { return buffer_.size() - HeaderSize; }

    // Producer: false, and nothing stored, when the message does not fit now.
    bool TryPush(const uint8_t* bytes, uint32_t length)
    {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        const std::size_t tail = tail_.load(std::memory_order_acquire);
        const std::size_t needed = HeaderSize + std::size_t{length};
        if (needed > buffer_.size() - (head - tail)) {
            return false;
        }
        uint8_t header[HeaderSize];
        std::memcpy(header, &length, HeaderSize);
        CopyIn(head, header, HeaderSize);
        CopyIn(head + HeaderSize, bytes, length);
        head_.store(head + needed, std::memory_order_release);
        return true;
    }

    // Consumer: the length of the oldest message, if there is one.
    std::optional<uint32_t> PeekLength() const
    {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        const std::size_t head = head_.load(std::memory_order_acquire);
        if (head == tail) {
            return std::nullopt;
        }
        uint8_t header[HeaderSize];
        CopyOut(tail, header, HeaderSize);
        uint32_t length = 0;
        std::memcpy(&length, header, HeaderSize);
        return length;
    }

    // Consumer: copies the oldest message (PeekLength() bytes) to
    // `destination`, or just discards it when `destination` is null.
    void Pop(uint8_t* destination)
    {
        const auto length = PeekLength();
        if (!length) {
            return;
        }
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        if (destination != nullptr) {
            CopyOut(tail + HeaderSize, destination, *length);
        }
        tail_.store(tail + HeaderSize + *length, std::memory_order_release);
    }

    // Either side: true when every pushed message has been popped.
    bool Empty() const { return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire); }

private:
    static constexpr std::size_t HeaderSize = sizeof(uint32_t);

    void CopyIn(std::size_t position, const uint8_t* from, std::size_t count)
    {
        const std::size_t start = position & mask_;
        const std::size_t first = count < buffer_.size() - start ? count : buffer_.size() - start;
        if (first > 0) {
            std::memcpy(buffer_.data() + start, from, first);
        }
        if (count > first) {
            std::memcpy(buffer_.data(), from + first, count - first);
        }
    }

    void CopyOut(std::size_t position, uint8_t* to, std::size_t count) const
    {
        const std::size_t start = position & mask_;
        const std::size_t first = count < buffer_.size() - start ? count : buffer_.size() - start;
        if (first > 0) {
            std::memcpy(to, buffer_.data() + start, first);
        }
        if (count > first) {
            std::memcpy(to + first, buffer_.data(), count - first);
        }
    }

    std::vector<uint8_t> buffer_;
    const std::size_t mask_;
    // Bytes ever written and ever read; their difference is the fill.
    std::atomic<std::size_t> head_{0};
    std::atomic<std::size_t> tail_{0};
};

}  // namespace Tessaloop::Core::Platform
