/*
 * Tests SmfImage, a read position over bytes that it either borrows or owns. A table drives the
 * variable-length reads, and plain tests cover fixed-size reads and what a release does in each
 * mode. Borrow keeps the caller's pointer, so the bytes must outlive the image's use of them.
 */
#include "smf/SmfImage.h"
#include "base/ResultCode.h"

#include "CaseName.h"

#include <gtest/gtest.h>

#include <vector>

namespace Tessaloop::Core {
namespace {

struct VariableCase {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t limit;
    int32_t result;
    int32_t value;
    int32_t positionAfter;
};

class ReadVariableTest : public ::testing::TestWithParam<VariableCase> {};

TEST_P(ReadVariableTest, ReadsQuantity)
{
    const VariableCase& c = GetParam();
    SmfImage image;
    image.Borrow(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
    int32_t value = -1;
    EXPECT_EQ(image.ReadVariable(value, c.limit), c.result);
    if (c.result == ResultCode::Ok) {
        EXPECT_EQ(value, c.value);
    }
    // Checked after failures too: a read stopped by the limit does not go back, so LimitInside
    // ends at 2, not 0.
    EXPECT_EQ(image.position, c.positionAfter);
}

// Each byte gives seven bits, and a set top bit says another follows: 0x81 0x00 is 1 * 128 + 0 =
// 0x80. Unlike the fixed-size reads, these may take the image's last byte.
INSTANTIATE_TEST_SUITE_P(
    Quantities, ReadVariableTest,
    ::testing::Values(VariableCase{"Zero", {0x00}, 1, ResultCode::Ok, 0, 1},
                      VariableCase{"OneByteMax", {0x7F}, 1, ResultCode::Ok, 0x7F, 1},
                      VariableCase{"TwoBytes", {0x81, 0x00}, 2, ResultCode::Ok, 0x80, 2},
                      VariableCase{"FourBytesMax", {0xFF, 0xFF, 0xFF, 0x7F}, 4, ResultCode::Ok, 0x0FFFFFFF, 4},
                      // A fifth byte is never taken: it belongs to what follows.
                      VariableCase{"FifthByteLeft", {0x81, 0x80, 0x80, 0x80, 0x7F}, 5, ResultCode::Ok, 0x00200000, 4},
                      VariableCase{"LimitInside", {0x81, 0x80, 0x00}, 2, ResultCode::EndOfTrackData, 0, 2},
                      VariableCase{"LimitAtStart", {0x00}, 0, ResultCode::EndOfTrackData, 0, 0}),
    TslTest::CaseName());

TEST(SmfImageFixedReads, NeedOneByteAfterTheField)
{
    const std::vector<uint8_t> bytes{0x12, 0x34, 0x56, 0x78, 0x9A};
    SmfImage image;
    image.Borrow(bytes.data(), 4);
    uint32_t value = 0;
    // The field ends at the image's last byte: not readable.
    EXPECT_EQ(image.Read32(value), ResultCode::ReadPastImage);
    EXPECT_EQ(image.position, 0);

    image.Borrow(bytes.data(), 5);
    ASSERT_EQ(image.Read32(value), ResultCode::Ok);
    EXPECT_EQ(value, 0x12345678u);

    // Borrow goes back to position 0, though the last read left it at 4. The first Read16 then
    // leaves one byte, too few for another.
    image.Borrow(bytes.data(), 3);
    ASSERT_EQ(image.Read16(value), ResultCode::Ok);
    EXPECT_EQ(value, 0x1234u);
    EXPECT_EQ(image.Read16(value), ResultCode::ReadPastImage);
}

TEST(SmfImageOwnership, ReleasingOwnedBytesEmptiesTheImageButNotABorrowedOne)
{
    SmfImage image;
    image.TakeOwned({1, 2, 3});
    EXPECT_TRUE(image.OwnsBytes());
    image.ReleaseOwned();
    EXPECT_EQ(image.size, 0);
    EXPECT_EQ(image.data, nullptr);

    const std::vector<uint8_t> host{4, 5};
    image.Borrow(host.data(), 2);
    image.position = 1;
    // On borrowed bytes this only rewinds: the pointer and size stay.
    image.ReleaseOwned();
    EXPECT_EQ(image.data, host.data());
    EXPECT_EQ(image.size, 2);
    EXPECT_EQ(image.position, 0);
}

}  // namespace
}  // namespace Tessaloop::Core
