#include "app/printers/QNBMatrixPrinterView.h"

#include <gtest/gtest.h>

#include "tests/printers/TestEmulation.h"

using quenby::test::Near;
using quenby::test::TestEmulation;

TEST(QNBMatrixPrinterView, PaperGrowsByWholeFormsBelowTheLowestLine)
{
    struct Case {
        double lowestLine;
        int pages;
    } cases[] = {{0, 1}, {2340, 1}, {2341, 2}, {4716, 2}, {4717, 3}};
    for (const Case& c : cases)
        EXPECT_EQ(PaperGeometry::PagesFor(c.lowestLine, 36, 11, 216), c.pages) << c.lowestLine;
    EXPECT_EQ(PaperGeometry::PagesFor(0, 24, 12, 144), 1);
    EXPECT_EQ(PaperGeometry::PagesFor(1704, 24, 12, 144), 1) << "the last line of a 12-inch ImageWriter form";
    EXPECT_EQ(PaperGeometry::PagesFor(1705, 24, 12, 144), 2);
}

TEST(QNBMatrixPrinterView, PerforationsLieAtTheTopAndEveryForm)
{
    // 11 inches at 216 dots per inch; a one-point line is 3 dots thick.
    EXPECT_EQ(PaperGeometry::PerforationLines(3 * 2376, 2376, 3), (std::vector<double>{0, 2376, 4752, 7128}));
    EXPECT_EQ(PaperGeometry::PerforationLines(792, 792, 1), (std::vector<double>{0, 792}));
}

TEST(QNBMatrixPrinterView, SizesFollowTheEmulationAndThePrinter)
{
    TestEmulation paper;
    EXPECT_EQ(paper.paperSize(), (PaperSize{double(597.6f), 792}));
    EXPECT_EQ(paper.renderingBoundsSize(), (PaperSize{1992, 2376}));
    EXPECT_EQ(paper.renderingFrameSize(), (PaperSize{double(597.6f), 792}));
    EXPECT_EQ(paper.maxInk(), 36);

    // 66 lines fill a form; the 66th line feed reaches the next one.
    for (int line = 0; line < 65; ++line)
        EXPECT_FALSE(paper.doLinefeedCrossedPage()) << line;
    EXPECT_TRUE(paper.doLinefeedCrossedPage());
    EXPECT_EQ(paper.renderingBoundsSize(), (PaperSize{1992, 2 * 2376}));
    EXPECT_EQ(paper.renderingFrameSize(), (PaperSize{double(597.6f), 2 * 792}));
    EXPECT_EQ(paper.maxInk(), 2376 + 36);

    paper.doFormFeed();
    EXPECT_EQ(paper.renderingBoundsSize().height, 3 * 2376);
    paper.tearOffPaper();
    EXPECT_EQ(paper.renderingBoundsSize().height, 2376);

    QNBDeviceOptions options{{"PageLength", 12}};
    QNBMatrixPrinter printer({}, kPrinterTypeEpsonFX80, "Epson FX-80", options, 1, TestEmulation::Make);
    EXPECT_EQ(printer.View()->paperSize(), (PaperSize{double(597.6f), 864}));
    EXPECT_EQ(printer.View()->renderingBoundsSize(), (PaperSize{1992, 12 * 216}));
}

TEST(QNBMatrixPrinterView, ASnapshotHoldsThePaperAsItWas)
{
    TestEmulation paper;
    paper.Print("FIRST\n\x01SECOND");
    auto snapshot = paper.Snapshot();
    paper.Print("\nTHIRD\n");
    paper.tearOffPaper();

    ASSERT_EQ(snapshot->items.size(), 2u);
    EXPECT_TRUE(Near(snapshot->items[0].Rect(), {36, 0, 5 * 24, 36})) << "FIRST on the first line";
    EXPECT_TRUE(Near(snapshot->items[1].Rect(), {36, 36, 24, 24})) << "the dots at the second line's top";
    ASSERT_EQ(snapshot->pending.size(), 1u) << "the line being printed";
    EXPECT_TRUE(Near(snapshot->pending[0]->Rect(), {36 + 24, 36, 6 * 24, 36}));
    EXPECT_EQ(snapshot->printHeadLine, 36);
    EXPECT_EQ(snapshot->Pages(), 1);
    EXPECT_FALSE(paper.containsOutput());
    EXPECT_TRUE(paper.Snapshot()->items.empty());
}
