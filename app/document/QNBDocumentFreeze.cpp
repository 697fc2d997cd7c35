// Freezing the machine for host reasons, and the inspector's break.
//
// The freeze itself is the machine's: Freeze parks every emulation thread at its gate and
// Unfreeze lets them go. The document keeps the screen's paused display, the performance
// drawer and a movie recording in step with it. A break is the inspector's: the machine
// stands at an instruction while the inspector looks at it.
#include "app/document/QNBDocument.h"

#include <QMainWindow>

#include "app/inspector/QNBInspectorController.h"
#include "app/screen/AppleIIScreenView.h"
#include "app/shell/QNBAppDelegate.h"
#include "core/AIIComputer.h"
#include "platform/Alerts.h"
#include "platform/LocalizedStrings.h"
#include "platform/MainThreadExecutor.h"
#include "platform/ShownText.h"
#include "platform/UserDefaults.h"

namespace {

constexpr const char* kPauseIfMinimizedKey = "PauseIfMinimized";

} // namespace

bool QNBDocument::IsMachineFrozen() const { return _computer && _computer->IsFrozen(); }

void QNBDocument::FreezeMachine()
{
    if (!_computer || _computer->IsFrozen())
        return;
    pauseRecording(true);
    const bool parked = _computer->Freeze(true);
    if (_appleIIScreenView)
        _appleIIScreenView->onFreeze();
    performanceDrawerOnFreeze();
    if (!parked)
        tellMachineDidNotStop();
}

void QNBDocument::tellMachineDidNotStop()
{
    // After the command that froze it has answered: a script's freeze or the close question
    // must not wait for the user to read this.
    std::weak_ptr<QNBDocument> weak = weak_from_this();
    MainThreadExecutors::Current().Post([weak] {
        if (std::shared_ptr<QNBDocument> document = weak.lock())
            RunCriticalAlert(document->alertWindow(), std::nullopt, LocalizedFormat("MachineDidNotStop"),
                             std::nullopt, std::nullopt, ShownName(document->displayName()));
    });
}

void QNBDocument::UnfreezeMachine()
{
    if (!_computer || !_computer->IsFrozen() || mUnbreakablePause)
        return;
    if (_appleIIScreenView)
        _appleIIScreenView->onUnfreeze();
    _computer->Unfreeze(false);
    pauseRecording(false);
}

void QNBDocument::OnFreeze()
{
    if (!_computer || isInBreak())
        return;
    if (_computer->IsFrozen())
        UnfreezeMachine();
    else
        FreezeMachine();
    validateToolbarItems();
}

void QNBDocument::onPauseResume(double value)
{
    if (value != 0.0)
        OnFreeze();
}

void QNBDocument::onPauseAndConfigure(double value)
{
    if (isInBreak() || value == 0.0)
        return;
    // The application pauses the machine and opens the game-controller window.
    if (QNBAppDelegate* delegate = QNBAppDelegate::qnbAppDelegate())
        delegate->onConfigureGameController();
}

// ---- minimising ------------------------------------------------------------------------------

void QNBDocument::conditionalFreezeOnHide()
{
    mWasFrozenBeforeHide = IsMachineFrozen();
    if (isInBreak())
        return;
    if (UserDefaults::Standard().boolForKey(kPauseIfMinimizedKey))
        FreezeMachine();
}

void QNBDocument::conditionalUnfreezeOnUnhide()
{
    if (isInBreak() || mWasFrozenBeforeHide)
        return;
    UnfreezeMachine();
}

// ---- the inspector's break -------------------------------------------------------------------

AIIComputer* QNBDocument::InspectorLink::computer() { return mDocument.computer(); }

// The video window draws with its phosphor and language, the drive and breakpoint windows
// read its slots.
QNBConfiguration* QNBDocument::InspectorLink::configuration() { return mDocument.configuration(); }

std::string QNBDocument::InspectorLink::displayName() { return ShownName(mDocument.displayName()); }

QWidget* QNBDocument::InspectorLink::mainWindow() { return mDocument.mainWindow(); }

void QNBDocument::InspectorLink::onBreak()
{
    mDocument.pauseRecording(true);
    if (mDocument._appleIIScreenView)
        mDocument._appleIIScreenView->onBreak();
}

void QNBDocument::InspectorLink::onResume()
{
    if (mDocument._appleIIScreenView)
        mDocument._appleIIScreenView->onResume();
    mDocument.pauseRecording(false);
}
