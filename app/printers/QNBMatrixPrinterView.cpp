#include "app/printers/QNBMatrixPrinterView.h"

#include <cmath>
#include <utility>

#include "app/printers/QNBEpsonFX80PrinterView.h"
#include "app/printers/QNBImageWriterIIPrinterView.h"
#include "app/printers/QNBMatrixPrinter.h"
#include "platform/MainThreadExecutor.h"
#include "platform/QNBSuppressableAlertController.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// The emulations by printer type. A type without a maker has no emulation yet.
struct Emulation {
    int printerType;
    QNBMatrixPrinterView::Factory make;
};
constexpr Emulation kEmulations[] = {
    {1, QNBEpsonFX80PrinterView::Make},
    {2, QNBImageWriterIIPrinterView::Make},
};

} // namespace

std::unique_ptr<QNBMatrixPrinterView> QNBMatrixPrinterView::printerViewFor(int printerType,
                                                                           QNBMatrixPrinter* printer,
                                                                           const QNBDeviceOptions& options)
{
    for (const Emulation& emulation : kEmulations)
        if (emulation.printerType == printerType && emulation.make)
            return emulation.make(printerType, printer, options);
    return nullptr;
}

QNBMatrixPrinterView::QNBMatrixPrinterView(QNBMatrixPrinter* printer) : mMatrixPrinterObject(printer) {}

void QNBMatrixPrinterView::processByteReceived(uint8_t byte)
{
    Guard lock(mLock);
    // An answer nobody took after its byte has no way back (a parallel card).
    mReply.clear();
    interpretByteLocked(byte);
}

std::vector<uint8_t> QNBMatrixPrinterView::TakeReply()
{
    Guard lock(mLock);
    return std::exchange(mReply, {});
}

void QNBMatrixPrinterView::sendReplyLocked(std::string_view bytes)
{
    mReply.insert(mReply.end(), bytes.begin(), bytes.end());
}

int QNBMatrixPrinterView::PageLengthFor(const QNBDeviceOptions& options) const
{
    return PaperGeometry::PageLengthOrDefault(PrinterIntOption(options, "PageLength"));
}

int QNBMatrixPrinterView::PageLength() const
{
    return mMatrixPrinterObject ? mMatrixPrinterObject->GetPageLength() : PaperGeometry::kDefaultPageLength;
}

PaperSize QNBMatrixPrinterView::paperSize() const
{
    return {PaperGeometry::kPaperWidthPoints, PageLength() * PaperGeometry::kPointsPerInch};
}

PaperSize QNBMatrixPrinterView::BoundsSizeLocked()
{
    const DotDensity density = Density();
    const int pageLength = PageLength();
    const int pages = PaperGeometry::PagesFor(lowestPrintLineLocked(), LineMargin(), pageLength, density.vertical);
    // 8.3 inches in whole dots: 1992 at 240 per inch, 1328 at 160.
    return {std::round(PaperGeometry::kPaperWidthPoints / PaperGeometry::kPointsPerInch * density.horizontal),
            pages * pageLength * density.vertical};
}

PaperSize QNBMatrixPrinterView::renderingBoundsSize()
{
    Guard lock(mLock);
    return BoundsSizeLocked();
}

PaperSize QNBMatrixPrinterView::renderingFrameSize()
{
    Guard lock(mLock);
    const PaperSize bounds = BoundsSizeLocked();
    return {PaperGeometry::kPaperWidthPoints, bounds.height / Density().vertical * PaperGeometry::kPointsPerInch};
}

double QNBMatrixPrinterView::maxInk()
{
    Guard lock(mLock);
    return lowestPrintLineLocked() + LineMargin();
}

std::shared_ptr<const QNBPaperSnapshot> QNBMatrixPrinterView::Snapshot()
{
    auto snapshot = std::make_shared<QNBPaperSnapshot>();
    Guard lock(mLock);
    snapshot->items = mPrintedItems.Freeze();
    appendPendingItemsLocked(snapshot->pending);
    snapshot->density = Density();
    snapshot->pageLength = PageLength();
    snapshot->boundsSize = BoundsSizeLocked();
    snapshot->frameSize = {PaperGeometry::kPaperWidthPoints,
                           snapshot->boundsSize.height / snapshot->density.vertical * PaperGeometry::kPointsPerInch};
    snapshot->printHeadLine = printHeadLineLocked();
    snapshot->maxInk = lowestPrintLineLocked() + LineMargin();
    return snapshot;
}

bool QNBMatrixPrinterView::containsOutput()
{
    Guard lock(mLock);
    return containsOutputLocked();
}

bool QNBMatrixPrinterView::getAutoLF()
{
    Guard lock(mLock);
    return getAutoLFLocked();
}

void QNBMatrixPrinterView::setAutoLF(bool autoLF)
{
    Guard lock(mLock);
    setAutoLFLocked(autoLF);
}

bool QNBMatrixPrinterView::getHexMode()
{
    Guard lock(mLock);
    return getHexModeLocked();
}

void QNBMatrixPrinterView::setHexMode(bool hexMode)
{
    Guard lock(mLock);
    setHexModeLocked(hexMode);
}

void QNBMatrixPrinterView::resetPrinter()
{
    Guard lock(mLock);
    resetPrinterLocked();
}

bool QNBMatrixPrinterView::doLinefeedCrossedPage()
{
    Guard lock(mLock);
    const double before = BoundsSizeLocked().height;
    doLinefeedLocked();
    return BoundsSizeLocked().height > before;
}

void QNBMatrixPrinterView::doFormFeed()
{
    Guard lock(mLock);
    doFormFeedLocked();
}

void QNBMatrixPrinterView::applyConfig(const QNBDeviceOptions& options)
{
    Guard lock(mLock);
    applyConfigLocked(options);
}

void QNBMatrixPrinterView::PageLengthChanged(int inches)
{
    Guard lock(mLock);
    pageLengthChangedLocked(inches);
}

void QNBMatrixPrinterView::adjustConfig(QNBDeviceOptions& options)
{
    Guard lock(mLock);
    adjustConfigLocked(options);
}

void QNBMatrixPrinterView::tearOffPaper()
{
    Guard lock(mLock);
    tearOffPaperLocked();
}

void QNBMatrixPrinterView::addToPrintedItems(std::unique_ptr<const QNBPrintedItem> item)
{
    mPrintedItems.Append(std::move(item));
}

void QNBMatrixPrinterView::reportUnsupported(const std::string& messageKey)
{
    // Waiting for the main thread here would deadlock against it when it waits for this
    // lock (drawing, applying settings) or for the card's threads to stop.
    MainThreadExecutors::Current().Post(
        [messageKey] { QNBSuppressableAlertController::showSuppressableAlert(messageKey, messageKey, true); });
}
