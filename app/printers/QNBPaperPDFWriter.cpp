#include "app/printers/QNBPaperPDFWriter.h"

#include <QBuffer>
#include <QPainter>
#include <QPdfWriter>

#include <cerrno>
#include <cmath>
#include <memory>

#include "app/printers/QNBPaperPainter.h"
#include "app/printers/QNBPaperSnapshot.h"
#include "platform/LocalizedStrings.h"
#include "platform/PlatformFiles.h"

namespace {

// Qt's PDF writer sizes pages in whole points, and the fanfold form is 597.6 points wide:
// the page boxes it wrote for 598 points are set to the true width in place. Both numbers
// have six decimals, so every byte offset of the file stays where its cross-reference
// table says.
void SetPageWidth(QByteArray& pdf, double width)
{
    const QByteArray written = "/MediaBox [0 0 " + QByteArray::number(std::ceil(width), 'f', 6) + " ";
    const QByteArray wanted = "/MediaBox [0 0 " + QByteArray::number(std::round(width * 1000) / 1000, 'f', 6) + " ";
    if (written.size() != wanted.size())
        return;
    for (qsizetype at = pdf.indexOf(written); at >= 0; at = pdf.indexOf(written, at + written.size()))
        pdf.replace(at, written.size(), wanted);
}

} // namespace

QPageSize QNBPaperPDFWriter::PageSizeFor(const QNBPaperSnapshot& snapshot)
{
    const QString name = QString::fromStdString(Format(LocalizedFormat("FanfoldPaperName"), snapshot.pageLength));
    return QPageSize(QSizeF(PaperGeometry::kPaperWidthPoints, snapshot.pageLength * PaperGeometry::kPointsPerInch),
                     QPageSize::Point, name, QPageSize::ExactMatch);
}

bool QNBPaperPDFWriter::Write(const QNBPaperSnapshot& snapshot, const std::string& path, std::string& error)
{
    if (!snapshot.HoldsPrint()) {
        error = LocalizedText("PrintOutputNothingToSave");
        return false;
    }
    // A place that cannot be written is known before anything is drawn; the PDF takes it
    // only once it is whole.
    int openError = 0;
    std::unique_ptr<FileBeingSaved> file = FileBeingSaved::Create(path, openError);
    if (!file) {
        error = LocalizedFileErrorText(openError);
        return false;
    }
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setCreator(QStringLiteral("Quenby"));
        writer.setPageSize(PageSizeFor(snapshot));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
        QPainter painter;
        if (!painter.begin(&writer)) {
            error = LocalizedText("PrintOutputDrawingFailed");
            return false;
        }
        const double devicePerPoint = writer.resolution() / PaperGeometry::kPointsPerInch;
        const double form = snapshot.pageLength * PaperGeometry::kPointsPerInch;
        const int pages = snapshot.PrintedPages();
        bool drawn = true;
        for (int page = 0; page < pages && drawn; ++page) {
            if (page > 0)
                drawn = writer.newPage();
            const QRectF onPaper(0, page * form, PaperGeometry::kPaperWidthPoints, form);
            painter.save();
            painter.scale(devicePerPoint, devicePerPoint);
            painter.translate(0, -onPaper.y());
            // Items that straddle a perforation show on both forms, each its own part.
            painter.setClipRect(onPaper);
            QNBPaperPainter::Draw(painter, snapshot, onPaper, QNBPaperPainter::Target::Print);
            painter.restore();
        }
        if (!painter.end() || !drawn) {
            error = LocalizedText("PrintOutputDrawingFailed");
            return false;
        }
    }
    QByteArray pdf = buffer.buffer();
    SetPageWidth(pdf, PaperGeometry::kPaperWidthPoints);
    errno = 0;
    int written = PlatformFiles::WriteWhole(file->Descriptor(), reinterpret_cast<const uint8_t*>(pdf.constData()),
                                            size_t(pdf.size()))
                      ? 0
                      : (errno ? errno : EIO);
    if (written == 0)
        written = file->Commit();
    if (written != 0) {
        error = LocalizedFileErrorText(written);
        return false;
    }
    return true;
}
