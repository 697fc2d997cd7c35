#include "app/printers/QNBMutableBitmap.h"

#include <gtest/gtest.h>

TEST(QNBMutableBitmap, RowsAreWhole16BitWords)
{
    struct Case {
        double width;
        int rowBytes;
    } cases[] = {{1, 2}, {16, 2}, {17, 4}, {32, 4}, {33, 6}, {16.9, 2}};
    for (const Case& c : cases) {
        auto bitmap = QNBMutableBitmap::mutableBitmapWithSize(c.width, 3);
        ASSERT_TRUE(bitmap) << c.width;
        EXPECT_EQ(bitmap->RowBytes(), c.rowBytes) << c.width;
        EXPECT_EQ(bitmap->size(), (PaperSize{double(int(c.width)), 3})) << c.width;
    }
    EXPECT_FALSE(QNBMutableBitmap::mutableBitmapWithSize(0.5, 8));
    EXPECT_FALSE(QNBMutableBitmap::mutableBitmapWithSize(8, 0.5));
    EXPECT_EQ(QNBMutableBitmap().size(), (PaperSize{0, 0}));
}

TEST(QNBMutableBitmap, DotsAreBitsFromTheTopRowAndTheHighBit)
{
    auto bitmap = QNBMutableBitmap::mutableBitmapWithSize(17, 3);
    ASSERT_TRUE(bitmap);
    struct Case {
        int x, y;
        int index; // -1: outside
        int mask;
    } cases[] = {
        {0, 0, 0, 0x80}, {7, 0, 0, 0x01},   {8, 0, 1, 0x80},  {16, 0, 2, 0x80},
        {0, 2, 8, 0x80}, {16, 2, 10, 0x80}, {17, 0, -1, 0},   {0, 3, -1, 0},
        {-1, 0, -1, 0},  {0, -1, -1, 0},
    };
    for (const Case& c : cases) {
        int index = -1, mask = 0;
        const bool inside = bitmap->indexAndMaskOf(c.x, c.y, index, mask);
        EXPECT_EQ(inside, c.index >= 0) << c.x << "," << c.y;
        if (inside) {
            EXPECT_EQ(index, c.index) << c.x << "," << c.y;
            EXPECT_EQ(mask, c.mask) << c.x << "," << c.y;
        }
        bitmap->setPixel(true, c.x, c.y);
        EXPECT_EQ(bitmap->getPixel(c.x, c.y), inside ? 1 : 0) << c.x << "," << c.y;
        if (inside) {
            EXPECT_EQ(bitmap->Data()[c.index] & c.mask, c.mask);
        }
    }
    bitmap->setPixel(false, 8, 0);
    EXPECT_EQ(bitmap->getPixel(8, 0), 0);
    EXPECT_EQ(bitmap->Data()[1], 0) << "clearing a dot leaves its neighbours";
}
