#pragma once

#include <cstdint>
#include <vector>

// Fanfold paper as the dot-matrix emulations see it. Paper coordinates run from the paper's
// left edge and from its top downwards, in the emulation's dots (1/240 by 1/216 inch for
// the Epson FX-80, 1/160 by 1/144 inch for the ImageWriter II); screen and PDF measure in
// points (1/72 inch), also from the top left.

struct PaperPoint {
    double x = 0;
    double y = 0;
};

struct PaperSize {
    double width = 0;
    double height = 0;
    bool operator==(const PaperSize&) const = default;
};

struct PaperRect {
    double x = 0;
    double y = 0; // the top edge
    double width = 0;
    double height = 0;

    double Right() const { return x + width; }
    double Bottom() const { return y + height; }
    // Touching edges do not meet; an empty rectangle meets nothing.
    bool Intersects(const PaperRect& other) const;
    bool operator==(const PaperRect&) const = default;
};

// Dots per inch across and down.
struct DotDensity {
    double horizontal = 72;
    double vertical = 72;
};

namespace PaperGeometry {

// 8.3 inches: the width of standard fanfold paper with its sprocket strips torn off. The
// single-precision 597.6 is kept, so that pages measure what the printed forms always did.
constexpr double kPaperWidthPoints = double(597.6f);
constexpr double kPointsPerInch = 72;
constexpr int kDefaultPageLength = 11;
// A page length in inches as a setting or a script gives it: missing, 0 or less mean 11.
constexpr int PageLengthOrDefault(int inches) { return inches > 0 ? inches : kDefaultPageLength; }

// Whole forms of pageLength inches that hold every line down to lowestPrintLine plus
// lineMargin (the height of a text line), at least one.
int PagesFor(double lowestPrintLine, double lineMargin, int pageLength, double verticalDensity);

// How far the line y lies below the top of its form, in whole dots from 0 to formLength - 1,
// forms counted from topOfForm both ways: a line above the top of form lies in the form
// before it. The printer knows its forms only from where its top of form was set, not
// from the paper's perforations. formLength above 0.
int64_t LineInForm(double y, double topOfForm, int64_t formLength);

// Where the perforations of paper `height` long with forms `formLength` long lie: the top
// edge and every form below it, while a line `lineWidth` thick still shows on the paper
// (so the bottom edge of the last form has one too). Any unit, the same for all three.
std::vector<double> PerforationLines(double height, double formLength, double lineWidth);

} // namespace PaperGeometry
