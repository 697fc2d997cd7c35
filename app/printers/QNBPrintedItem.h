#pragma once

#include <optional>

#include "app/printers/PaperGeometry.h"

class QNBPrintedCharSequence;
class QNBPrintedGraphSequence;

// What draws printed items: the Qt painter of the screen and of PDF output.
class IPrintedItemPainter {
public:
    virtual ~IPrintedItemPainter() = default;
    virtual void drawCharSequence(const QNBPrintedCharSequence& item) = 0;
    virtual void drawGraphSequence(const QNBPrintedGraphSequence& item) = 0;
};

// One mark on the paper. Items never change once made, so the main thread draws them
// while the output thread goes on adding others.
class QNBPrintedItem {
public:
    explicit QNBPrintedItem(const PaperRect& rect) : mRect(rect) {}
    virtual ~QNBPrintedItem() = default;
    QNBPrintedItem(const QNBPrintedItem&) = delete;
    QNBPrintedItem& operator=(const QNBPrintedItem&) = delete;

    // Where the item lies on the paper, in dots from the paper's top left corner.
    const PaperRect& Rect() const { return mRect; }
    // What may be inked: the rectangle, and for text the parts of glyphs that reach past
    // its line.
    virtual PaperRect InkRect() const { return mRect; }
    // The bottom of the lowest line the item marks, in dots from the paper's top; none when
    // it leaves the paper as it was (blanks, dots all clear). Saved paper ends with the
    // last form an item marks.
    virtual std::optional<double> LowestInk() const = 0;
    // Draws the item when its ink meets the dirty rectangle (dots).
    void drawInvalidRect(const PaperRect& dirty, IPrintedItemPainter& painter) const;

protected:
    virtual void DrawWith(IPrintedItemPainter& painter) const = 0;

private:
    PaperRect mRect;
};
