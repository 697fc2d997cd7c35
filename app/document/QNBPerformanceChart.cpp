#include "app/document/QNBPerformanceChart.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "app/document/QNBPerformanceController.h"

namespace {

const QColor kGridColor = QColor::fromRgbF(0.0f, 0.5f, 0.0f);
const QColor kProcessorColor = QColor::fromRgbF(1.0f, 0.0f, 0.0f);
const QColor kZ80Color = QColor::fromRgbF(1.0f, 0.5f, 0.0f);
const QColor kVideoColor = QColor::fromRgbF(1.0f, 1.0f, 0.0f);
const QColor kIdleMarkColor = QColor::fromRgbF(1.0f, 1.0f, 1.0f, 0.7f);

// The painter's y upwards from the chart's bottom edge.
void FlipUpwards(QPainter& painter, const QRectF& bounds)
{
    painter.translate(0, bounds.top() + bounds.bottom());
    painter.scale(1, -1);
}

void DrawGraph(QPainter& painter, const std::vector<double>& ring, int lastIndex, const QColor& positive,
               const QColor& negative, double minY, double maxY, const QRectF& bounds)
{
    QPen pen;
    pen.setWidthF(3);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    for (const QNBPerformanceChart::Segment& segment :
         QNBPerformanceChart::GraphSegments(ring, lastIndex, minY, maxY, bounds)) {
        QColor color = segment.negative ? negative : positive;
        color.setAlphaF(segment.opacity);
        pen.setColor(color);
        painter.setPen(pen);
        painter.drawLine(segment.from, segment.to);
    }
}

} // namespace

QNBPerformanceChart::QNBPerformanceChart(QWidget* parent) : QWidget(parent)
{
    setFixedSize(kWidth, kHeight);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void QNBPerformanceChart::InvalidateChart(int) { update(); }

double QNBPerformanceChart::ProcessorScaleMax(int speedMode, double currentCPUMax)
{
    if (speedMode == 0)
        return 2.0;
    return std::max(currentCPUMax * 1.05, 2.0);
}

float QNBPerformanceChart::SegmentOpacity(int age, double chartWidth)
{
    const double n = chartWidth / 2;
    const float opacity = float((n - (age + 1) - 3) / (2 * n / 3 - 3));
    return std::clamp(opacity, 0.0f, 1.0f);
}

double QNBPerformanceChart::ValueY(double value, double minY, double maxY, const QRectF& bounds)
{
    return bounds.top() + kBottomMargin + (std::fabs(value) - minY) * (bounds.height() - kBottomMargin) / (maxY - minY);
}

std::vector<QNBPerformanceChart::Segment> QNBPerformanceChart::GraphSegments(const std::vector<double>& ring,
                                                                             int lastIndex, double minY, double maxY,
                                                                             const QRectF& bounds)
{
    std::vector<Segment> segments;
    const int size = int(ring.size());
    if (size == 0 || lastIndex < 0 || lastIndex >= size)
        return segments;
    // bounds.top() is the bottom edge here: y runs upwards.
    QPointF previous(bounds.left() + 2.0 * lastIndex, ValueY(ring[size_t(lastIndex)], minY, maxY, bounds));
    int age = 0;
    auto strokeTo = [&](int index) {
        const double value = ring[size_t(index)];
        const QPointF point(bounds.left() + 2.0 * index, ValueY(value, minY, maxY, bounds));
        segments.push_back({previous, point, value < 0, SegmentOpacity(age, bounds.width())});
        previous = point;
        ++age;
    };
    for (int index = lastIndex - 1; index >= 0; --index)
        strokeTo(index);
    // Wrapped: the older entries continue from the right edge.
    if (size > lastIndex + 1) {
        previous.setX(bounds.left() + bounds.width());
        for (int index = size - 1; index > lastIndex; --index)
            strokeTo(index);
    }
    return segments;
}

void QNBPerformanceChart::render(QPainter& painter, const QRectF& dirty) const
{
    const QRectF bounds(0, 0, width(), height());
    painter.save();
    painter.fillRect(dirty, Qt::black);

    painter.save();
    FlipUpwards(painter, bounds);
    painter.setRenderHint(QPainter::Antialiasing, false);
    QPen grid(kGridColor);
    grid.setWidthF(1);
    grid.setCapStyle(Qt::FlatCap);
    painter.setPen(grid);
    for (double x = bounds.left() - 0.5; x < bounds.width(); x += 10)
        painter.drawLine(QPointF(x, bounds.top()), QPointF(x, bounds.bottom()));
    for (double y = bounds.top() - 0.5; y < bounds.height(); y += 10)
        painter.drawLine(QPointF(bounds.left(), y), QPointF(bounds.right(), y));

    if (const QNBPerformanceController* controller = mPerformanceController) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        if (controller->lastCPUHistoryIndex() >= 0)
            DrawGraph(painter, controller->cpuHistory(), controller->lastCPUHistoryIndex(), kProcessorColor, kZ80Color,
                      0, ProcessorScaleMax(controller->GetSpeedMode(), controller->currentCPUMax()), bounds);
        if (controller->lastVideoHistoryIndex() >= 0)
            DrawGraph(painter, controller->videoHistory(), controller->lastVideoHistoryIndex(), kVideoColor,
                      kVideoColor, 0, controller->nominalVideoScanFreq() * 1.33, bounds);
    }
    painter.restore();

    // The capsule behind the idle text: its frame with half circles at both ends.
    if (const QNBPerformanceController* controller = mPerformanceController;
        controller && controller->isShowingIdleState()) {
        const QRectF idle = controller->idleIndicatorRect();
        QPainterPath capsule;
        capsule.addRect(idle);
        capsule.addEllipse(QRectF(idle.x() - idle.height() / 2, idle.y(), idle.height(), idle.height()));
        capsule.addEllipse(
            QRectF(idle.x() - idle.height() / 2 + idle.width(), idle.y(), idle.height(), idle.height()));
        capsule.setFillRule(Qt::WindingFill);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.fillPath(capsule, kIdleMarkColor);
    }
    painter.restore();
}

void QNBPerformanceChart::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    render(painter, event->rect());
}
