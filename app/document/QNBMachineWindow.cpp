#include "app/document/QNBMachineWindow.h"

#include <QCloseEvent>
#include <QWindowStateChangeEvent>

void QNBMachineWindow::closeEvent(QCloseEvent* event)
{
    if (mDelegate && !mDelegate->windowShouldClose()) {
        event->ignore();
        return;
    }
    event->accept();
    IMachineWindowDelegate* delegate = mDelegate;
    // Told once: a second close of a closing window asks nobody.
    mDelegate = nullptr;
    if (delegate)
        delegate->windowWillClose();
}

void QNBMachineWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !mDelegate)
        return;
    const Qt::WindowStates old = static_cast<QWindowStateChangeEvent*>(event)->oldState();
    const bool was = old & Qt::WindowFullScreen;
    const bool is = windowState() & Qt::WindowFullScreen;
    if (is && !was)
        mDelegate->windowWillEnterFullScreen();
    else if (was && !is)
        mDelegate->windowDidExitFullScreen();
    const bool wasMinimized = old & Qt::WindowMinimized;
    const bool isMinimized = windowState() & Qt::WindowMinimized;
    if (isMinimized && !wasMinimized)
        mDelegate->windowWillMiniaturize();
    else if (wasMinimized && !isMinimized)
        mDelegate->windowDidDeminiaturize();
}

void QNBMachineWindow::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    emit frameChanged();
}

void QNBMachineWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    emit frameChanged();
}
