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

// A tag with bits set in all four bytes, different for every seed.
uint32_t Tag(uint32_t seed)
{
    return seed * 2654435761u ^ 0xA5C3E187u;
}

struct Message {
    Bytes bytes;
    uint32_t tag = 0;
    bool operator==(const Message&) const = default;
};

void PrintTo(const Message& message, std::ostream* out)
{
    *out << message.bytes.size() << " bytes, tag " << message.tag;
}

bool Push(MessageRing& ring, const Message& message)
{
    return ring.TryPush(message.bytes.data(), static_cast<uint32_t>(message.bytes.size()), message.tag);
}

Message Pop(MessageRing& ring)
{
    const auto header = ring.Peek();
    if (!header) {
        return {};
    }
    Message message{Bytes(header->length), header->tag};
    ring.Pop(*header, message.bytes.data());
    return message;
}

Message Make(uint32_t seed, uint32_t length)
{
    return {Pattern(seed, length), Tag(seed)};
}

TEST(MessageRing, CapacityIsAPowerOfTwoLessTheHeader)
{
    struct Case {
        std::size_t asked;
        std::size_t longest;
    };
    for (const auto& [asked, longest] : {Case{64, 56}, Case{100, 120}, Case{17, 24}, Case{1, 8}, Case{0, 8}}) {
        EXPECT_EQ(MessageRing(asked).MaxMessageLength(), longest) << asked << " bytes asked for";
    }
}

TEST(MessageRing, TakesMessagesOnlyWhileTheyFitWhole)
{
    MessageRing ring(64);
    EXPECT_TRUE(ring.Empty());
    EXPECT_FALSE(ring.Peek().has_value());
    EXPECT_FALSE(Push(ring, Make(0, 57)));  // longer than the ring
    EXPECT_TRUE(ring.Empty());

    ASSERT_TRUE(Push(ring, Make(1, 13)));
    ASSERT_TRUE(Push(ring, Make(2, 13)));
    ASSERT_TRUE(Push(ring, Make(3, 13)));  // 63 of 64 bytes used
    EXPECT_FALSE(Push(ring, Make(4, 1)));  // 9 more do not fit
    const auto oldest = ring.Peek();
    ASSERT_TRUE(oldest.has_value());
    EXPECT_EQ(oldest->length, 13u);
    EXPECT_EQ(oldest->tag, Tag(1));

    ring.Pop(*oldest, nullptr);  // discards the oldest
    ASSERT_TRUE(Push(ring, Make(4, 1)));
    EXPECT_EQ(Pop(ring), Make(2, 13));
    EXPECT_EQ(Pop(ring), Make(3, 13));
    EXPECT_EQ(Pop(ring), Make(4, 1));
    EXPECT_TRUE(ring.Empty());
}

TEST(MessageRing, KeepsMessagesAndTagsIntactAcrossTheWrap)
{
    MessageRing ring(64);
    // Lengths that are prime to the capacity put the wrap in every place,
    // also inside the length and inside the tag.
    for (uint32_t n = 0; n < 2000; ++n) {
        const Message first = Make(n, 1 + n % 19);
        const Message second = Make(n + 7777, 1 + (n * 5) % 23);
        ASSERT_TRUE(Push(ring, first)) << n;
        ASSERT_TRUE(Push(ring, second)) << n;
        ASSERT_EQ(Pop(ring), first) << n;
        ASSERT_EQ(Pop(ring), second) << n;
    }
    ASSERT_TRUE(Push(ring, Make(9, 56)));  // a message as large as the ring, wrapped
    EXPECT_EQ(Pop(ring), Make(9, 56));
    EXPECT_TRUE(ring.Empty());
}

// One thread pushes while another pops: every message arrives once, whole,
// with its tag and in order.
TEST(MessageRing, HandsMessagesFromOneThreadToAnother)
{
    constexpr uint32_t Count = 100'000;
    MessageRing ring(256);
    std::thread producer([&ring] {
        for (uint32_t n = 0; n < Count; ++n) {
            const Message message = Make(n, 1 + n % 37);
            while (!Push(ring, message)) {
                std::this_thread::yield();
            }
        }
    });
    uint32_t firstBad = Count;
    for (uint32_t n = 0; n < Count; ++n) {  // takes them all, so the producer always finishes
        while (!ring.Peek()) {
            std::this_thread::yield();
        }
        if (Pop(ring) != Make(n, 1 + n % 37) && firstBad == Count) {
            firstBad = n;
        }
    }
    producer.join();
    EXPECT_EQ(firstBad, Count) << "message " << firstBad << " damaged or out of order";
    EXPECT_TRUE(ring.Empty());
}

}  // namespace
