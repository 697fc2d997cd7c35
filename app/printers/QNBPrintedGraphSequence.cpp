#include "app/printers/QNBPrintedGraphSequence.h"

#include <algorithm>

std::unique_ptr<QNBPrintedGraphSequence> QNBPrintedGraphSequence::printedGraphSequence(QNBMutableBitmap bitmap,
                                                                                      const PaperRect& bounds,
                                                                                      AIIRGBValue color)
{
    return std::unique_ptr<QNBPrintedGraphSequence>(new QNBPrintedGraphSequence(std::move(bitmap), bounds, color));
}

std::optional<double> QNBPrintedGraphSequence::LowestInk() const
{
    const size_t rowBytes = size_t(mBitmap.RowBytes());
    for (int row = mBitmap.Height() - 1; row >= 0; --row) {
        const uint8_t* dots = mBitmap.Data() + size_t(row) * rowBytes;
        if (std::any_of(dots, dots + rowBytes, [](uint8_t byte) { return byte != 0; }))
            return Rect().y + (row + 1) * Rect().height / mBitmap.Height();
    }
    return std::nullopt;
}
