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

#include <filesystem>

#include "app/configuration/QNBConfiguration.h"
#include "app/document/QNBSaveBeforeCloseController.h"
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
    if (!drivesFlushedOrDiscarded() || !incompleteTapeAccepted()) {
        answer(false);
        endRefusedClose();
        return;
    }
    if (!ask || !isDocumentEdited()) {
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

bool QNBDocument::drivesFlushedOrDiscarded()
{
    std::string failure;
    if (flushAllDrives(failure))
        return true;
    // The second button is the one that changes nothing: the window stays. The flush
    // timers tell nothing while it is open.
    const QNBDiskette::QuestionOpen asking;
    return RunWarningAlert(std::nullopt, LocalizedFormat("DiscardDiskChangesQuestion"),
                           LocalizedText("DiscardChangesButton"), LocalizedText("CancelButtonText"), failure);
}

bool QNBDocument::flushAllDrives(std::string& failure)
{
    bool flushed = true;
    if (!_configuration)
        return true;
    // Every drive is tried, so that one that fails keeps no other from being saved.
    for (int slot = 0; slot < AIIPrefs::kSlotCount; ++slot) {
        for (int connection = 0; connection < QNBConfiguration::kConnectionCount; ++connection) {
            IAIIDevice* device = _configuration->SlotDevice(slot, connection).GetImplementer();
            if (auto* hardDisk = dynamic_cast<QNBHardDisk*>(device)) {
                if (const std::vector<QNBWriteBackFailure> failures = hardDisk->WriteBackVolume(); !failures.empty()) {
                    flushed = false;
                    failure += (failure.empty() ? "" : "\n") + QNBHardDisk::FailuresText(failures);
                }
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
            flushed = false;
            failure += (failure.empty() ? "" : "\n") + reason;
        }
    }
    return flushed;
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
