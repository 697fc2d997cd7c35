#include "plugins/vistrel/DisketteDrawing.h"

#include "plugins/vistrel/DiskPictures.h"
#include "plugins/vistrel/DisketteCatalog.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kDisketteSize = 600;

// The label sticker and its ruled lines.
const QRectF kSticker(15, 405, 560, 175);
constexpr double kStickerRadius = 15;
constexpr double kRuleLeft = 30;
constexpr double kRuleRight = 560;
constexpr double kFirstRule = 562;
constexpr double kRuleStep = 16;
constexpr double kLowestRule = 415;

// The catalog on the sticker.
constexpr double kDiskNameY = 564;
constexpr double kFirstLineY = 544;
constexpr double kLineStep = 16;
constexpr double kLowestLineY = 415;
constexpr double kColumnLeft = 35;
constexpr double kColumnGap = 12;
constexpr double kRightLimit = 560;
constexpr double kCatalogFontSize = 13;
const QPointF kAndMoreOrigin(575, 435);

// The tilted file-system label.
const QPointF kLabelCentre(115, 365);
constexpr double kLabelAngle = 30;
constexpr double kLabelFontSize = 24;

// Write protection: the tab folded over the edge, or the notch cut into it.
const QRectF kTab(551, 405, 80, 58.64);
constexpr double kTabRadius = 6.8;
const QRectF kNotch(587.5, 427, 12.9, 23.1);

struct StickerColor {
    const char* fileSystem;
    int red, green, blue;
};

constexpr StickerColor kStickerColors[] = {
    {kShownDOS33, 14, 156, 34},
    {kShownProDos, 207, 39, 28},
    {kShownPascal, 0, 28, 180},
    {kShownCPM, 210, 210, 0},
};

const QColor kPaper(237, 238, 219);

// Font sizes are given in the drawing's units (a point is a pixel at scale 1, as at 72
// dots per inch); the painter's own scale does the rest.
QFont MakeFont(const QPainter& painter, const QStringList& families, double size, bool bold = false)
{
    QFont font;
    font.setFamilies(families);
    font.setPointSizeF(size * 72.0 / painter.device()->logicalDpiY());
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::PreferOutline);
    return font;
}

// The URW fonts stand in for Courier and Helvetica where the originals are not installed.
const QStringList kCourier = {"Courier", "Nimbus Mono PS", "Courier New"};
const QStringList kHelvetica = {"Helvetica", "Nimbus Sans", "Arial"};

QString HandwritingFamily()
{
    const QStringList installed = QFontDatabase::families();
    for (const char* family : {"AppleCasual", "ComicSansMS", "Handwriting-Dakota", "Comic Neue"})
        if (installed.contains(QString::fromLatin1(family), Qt::CaseInsensitive))
            return QString::fromLatin1(family);
    return "Helvetica";
}

// Text whose box's lower left corner is at origin, in the upward coordinates of the drawing.
void DrawTextAt(QPainter& painter, const QFont& font, const QString& text, QPointF origin)
{
    QFontMetricsF metrics(font, painter.device());
    painter.save();
    painter.translate(origin);
    painter.scale(1, -1);
    painter.setFont(font);
    painter.drawText(QPointF(0, -metrics.descent()), text);
    painter.restore();
}

double TextWidth(const QPainter& painter, const QFont& font, const QString& text)
{
    return QFontMetricsF(font, painter.device()).horizontalAdvance(text);
}

double TextHeight(const QPainter& painter, const QFont& font)
{
    QFontMetricsF metrics(font, painter.device());
    return metrics.ascent() + metrics.descent();
}

QPainterPath StickerPath()
{
    QPainterPath path;
    path.addRoundedRect(kSticker, kStickerRadius, kStickerRadius);
    return path;
}

void DrawDiskname(QPainter& painter, const QString& name)
{
    QFont font = MakeFont(painter, {HandwritingFamily()}, 10);
    double width = TextWidth(painter, font, name);
    double height = TextHeight(painter, font);
    if (width <= 0 || height <= 0)
        return;
    double factor = std::min((kSticker.width() - 40) / width, (kSticker.height() - 20) / height);
    painter.save();
    painter.translate(kSticker.center());
    painter.scale(factor, factor);
    painter.translate(0, 2.5);
    painter.setPen(Qt::black);
    DrawTextAt(painter, font, name, QPointF(-width / 2, -height / 2));
    painter.restore();
}

void DrawCatalog(QPainter& painter, const QStringList& items, double scale)
{
    QFont regular = MakeFont(painter, kCourier, kCatalogFontSize);
    QFont bold = MakeFont(painter, kCourier, kCatalogFontSize, true);
    painter.setPen(Qt::black);

    painter.save();
    painter.setClipPath(StickerPath());
    double nameWidth = TextWidth(painter, bold, items.front());
    double nameX = std::max(kColumnLeft, std::trunc(kSticker.center().x() - nameWidth / 2));
    DrawTextAt(painter, bold, items.front(), QPointF(nameX, kDiskNameY));
    painter.restore();

    double x = kColumnLeft;
    double y = kFirstLineY;
    double columnWidth = 0;
    for (qsizetype i = 1; i < items.size(); ++i) {
        double width = TextWidth(painter, regular, items[i]);
        if (x + width > kRightLimit) {
            painter.save();
            painter.translate(kAndMoreOrigin);
            painter.rotate(90);
            DrawTextAt(painter, MakeFont(painter, kCourier, kCatalogFontSize / scale), "And more...", QPointF(0, 0));
            painter.restore();
            return;
        }
        DrawTextAt(painter, regular, items[i], QPointF(x, y));
        columnWidth = std::max(columnWidth, width);
        y -= kLineStep;
        if (y < kLowestLineY) {
            y = kFirstLineY;
            x += columnWidth + kColumnGap;
            columnWidth = 0;
        }
    }
}

void DrawFileSystemLabel(QPainter& painter, const QString& fileSystem)
{
    QFont font = MakeFont(painter, kHelvetica, kLabelFontSize);
    double width = TextWidth(painter, font, fileSystem);
    double height = TextHeight(painter, font);
    painter.save();
    painter.translate(kLabelCentre);
    painter.rotate(kLabelAngle);
    QRectF box(-(width + 20) / 2, -(height + 10) / 2, width + 20, height + 10);
    painter.setBrush(QColor::fromRgbF(0.9f, 0.9f, 0.9f));
    painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.2f), 1));
    painter.drawRoundedRect(box, 5, 5);
    painter.setPen(Qt::black);
    DrawTextAt(painter, font, fileSystem, QPointF(-width / 2, -height / 2));
    painter.restore();
}

QImage TransparentImage(double side)
{
    int pixels = std::max(1, int(std::lround(side)));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

}  // namespace

QColor DetermineStickerColor(const std::string& fileSystem)
{
    for (const StickerColor& sticker : kStickerColors)
        if (fileSystem == sticker.fileSystem)
            return QColor(sticker.red, sticker.green, sticker.blue);
    return QColor::fromRgbF(0.5f, 0.5f, 0.5f);
}

QStringList MakeTextItemsToDisplay(const std::vector<std::string>& lines, const std::string& fileSystem)
{
    std::vector<std::string> items;
    if (fileSystem == kShownProDos && lines.size() >= 2) {
        items.push_back(lines[0]);
        const std::string& volumePath = lines[1];
        items.push_back("Volume: " + (volumePath.empty() ? volumePath : volumePath.substr(1)));
        for (size_t i = 2; i < lines.size(); ++i)
            if (lines[i].size() > volumePath.size() + 1)
                items.push_back(lines[i].substr(volumePath.size() + 1));
    } else {
        items = lines;
    }
    QStringList cleaned;
    for (const std::string& item : items) {
        std::string text;
        for (char c : item)
            if (static_cast<unsigned char>(c) >= 32)
                text += c;
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        if (!text.empty())
            cleaned.push_back(QString::fromStdString(text));
    }
    return cleaned;
}

void DrawDiskette(QPainter& painter, const QPicture& picture, const std::vector<std::string>& lines,
                  const std::string& fileSystem, int writeProtectedState, double scale)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // From here on the drawing's own units: origin lower left, y upward.
    painter.translate(0, kDisketteSize * scale);
    painter.scale(scale, -scale);

    painter.save();
    painter.translate(0, kDisketteSize);
    painter.scale(kDisketteSize / kDiskettePictureSize, -kDisketteSize / kDiskettePictureSize);
    painter.drawPicture(0, 0, picture);
    painter.restore();

    // A highlight along the left and top edges; its width and its start at 8 are unscaled.
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.5f), 0.5 / scale));
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(QPolygonF({QPointF(0, 8 / scale), QPointF(0, kDisketteSize),
                                    QPointF(kDisketteSize, kDisketteSize)}));

    // The sticker: a border in the file system's colour, whose inner half the paper covers.
    QColor stickerColor = DetermineStickerColor(fileSystem);
    QPainterPath sticker = StickerPath();
    painter.strokePath(sticker, QPen(stickerColor, 10));
    painter.fillPath(sticker, kPaper);
    painter.setPen(QPen(stickerColor, 0.5));
    for (double y = kFirstRule; y > kLowestRule; y -= kRuleStep)
        painter.drawLine(QPointF(kRuleLeft, y), QPointF(kRuleRight, y));

    if (fileSystem.empty()) {
        if (!lines.empty())
            DrawDiskname(painter, QString::fromStdString(lines.front()));
    } else {
        QStringList items = MakeTextItemsToDisplay(lines, fileSystem);
        if (!items.isEmpty())
            DrawCatalog(painter, items, scale);
        DrawFileSystemLabel(painter, QString::fromStdString(fileSystem));
    }

    if (writeProtectedState == kDisketteFileLocked) {
        painter.save();
        painter.setClipRect(QRectF(0, 0, kDisketteSize, kDisketteSize));
        QPainterPath tab;
        tab.addRoundedRect(kTab, kTabRadius, kTabRadius);
        painter.fillPath(tab, QColor::fromRgbF(0.75f, 0.75f, 0.75f));
        painter.restore();
        painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.5f), 1 / scale));
        painter.drawLine(QPointF(kDisketteSize, kTab.top()), QPointF(kDisketteSize, kTab.bottom()));
    } else if (writeProtectedState == kDisketteWritable) {
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.fillRect(kNotch, Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    painter.restore();
}

QImage MakeThumbnailForDiskette(const QPicture& picture, const std::vector<std::string>& lines,
                                const std::string& fileSystem, int writeProtectedState, double scale)
{
    QImage image = TransparentImage(kDisketteSize * scale);
    QPainter painter(&image);
    DrawDiskette(painter, picture, lines, fileSystem, writeProtectedState, scale);
    return image;
}

QImage MakePreviewForDiskette(const QPicture& picture, const std::vector<std::string>& lines,
                              const std::string& fileSystem, int writeProtectedState, double scale)
{
    double margin = 10 * scale;
    QImage image = TransparentImage(kDisketteSize * scale + 2 * margin);
    QPainter painter(&image);
    painter.translate(margin, margin);
    DrawDiskette(painter, picture, lines, fileSystem, writeProtectedState, scale);
    return image;
}

QImage MakeThumbnailForHardDisk(const QPicture& picture, double scale)
{
    QImage image = TransparentImage(kHardDiskPictureSize * scale);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(scale, scale);
    painter.drawPicture(0, 0, picture);
    return image;
}
