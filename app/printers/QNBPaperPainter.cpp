#include "app/printers/QNBPaperPainter.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <map>
#include <tuple>

#include "app/printers/QNBPaperSnapshot.h"
#include "app/printers/QNBPrintedCharSequence.h"
#include "app/printers/QNBPrintedGraphSequence.h"

namespace {

// The URW font stands in for Courier where Courier itself is not installed; DejaVu's
// monospaced face where neither is.
const QStringList kCourier = {"Courier", "Nimbus Mono PS", "DejaVu Sans Mono"};

const QColor kPerforation(200, 200, 200);
const QColor kHeadMarker = QColor::fromRgbF(0, 0.5f, 1.0f);

// A tenth of an inch: the marker's half height and its depth.
constexpr double kMarkerSize = 0.1 * PaperGeometry::kPointsPerInch;

QColor ColorOf(const AIIRGBValue& color) { return QColor(color.r, color.g, color.b, color.a); }

// Draws items in dots; fonts are made once per style and drawing.
class ItemPainter : public IPrintedItemPainter {
public:
    explicit ItemPainter(QPainter& painter) : mPainter(painter) {}

    void drawCharSequence(const QNBPrintedCharSequence& item) override
    {
        const PaperRect& rect = item.Rect();
        mPainter.save();
        // The text's line has its bottom at the item's bottom edge; the scales stretch it
        // to the printer's pitch.
        mPainter.translate(rect.x, rect.Bottom());
        mPainter.scale(item.FontScaleX(), item.FontScaleY());
        double x = 0;
        for (const QNBAttributedText::Run& run : item.Text().Runs()) {
            const Font& font = FontOf(run.style);
            mPainter.setFont(font.font);
            mPainter.setPen(ColorOf(run.style.color));
            mPainter.drawText(QPointF(x, -font.descent),
                              QString::fromUcs4(run.text.data(), qsizetype(run.text.size())));
            x += double(run.text.size()) * QNBAttributedText::kAdvancePerEm * run.style.fontSize;
        }
        mPainter.restore();
    }

    void drawGraphSequence(const QNBPrintedGraphSequence& item) override
    {
        const PaperRect& rect = item.Rect();
        // Dots stay sharp: no smoothing when the bitmap is stretched over its rectangle.
        mPainter.drawImage(QRectF(rect.x, rect.y, rect.width, rect.height),
                           QNBPaperPainter::getImage(item.Bitmap(), item.Color()));
    }

private:
    struct Font {
        QFont font;
        double descent;
    };
    const Font& FontOf(const QNBTextStyle& style)
    {
        const auto key = std::make_tuple(style.fontSize, style.bold, style.italic, style.underline);
        auto found = mFonts.find(key);
        if (found == mFonts.end()) {
            QFont font = QNBPaperPainter::FontFor(style, mPainter.device());
            const double descent = QFontMetricsF(font, mPainter.device()).descent();
            found = mFonts.emplace(key, Font{font, descent}).first;
        }
        return found->second;
    }

    QPainter& mPainter;
    std::map<std::tuple<double, bool, bool, bool>, Font> mFonts;
};

void DrawPerforations(QPainter& painter, const QNBPaperSnapshot& snapshot, const QRectF& dirty)
{
    const double form = snapshot.pageLength * PaperGeometry::kPointsPerInch;
    for (double y : PaperGeometry::PerforationLines(snapshot.frameSize.height, form, 1)) {
        const QRectF line(0, y - 0.5, snapshot.frameSize.width, 1);
        if (line.intersects(dirty))
            QNBPaperPainter::draw1HorizontalTearOffLine(painter, line, 10);
    }
}

// Two triangles pointing in from the paper's edges at the print line.
void DrawHeadMarker(QPainter& painter, const QNBPaperSnapshot& snapshot, double line)
{
    const double y = line / snapshot.density.vertical * PaperGeometry::kPointsPerInch;
    const double right = snapshot.frameSize.width;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kHeadMarker);
    const QPointF left[] = {{0, y - kMarkerSize}, {0, y + kMarkerSize}, {kMarkerSize, y}};
    const QPointF rightSide[] = {{right, y - kMarkerSize}, {right, y + kMarkerSize}, {right - kMarkerSize, y}};
    painter.drawPolygon(left, 3);
    painter.drawPolygon(rightSide, 3);
    painter.restore();
}

} // namespace

void QNBPaperPainter::Draw(QPainter& painter, const QNBPaperSnapshot& snapshot, const QRectF& dirty, Target target)
{
    if (target == Target::Screen) {
        painter.fillRect(dirty, Qt::white);
        DrawPerforations(painter, snapshot, dirty);
        if (snapshot.printHeadLine)
            DrawHeadMarker(painter, snapshot, *snapshot.printHeadLine);
    }
    const double toDotsX = snapshot.density.horizontal / PaperGeometry::kPointsPerInch;
    const double toDotsY = snapshot.density.vertical / PaperGeometry::kPointsPerInch;
    const PaperRect dirtyDots{dirty.x() * toDotsX, dirty.y() * toDotsY, dirty.width() * toDotsX,
                              dirty.height() * toDotsY};
    painter.save();
    painter.scale(1 / toDotsX, 1 / toDotsY);
    painter.setPen(Qt::black);
    // Dots and text stay exact in PDF: no lossy compression of the dot images.
    painter.setRenderHint(QPainter::LosslessImageRendering);
    ItemPainter items(painter);
    for (size_t i = 0; i < snapshot.items.size(); ++i)
        snapshot.items[i].drawInvalidRect(dirtyDots, items);
    for (const auto& item : snapshot.pending)
        item->drawInvalidRect(dirtyDots, items);
    painter.restore();
}

void QNBPaperPainter::draw1HorizontalTearOffLine(QPainter& painter, const QRectF& rect, double phase)
{
    QPen pen(kPerforation, 1, Qt::CustomDashLine, Qt::FlatCap);
    // In units of the pen's width, which is one point.
    pen.setDashPattern({7.75, 4.25});
    pen.setDashOffset(phase);
    painter.save();
    painter.setPen(pen);
    const double y = rect.y() + rect.height() / 2;
    painter.drawLine(QPointF(rect.x(), y), QPointF(rect.right(), y));
    painter.restore();
}

QImage QNBPaperPainter::getImage(const QNBMutableBitmap& bitmap, const AIIRGBValue& color)
{
    // The bitmap's layout is QImage's one-bit format (the top row first, the leftmost dot
    // the high bit): the image reads the bitmap in place.
    QImage image(bitmap.Data(), bitmap.Width(), bitmap.Height(), bitmap.RowBytes(), QImage::Format_Mono);
    image.setColorTable({qRgba(0, 0, 0, 0), ColorOf(color).rgba()});
    return image;
}

QFont QNBPaperPainter::FontFor(const QNBTextStyle& style, const QPaintDevice* device)
{
    QFont font;
    font.setFamilies(kCourier);
    font.setStyleHint(QFont::TypeWriter);
    // Sizes are in the painter's units: a point of a device is logicalDpi / 72 of them.
    font.setPointSizeF(style.fontSize * 72.0 / device->logicalDpiY());
    font.setBold(style.bold);
    font.setItalic(style.italic);
    font.setUnderline(style.underline);
    // Unhinted, the advances scale exactly with the size and the painter.
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::PreferOutline);
    return font;
}
