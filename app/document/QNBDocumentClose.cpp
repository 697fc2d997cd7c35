// Closing a machine document: whether to ask, the save sheet, saving and the drives' flush.
//
// A close goes: decision, then (the sheet, the user's choice) saving or not, then the
// answer. The machine stands still from the decision on, so that what the drives write
// back and what a save with the state holds is the machine as it will end; a close that
// does not happen lets a machine it paused run again. The window closes only after a
// save it asked for succeeded.
#include "app/document/QNBDocument.h"

#include <QGuiApplication>
#include <QMainWindow>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "app/configuration/QNBConfiguration.h"
#include "app/document/QNBSaveBeforeCloseController.h"
#include "app/printers/QNBMatrixPrinter.h"
#include "app/printers/QNBPrintOutputController.h"
#include "core/AIIComputer.h"
#include "core/KXException.h"
#include "media/QNBDiskDrive.h"
#include "media/QNBDiskette.h"
#include "media/QNBHardDisk.h"
#include "platform/Alerts.h"
#include "platform/AppFolders.h"
#include "platform/LocalizedStrings.h"
#include "platform/UserDefaults.h"

namespace {

constexpr const char* kRequireCtrlToSaveStateKey = "RequireCtrlToSaveState";

} // namespace

// ---- the decision ---------------------------------------------------------------------------

bool QNBDocument::windowShouldClose()
{
    if (mCloseApproved)
        return true;
    // The sheet is up: its answer decides.
    if (mCloseQuestionOpen)
        return false;
    // The answer may come at once, while the window's close event is still being
    // handled, or later from the sheet; then the window is closed again.
    auto deciding = std::make_shared<bool>(true);
    auto answeredYes = std::make_shared<bool>(false);
    std::weak_ptr<QNBDocument> weak = weak_from_this();
    canCloseDocument([weak, deciding, answeredYes](bool shouldClose) {
        if (*deciding) {
            *answeredYes = shouldClose;
            return;
        }
        std::shared_ptr<QNBDocument> document = weak.lock();
        if (!shouldClose || !document)
            return;
        if (QMainWindow* window = document->mainWindow())
            QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
    });
    *deciding = false;
    return *answeredYes;
}

void QNBDocument::canCloseDocument(CloseReply reply)
{
    // One question at a time: the sheet that is up gives the answer to its own asker.
    if (mCloseQuestionOpen) {
        reply(false);
        return;
    }
    // A yes lets the window's next close through without asking again.
    std::weak_ptr<QNBDocument> weak = weak_from_this();
    CloseReply answer = [weak, reply = std::move(reply)](bool shouldClose) {
        if (std::shared_ptr<QNBDocument> document = weak.lock()) {
            document->mCloseQuestionOpen = false;
            document->mCloseApproved = shouldClose;
            if (shouldClose)
                document->finishTapeBeforeClose();
        }
        reply(shouldClose);
    };
    const bool controlHeld = QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier;
    const bool ask = !(UserDefaults::Standard().boolForKey(kRequireCtrlToSaveStateKey) &&
                       mDocIsAllowedToSkipSaveQuestion && !controlHeld);
    mDocIsAllowedToSkipSaveQuestion = true;
    if (!_computer) {
        answer(true);
        return;
    }
    // Still from here: a write after the flush would otherwise reach the disk only as
    // the machine is destroyed, where a failure can no longer keep the window open.
    mDidFreezeBeforeClose = !_computer->IsFrozen();
    FreezeMachine();
    const bool sheetFollows = ask && isDocumentEdited();
    if (!drivesFlushedOrDiscarded(sheetFollows) || !incompleteTapeAccepted() || !printoutsSavedOrDiscarded()) {
        answer(false);
        endRefusedClose();
        return;
    }
    if (!sheetFollows) {
        answer(true);
        return;
    }
    int dontSaveVariant = 0;
    if (mDocHasSavedMachineState) {
        std::lock_guard lock(mSavedMachineStateStillValidLock);
        dontSaveVariant = mSavedMachineStateStillValid ? 1 : 2;
    }
    // No resume (the freeze command, a game pad, a script) while the sheet is up: the
    // machine saved is the machine the user sees paused.
    mUnbreakablePause = true;
    mCloseQuestionOpen = true;
    QNBSaveBeforeCloseController* sheet = QNBSaveBeforeCloseController::saveBeforeCloseController(
        isDocumentReallyEdited(), dontSaveVariant, std::move(answer));
    sheet->doItForMainWindow(mainWindow(), weak);
}

namespace {

// The changes' texts, one a line; those a state keeps, or those it does not.
std::string UnsavedLines(const std::vector<QNBDocument::UnsavedDiskChange>& unsaved, std::optional<bool> keptByState)
{
    std::string lines;
    for (const QNBDocument::UnsavedDiskChange& change : unsaved)
        if (!keptByState || change.keptByState == *keptByState)
            lines += (lines.empty() ? "" : "\n") + change.text;
    return lines;
}

} // namespace

bool QNBDocument::printoutsSavedOrDiscarded()
{
    if (!_configuration)
        return true;
    struct Printout {
        QNBMatrixPrinter* printer;
        std::string name;
    };
    std::vector<Printout> printouts;
    std::string lines;
    for (int slot = 0; slot < AIIPrefs::kSlotCount; ++slot) {
        for (int connection = 0; connection < QNBConfiguration::kConnectionCount; ++connection) {
            auto* printer = dynamic_cast<QNBMatrixPrinter*>(_configuration->SlotDevice(slot, connection).GetImplementer());
            if (!printer || !printer->HasPrint())
                continue;
            printouts.push_back({printer, Format(LocalizedFormat("PrintoutOfPrinter"), printer->GetName(), slot)});
            lines += (lines.empty() ? "" : "\n") + printouts.back().name;
        }
    }
    if (printouts.empty())
        return true;
    AlertRequest question;
    question.text = Format(LocalizedFormat("PrintoutNotSavedQuestion"), lines);
    question.firstButton = LocalizedText("SavePrintoutButton");
    // The second button is the one that changes nothing: the window stays.
    question.secondButton = LocalizedText("CancelButtonText");
    question.thirdButton = LocalizedText("DiscardPrintoutButton");
    switch (RunAlertChoosing(question)) {
    case AlertButton::First: break;
    case AlertButton::Third: return true;
    case AlertButton::Second: return false;
    }
    for (const Printout& printout : printouts) {
        const std::optional<std::string> path = QNBPrintOutputController::RunSavePanel(
            mainWindow(), Format(LocalizedFormat("PrintoutSavePanelTitle"), printout.name));
        if (!path)
            return false;
        std::string error;
        if (!printout.printer->SavePaperAs(*path, error)) {
            RunCriticalAlert(std::nullopt, LocalizedFormat("PrintOutputSaveFailed"), std::nullopt, std::nullopt, *path,
                             error);
            return false;
        }
    }
    return true;
}

bool QNBDocument::drivesFlushedOrDiscarded(bool saveQuestionFollows)
{
    std::vector<UnsavedDiskChange> unsaved;
    if (flushAllDrives(unsaved))
        return true;
    const bool someKept = std::any_of(unsaved.begin(), unsaved.end(),
                                      [](const UnsavedDiskChange& change) { return change.keptByState; });
    // The flush timers tell nothing while the question is open.
    const QNBDiskette::QuestionOpen asking;
    // The second button is the one that changes nothing: the window stays.
    if (!saveQuestionFollows || !someKept)
        return RunWarningAlert(std::nullopt, LocalizedFormat("DiscardDiskChangesQuestion"),
                               LocalizedText("DiscardChangesButton"), LocalizedText("CancelButtonText"),
                               UnsavedLines(unsaved, std::nullopt));
    // Saving with the state, which the next question offers, keeps some: the question says
    // which, and what each way of closing does with them.
    std::string question = Format(LocalizedFormat("DiskChangesKeptByStateText"), UnsavedLines(unsaved, true));
    if (const std::string lost = UnsavedLines(unsaved, false); !lost.empty())
        question += "\n\n" + Format(LocalizedFormat("DiskChangesLostText"), lost);
    return RunWarningAlert(std::nullopt, "%@\n\n%@", LocalizedText("CloseAnywayButton"),
                           LocalizedText("CancelButtonText"), question, LocalizedText("CloseMachineAnywayQuestion"));
}

bool QNBDocument::flushAllDrives(std::vector<UnsavedDiskChange>& unsaved)
{
    if (!_configuration)
        return true;
    bool disketteFailed = false;
    // Every drive is tried, so that one that fails keeps no other from being saved.
    for (int slot = 0; slot < AIIPrefs::kSlotCount; ++slot) {
        for (int connection = 0; connection < QNBConfiguration::kConnectionCount; ++connection) {
            IAIIDevice* device = _configuration->SlotDevice(slot, connection).GetImplementer();
            if (auto* hardDisk = dynamic_cast<QNBHardDisk*>(device)) {
                for (const QNBWriteBackFailure& failure : hardDisk->WriteBackVolume())
                    unsaved.push_back({QNBHardDisk::FailureText(failure), failure.keptInVolume});
                continue;
            }
            auto* drive = dynamic_cast<QNBDiskDrive*>(device);
            if (!drive)
                continue;
            std::string reason;
            try {
                if (drive->FlushDiskette())
                    continue;
                reason = Format(LocalizedFormat("DiskChangesNotSaved"), drive->GetDisketteName());
            } catch (const KXException& error) {
                reason = LocalizedTextForException(error);
            }
            // An image or a folder written but for sectors it cannot take is kept by the
            // state, which carries the diskette's tracks; a diskette still to write keeps
            // any state from being saved.
            QNBDiskette* diskette = drive->GetDiskette();
            const bool written = diskette && !diskette->IsModified();
            disketteFailed = disketteFailed || !written;
            unsaved.push_back({reason, written && (diskette->GetPath() || diskette->IsFolderDiskette())});
        }
    }
    // A machine state names each diskette's file, which must hold what the state expects:
    // while a diskette's changes are unsaved no state can be saved, so none keeps anything.
    if (disketteFailed)
        for (UnsavedDiskChange& change : unsaved)
            change.keptByState = false;
    return unsaved.empty();
}

// ---- the sheet's choices ----------------------------------------------------------------------

void QNBDocument::saveWithState(bool withState, CloseReply reply)
{
    mMustSaveState = withState;
    if (filePath().empty()) {
        std::weak_ptr<QNBDocument> weak = weak_from_this();
        saveDocumentWithDelegate(mainWindow(), [weak, reply = std::move(reply)](bool saved) {
            if (std::shared_ptr<QNBDocument> document = weak.lock())
                document->documentDidSave(saved, reply);
        });
        return;
    }
    documentDidSave(saveToPath(filePath()), reply);
}

void QNBDocument::documentDidSave(bool saved, const CloseReply& reply)
{
    const bool withState = mMustSaveState;
    mMustSaveState = false;
    if (saved) {
        mEndedWithSavedState = withState;
        reply(true);
        return;
    }
    if (!lastSaveError().empty())
        RunCriticalAlert(std::nullopt, LocalizedFormat("SaveDocumentFailed"), std::nullopt, std::nullopt,
                         displayName(), lastSaveError());
    reply(false);
    endRefusedClose();
}

void QNBDocument::dontSaveAndInvoke(int dontSaveVariant, CloseReply reply)
{
    switch (dontSaveVariant) {
    case 1:
        // The file's state still matches the disks: it stays, and so may a hard disk's
        // contents as the state expects them.
        mEndedWithSavedState = true;
        reply(true);
        break;
    case 2:
        // The disks moved on: the file is written again without a state that no longer fits.
        saveWithState(false, std::move(reply));
        break;
    default: reply(true); break;
    }
}

void QNBDocument::saveStateWasCancelled(CloseReply reply)
{
    reply(false);
    endRefusedClose();
}

void QNBDocument::endRefusedClose()
{
    mUnbreakablePause = false;
    if (mDidFreezeBeforeClose) {
        mDidFreezeBeforeClose = false;
        UnfreezeMachine();
    }
}

// ---- the document's state as the close sees it ------------------------------------------------

bool QNBDocument::isDocumentEdited() const
{
    return usesNonDefaultROM() && !currentDocIsInBundle();
}

bool QNBDocument::isDocumentReallyEdited() const { return _computer && QNBDocumentBase::isDocumentEdited(); }

bool QNBDocument::currentDocIsInBundle() const
{
    if (filePath().empty())
        return false;
    // Component by component: a folder named like the data folder with more after it
    // ("quenby-samples") is not inside it.
    const std::filesystem::path file = std::filesystem::path(filePath()).lexically_normal();
    const std::filesystem::path folder = std::filesystem::path(AppFolders::ResourceFolder()).lexically_normal();
    const std::filesystem::path relative = file.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}
