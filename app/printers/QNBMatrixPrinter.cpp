/*
 * Passes bytes from the emulated machine to a printer view, which interprets them and holds the
 * paper, and links that view to settings, sound and an output window. PrintByte masks each byte as
 * configured before handing it on. mLock guards only the strip flag and the page length, and is
 * released before any call into the view, whose own lock must be taken first. Operations that feed
 * or tear off paper change the view and then notify the window through PaperChanged.
 */
#include "app/printers/QNBMatrixPrinter.h"

#include "app/printers/IPrinterDocument.h"
#include "app/printers/QNBPaperPDFWriter.h"
#include "app/printers/QNBPrintOutputController.h"
#include "core/AIIStream.h"
#include "core/KXException.h"

namespace {

constexpr const char* kHeadSound = "Matrix Printer.raw";
constexpr double kHeadSoundSampleRate = 44100;

// The option has the opposite sense to the flag: "8thBit" true means the bit is kept, so stripping
// is false.
bool Strip8thBitOf(const QNBDeviceOptions& options) { return !PrinterBoolOption(options, "8thBit"); }

} // namespace

QNBMatrixPrinter::QNBMatrixPrinter(std::weak_ptr<IPrinterDocument> document, int printerType,
                                   const std::string& modelName, const QNBDeviceOptions& options, int slot,
                                   QNBMatrixPrinterView::Factory makeView)
    : QNBPrinter(std::move(document), modelName), mPrinterType(printerType), mSlot(slot)
{
    mSound = ApplicationServices::Current().CreateSoundRepeater(this);
    mStrip8thBit = Strip8thBitOf(options);
    mView = makeView(printerType, this, options);
    if (!mView) {
        // A constructor that throws never reaches its destructor, so the repeater must be detached
        // from this object here.
        mSound->DetachOwner();
        throw KXException("QNBMatrixPrinter", 1);
    }
    // Where "PageLength" gives none, the emulation's settings may give a form length.
    mPageLength = mView->PageLengthFor(options);
}

QNBMatrixPrinter::~QNBMatrixPrinter()
{
    if (mOutputWindow)
        mOutputWindow->printerGone();
    mSound->DetachOwner();
}

void QNBMatrixPrinter::Serialize(AIIStream& stream)
{
    QNBPrinter::Serialize(stream);
    // Deserialize reads this value back and discards it; both sides must keep it, or whatever
    // follows in the stream is read out of step.
    stream.WriteInt32(1);
}

void QNBMatrixPrinter::Deserialize(AIIStream& stream)
{
    QNBPrinter::Deserialize(stream);
    (void)stream.ReadInt32();
}

bool QNBMatrixPrinter::SoundWanted()
{
    IApplicationServices& services = ApplicationServices::Current();
    return services.BoolDefault("MatrixPrinterSound") && services.soundEffectsEnabled();
}

void QNBMatrixPrinter::SetActive(bool active)
{
    QNBPrinter::SetActive(active);
    if (active && SoundWanted() && !IsClipboardMode())
        mSound->Play(kHeadSound, kHeadSoundSampleRate);
    else
        mSound->Stop();
}

// Reads the preference afresh, so a change made while the sound is playing counts at the next
// call.
bool QNBMatrixPrinter::ShouldRepeatSound(ISoundRepeater*) { return SoundWanted(); }

void QNBMatrixPrinter::ApplyConfig(const QNBDeviceOptions& options)
{
    // Asked of the view before mLock is taken, to keep the lock order.
    const int pageLength = mView->PageLengthFor(options);
    {
        std::lock_guard lock(mLock);
        mStrip8thBit = Strip8thBitOf(options);
        mPageLength = pageLength;
    }
    mView->applyConfig(options);
}

void QNBMatrixPrinter::AdjustConfig(QNBDeviceOptions& options)
{
    bool strip;
    int pageLength;
    {
        std::lock_guard lock(mLock);
        strip = mStrip8thBit;
        pageLength = mPageLength;
    }
    // Inverts the flag back, so that Strip8thBitOf recovers the same value from these options.
    options["8thBit"] = !strip;
    options["PageLength"] = pageLength;
    mView->adjustConfig(options);
}

void QNBMatrixPrinter::ShowOutput()
{
    // An existing window is kept as it is, so repeated calls don't create a second one.
    if (mOutputWindow)
        return;
    std::shared_ptr<IPrinterDocument> document = GetDocument();
    QWidget* machineWindow = document ? document->mainWindow() : nullptr;
    mOutputWindow = QNBPrintOutputController::printOutputControllerWithPrinterView(mView, this, machineWindow);
    mOutputWindow->DoIt(machineWindow);
}

int QNBMatrixPrinter::GetPageLength() const
{
    std::lock_guard lock(mLock);
    return mPageLength;
}

void QNBMatrixPrinter::SetPageLength(int inches)
{
    // Normalised once, so this printer and the view get the same length.
    const int pageLength = PaperGeometry::PageLengthOrDefault(inches);
    {
        std::lock_guard lock(mLock);
        mPageLength = pageLength;
    }
    // Outside this printer's lock: the view's lock comes first.
    mView->PageLengthChanged(pageLength);
}

bool QNBMatrixPrinter::GetStrip8thBit() const
{
    std::lock_guard lock(mLock);
    return mStrip8thBit;
}

void QNBMatrixPrinter::SetStrip8thBit(bool strip)
{
    std::lock_guard lock(mLock);
    mStrip8thBit = strip;
}

bool QNBMatrixPrinter::GetAutoLF() { return mView->getAutoLF(); }

void QNBMatrixPrinter::SetAutoLF(bool autoLF) { mView->setAutoLF(autoLF); }

void QNBMatrixPrinter::TearOffPaper()
{
    mView->tearOffPaper();
    PaperChanged();
}

bool QNBMatrixPrinter::HasPrint() { return mView->Snapshot()->HoldsPrint(); }

bool QNBMatrixPrinter::SavePaperAs(const std::string& path, std::string& error)
{
    // The paper is torn off only after a successful write; on failure it stays in place and can be
    // saved again.
    if (!QNBPaperPDFWriter::Write(*mView->Snapshot(), path, error))
        return false;
    TearOffPaper();
    return true;
}

void QNBMatrixPrinter::FormFeed()
{
    mView->doFormFeed();
    PaperChanged();
}

void QNBMatrixPrinter::LineFeed()
{
    (void)mView->doLinefeedCrossedPage();
    PaperChanged();
}

void QNBMatrixPrinter::PaperChanged()
{
    if (mOutputWindow)
        mOutputWindow->paperChanged();
}

bool QNBMatrixPrinter::PrintByte(uint8_t character)
{
    const bool strip = GetStrip8thBit();
    // With stripping on, 0xC1 reaches the view as 0x41; otherwise it arrives unchanged.
    mView->processByteReceived(strip ? character & 0x7F : character);
    return true;
}
