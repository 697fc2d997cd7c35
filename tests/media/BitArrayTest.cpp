/*
 * Checks how BitArray packs bits into bytes, and that editing leaves the unused bits of the last
 * byte zero. The second test carries the same arrays through a chain of edits, so each expected
 * value depends on the steps before it.
 */
#include "media/core/BitArray.h"

#include <gtest/gtest.h>

TEST(BitArray, ConstructorsPackMostSignificantBitFirst)
{
    EXPECT_TRUE(BitArray(true, 0).bytes().empty());
    // Thirteen ones fill one byte and the top five bits of the next: 11111000 is 0xF8.
    EXPECT_EQ(BitArray(true, 13).bytes(), (std::vector<uint8_t>{0xFF, 0xF8}));

    const uint8_t data[] = {0xD5, 0xAA, 0x96};
    BitArray twelve(data, 3, 12);
    // Twelve bits keep 0xD5 and only the upper half of 0xAA, giving 0xA0.
    EXPECT_EQ(twelve.bytes(), (std::vector<uint8_t>{0xD5, 0xA0}));
    EXPECT_TRUE(twelve[0]);
    EXPECT_TRUE(twelve[1]);
    EXPECT_FALSE(twelve[2]);
    EXPECT_FALSE(twelve[11]);

    const uint8_t high = 0x80, low = 0x01;
    EXPECT_TRUE(BitArray(&high, 1, 8)[0]);
    EXPECT_TRUE(BitArray(&low, 1, 8)[7]);
    EXPECT_TRUE(BitArray(data, 3, 0).isEmpty());
    // Data shorter than the bit count: the missing bytes read as 0.
    BitArray longer(data, 1, 20);
    EXPECT_EQ(longer.bytes(), (std::vector<uint8_t>{0xD5, 0x00, 0x00}));

    // Any nonzero integer counts as true, -1 included.
    EXPECT_EQ(BitArray(std::vector<int>{0, 1, 2, -1}), BitArray({false, true, true, true}));
}

TEST(BitArray, EditingKeepsSpareBitsZero)
{
    BitArray bits(true, 8);
    bits.append(true);
    EXPECT_EQ(bits.storage().size(), 2u);
    EXPECT_EQ(bits.removeLast(), true);
    // Eight bits remain, yet the second byte stays, with the removed bit cleared.
    EXPECT_EQ(bits.bytes(), (std::vector<uint8_t>{0xFF, 0x00}));
    bits.append(false); // reuses the spare byte
    EXPECT_EQ(bits.storage().size(), 2u);
    EXPECT_EQ(bits.count(), 9);

    BitArray a({true, false, true});
    BitArray b = a;
    // Inserting at count() must equal an append.
    a.insert(true, a.count());
    b.append(true);
    EXPECT_EQ(a, b);
    a.insert(false, 0);
    EXPECT_EQ(a.description(), "[false, true, false, true, true]");
    EXPECT_EQ(a.remove(1), true);
    EXPECT_EQ(a.description(), "[false, false, true, true]");
    BitArray c = a;
    EXPECT_EQ(a.remove(a.count() - 1), c.removeLast());
    EXPECT_EQ(a, c);
    a.swapAt(0, 2);
    EXPECT_EQ(a.description(), "[true, false, false]");
    EXPECT_EQ(BitArray({true, false}).description(), "[true, false]");
    EXPECT_FALSE(BitArray().first().has_value());
    EXPECT_FALSE(BitArray().last().has_value());
    EXPECT_EQ(a.hashValue(), BitArray({true, false, false}).hashValue());
    a.removeAll();
    EXPECT_TRUE(a.isEmpty());
    EXPECT_TRUE(a.bytes().empty());
}
