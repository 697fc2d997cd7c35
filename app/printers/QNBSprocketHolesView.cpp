#include "app/printers/QNBSprocketHolesView.h"

#include <QPaintEvent>
#include <QPainter>

#include "app/printers/QNBMatrixPrinterView.h"
#include "app/printers/QNBPaperPainter.h"

namespace {

// Tractor-feed holes are 5/32 inch across on a half-inch pitch, centred a quarter inch
// in from the paper's outer edge.
constexpr double kHolePitch = 36;
constexpr double kHoleDiameter = 5.0 / 32 * PaperGeometry::kPointsPerInch;
constexpr double kHoleInset = 18;
const QColor kHoleEdge(190, 190, 190);

} // namespace

QNBSprocketHolesView::QNBSprocketHolesView(bool leftSide, QNBMatrixPrinterView* view, QWidget* parent)
    : QWidget(parent), mView(view), mLeftSide(leftSide)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFixedWidth(kWidth);
}

void QNBSprocketHolesView::setFrameHeight(int height) { setFixedHeight(height); }

void QNBSprocketHolesView::paintEvent(QPaintEvent* event)
{
    const QRectF dirty = event->rect();
    QPainter painter(this);
    painter.fillRect(dirty, Qt::white);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(kHoleEdge, 0.5));
    painter.setBrush(kBehindPaper);
    const double centreX = mLeftSide ? kHoleInset : width() - kHoleInset;
    for (double top = 0; top < height(); top += kHolePitch) {
        const QRectF hole(centreX - kHoleDiameter / 2, top + (kHolePitch - kHoleDiameter) / 2, kHoleDiameter,
                          kHoleDiameter);
        if (hole.adjusted(-1, -1, 1, 1).intersects(dirty))
            painter.drawEllipse(hole);
    }
    painter.setRenderHint(QPainter::Antialiasing, false);
    const double form = mView->PageLength() * PaperGeometry::kPointsPerInch;
    for (double y : PaperGeometry::PerforationLines(height(), form, 1)) {
        const QRectF line(0, y - 0.5, width(), 1);
        if (line.intersects(dirty))
            QNBPaperPainter::draw1HorizontalTearOffLine(painter, line, 7.75);
    }
}
