#include "app/printers/QNBPaperSnapshot.h"

#include <algorithm>

std::optional<double> QNBPaperSnapshot::LowestInk() const
{
    std::optional<double> lowest;
    const auto take = [&lowest](const QNBPrintedItem& item) {
        if (const std::optional<double> ink = item.LowestInk())
            lowest = std::max(lowest.value_or(*ink), *ink);
    };
    for (size_t i = 0; i < items.size(); ++i)
        take(items[i]);
    for (const std::unique_ptr<const QNBPrintedItem>& item : pending)
        take(*item);
    return lowest;
}

int QNBPaperSnapshot::PrintedPages() const
{
    const std::optional<double> lowest = LowestInk();
    if (!lowest)
        return 1;
    // A line that ends on a perforation is the form's last: it is on no page below it.
    return PaperGeometry::PagesFor(*lowest, 0, pageLength, density.vertical);
}
