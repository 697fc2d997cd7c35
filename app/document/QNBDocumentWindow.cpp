// The machine window's delegate and the host's sleep: closing, resizing, and pausing the
// machine while the host sleeps.
#include "app/document/QNBDocument.h"

#include "app/screen/AppleIIScreenView.h"
#include "app/shell/QNBDocumentController.h"
#include "core/AIIComputer.h"

void QNBDocument::windowWillClose()
{
    if (mClosed)
        return;
    mClosed = true;
    onStopMovieRecording();
    destroyVirtualMachine();
    QNBDocumentController::shared().removeDocument(this);
}

void QNBDocument::windowDidResize()
{
    if (!_appleIIScreenView)
        return;
    _appleIIScreenView->fitInContentViewRect(QRectF(_appleIIScreenView->rect()));
    adjustDevicesViewSize();
}

void QNBDocument::windowDidEndLiveResize(const QSize& size)
{
    // How long the window may take to reach the size asked for (a window manager answers
    // within a few frames).
    constexpr qint64 kWindowSizeSettleMs = 2000;
    if (size == mRequestedWindowSize) {
        mWindowSizeRequested.invalidate();
        return;
    }
    if (mWindowSizeRequested.isValid() && mWindowSizeRequested.elapsed() < kWindowSizeSettleMs)
        return;
    // Full screen is the screen's size, not the user's; the size before it comes back after.
    if (mScreensizeFactor == 0 || inFullScreenMode())
        return;
    adjustDevicesViewSize();
    mScreensizeFactor = 0;
}

void QNBDocument::workspaceWillSleep()
{
    // In a break (or without a machine) the sleep pauses nothing, so the wake must resume
    // nothing: not even a recording the break paused, from a flag of an earlier sleep.
    mFrozenBeforeSleep = true;
    if (isInBreak() || !_computer)
        return;
    mFrozenBeforeSleep = _computer->IsFrozen();
    if (mFrozenBeforeSleep)
        return;
    // No paused display: the user did not pause it and will not see it paused.
    pauseRecording(true);
    _computer->Freeze(true);
    performanceDrawerOnFreeze();
}

void QNBDocument::workspaceDidWake()
{
    if (!_computer || mFrozenBeforeSleep)
        return;
    _computer->Unfreeze(false);
    pauseRecording(false);
}
