#include "app/printers/QNBPaperPainter.h"

#include <gtest/gtest.h>

#include <ios>

#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include "tests/app/TestApplication.h"
#include "tests/printers/TestEmulation.h"

using quenby::test::TestEmulation;

namespace {

// The paper drawn at one pixel a point.
QImage Draw(TestEmulation& paper, QNBPaperPainter::Target target)
{
    auto snapshot = paper.Snapshot();
    QImage image(int(snapshot->frameSize.width + 1), int(snapshot->frameSize.height), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QNBPaperPainter::Draw(painter, *snapshot, QRectF(image.rect()), target);
    return image;
}

int DarkPixels(const QImage& image, const QRect& area)
{
    int dark = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qAlpha(image.pixel(x, y)) > 128 && qGray(image.pixel(x, y)) < 128)
                ++dark;
    return dark;
}

} // namespace

TEST(QNBPaperPainter, ItemsLandWhereThePaperSaysOnScreenAndInPrint)
{
    TestApplication application;
    TestEmulation paper;
    // A form and a half down: dots, dots in magenta, then text on the same line.
    for (int line = 0; line < 100; ++line)
        paper.Print("\n");
    paper.Print("\x01\x02HELLO\n");
    // The dots of line 100 start 3600 dots (1200 points) down, 36 dots (10.8 points) in.
    for (QNBPaperPainter::Target target : {QNBPaperPainter::Target::Screen, QNBPaperPainter::Target::Print}) {
        const QImage image = Draw(paper, target);
        EXPECT_EQ(image.pixelColor(14, 1204), QColor(Qt::black));
        EXPECT_EQ(image.pixelColor(21, 1204), QColor(255, 63, 208));
        EXPECT_EQ(image.pixelColor(14, 1196), target == QNBPaperPainter::Target::Screen ? QColor(Qt::white)
                                                                                        : QColor(Qt::transparent))
            << "nothing above the dots";
        // HELLO: 5 characters from 36 + 48 dots, 24 dots each, on the line 3600 to 3636.
        EXPECT_GT(DarkPixels(image, QRect(26, 1200, 36, 12)), 20);
        EXPECT_EQ(DarkPixels(image, QRect(26, 1170, 36, 26)), 0) << "nothing on the line above";
    }
}

TEST(QNBPaperPainter, OnlyTheScreenShowsPerforationsAndTheHead)
{
    TestApplication application;
    TestEmulation paper;
    paper.doFormFeed();
    paper.Print("\n");
    // The head stands 2412 dots (804 points) down; the second form starts at 792 points.
    const QImage screen = Draw(paper, QNBPaperPainter::Target::Screen);
    const QImage print = Draw(paper, QNBPaperPainter::Target::Print);
    // The dashes start 10 points into their 12-point pattern: x = 3 and 302 are on a dash,
    // x = 0 in a gap.
    EXPECT_EQ(screen.pixelColor(302, 792), QColor(200, 200, 200));
    EXPECT_EQ(screen.pixelColor(0, 792), QColor(Qt::white));
    EXPECT_EQ(screen.pixelColor(3, 792), QColor(200, 200, 200));
    EXPECT_EQ(screen.pixelColor(300, 500), QColor(Qt::white));
    EXPECT_EQ(screen.pixel(1, 804), qRgb(0, 128, 255)) << "the head marker, left";
    EXPECT_EQ(screen.pixel(595, 804), qRgb(0, 128, 255)) << "and right";
    for (const QPoint& point : {QPoint(302, 792), QPoint(1, 804), QPoint(300, 500)})
        EXPECT_EQ(print.pixelColor(point), QColor(Qt::transparent)) << point.x() << "," << point.y();
}

TEST(QNBPaperPainter, TheTextFaceAdvancesSixTenthsOfItsSize)
{
    TestApplication application;
    // Character runs are placed and stretched to the pitch as if every character, bold or
    // italic too, advanced 0.6 of the font size; a face that does not would print lines of
    // the wrong length.
    QImage device(10, 10, QImage::Format_ARGB32);
    for (bool bold : {false, true})
        for (bool italic : {false, true}) {
            QNBTextStyle style;
            style.fontSize = 36;
            style.bold = bold;
            style.italic = italic;
            const QFont font = QNBPaperPainter::FontFor(style, &device);
            const QFontMetricsF metrics(font, &device);
            const double size = font.pointSizeF() * device.logicalDpiY() / 72.0;
            for (QChar character : {QChar('M'), QChar('i'), QChar(0x00A7), QChar(0x00D8), QChar(0x00C4)})
                EXPECT_NEAR(metrics.horizontalAdvance(character) / size, 0.6, 0.005)
                    << QFontInfo(font).family().toStdString() << (bold ? " bold" : "") << (italic ? " italic" : "")
                    << ", U+" << std::hex << int(character.unicode());
        }
}
