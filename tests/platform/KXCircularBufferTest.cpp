#include "platform/KXCircularBuffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

std::vector<uint8_t> Bytes(uint8_t first, size_t count)
{
    std::vector<uint8_t> bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

std::vector<uint8_t> ReadAll(KXCircularBuffer& ring, uint32_t at_most = 1000)
{
    std::vector<uint8_t> out(at_most);
    out.resize(ring.Read(out.data(), at_most));
    return out;
}

void Write(KXCircularBuffer& ring, const std::vector<uint8_t>& bytes)
{
    ring.Write(bytes.data(), uint32_t(bytes.size()));
}

} // namespace

TEST(KXCircularBuffer, BytesThatWrapPastTheEndReadBackInOrder)
{
    KXCircularBuffer ring(8, false);
    Write(ring, Bytes(1, 6));
    EXPECT_EQ(ReadAll(ring, 4), Bytes(1, 4));
    Write(ring, Bytes(7, 5)); // positions 6, 7, 0, 1, 2
    EXPECT_EQ(ring.Count(), 7u);
    EXPECT_EQ(ReadAll(ring, 3), Bytes(5, 3));
    EXPECT_EQ(ReadAll(ring), Bytes(8, 4));
    EXPECT_EQ(ReadAll(ring), std::vector<uint8_t>());
}

TEST(KXCircularBuffer, AFixedRingKeepsTheNewestBytesOfABlockThatDoesNotFit)
{
    KXCircularBuffer ring(8, false);
    Write(ring, Bytes(1, 3));
    Write(ring, Bytes(101, 7)); // room for 5: 101 and 102 are dropped
    EXPECT_EQ(ring.Capacity(), 8u);
    std::vector<uint8_t> expected = Bytes(1, 3);
    const std::vector<uint8_t> kept = Bytes(103, 5);
    expected.insert(expected.end(), kept.begin(), kept.end());
    EXPECT_EQ(ReadAll(ring), expected);

    Write(ring, Bytes(1, 8));
    Write(ring, Bytes(50, 4)); // full: nothing more goes in
    EXPECT_EQ(ReadAll(ring), Bytes(1, 8));
}

TEST(KXCircularBuffer, AGrowableRingGrowsToFitAndKeepsWrappedBytesInOrder)
{
    KXCircularBuffer ring(4, true);
    Write(ring, Bytes(1, 3));
    EXPECT_EQ(ReadAll(ring, 2), Bytes(1, 2));
    Write(ring, Bytes(4, 3)); // wraps: 3 4 5 6 with the store full
    Write(ring, Bytes(7, 2)); // grows to exactly 6
    EXPECT_EQ(ring.Capacity(), 6u);
    EXPECT_EQ(ReadAll(ring), Bytes(3, 6));

    ring.Grow(5); // not larger: nothing changes
    EXPECT_EQ(ring.Capacity(), 6u);
    Write(ring, Bytes(20, 5));
    ring.Grow(16);
    EXPECT_EQ(ring.Capacity(), 16u);
    EXPECT_EQ(ReadAll(ring), Bytes(20, 5));
}

TEST(KXCircularBuffer, ClearAndTheEmptyRing)
{
    KXCircularBuffer ring(8, false);
    Write(ring, Bytes(1, 5));
    ring.Clear();
    EXPECT_EQ(ring.Count(), 0u);
    Write(ring, Bytes(9, 8));
    EXPECT_EQ(ReadAll(ring), Bytes(9, 8));

    KXCircularBuffer none(0, false);
    Write(none, Bytes(1, 4));
    EXPECT_EQ(none.Count(), 0u);
    EXPECT_EQ(ReadAll(none), std::vector<uint8_t>());

    KXCircularBuffer growsFromNothing(0, true);
    Write(growsFromNothing, Bytes(1, 4));
    EXPECT_EQ(ReadAll(growsFromNothing), Bytes(1, 4));
}
