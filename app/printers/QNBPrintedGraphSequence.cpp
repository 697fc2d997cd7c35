#include "app/printers/QNBPrintedGraphSequence.h"

std::unique_ptr<QNBPrintedGraphSequence> QNBPrintedGraphSequence::printedGraphSequence(QNBMutableBitmap bitmap,
                                                                                      const PaperRect& bounds,
                                                                                      AIIRGBValue color)
{
    return std::unique_ptr<QNBPrintedGraphSequence>(new QNBPrintedGraphSequence(std::move(bitmap), bounds, color));
}
