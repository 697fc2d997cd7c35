// Draws the configuration sheet's pictures: quenby-config-pictures <output folder>.
// Cards are seen from above, edge connector down; devices from the front; the monitor
// previews show a corner of an Apple II screen. Lettering uses the built-in Apple II
// glyphs, so no font is needed at build time.

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/AIIBuiltinGlyphs.h"

namespace {

constexpr int kCardWidth = 320;
constexpr int kCardHeight = 160;
constexpr int kDeviceWidth = 240;
constexpr int kDeviceHeight = 150;

const QColor kBoard(28, 104, 58);
const QColor kBoardEdge(18, 70, 38);
const QColor kGold(212, 170, 60);
const QColor kChip(28, 28, 30);
const QColor kPin(190, 190, 196);
const QColor kSilkscreen(236, 236, 220);
const QColor kBeige(222, 210, 182);
const QColor kBeigeDark(170, 158, 132);

// Text in the Apple II's own glyphs, each dot a square of `scale` pixels.
void DrawText(QPainter& painter, int x, int y, const std::string& text, int scale, const QColor& color)
{
    for (char character : text) {
        const AIIGlyphRows rows = BuiltinPrimaryGlyph(uint8_t(character));
        for (int row = 0; row < 8; ++row)
            for (int dot = 0; dot < 7; ++dot)
                if (rows[size_t(row)] & (1 << dot))
                    painter.fillRect(x + dot * scale, y + row * scale, scale, scale, color);
        x += 7 * scale;
    }
}

int TextWidth(const std::string& text, int scale) { return int(text.size()) * 7 * scale; }

// A dual-inline chip with its pins along the long sides.
void DrawChip(QPainter& painter, int x, int y, int width, int height)
{
    const bool horizontal = width >= height;
    const int pins = (horizontal ? width : height) / 7;
    for (int pin = 0; pin < pins; ++pin) {
        const int at = 4 + pin * 7;
        if (horizontal) {
            painter.fillRect(x + at, y - 3, 3, 3, kPin);
            painter.fillRect(x + at, y + height, 3, 3, kPin);
        } else {
            painter.fillRect(x - 3, y + at, 3, 3, kPin);
            painter.fillRect(x + width, y + at, 3, 3, kPin);
        }
    }
    painter.fillRect(x, y, width, height, kChip);
    painter.setBrush(QColor(60, 60, 64));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPoint(horizontal ? x + 5 : x + width / 2, horizontal ? y + height / 2 : y + 5), 2, 2);
}

void DrawChipRow(QPainter& painter, int x, int y, int count, int width, int height, int gap)
{
    for (int chip = 0; chip < count; ++chip)
        DrawChip(painter, x + chip * (width + gap), y, width, height);
}

// A pin header: a dark frame with two rows of pins.
void DrawHeader(QPainter& painter, int x, int y, int pinsPerRow)
{
    const int width = pinsPerRow * 6 + 4;
    painter.fillRect(x, y, width, 16, QColor(40, 40, 40));
    for (int pin = 0; pin < pinsPerRow; ++pin) {
        painter.fillRect(x + 3 + pin * 6, y + 3, 3, 3, kGold);
        painter.fillRect(x + 3 + pin * 6, y + 10, 3, 3, kGold);
    }
}

void DrawDipSwitch(QPainter& painter, int x, int y, int switches, unsigned on)
{
    painter.fillRect(x, y, switches * 8 + 4, 22, QColor(200, 40, 40));
    for (int index = 0; index < switches; ++index) {
        painter.fillRect(x + 3 + index * 8, y + 3, 6, 16, QColor(245, 245, 245));
        const int knob = (on >> index) & 1 ? y + 3 : y + 11;
        painter.fillRect(x + 3 + index * 8, knob, 6, 8, QColor(70, 70, 70));
    }
}

void DrawBattery(QPainter& painter, int x, int y, int radius)
{
    painter.setPen(QPen(QColor(120, 120, 130), 2));
    painter.setBrush(QColor(196, 196, 204));
    painter.drawEllipse(QPoint(x, y), radius, radius);
    painter.setPen(Qt::NoPen);
}

void DrawCrystal(QPainter& painter, int x, int y)
{
    painter.setBrush(QColor(200, 200, 210));
    painter.setPen(QPen(QColor(140, 140, 150), 1));
    painter.drawRoundedRect(x, y, 26, 10, 5, 5);
    painter.setPen(Qt::NoPen);
}

// The bare board with its edge connector; the card's parts are drawn on top.
void DrawBoard(QPainter& painter, const std::string& label)
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath outline;
    outline.moveTo(20, 16);
    outline.lineTo(300, 16);
    outline.lineTo(300, 122);
    outline.lineTo(210, 122);
    outline.lineTo(210, 146);
    outline.lineTo(90, 146);
    outline.lineTo(90, 122);
    outline.lineTo(20, 122);
    outline.closeSubpath();
    painter.setPen(QPen(kBoardEdge, 2));
    painter.setBrush(kBoard);
    painter.drawPath(outline);
    painter.setPen(Qt::NoPen);
    for (int finger = 0; finger < 25; ++finger)
        painter.fillRect(94 + finger * 4, 126, 3, 19, kGold);
    DrawText(painter, 300 - 8 - TextWidth(label, 2), 100, label, 2, kSilkscreen);
}

QImage NewCard()
{
    QImage image(kCardWidth, kCardHeight, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

struct Picture {
    const char* file;
    const char* format;
    std::function<QImage()> draw;
};

QImage Card(const std::string& label, const std::function<void(QPainter&)>& parts)
{
    QImage image = NewCard();
    QPainter painter(&image);
    DrawBoard(painter, label);
    parts(painter);
    return image;
}

QImage EmptySlot()
{
    QImage image = NewCard();
    QPainter painter(&image);
    painter.fillRect(20, 50, 280, 80, kBoard);
    painter.fillRect(80, 112, 160, 20, QColor(24, 24, 24));
    painter.fillRect(86, 120, 148, 4, QColor(70, 70, 70));
    DrawText(painter, 160 - TextWidth("EMPTY", 2) / 2, 76, "EMPTY", 2, kSilkscreen);
    return image;
}

// A box seen from the front: body, then the device's face.
QImage Device(const std::function<void(QPainter&)>& face)
{
    QImage image(kDeviceWidth, kDeviceHeight, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    face(painter);
    return image;
}

void DrawDiskDrive(QPainter& painter)
{
    painter.setPen(QPen(kBeigeDark, 2));
    painter.setBrush(kBeige);
    painter.drawRoundedRect(20, 30, 200, 96, 6, 6);
    painter.setPen(Qt::NoPen);
    painter.fillRect(40, 64, 160, 10, QColor(40, 40, 40));
    painter.setBrush(QColor(150, 140, 118));
    painter.drawRoundedRect(104, 78, 32, 26, 4, 4);
    painter.setBrush(QColor(220, 30, 30));
    painter.drawEllipse(QPoint(46, 108), 5, 5);
    DrawText(painter, 156, 104, "DISK", 1, QColor(90, 80, 60));
}

void DrawHardDisk(QPainter& painter)
{
    painter.setPen(QPen(QColor(40, 40, 46), 2));
    painter.setBrush(QColor(78, 80, 90));
    painter.drawRoundedRect(30, 36, 180, 84, 6, 6);
    painter.setPen(Qt::NoPen);
    for (int slit = 0; slit < 6; ++slit)
        painter.fillRect(50 + slit * 10, 52, 4, 52, QColor(52, 54, 60));
    painter.setBrush(QColor(40, 220, 60));
    painter.drawEllipse(QPoint(186, 104), 4, 4);
    DrawText(painter, 132, 58, "HARD", 2, QColor(220, 220, 228));
    DrawText(painter, 132, 80, "DISK", 2, QColor(220, 220, 228));
}

// A 5.25-inch diskette seen flat, filling a square of the given side: the black sleeve with
// its label, hub hole, index hole and head slot.
QImage Diskette(int side)
{
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.scale(side / 100.0, side / 100.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(30, 30, 34));
    painter.drawRect(2, 2, 96, 96);
    painter.setBrush(QColor(240, 236, 220));
    painter.drawRect(12, 8, 76, 20);
    painter.setBrush(Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.drawEllipse(QPointF(50, 56), 13, 13);
    painter.drawEllipse(QPointF(30, 56), 3, 3);
    painter.drawRoundedRect(QRectF(44, 74, 12, 22), 5, 5);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setPen(QPen(QColor(120, 120, 128), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QPointF(50, 56), 17, 17);
    return image;
}

// The hard disk's picture, alone on a square of the given side.
QImage HardDiskIcon(int side)
{
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.scale(side / 240.0, side / 240.0);
    painter.translate(0, 42);
    if (side >= 48) {
        DrawHardDisk(painter);
    } else {
        // Too small for lettering: the box and its lamp.
        painter.setPen(QPen(QColor(40, 40, 46), 12));
        painter.setBrush(QColor(78, 80, 90));
        painter.drawRoundedRect(10, 10, 220, 120, 20, 20);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(40, 220, 60));
        painter.drawEllipse(QPoint(186, 96), 20, 20);
    }
    return image;
}

// A dot-matrix printer with its paper; dark for the tractor-fed Epson.
void DrawMatrixPrinter(QPainter& painter, const QColor& body, const QColor& edge, bool tractor)
{
    painter.setPen(QPen(QColor(200, 200, 200), 1));
    painter.setBrush(Qt::white);
    painter.drawRect(64, 8, 112, 60);
    painter.setPen(Qt::NoPen);
    for (int line = 0; line < 5; ++line)
        painter.fillRect(74, 18 + line * 9, 60 + (line * 13) % 30, 3, QColor(90, 90, 90));
    if (tractor)
        for (int hole = 0; hole < 6; ++hole) {
            painter.setBrush(QColor(210, 210, 210));
            painter.drawEllipse(QPoint(70, 14 + hole * 10), 2, 2);
            painter.drawEllipse(QPoint(170, 14 + hole * 10), 2, 2);
        }
    painter.setPen(QPen(edge, 2));
    painter.setBrush(body);
    painter.drawRoundedRect(20, 60, 200, 70, 8, 8);
    painter.setPen(Qt::NoPen);
    painter.fillRect(56, 66, 128, 8, QColor(30, 30, 30));
    painter.setBrush(QColor(40, 220, 60));
    painter.drawEllipse(QPoint(196, 112), 4, 4);
}

void DrawTextPrinter(QPainter& painter)
{
    painter.setPen(QPen(QColor(170, 170, 170), 1));
    painter.setBrush(Qt::white);
    QPolygon page({QPoint(70, 10), QPoint(154, 10), QPoint(174, 30), QPoint(174, 140), QPoint(70, 140)});
    painter.drawPolygon(page);
    painter.setBrush(QColor(220, 220, 220));
    painter.drawPolygon(QPolygon({QPoint(154, 10), QPoint(154, 30), QPoint(174, 30)}));
    painter.setPen(Qt::NoPen);
    DrawText(painter, 80, 40, "PRINT", 2, QColor(60, 60, 60));
    for (int line = 0; line < 6; ++line)
        painter.fillRect(80, 70 + line * 11, 80 - (line * 17) % 40, 3, QColor(120, 120, 120));
}

// A corner of the screen: a listing in text, then low-resolution blocks. 160 x 96 Apple
// II dots, each two pixels wide and two high; with scan lines the second row of each
// dot stays dark, as on a monitor between the beam's lines.
QImage Preview(bool color, bool scanLines)
{
    constexpr int kDotsWide = 160, kDotsHigh = 96, kScale = 2;
    std::vector<QRgb> dots(size_t(kDotsWide * kDotsHigh), qRgb(0, 0, 0));
    auto text = [&](int column, int row, const std::string& line) {
        for (size_t index = 0; index < line.size(); ++index) {
            const AIIGlyphRows rows = BuiltinPrimaryGlyph(uint8_t(line[index]));
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 7; ++x)
                    if (rows[size_t(y)] & (1 << x)) {
                        const int dotX = (column + int(index)) * 7 + x, dotY = row * 8 + y;
                        if (dotX < kDotsWide && dotY < kDotsHigh)
                            dots[size_t(dotY * kDotsWide + dotX)] = qRgb(255, 255, 255);
                    }
        }
    };
    text(0, 0, "]CATALOG");
    text(0, 1, " A 002 HELLO");
    text(0, 2, " B 034 GAME");
    text(0, 3, "]RUN GAME");
    // Below, bars of low-resolution colours under a bright line; in monochrome each
    // colour shows as its brightness.
    const QRgb palette[] = {qRgb(227, 30, 96),   qRgb(96, 78, 189),   qRgb(255, 106, 60), qRgb(20, 207, 253),
                            qRgb(208, 221, 141), qRgb(114, 255, 208), qRgb(255, 253, 4),  qRgb(20, 245, 60)};
    constexpr int kBarsTop = 44, kLineHeight = 4;
    constexpr int kBars = int(std::size(palette));
    for (int dotY = kBarsTop; dotY < kDotsHigh; ++dotY)
        for (int dotX = 0; dotX < kDotsWide; ++dotX) {
            const QRgb rgb = dotY < kBarsTop + kLineHeight ? qRgb(255, 255, 255) : palette[dotX * kBars / kDotsWide];
            const int grey = (qRed(rgb) * 30 + qGreen(rgb) * 59 + qBlue(rgb) * 11) / 100;
            dots[size_t(dotY * kDotsWide + dotX)] = color ? rgb : qRgb(grey, grey, grey);
        }
    QImage image(kDotsWide * kScale, kDotsHigh * kScale, color ? QImage::Format_RGB32 : QImage::Format_Grayscale8);
    image.fill(0);
    for (int y = 0; y < image.height(); ++y) {
        if (scanLines && y % kScale == kScale - 1)
            continue;
        for (int x = 0; x < image.width(); ++x) {
            const QRgb dot = dots[size_t((y / kScale) * kDotsWide + x / kScale)];
            if (color)
                reinterpret_cast<QRgb*>(image.scanLine(y))[x] = dot;
            else
                image.scanLine(y)[x] = uchar(qRed(dot));
        }
    }
    return image;
}

std::vector<Picture> Pictures()
{
    return {
        {"EmptySlot.tif", "tiff", EmptySlot},
        {"RAMcard.tif", "tiff",
         [] { return Card("16K RAM", [](QPainter& p) { DrawChipRow(p, 36, 34, 8, 14, 40, 18); }); }},
        {"SaturnMemory.tif", "tiff", [] {
             return Card("128K", [](QPainter& p) {
                 DrawChipRow(p, 32, 26, 8, 14, 30, 16);
                 DrawChipRow(p, 32, 66, 4, 14, 30, 16);
             });
         }},
        {"RamWorks.tif", "tiff", [] {
             return Card("RAM", [](QPainter& p) {
                 DrawChipRow(p, 30, 24, 9, 12, 26, 15);
                 DrawChipRow(p, 30, 60, 9, 12, 26, 15);
             });
         }},
        {"DiskIIcard.tif", "tiff", [] {
             return Card("DISK II", [](QPainter& p) {
                 DrawChipRow(p, 36, 40, 4, 14, 44, 14);
                 DrawHeader(p, 176, 26, 10);
                 DrawHeader(p, 176, 60, 10);
             });
         }},
        {"SCSI-II.tif", "tiff", [] {
             return Card("HARD DISK", [](QPainter& p) {
                 DrawChip(p, 40, 30, 90, 26);
                 DrawChipRow(p, 40, 70, 3, 14, 22, 14);
                 DrawHeader(p, 170, 30, 18);
             });
         }},
        {"Grappler.tif", "tiff", [] {
             return Card("PRINTER", [](QPainter& p) {
                 DrawChipRow(p, 36, 32, 5, 14, 40, 14);
                 DrawHeader(p, 196, 30, 13);
             });
         }},
        {"SerialPrinterCard.tif", "tiff", [] {
             return Card("SERIAL", [](QPainter& p) {
                 DrawChipRow(p, 36, 32, 4, 14, 40, 16);
                 DrawHeader(p, 196, 34, 8);
             });
         }},
        {"SuperSerial.tif", "tiff", [] {
             return Card("SSC", [](QPainter& p) {
                 DrawChip(p, 36, 28, 70, 22);
                 DrawChipRow(p, 36, 64, 3, 14, 26, 12);
                 DrawDipSwitch(p, 150, 28, 7, 0x5D);
                 DrawDipSwitch(p, 150, 60, 7, 0x0B);
                 DrawHeader(p, 226, 30, 8);
             });
         }},
        {"Clockcard.tif", "tiff", [] {
             return Card("CLOCK", [](QPainter& p) {
                 DrawChipRow(p, 36, 36, 3, 14, 40, 16);
                 DrawBattery(p, 210, 56, 24);
             });
         }},
        {"Thunderclockcard.tif", "tiff", [] {
             return Card("CLOCK", [](QPainter& p) {
                 DrawChipRow(p, 36, 36, 4, 14, 40, 14);
                 DrawCrystal(p, 150, 40);
                 DrawBattery(p, 230, 56, 22);
             });
         }},
        {"Mockingboard.tif", "tiff", [] {
             return Card("SOUND", [](QPainter& p) {
                 DrawChip(p, 36, 30, 100, 26);
                 DrawChip(p, 160, 30, 100, 26);
                 DrawChipRow(p, 36, 72, 3, 14, 20, 12);
             });
         }},
        {"MouseCard.tif", "tiff", [] {
             return Card("MOUSE", [](QPainter& p) {
                 DrawChip(p, 36, 30, 80, 24);
                 DrawChipRow(p, 36, 66, 3, 14, 24, 12);
                 p.setBrush(QColor(40, 40, 40));
                 p.drawEllipse(QPoint(230, 56), 22, 22);
                 p.setBrush(kGold);
                 for (int pin = 0; pin < 5; ++pin)
                     p.drawEllipse(QPoint(220 + (pin % 3) * 10, 50 + (pin / 3) * 12), 2, 2);
             });
         }},
        {"80ColumnsCard.tif", "tiff", [] {
             return Card("80 COL", [](QPainter& p) {
                 DrawChip(p, 36, 28, 90, 24);
                 DrawChipRow(p, 36, 66, 5, 14, 24, 12);
                 DrawCrystal(p, 160, 34);
                 DrawChipRow(p, 210, 28, 3, 14, 40, 14);
             });
         }},
        {"Z80card.tif", "tiff", [] {
             return Card("Z80", [](QPainter& p) {
                 DrawChip(p, 60, 32, 140, 28);
                 DrawChipRow(p, 60, 74, 4, 14, 18, 16);
             });
         }},
        {"Diskdrive2.png", "png", [] { return Device(DrawDiskDrive); }},
        {"Rivadedi.png", "png", [] { return Device(DrawHardDisk); }},
        {"IWIIPrinter.png", "png",
         [] { return Device([](QPainter& p) { DrawMatrixPrinter(p, kBeige, kBeigeDark, false); }); }},
        {"EpsonPrinter.png", "png", [] {
             return Device([](QPainter& p) { DrawMatrixPrinter(p, QColor(92, 92, 98), QColor(50, 50, 56), true); });
         }},
        {"Printer.png", "png", [] { return Device(DrawTextPrinter); }},
        {"Diskette16x16.png", "png", [] { return Diskette(16); }},
        {"DiskFileDrag.png", "png", [] { return Diskette(128); }},
        {"HD16x16.png", "png", [] { return HardDiskIcon(16); }},
        {"RivaDediDrag.tiff", "tiff", [] { return HardDiskIcon(128); }},
        {"Preview000.tiff", "tiff", [] { return Preview(false, false); }},
        {"Preview001.tiff", "tiff", [] { return Preview(false, true); }},
        {"Preview110.png", "png", [] { return Preview(true, false); }},
        {"Preview111.png", "png", [] { return Preview(true, true); }},
    };
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: quenby-config-pictures <output folder>\n");
        return 2;
    }
    bool ok = true;
    for (const Picture& picture : Pictures()) {
        const std::string path = std::string(argv[1]) + "/" + picture.file;
        if (!picture.draw().save(QString::fromStdString(path), picture.format)) {
            std::fprintf(stderr, "quenby-config-pictures: cannot write %s\n", path.c_str());
            ok = false;
        }
    }
    return ok ? 0 : 1;
}
