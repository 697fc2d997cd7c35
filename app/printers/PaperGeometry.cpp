#include "app/printers/PaperGeometry.h"

#include <cmath>

bool PaperRect::Intersects(const PaperRect& other) const
{
    if (width <= 0 || height <= 0 || other.width <= 0 || other.height <= 0)
        return false;
    return x < other.Right() && other.x < Right() && y < other.Bottom() && other.y < Bottom();
}

namespace PaperGeometry {

int PagesFor(double lowestPrintLine, double lineMargin, int pageLength, double verticalDensity)
{
    const double form = pageLength * verticalDensity;
    if (form <= 0)
        return 1;
    const double pages = std::floor((lowestPrintLine + lineMargin - 1) / form) + 1;
    return pages < 1 ? 1 : int(pages);
}

int64_t LineInForm(double y, double topOfForm, int64_t formLength)
{
    const int64_t below = int64_t(std::floor(y - topOfForm));
    return (below % formLength + formLength) % formLength;
}

std::vector<double> PerforationLines(double height, double formLength, double lineWidth)
{
    std::vector<double> lines;
    if (formLength <= 0)
        return lines;
    for (int form = 0; form * formLength < height + lineWidth / 2; ++form)
        lines.push_back(form * formLength);
    return lines;
}

} // namespace PaperGeometry
