#pragma once

#include <string>

#include <QPageSize>

struct QNBPaperSnapshot;

// The paper as PDF: one page per form down to the last form that holds print, 8.3 inches
// by the form length, no margins, only what was printed (no white, no perforations, no
// print-head marker). The file appears complete or not at all.
class QNBPaperPDFWriter {
public:
    // False with the reason in `error` when the file could not be made, or when nothing is
    // printed on the paper: a blank page never takes the place of a file.
    static bool Write(const QNBPaperSnapshot& snapshot, const std::string& path, std::string& error);
    // The page: 597.6 by page length × 72 points, named after the form length.
    static QPageSize PageSizeFor(const QNBPaperSnapshot& snapshot);
};
