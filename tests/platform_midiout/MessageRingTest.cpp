#include "platform/midiout/jack/MessageRing.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using Tessaloop::Core::Platform::MessageRing;
using Bytes = std::vector<uint8_t>;

// Bytes that tell messages and positions apart.
Bytes Pattern(uint32_t seed, uint32_t length)
{
    Bytes bytes(length);
    for (uint32_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<uint8_t>(seed * 31 + i * 7 + 1);
    }
    return bytes;
}

bool Push(MessageRing& ring, const Bytes& bytes)
{
    return ring.TryPush(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

Bytes Pop(MessageRing& ring)
{
    const auto length = ring.PeekLength();
    if (!length) {
        return {};
    }
    Bytes bytes(*length);
    ring.Pop(bytes.data());
    return bytes;
}

TEST(MessageRing, CapacityIsAPowerOfTwoLessTheLengthField)
{
    EXPECT_EQ(MessageRing(64).MaxMessageLength(), 60u);
    EXPECT_EQ(MessageRing(100).MaxMessageLength(), 124u);
    EXPECT_EQ(MessageRing(1).MaxMessageLength(), 4u);
}

TEST(MessageRing, TakesMessagesOnlyWhileTheyFitWhole)
{
    MessageRing ring(64);
    EXPECT_TRUE(ring.Empty());
    EXPECT_FALSE(ring.PeekLength().has_value());
    EXPECT_FALSE(Push(ring, Pattern(0, 61)));  // longer than the ring
    EXPECT_TRUE(ring.Empty());

    ASSERT_TRUE(Push(ring, Pattern(1, 16)));
    ASSERT_TRUE(Push(ring, Pattern(2, 16)));
    ASSERT_TRUE(Push(ring, Pattern(3, 16)));  // 60 of 64 bytes used
    EXPECT_FALSE(Push(ring, Pattern(4, 1)));  // 5 more do not fit
    EXPECT_EQ(ring.PeekLength(), 16u);

    ring.Pop(nullptr);  // discards the oldest
    ASSERT_TRUE(Push(ring, Pattern(4, 1)));
    EXPECT_EQ(Pop(ring), Pattern(2, 16));
    EXPECT_EQ(Pop(ring), Pattern(3, 16));
    EXPECT_EQ(Pop(ring), Pattern(4, 1));
    EXPECT_TRUE(ring.Empty());
}

TEST(MessageRing, KeepsMessagesIntactAcrossTheWrap)
{
    MessageRing ring(64);
    // Lengths that are prime to the capacity put the wrap in every place,
    // also inside the length field.
    for (uint32_t n = 0; n < 2000; ++n) {
        const Bytes first = Pattern(n, 1 + n % 23);
        const Bytes second = Pattern(n + 7777, 1 + (n * 5) % 29);
        ASSERT_TRUE(Push(ring, first)) << n;
        ASSERT_TRUE(Push(ring, second)) << n;
        ASSERT_EQ(Pop(ring), first) << n;
        ASSERT_EQ(Pop(ring), second) << n;
    }
    ASSERT_TRUE(Push(ring, Pattern(9, 60)));  // a message as large as the ring, wrapped
    EXPECT_EQ(Pop(ring), Pattern(9, 60));
    EXPECT_TRUE(ring.Empty());
}

// One thread pushes while another pops: every message arrives once, whole and
// in order.
TEST(MessageRing, HandsMessagesFromOneThreadToAnother)
{
    constexpr uint32_t Count = 100'000;
    MessageRing ring(256);
    std::thread producer([&ring] {
        for (uint32_t n = 0; n < Count; ++n) {
            const Bytes message = Pattern(n, 1 + n % 37);
            while (!Push(ring, message)) {
                std::this_thread::yield();
            }
        }
    });
    uint32_t firstBad = Count;
    for (uint32_t n = 0; n < Count; ++n) {  // takes them all, so the producer always finishes
        while (!ring.PeekLength()) {
            std::this_thread::yield();
        }
        if (Pop(ring) != Pattern(n, 1 + n % 37) && firstBad == Count) {
            firstBad = n;
        }
    }
    producer.join();
    EXPECT_EQ(firstBad, Count) << "message " << firstBad << " damaged or out of order";
    EXPECT_TRUE(ring.Empty());
}

}  // namespace
