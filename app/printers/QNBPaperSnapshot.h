#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "app/printers/PaperGeometry.h"
#include "app/printers/QNBPrintedItemList.h"

// The paper as it was at one moment, for drawing and PDF on the main thread: nothing in it
// changes while the output thread goes on printing.
struct QNBPaperSnapshot {
    QNBPrintedItemList::Items items;
    // What the emulation holds back (the text of the line being printed), drawn over the
    // items on screen and in PDF.
    std::vector<std::unique_ptr<const QNBPrintedItem>> pending;
    DotDensity density;
    // Inches per form.
    int pageLength = PaperGeometry::kDefaultPageLength;
    // The paper in dots and in points (whole forms).
    PaperSize boundsSize;
    PaperSize frameSize;
    // The line the print head stands on, in dots from the top; none when the emulation
    // shows no head.
    std::optional<double> printHeadLine;
    // The bottom of the lowest printed line, in dots from the top.
    double maxInk = 0;

    // The forms of paper fed out, down to the one the print head stands on.
    int Pages() const
    {
        const double form = pageLength * density.vertical;
        return form > 0 ? int(boundsSize.height / form + 0.5) : 1;
    }
    // The forms down to the last one that holds print, at least one: what is torn off and
    // saved. The blank form a last form feed brings up stays in the printer.
    int PrintedPages() const;
    // Something marks the paper: there is print to save (paper only fed, or only blanks,
    // holds none).
    bool HoldsPrint() const { return LowestInk().has_value(); }

private:
    // The bottom of the lowest line an item marks; none when nothing marks the paper.
    std::optional<double> LowestInk() const;
};
