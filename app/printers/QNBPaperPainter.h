#pragma once

#include <QImage>
#include <QRectF>

struct AIIRGBValue;
struct QNBPaperSnapshot;
struct QNBTextStyle;
class QFont;
class QNBMutableBitmap;
class QPainter;
class QPaintDevice;

// Draws fanfold paper with Qt. The painter measures in points with the paper's top left
// corner at the origin; items are drawn in the emulation's dots through the paper's scale.
class QNBPaperPainter {
public:
    // The screen shows the paper's white, its perforations and the print-head marker;
    // PDF output only what was printed.
    enum class Target { Screen, Print };

    // What lies in the dirty rectangle (points).
    static void Draw(QPainter& painter, const QNBPaperSnapshot& snapshot, const QRectF& dirty, Target target);

    // One perforation across rect (points): a 1-point grey dashed line along its middle,
    // 7.75 points of line and 4.25 of gap, the pattern starting `phase` points in.
    static void draw1HorizontalTearOffLine(QPainter& painter, const QRectF& rect, double phase);

    // The bitmap's dots in the colour; clear dots transparent.
    static QImage getImage(const QNBMutableBitmap& bitmap, const AIIRGBValue& color);

    // The printers' Courier at the style's size in the painter's units on that device.
    static QFont FontFor(const QNBTextStyle& style, const QPaintDevice* device);
};
