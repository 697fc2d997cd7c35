#include "app/printers/QNBPrintedItem.h"

void QNBPrintedItem::drawInvalidRect(const PaperRect& dirty, IPrintedItemPainter& painter) const
{
    if (InkRect().Intersects(dirty))
        DrawWith(painter);
}
