// The screen view's side of the emulated mouse: the mouse card calls in on the processor
// thread (through QNBMouse) to switch its mouse on and off, set its clamping bounds and
// mode and move the mouse; the view feeds it the host pointer's position (absolute mode)
// or movements (relative mode) and hides the host pointer over the screen area while the
// mouse is on. The processor thread never waits for the main thread: it takes only the
// mouse-status lock and reads atomics the main thread keeps current, and everything that
// touches the window is queued to the main thread.
#include "app/screen/AppleIIScreenView.h"

#include <QCursor>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>

#include <cmath>

#include "app/document/QNBDocument.h"
#include "cards/AIIMouseFeed.h"
#include "core/AIIComputer.h"
#include "platform/MainThreadExecutor.h"

namespace {

// The area the pointer may roam in relative mode before it is brought back to the centre.
constexpr double kTrackingInset = 20;
// A move this close to the centre after re-centring is the one the re-centring caused.
constexpr double kRecentredTolerance = 2;

} // namespace

// ---- state shared with the processor thread ----

void AppleIIScreenView::SwitchMouseOn(bool on)
{
    bool queue = false;
    {
        std::lock_guard lock(mMouseStatusLock);
        if (on && mMouseStatus == kMouseOff) {
            mMouseStatus = kMouseSwitchingOn;
            queue = true;
        } else if (on && mMouseStatus == kMouseSwitchingOff) {
            // The queued call is still to come.
            mMouseStatus = kMouseSwitchingOn;
        } else if (!on && mMouseStatus == kMouseOn) {
            mMouseStatus = kMouseSwitchingOff;
            queue = true;
        } else if (!on && mMouseStatus == kMouseSwitchingOn) {
            mMouseStatus = kMouseSwitchingOff;
        }
    }
    if (queue)
        PostQueued(this, [this] { adjustUIToMouseStatus(); });
}

void AppleIIScreenView::SetMouseBounds(const QRectF& bounds)
{
    std::lock_guard lock(mMouseStatusLock);
    if (!mMouseRelativeMode)
        mMouseBounds = bounds;
}

QRectF AppleIIScreenView::mouseBounds() const
{
    std::lock_guard lock(mMouseStatusLock);
    return mMouseBounds;
}

int32_t AppleIIScreenView::mouseStatus() const
{
    std::lock_guard lock(mMouseStatusLock);
    return mMouseStatus;
}

bool AppleIIScreenView::IsMouseSwitchedOn() const { return mouseStatus() == kMouseOn; }

bool AppleIIScreenView::mouseRelativeMode() const
{
    std::lock_guard lock(mMouseStatusLock);
    return mMouseRelativeMode;
}

void AppleIIScreenView::SetRelativeMouseMode(bool relative)
{
    std::lock_guard lock(mMouseStatusLock);
    mMouseRelativeMode = relative;
    if (relative)
        mMouseBounds = QRectF(0, 0, kScreenWidth, kScreenHeight);
}

bool AppleIIScreenView::SetMousePosition(QPointF q)
{
    QRectF bounds;
    {
        std::lock_guard lock(mMouseStatusLock);
        if (mMouseStatus != kMouseOn)
            return false;
        bounds = mMouseBounds;
    }
    if (!mApplicationActive || mCommandHeld || !mPointerInsideView)
        return false;
    // Bounds without area place nothing (and would divide by zero).
    if (!(bounds.width() > 0) || !(bounds.height() > 0))
        return false;
    const QPointF n(double(float((q.x() - bounds.x()) / bounds.width())) * kScreenWidth,
                    (1.0 - double(float((q.y() - bounds.y()) / bounds.height()))) * kScreenHeight);
    PostQueued(this, [this, n] {
        if (SetMousePositionToNormalizedCoords(n))
            syncAppleIIMousePos();
    });
    return true;
}

// ---- main thread ----

QPointF AppleIIScreenView::transformToDesktop(QPointF point) const
{
    return mapToGlobal(boundsToWidget().map(point));
}

QPointF AppleIIScreenView::desktopToBounds(QPointF global) const
{
    return boundsToWidget().inverted().map(mapFromGlobal(global));
}

QPointF AppleIIScreenView::pointerInBounds() const { return desktopToBounds(QCursor::pos()); }

bool AppleIIScreenView::SetMousePositionToNormalizedCoords(QPointF n)
{
    const QPoint global = transformToDesktop(QPointF(n.x() + mXOffset, n.y() + mYOffset)).toPoint();
    QScreen* screen = QGuiApplication::screenAt(global);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return false;
    QCursor::setPos(screen, global);
    mLastGlobalPointer = QPointF(global);
    return true;
}

void AppleIIScreenView::adjustUIToMouseStatus()
{
    bool switchedOn = false;
    {
        std::lock_guard lock(mMouseStatusLock);
        if (mMouseStatus == kMouseSwitchingOff) {
            mMouseStatus = kMouseOff;
        } else if (mMouseStatus == kMouseSwitchingOn) {
            mMouseStatus = kMouseOn;
            switchedOn = true;
        } else {
            return;
        }
    }
    if (switchedOn)
        syncAppleIIMousePos();
    resetCursorRects();
}

void AppleIIScreenView::syncAppleIIMousePos()
{
    if (mouseRelativeMode())
        return;
    feedMouseValues(pointerInBounds());
}

void AppleIIScreenView::feedMouseValues(QPointF p)
{
    if (!machineTakesInput())
        return;
    if (!QRectF(QPointF(0, 0), mBoundsSize).contains(p))
        return;
    AIIMouseFeed* mouse = computer()->GetMouseFeed();
    if (!mouse)
        return;
    // 0 at the screen area's left edge and top, 1 at its right edge and bottom; the border
    // gives values beyond, which the card clamps.
    const float fx = float((p.x() - mXOffset) / kScreenWidth);
    const float fy = float((p.y() - mYOffset) / -kScreenHeight) + 1.0f;
    const QRectF bounds = mouseBounds();
    const int x = int(float(fx * bounds.width() + bounds.x()) + 0.5f);
    const int y = int(float(fy * bounds.height() + bounds.y()) + 0.5f);
    mouse->SetPosition(x, y);
}

void AppleIIScreenView::mouseMoved(QPointF p, QPointF movement)
{
    if (!machineTakesInput())
        return;
    if (IsMouseSwitchedOn()) {
        if (!mouseRelativeMode()) {
            feedMouseValues(p);
            return;
        }
        const QPointF centre(mXOffset + kScreenWidth / 2.0, mYOffset + kScreenHeight / 2.0);
        if (mIgnoreNextMouseMoved && std::abs(p.x() - centre.x()) < kRecentredTolerance &&
            std::abs(p.y() - centre.y()) < kRecentredTolerance) {
            mIgnoreNextMouseMoved = false;
            return;
        }
        AIIMouseFeed* mouse = computer()->GetMouseFeed();
        if (!QRectF(QPointF(0, 0), mBoundsSize).contains(p) || !mouse)
            return;
        // Window pixels to the card's units, which are the screen area's.
        const double screenPixels = kScreenWidth * width() / mBoundsSize.width();
        const float k = float(kScreenWidth / screenPixels);
        mouse->MoveBy(int(double(int(movement.x())) * k), int(double(int(movement.y())) * k));
        return;
    }
    pointerMovedForGameIO(p);
}

void AppleIIScreenView::mouseExited()
{
    if (IsMouseSwitchedOn() && mouseRelativeMode() && mApplicationActive && !mMouseEscapeFlag && isActiveWindow()) {
        SetMousePositionToNormalizedCoords(QPointF(kScreenWidth / 2.0, kScreenHeight / 2.0));
        mIgnoreNextMouseMoved = true;
        return;
    }
    mMouseEscapeFlag = false;
}

// The tracking area exists while the mouse is on and the view has a window; the pointer
// disappears over the screen area meanwhile.
void AppleIIScreenView::resetCursorRects()
{
    if (!IsMouseSwitchedOn()) {
        GetRidOfTrackRect();
        updateCursor(pointerInBounds());
        return;
    }
    GetRidOfTrackRect();
    if (window()) {
        mTrackingRect = mAppleIIScreenArea.adjusted(kTrackingInset, kTrackingInset, -kTrackingInset, -kTrackingInset);
        mTrackingRectValid = true;
    }
    updateCursor(pointerInBounds());
}

void AppleIIScreenView::GetRidOfTrackRect() { mTrackingRectValid = false; }

void AppleIIScreenView::updateCursor(QPointF p)
{
    const bool hide = IsMouseSwitchedOn() && mAppleIIScreenArea.contains(p);
    if (hide == mCursorHiddenByMouse)
        return;
    mCursorHiddenByMouse = hide;
    if (hide)
        setCursor(Qt::BlankCursor);
    else if (!mCursorHiddenByTyping)
        unsetCursor();
}

// ---- Qt's events ----

void AppleIIScreenView::mouseMoveEvent(QMouseEvent* event)
{
    if (mCursorHiddenByTyping) {
        mCursorHiddenByTyping = false;
        if (!mCursorHiddenByMouse)
            unsetCursor();
    }
    mPointerInsideView = rect().contains(event->position().toPoint());
    const QPointF global = event->globalPosition();
    const QPointF movement = mLastGlobalPointer ? global - *mLastGlobalPointer : QPointF();
    mLastGlobalPointer = global;
    const QPointF p = boundsToWidget().inverted().map(event->position());
    updateCursor(p);
    mouseMoved(p, movement);
    if (mTrackingRectValid && !mTrackingRect.contains(p))
        mouseExited();
    QWidget::mouseMoveEvent(event);
}

void AppleIIScreenView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        mouseDown();
    else if (event->button() == Qt::RightButton)
        rightMouseDown();
    event->accept();
}

void AppleIIScreenView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        mouseUp();
    else if (event->button() == Qt::RightButton)
        rightMouseUp();
    event->accept();
}

void AppleIIScreenView::enterEvent(QEnterEvent* event)
{
    mPointerInsideView = true;
    mLastGlobalPointer = event->globalPosition();
    QWidget::enterEvent(event);
}

void AppleIIScreenView::leaveEvent(QEvent* event)
{
    mPointerInsideView = false;
    // A pointer moved fast enough leaves the view without passing the tracking area.
    if (mTrackingRectValid)
        mouseExited();
    QWidget::leaveEvent(event);
}
