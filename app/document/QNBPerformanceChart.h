#pragma once

#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <vector>

class QNBPerformanceController;
class QPainter;

// The performance drawer's chart: a sweep display of the processor's speed ratio (red, or
// orange where a Z80 ran) and the frame rate (yellow) over a green 10-point grid. Every
// sample keeps its place, 2 points right of the one before; the newest moves right and
// wraps to the left edge after 74 samples, and the trail behind it fades. Main thread only.
class QNBPerformanceChart : public QWidget {
public:
    // 74 samples 2 points apart.
    static constexpr int kWidth = 2 * 74;
    static constexpr int kHeight = 100;
    // The lowest points stay free of graphs.
    static constexpr double kBottomMargin = 20;

    // One stroke of a graph, in chart units with y upwards from the bottom.
    struct Segment {
        QPointF from;
        QPointF to;
        bool negative;  // the entry it ends at is negative (a Z80 stretch)
        float opacity;
    };

    explicit QNBPerformanceChart(QWidget* parent = nullptr);
    void setPerformanceController(QNBPerformanceController* controller) { mPerformanceController = controller; }

    // The callers pass 1 or 3; the whole chart is redrawn either way.
    void InvalidateChart(int);

    // Paints the chart as it stands into a painter over a kWidth x kHeight area.
    void render(QPainter& painter, const QRectF& dirty) const;

    // The processor graph's upper end: 2.0 (twice real time) at regular speed, else the
    // series' highest ratio plus 5 %, but never below 2.0.
    static double ProcessorScaleMax(int speedMode, double currentCPUMax);
    // The opacity of the segment of that age (0: the one next to the newest entry) on a
    // chart of that width: the newest third is opaque, older segments fade out.
    static float SegmentOpacity(int age, double chartWidth);
    // Where a value lies: 20 points above the bottom for the minimum, the top for the maximum.
    static double ValueY(double value, double minY, double maxY, const QRectF& bounds);
    // The strokes of a ring's graph, newest first: back to index 0, then from the right
    // edge down to the entry after the newest once the ring has wrapped.
    static std::vector<Segment> GraphSegments(const std::vector<double>& ring, int lastIndex, double minY,
                                              double maxY, const QRectF& bounds);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<QNBPerformanceController> mPerformanceController;
};
