#include "app/document/QNBMachineWindow.h"

#include <QCloseEvent>
#include <QMenuBar>
#include <QResizeEvent>
#include <QStatusBar>
#include <QToolBar>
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
    if (event->type() != QEvent::WindowStateChange)
        return;
    const Qt::WindowStates old = static_cast<QWindowStateChangeEvent*>(event)->oldState();
    const bool was = old & Qt::WindowFullScreen;
    const bool is = windowState() & Qt::WindowFullScreen;
    if (is && !was)
        hideBarsForFullScreen();
    else if (was && !is)
        showBarsAfterFullScreen();
    if (!mDelegate)
        return;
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

void QNBMachineWindow::hideBarsForFullScreen()
{
    std::vector<QWidget*> bars;
    if (QWidget* menus = menuWidget())
        bars.push_back(menus);
    for (QToolBar* toolbar : findChildren<QToolBar*>(QString(), Qt::FindDirectChildrenOnly))
        bars.push_back(toolbar);
    if (QStatusBar* status = findChild<QStatusBar*>(QString(), Qt::FindDirectChildrenOnly))
        bars.push_back(status);
    mBarsHiddenForFullScreen.clear();
    for (QWidget* bar : bars)
        if (!bar->isHidden()) {
            mBarsHiddenForFullScreen.emplace_back(bar);
            bar->hide();
        }
}

void QNBMachineWindow::showBarsAfterFullScreen()
{
    for (const QPointer<QWidget>& bar : mBarsHiddenForFullScreen)
        if (bar)
            bar->show();
    mBarsHiddenForFullScreen.clear();
}

void QNBMachineWindow::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    emit frameChanged();
}

void QNBMachineWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    if (mDelegate)
        mDelegate->windowDidEndLiveResize(event->size());
    emit frameChanged();
}
