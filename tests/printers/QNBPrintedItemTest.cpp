#include "app/printers/QNBPrintedCharSequence.h"
#include "app/printers/QNBPrintedGraphSequence.h"
#include "app/printers/QNBPrintedItemList.h"

#include <gtest/gtest.h>

TEST(QNBPrintedItem, TextRunsStandOnTheirLineAndStretchWithTheirScale)
{
    QNBAttributedText text;
    QNBTextStyle style;
    style.fontSize = 36;
    text.Append(U"AB", style);
    style.italic = true;
    text.Append(U'C', style);
    EXPECT_EQ(text.Runs().size(), 2u);
    EXPECT_EQ(text.size(), (PaperSize{3 * 0.6 * 36, 36}));

    auto item = QNBPrintedCharSequence::printedCharSequence(text, {100, 500}, 2, 1);
    // The location is the bottom of the text's line: the run lies above it.
    EXPECT_EQ(item->Rect(), (PaperRect{100, 500 - 36, 2 * 3 * 0.6 * 36, 36}));
    EXPECT_EQ(item->Text().Text(), U"ABC");

    text.RemoveLast();
    EXPECT_EQ(text.Runs().size(), 1u);
    EXPECT_EQ(text.Text(), U"AB");
}

TEST(QNBPrintedItem, GraphicsRunsKeepTheTopTheyWereGiven)
{
    auto bitmap = QNBMutableBitmap::mutableBitmapWithSize(8, 8);
    ASSERT_TRUE(bitmap);
    auto item = QNBPrintedGraphSequence::printedGraphSequence(std::move(*bitmap), {10, 100, 30, 24});
    EXPECT_EQ(item->Rect().y, 100);
    EXPECT_EQ(item->Rect().Bottom(), 124);
    EXPECT_EQ(item->Color(), AIIRGBValue()) << "black";
}

TEST(QNBPrintedItem, AFrozenListStaysAsItWas)
{
    QNBPrintedItemList list;
    auto add = [&](double x) {
        auto bitmap = QNBMutableBitmap::mutableBitmapWithSize(1, 1);
        list.Append(QNBPrintedGraphSequence::printedGraphSequence(std::move(*bitmap), {x, 0, 1, 1}));
    };
    // Across the boundary of the list's blocks.
    for (int i = 0; i < 1500; ++i)
        add(i);
    const QNBPrintedItemList::Items frozen = list.Freeze();
    add(1500);
    list.Clear();
    add(9999);
    ASSERT_EQ(frozen.size(), 1500u);
    EXPECT_EQ(frozen[0].Rect().x, 0);
    EXPECT_EQ(frozen[1023].Rect().x, 1023);
    EXPECT_EQ(frozen[1499].Rect().x, 1499);
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(list.Freeze()[0].Rect().x, 9999);
}
