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
// Each message carries a 32-bit tag (the JACK frame it is due at) and is
// stored as an 8-byte header, its length and tag, followed by its bytes; a
// message becomes visible to the consumer only when all of it has been
// written.
class MessageRing {
public:
    struct Header {
        uint32_t length;
        uint32_t tag;
    };

    // The capacity is rounded up to a power of two, and to room for at
    // least one header and as many bytes.
    explicit MessageRing(std::size_t capacityBytes)
        : buffer_(std::bit_ceil(capacityBytes < 2 * HeaderSize ? 2 * HeaderSize : capacityBytes)),
          mask_(buffer_.size() - 1)
    {
    }
    MessageRing(const MessageRing&) = delete;
    MessageRing& operator=(const MessageRing&) = delete;

    // The longest message that can ever be pushed.
    std::size_t MaxMessageLength() const { return buffer_.size() - HeaderSize; }

    // Producer: false, and nothing stored, when the message does not fit now.
    bool TryPush(const uint8_t* bytes, uint32_t length, uint32_t tag)
    {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        const std::size_t tail = tail_.load(std::memory_order_acquire);
        const std::size_t needed = HeaderSize + std::size_t{length};
        if (needed > buffer_.size() - (head - tail)) {
            return false;
        }
        uint8_t header[HeaderSize];
        std::memcpy(header, &length, sizeof length);
        std::memcpy(header + sizeof length, &tag, sizeof tag);
        CopyIn(head, header, HeaderSize);
        CopyIn(head + HeaderSize, bytes, length);
        head_.store(head + needed, std::memory_order_release);
        return true;
    }

    // Consumer: the length and tag of the oldest message, if there is one.
    std::optional<Header> Peek() const
    {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        const std::size_t head = head_.load(std::memory_order_acquire);
        if (head == tail) {
            return std::nullopt;
        }
        uint8_t bytes[HeaderSize];
        CopyOut(tail, bytes, HeaderSize);
        Header header{};
        std::memcpy(&header.length, bytes, sizeof header.length);
        std::memcpy(&header.tag, bytes + sizeof header.length, sizeof header.tag);
        return header;
    }

    // Consumer: removes the oldest message, which Peek() returned as
    // `header`, copying its bytes to `destination` unless that is null.
    void Pop(const Header& header, uint8_t* destination)
    {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        if (destination != nullptr) {
            CopyOut(tail + HeaderSize, destination, header.length);
        }
        tail_.store(tail + HeaderSize + header.length, std::memory_order_release);
    }

    // Either side: true when every pushed message has been popped.
    bool Empty() const { return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire); }

private:
    static constexpr std::size_t HeaderSize = 2 * sizeof(uint32_t);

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
