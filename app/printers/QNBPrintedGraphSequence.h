#pragma once

#include <memory>

#include "app/printers/QNBAttributedText.h"
#include "app/printers/QNBMutableBitmap.h"
#include "app/printers/QNBPrintedItem.h"

// Dot graphics: a one-bit bitmap stretched over its rectangle, in black (the default
// colour) or in a ribbon colour; clear dots leave the paper as it is.
class QNBPrintedGraphSequence : public QNBPrintedItem {
public:
    // bounds: the rectangle on the paper in dots, its y the top edge.
    static std::unique_ptr<QNBPrintedGraphSequence> printedGraphSequence(QNBMutableBitmap bitmap,
                                                                         const PaperRect& bounds,
                                                                         AIIRGBValue color = AIIRGBValue());

    const QNBMutableBitmap& Bitmap() const { return mBitmap; }
    const AIIRGBValue& Color() const { return mColor; }
    // The bottom of the lowest row that holds a dot.
    std::optional<double> LowestInk() const override;

protected:
    void DrawWith(IPrintedItemPainter& painter) const override { painter.drawGraphSequence(*this); }

private:
    QNBPrintedGraphSequence(QNBMutableBitmap bitmap, const PaperRect& bounds, AIIRGBValue color)
        : QNBPrintedItem(bounds), mBitmap(std::move(bitmap)), mColor(color)
    {
    }

    QNBMutableBitmap mBitmap;
    AIIRGBValue mColor;
};
