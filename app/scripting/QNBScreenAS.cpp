/*
 * Lets a script compare the emulated screen with a picture file, save the screen as PNG or TIFF,
 * or wait until it matches a picture. Reference and screen are brought to one pixel format and
 * then compared byte by byte within a region. A wait suspends the script command and is owned by
 * the document while its timers look at the screen; a match, a timeout or a replacement all finish
 * in endScriptCommandWithResult, which resumes the command. A document has at most one wait
 * registered at a time.
 */
#include "app/scripting/QNBScreenAS.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageWriter>

#include <algorithm>
#include <cstring>

#include "app/international/AIIBitmapConversions.h"
#include "app/international/PictureFile.h"
#include "app/document/QNBDocument.h"
#include "app/screen/AppleIIScreenView.h"
#include "app/scripting/QNBDocumentScripting.h"
#include "app/scripting/QNBScriptCommand.h"
#include "platform/LocalizedStrings.h"
#include "platform/PlatformFiles.h"

namespace {

// The rule of one region argument: absent keeps the value; present it must be a number
// from low to high.
bool ReadBound(const QNBScriptCommand& command, const char* key, int low, int high, int& value)
{
    // The caller's value is left untouched both when the argument is absent and when it is
    // refused; only the return value tells the two apart.
    if (!command.hasArgument(key))
        return true;
    const std::optional<int64_t> number = ScriptInteger(command.argument(key));
    if (!number || *number < low || *number > high)
        return false;
    value = int(*number);
    return true;
}

} // namespace

// Rows are numbered 1 to 192 and columns 1 to 280, both ends included. The order of the calls
// matters: each start is stored first and then serves as the lower limit of its end, so StartRow
// 100 with EndRow 50 fails, while equal values select a single row or column. After a failure some
// bounds may already be changed, so the region must not be used.
bool QNBScreenRegion::read(const QNBScriptCommand& command)
{
    return ReadBound(command, "StartRow", 1, 192, top) && ReadBound(command, "EndRow", top, 192, bottom) &&
           ReadBound(command, "StartColumn", 1, 280, left) && ReadBound(command, "EndColumn", left, 280, right);
}

// Equal row lengths in bytes are required as well as equal size and format, so that offsets
// computed for one picture hold for the other.
bool SameScreenFormat(const QImage& a, const QImage& b)
{
    return a.format() == QImage::Format_RGBA8888 && b.format() == QImage::Format_RGBA8888 && a.size() == b.size() &&
           a.bytesPerLine() == b.bytesPerLine();
}

// Compares the region row by row for exact equality, alpha included and without any tolerance. All
// four numbers are in picture pixels and count from 0, unlike the script's rows and columns.
bool SameRegion(const QImage& reference, const QImage& screen, int left, int width, int top, int height)
{
    const int bytesPerPixel = reference.depth() / 8;
    // Byte offsets within a row, the second one exclusive: left 10 and width 20 at 4 bytes per
    // pixel cover bytes 40 to 119.
    const qsizetype from = qsizetype(left) * bytesPerPixel;
    const qsizetype to = qsizetype(left + width) * bytesPerPixel;
    // A reference accepted while the screen was empty was never compared in format: a
    // region outside either picture never matches.
    if (screen.depth() != reference.depth() || top + height > reference.height() || top + height > screen.height() ||
        to > qsizetype(reference.width()) * bytesPerPixel || to > qsizetype(screen.width()) * bytesPerPixel)
        return false;
    for (int row = top; row < top + height; ++row)
        if (std::memcmp(reference.constScanLine(row) + from, screen.constScanLine(row) + from, size_t(to - from)) != 0)
            return false;
    return true;
}

// Reads the file and converts the picture to the form the screen is compared in. When reading
// fails, the problem is left for the caller, which singles out a missing file and treats the rest
// as a wrong file.
std::optional<QImage> ReferencePictureFromFile(const QString& path, PictureFileProblem& problem)
{
    const std::optional<QImage> image = ReadPictureFile(path.toStdString(), &problem);
    if (!image)
        return std::nullopt;
    return aiiCompatibleScreenBitmap(*image);
}

// Gives no picture when there is no view or the view has no screen to copy; callers take that as
// "nothing to compare yet", not as an error.
std::optional<QImage> ScriptScreenPicture(const AppleIIScreenView* view)
{
    if (!view)
        return std::nullopt;
    std::optional<QImage> picture = view->copyOfScreen();
    if (!picture)
        return std::nullopt;
    // The screen's bytes carry an opaque alpha already; only the format's name changes.
    return picture->convertToFormat(QImage::Format_RGBA8888);
}

// ---- the screen picture ----

void QNBScreenPictureAS::samePicture(QNBScriptCommand& command) const
{
    // Stands as the answer for every early return, whether the command failed or the pictures
    // merely differ.
    command.setResult(false);
    const std::optional<QString> file = ScriptString(command.argument("CompareFile"));
    if (!file) {
        command.failWithKey(TEXT_KEY("ASSamePictureWrongParamErr"));
        return;
    }
    QNBScreenRegion region;
    if (!region.read(command)) {
        command.failWithKey(TEXT_KEY("ASSamePictureWrongCoordsErr"));
        return;
    }
    // A FIFO or a device is no picture; reading one never waits.
    PictureFileProblem problem = PictureFileProblem::None;
    const std::optional<QImage> reference = ReferencePictureFromFile(ExpandTilde(*file), problem);
    if (!reference) {
        command.failWithKey(problem == PictureFileProblem::Missing ? TEXT_KEY("ASSamePictureNoFileErr")
                                                                   : TEXT_KEY("ASSamePictureWrongFileErr"));
        return;
    }
    // A missing screen or a picture of another size is a plain "not the same" and no error,
    // whereas a wait refuses such a file when a screen is there to compare with.
    if (!mScreen || !SameScreenFormat(*reference, *mScreen))
        return;
    command.setResult(SameRegion(*reference, *mScreen, region.pixelLeft(), region.pixelWidth(), region.pixelTop(),
                                 region.pixelHeight()));
}

void QNBScreenPictureAS::writeScreen(QNBScriptCommand& command) const
{
    const std::optional<QString> destination = ScriptString(command.argument("DestinationFile"));
    if (!destination) {
        command.failWithKey(TEXT_KEY("ASWriteFileWrongParamErr"));
        return;
    }
    QString path = ExpandTilde(*destination);
    if (!QFileInfo(QFileInfo(path).absolutePath()).isDir()) {
        command.failWithKey(TEXT_KEY("ASWriteFileNoDirErr"));
        return;
    }
    const std::optional<uint32_t> format = ScriptCode(command.argument("PictureFormat"));
    // TIFF has to be asked for by its code; an absent argument or any other value means PNG.
    const bool tiff = command.hasArgument("PictureFormat") && format == FourCharCode("PF01");
    // The extension follows the format, not the other way round: "shot" becomes "shot.png", and
    // "shot.png" saved as TIFF becomes "shot.png.tiff". Upper case is accepted as it stands.
    const QString extension = QFileInfo(path).suffix().toLower();
    if (tiff && extension != "tiff" && extension != "tif")
        path += ".tiff";
    else if (!tiff && extension != "png")
        path += ".png";
    if (!mScreen) {
        command.failWithKey(TEXT_KEY("ASFileCannotWrite"));
        return;
    }
    // Encoded first, then written whole: the file holds the whole picture or what it held
    // before, and a FIFO, a device or a full disk is reported in the words of the window's
    // Export Screen Picture.
    QBuffer encoded;
    encoded.open(QIODevice::WriteOnly);
    QImageWriter writer(&encoded, tiff ? "tiff" : "png");
    if (tiff)
        writer.setCompression(1); // LZW
    // The encoder writes to memory, so a failure here has not touched the destination file.
    if (!writer.write(*mScreen)) {
        command.failWithKey(TEXT_KEY("ASFileCannotWrite"));
        return;
    }
    if (const int error =
            PlatformFiles::SaveFile(path.toStdString(), reinterpret_cast<const uint8_t*>(encoded.data().constData()),
                                    size_t(encoded.data().size())))
        command.failWithText(
            Format(LocalizedFormat("CantSaveFileErr"), path.toStdString(), LocalizedFileErrorText(error)));
}

// ---- waiting for the screen ----

std::shared_ptr<QNBWaitForScreenHandler> QNBWaitForScreenHandler::initWithApplescriptCommand(
    std::shared_ptr<QNBScriptCommand> command, AppleIIScreenView* view, const std::shared_ptr<QNBDocument>& owner)
{
    // Checks everything before the handler takes over the command. A null result means that the
    // command already carries its error and was never suspended, so the caller has nothing to
    // undo.
    const std::optional<QString> file = ScriptString(command->argument("CompareFile"));
    if (!file) {
        command->failWithKey(TEXT_KEY("ASWaitForScreenWrongFileParamErr"));
        return nullptr;
    }
    QNBScreenRegion region;
    std::optional<double> timeout;
    bool timeoutValid = true;
    if (command->hasArgument("Timeout")) {
        timeout = ScriptReal(command->argument("Timeout"));
        // Zero, negative numbers, NaN and values that are no number are refused. Without the
        // argument no timer is made, and the wait has no time limit.
        timeoutValid = timeout && *timeout > 0;
    }
    if (!region.read(*command) || !timeoutValid) {
        command->failWithKey(TEXT_KEY("ASWaitForScreenWrongParamsErr"));
        return nullptr;
    }
    PictureFileProblem problem = PictureFileProblem::None;
    std::optional<QImage> reference = ReferencePictureFromFile(ExpandTilde(*file), problem);
    if (!reference) {
        command->failWithKey(problem == PictureFileProblem::Missing ? TEXT_KEY("ASWaitForScreenNoFileErr")
                                                                    : TEXT_KEY("ASWaitForScreenWrongFileErr"));
        return nullptr;
    }
    std::shared_ptr<QNBWaitForScreenHandler> handler(new QNBWaitForScreenHandler);
    // Has to be set before setupReferenceImage, which fetches the current screen through it.
    handler->mScreenView = view;
    if (!handler->setupReferenceImage(std::move(*reference))) {
        command->failWithKey(TEXT_KEY("ASWaitForScreenIncompatibleFileErr"));
        return nullptr;
    }
    handler->mOwner = owner;
    handler->mScriptCommand = std::move(command);
    handler->mLeft = region.pixelLeft();
    handler->mWidth = region.pixelWidth();
    handler->mTop = region.pixelTop();
    handler->mHeight = region.pixelHeight();
    if (timeout) {
        handler->mTimeout = std::make_unique<QTimer>();
        handler->mTimeout->setSingleShot(true);
        // Seconds become milliseconds, so 2.5 gives 2500. The cap of 2.0e9, about 23 days, stays
        // below the largest int, which a long timeout would otherwise overflow.
        handler->mTimeout->setInterval(int(std::min(*timeout * 1000.0, 2.0e9)));
    }
    return handler;
}

QNBWaitForScreenHandler::~QNBWaitForScreenHandler() { mOwner.reset(); }

bool QNBWaitForScreenHandler::setupReferenceImage(QImage reference)
{
    mReferenceImage = std::move(reference);
    const std::optional<QImage> screen = ScriptScreenPicture(mScreenView);
    // With no screen yet the reference is accepted unchecked; SameRegion catches a mismatch later.
    return !screen || SameScreenFormat(*screen, mReferenceImage);
}

// Starts the timers and suspends the command. A shared pointer must already own the handler, or
// the weak pointer taken below is empty and the timers do nothing.
bool QNBWaitForScreenHandler::doIt()
{
    mCheckScreenTimer = std::make_unique<QTimer>();
    // One look per second, the first a second after the start, even if the screen matches already.
    mCheckScreenTimer->setInterval(1000);
    // The timers hold the handler weakly: the document holds it while it waits.
    std::weak_ptr<QNBWaitForScreenHandler> weak = weak_from_this();
    QObject::connect(mCheckScreenTimer.get(), &QTimer::timeout, [weak] {
        if (std::shared_ptr<QNBWaitForScreenHandler> handler = weak.lock())
            handler->onTimeToCheck();
    });
    mCheckScreenTimer->start();
    if (mTimeout) {
        QObject::connect(mTimeout.get(), &QTimer::timeout, [weak] {
            if (std::shared_ptr<QNBWaitForScreenHandler> handler = weak.lock())
                handler->endScriptCommandWithResult(false);
        });
        mTimeout->start();
    }
    // From here the script stands still until endScriptCommandWithResult resumes it, so every way
    // of ending the wait has to go through that method.
    mScriptCommand->suspendExecution();
    return true;
}

void QNBWaitForScreenHandler::onTimeToCheck()
{
    // A screen that is missing for the moment does not end the wait; the next tick tries again.
    const std::optional<QImage> screen = ScriptScreenPicture(mScreenView);
    if (!screen)
        return;
    // A screen of another format than a reference accepted while it was empty never
    // matches: the wait goes on until replaced, ended or timed out.
    if (SameRegion(mReferenceImage, *screen, mLeft, mWidth, mTop, mHeight))
        endScriptCommandWithResult(true);
}

void QNBWaitForScreenHandler::endHandler()
{
    // Dropping the owner first keeps the ending from touching the document's handler slot, which
    // the caller manages itself.
    mOwner.reset();
    endScriptCommandWithResult(false);
}

void QNBWaitForScreenHandler::endScriptCommandWithResult(bool result)
{
    // Alive to the end, whoever lets go of it meanwhile.
    std::shared_ptr<QNBWaitForScreenHandler> self = shared_from_this();
    // Moving the timers out also marks the wait as ended: a second call, say a timeout arriving
    // after a match, finds no timer and returns without resuming the command twice.
    std::unique_ptr<QTimer> timer = std::move(mCheckScreenTimer);
    std::unique_ptr<QTimer> timeout = std::move(mTimeout);
    if (!timer)
        return; // ended already
    // Clears the slot only while it still holds this handler, so that a newer wait is not thrown
    // out.
    if (std::shared_ptr<QNBDocument> owner = mOwner.lock()) {
        if (owner->waitForScreenHandler().get() == this)
            owner->setWaitForScreenHandler(nullptr);
    }
    std::shared_ptr<QNBScriptCommand> command = std::move(mScriptCommand);
    // The error must be on the command before it resumes. The resumed value is empty either way,
    // so a script tells success by the absence of an error.
    if (!result)
        command->failWithKey(TEXT_KEY("ASWaitForScreenGenericErr"));
    command->resumeExecutionWithResult(QVariant());
    timer->stop();
    if (timeout)
        timeout->stop();
    // A timer ends the wait from inside its own signal: it goes once that returns.
    timer.release()->deleteLater();
    if (timeout)
        timeout.release()->deleteLater();
}

void waitForScreenAS(const std::shared_ptr<QNBDocument>& document, const std::shared_ptr<QNBScriptCommand>& command)
{
    // A switched-off screen never changes: the wait would only run out.
    if (QNBDocumentScripting::FailedAsSwitchedOff(*document, *command))
        return;
    // A new wait replaces the running one, whose script gets the generic error. This happens
    // before the new arguments are checked, so a new command that then fails has still ended the
    // old wait.
    if (std::shared_ptr<QNBWaitForScreenHandler> running = document->waitForScreenHandler()) {
        document->setWaitForScreenHandler(nullptr);
        running->endHandler();
    }
    std::shared_ptr<QNBWaitForScreenHandler> handler =
        QNBWaitForScreenHandler::initWithApplescriptCommand(command, document->appleIIScreenView(), document);
    if (!handler)
        return;
    // The document must hold the handler before it starts: the timers keep only weak pointers, and
    // without this it would be gone when the function returns.
    document->setWaitForScreenHandler(handler);
    if (!handler->doIt()) {
        document->setWaitForScreenHandler(nullptr);
        command->failWithKey(TEXT_KEY("ASWaitForScreenGenericErr"));
    }
}
