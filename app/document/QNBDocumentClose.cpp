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
#include <cerrno>
#include <filesystem>
#include <functional>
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
        // A restart that built no machine kept the printers, and their paper.
        answer(printoutsSavedOrDiscarded());
        return;
    }
    // Still from here: a write after the flush would otherwise reach the disk only as
    // the machine is destroyed, where a failure can no longer keep the window open.
    mDidFreezeBeforeClose = !_computer->IsFrozen();
    FreezeMachine();
    const bool sheetFollows = ask && isDocumentEdited();
    if (!drivesFlushedOrDiscarded(sheetFollows ? MachineEnd::CloseBeforeSaveQuestion : MachineEnd::Close) ||
        !incompleteTapeAccepted() || !printoutsSavedOrDiscarded()) {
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
        isDocumentReallyEdited(), dontSaveVariant, std::move(answer), mWhyNoStateCanBeSaved);
    sheet->doItForMainWindow(mainWindow(), weak);
}

namespace {

// The texts of the changes whose fate picks takes, one a line.
std::string UnsavedLines(const std::vector<QNBDocument::UnsavedDiskChange>& unsaved,
                         const std::function<bool(QNBDocument::UnsavedFate)>& picks)
{
    std::string lines;
    for (const QNBDocument::UnsavedDiskChange& change : unsaved)
        if (picks(change.fate))
            lines += (lines.empty() ? "" : "\n") + change.text;
    return lines;
}

} // namespace

std::vector<QNBDocument::PlacedPrinter> QNBDocument::matrixPrinters() const
{
    std::vector<PlacedPrinter> printers;
    if (_configuration)
        for (int slot = 0; slot < AIIPrefs::kSlotCount; ++slot)
            for (int connection = 0; connection < QNBConfiguration::kConnectionCount; ++connection)
                if (auto* printer =
                        dynamic_cast<QNBMatrixPrinter*>(_configuration->SlotDevice(slot, connection).GetImplementer()))
                    printers.push_back({printer, slot, connection});
    return printers;
}

bool QNBDocument::printoutsSavedOrDiscarded() { return printoutsSavedOrDiscarded(matrixPrinters(), MachineEnd::Close); }

bool QNBDocument::printoutsSavedOrDiscarded(const std::vector<PlacedPrinter>& printers, MachineEnd end)
{
    struct Printout {
        QNBMatrixPrinter* printer;
        std::string name;
    };
    std::vector<Printout> printouts;
    std::string lines;
    for (const PlacedPrinter& placed : printers) {
        if (!placed.printer->HasPrint())
            continue;
        printouts.push_back({placed.printer, Format(LocalizedFormat("PrintoutOfPrinter"), placed.printer->GetName(),
                                                    placed.slot)});
        lines += (lines.empty() ? "" : "\n") + printouts.back().name;
    }
    if (printouts.empty())
        return true;
    const bool restart = end == MachineEnd::Restart;
    QWidget* window = mainWindow();
    AlertRequest question;
    question.window = window;
    question.text = Format(LocalizedFormat(restart ? "PrintoutTakenAwayQuestion" : "PrintoutNotSavedQuestion"),
                           displayName(), lines);
    question.firstButton = LocalizedText("SavePrintoutButton");
    // The second button is the one that changes nothing: the machine stays as it is.
    question.secondButton = LocalizedText("CancelButtonText");
    question.thirdButton = LocalizedText(restart ? "RestartDiscardingPrintoutButton" : "DiscardPrintoutButton");
    switch (RunAlertChoosing(question)) {
    case AlertButton::First: break;
    case AlertButton::Third: return true;
    case AlertButton::Second: return false;
    }
    for (const Printout& printout : printouts) {
        const std::optional<std::string> path = QNBPrintOutputController::RunSavePanel(
            window, Format(LocalizedFormat("PrintoutSavePanelTitle"), printout.name));
        if (!path)
            return false;
        std::string error;
        if (!printout.printer->SavePaperAs(*path, error)) {
            RunCriticalAlert(window, std::nullopt, "%@", std::nullopt, std::nullopt,
                             QNBPrintOutputController::SaveFailedText(*path, error));
            return false;
        }
    }
    return true;
}

bool QNBDocument::drivesFlushedOrDiscarded(MachineEnd end)
{
    std::vector<UnsavedDiskChange> unsaved;
    if (flushAllDrives(unsaved, mWhyNoStateCanBeSaved))
        return true;
    // The flush timers tell nothing while the question is open.
    const QNBDiskette::QuestionOpen asking;
    const auto kept = [](UnsavedFate fate) {
        return fate == UnsavedFate::KeptByState || fate == UnsavedFate::KeptInTracks;
    };
    // Saving with the state, which the save question offers next, keeps some.
    const bool stateOffered =
        end == MachineEnd::CloseBeforeSaveQuestion &&
        std::any_of(unsaved.begin(), unsaved.end(), [&](const UnsavedDiskChange& change) { return kept(change.fate); });
    // Each change under what the user's choices do with it.
    std::string question = Format(LocalizedFormat("DiskChangesNotSavedHeader"), displayName());
    const auto say = [&](const char* key, const std::function<bool(UnsavedFate)>& picks) {
        if (const std::string lines = UnsavedLines(unsaved, picks); !lines.empty())
            question += "\n\n" + Format(LocalizedFormat(key), lines);
    };
    if (stateOffered) {
        say("DiskChangesKeptByStateText", [](UnsavedFate fate) { return fate == UnsavedFate::KeptByState; });
        say("DiskChangesKeptInTracksText", [](UnsavedFate fate) { return fate == UnsavedFate::KeptInTracks; });
    }
    const char* lost = end == MachineEnd::Restart ? "DiskChangesLostAtRestartText"
                       : stateOffered             ? "DiskChangesLostAnywayText"
                                                  : "DiskChangesLostText";
    say(lost, [&](UnsavedFate fate) {
        return fate != UnsavedFate::OtherProgramKeepsFile && !(stateOffered && kept(fate));
    });
    say("DiskChangesOtherProgramText", [](UnsavedFate fate) { return fate == UnsavedFate::OtherProgramKeepsFile; });
    const bool restart = end == MachineEnd::Restart;
    question += "\n\n" + LocalizedText(restart ? "RestartMachineAnywayQuestion" : "CloseMachineAnywayQuestion");
    // The second button is the one that changes nothing: the machine stays as it is.
    const char* goAhead = stateOffered ? "CloseAnywayButton"
                          : restart    ? "RestartDiscardingChangesButton"
                                       : "DiscardChangesButton";
    return RunWarningAlert(mainWindow(), std::nullopt, "%@", LocalizedText(goAhead), LocalizedText("CancelButtonText"),
                           question);
}

bool QNBDocument::flushAllDrives(std::vector<UnsavedDiskChange>& unsaved, std::string& whyNoState)
{
    whyNoState.clear();
    if (!_configuration)
        return true;
    // Every drive is tried, so that one that fails keeps no other from being saved.
    for (int slot = 0; slot < AIIPrefs::kSlotCount; ++slot) {
        for (int connection = 0; connection < QNBConfiguration::kConnectionCount; ++connection) {
            IAIIDevice* device = _configuration->SlotDevice(slot, connection).GetImplementer();
            if (auto* hardDisk = dynamic_cast<QNBHardDisk*>(device)) {
                // What the volume holds back waits in it, and so in a state saved with it;
                // a file another program changed is never written over.
                for (const QNBWriteBackFailure& failure : hardDisk->WriteBackVolume())
                    unsaved.push_back({QNBHardDisk::FailureText(failure),
                                       failure.error == ESTALE ? UnsavedFate::OtherProgramKeepsFile
                                       : failure.keptInVolume  ? UnsavedFate::KeptByState
                                                               : UnsavedFate::Lost});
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
            // state, which carries the diskette's tracks: a sector the drive was writing is
            // written once the write ends, the others only once a program writes them again.
            // So are changes the host refused, which reach the file once it takes them.
            QNBDiskette* diskette = drive->GetDiskette();
            const bool written = diskette && !diskette->IsModified();
            UnsavedFate fate = UnsavedFate::Lost;
            if (written && (diskette->GetPath() || diskette->IsFolderDiskette()))
                fate = diskette->UnsavedWhileWriting() ? UnsavedFate::KeptByState : UnsavedFate::KeptInTracks;
            else if (diskette && !written && diskette->StateCarriesUnsavedChanges())
                fate = UnsavedFate::KeptByState;
            else if (!written && whyNoState.empty())
                // A machine state names each diskette's file, which must hold what the state
                // expects: an image moved away or left damaged keeps any state from being
                // saved.
                whyNoState = reason;
            unsaved.push_back({reason, fate});
        }
    }
    // No state keeps anything then.
    if (!whyNoState.empty())
        for (UnsavedDiskChange& change : unsaved)
            if (change.fate != UnsavedFate::OtherProgramKeepsFile)
                change.fate = UnsavedFate::Lost;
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
        RunCriticalAlert(mainWindow(), std::nullopt, LocalizedFormat("SaveDocumentFailed"), std::nullopt, std::nullopt,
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
