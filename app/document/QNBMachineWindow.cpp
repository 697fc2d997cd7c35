#include "app/document/QNBMachineWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QWindowStateChangeEvent>

namespace {

// The pointer within this many pixels of the screen's top brings the menus back; once it
// is this far down into the picture below them, they go again.
constexpr int kTopEdgePixels = 2;
constexpr int kBelowTheBarsPixels = 8;
// How long the notice on entering full screen stays.
constexpr int kFullScreenNoticeMs = 4000;

} // namespace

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
    if (is && !was) {
        hideBarsForFullScreen();
        showFullScreenNotice();
    } else if (was && !is) {
        showBarsAfterFullScreen();
    }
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
    mTopBarsRevealed = false;
    // The screen view tracks the pointer: its moves tell when it reaches the top edge.
    mWatchedContent = centralWidget();
    if (mWatchedContent)
        mWatchedContent->installEventFilter(this);
}

void QNBMachineWindow::showBarsAfterFullScreen()
{
    if (mWatchedContent)
        mWatchedContent->removeEventFilter(this);
    mWatchedContent = nullptr;
    for (const QPointer<QWidget>& bar : mBarsHiddenForFullScreen)
        if (bar)
            bar->show();
    mBarsHiddenForFullScreen.clear();
    mTopBarsRevealed = false;
    if (mFullScreenNotice)
        mFullScreenNotice->deleteLater();
}

void QNBMachineWindow::revealTopBars(bool reveal)
{
    mTopBarsRevealed = reveal;
    for (const QPointer<QWidget>& bar : mBarsHiddenForFullScreen)
        if (bar && !qobject_cast<QStatusBar*>(bar))
            bar->setVisible(reveal);
}

bool QNBMachineWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != mWatchedContent || event->type() != QEvent::MouseMove || !isFullScreen())
        return false;
    const QPoint where = static_cast<QMouseEvent*>(event)->position().toPoint();
    if (!mTopBarsRevealed && mWatchedContent->mapTo(this, where).y() < kTopEdgePixels)
        revealTopBars(true);
    // Not while one of the menus is open over the picture.
    else if (mTopBarsRevealed && where.y() > kBelowTheBarsPixels && !QApplication::activePopupWidget())
        revealTopBars(false);
    // The move still reaches the screen view (the emulated mouse).
    return false;
}

void QNBMachineWindow::showFullScreenNotice()
{
    if (mFullScreenNotice)
        mFullScreenNotice->deleteLater();
    if (mFullScreenNoticeText.isEmpty())
        return;
    mFullScreenNotice = new QLabel(mFullScreenNoticeText, this);
    mFullScreenNotice->setAttribute(Qt::WA_TransparentForMouseEvents);
    mFullScreenNotice->setFocusPolicy(Qt::NoFocus);
    mFullScreenNotice->setAlignment(Qt::AlignCenter);
    mFullScreenNotice->setStyleSheet("QLabel { background: rgba(30, 30, 30, 210); color: white; "
                                     "border-radius: 8px; padding: 12px 20px; font-size: 15px; }");
    mFullScreenNotice->adjustSize();
    placeFullScreenNotice();
    mFullScreenNotice->show();
    QTimer::singleShot(kFullScreenNoticeMs, mFullScreenNotice, &QObject::deleteLater);
}

void QNBMachineWindow::placeFullScreenNotice()
{
    // Near the top, where the menus come from; over the picture, not in the layout.
    if (!mFullScreenNotice)
        return;
    mFullScreenNotice->move((width() - mFullScreenNotice->width()) / 2, height() / 10);
    mFullScreenNotice->raise();
}

QWidget* QNBMachineWindow::fullScreenNotice() const { return mFullScreenNotice; }

void QNBMachineWindow::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    emit frameChanged();
}

void QNBMachineWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // The window reaches the screen's size after it entered full screen.
    placeFullScreenNotice();
    if (mDelegate)
        mDelegate->windowDidEndLiveResize(event->size());
    emit frameChanged();
}
