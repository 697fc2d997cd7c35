// The screen view's display: units and fitting, the road of a frame from the video frame
// thread to the window, drawing, the indicators and the view's saved state.
#include "app/screen/AppleIIScreenView.h"

#include <QFile>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLayout>
#include <QMainWindow>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>

#include "app/document/QNBDocument.h"
#include "app/document/QNBMainwindowController.h"
#include "app/screen/AppleIIScreenSpeaker.h"
#include "app/screen/IDriveAccessLight.h"
#include "app/screen/QNBVideoImplementer.h"
#include "app/shell/QNBAppDelegate.h"
#include "core/AIIComputer.h"
#include "core/AIIStream.h"
#include "core/AIIVideoInfo.h"
#include "core/KXException.h"
#include "platform/AppFolders.h"
#include "platform/LocalizedStrings.h"
#include "platform/MainThreadExecutor.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

namespace {

// The I/O dot, in the border's lower-left corner.
const QRectF kIOActivityDot(0, 0, 5, 5);
// A frame reports its changes per tile: 5 columns by 6 rows of 112 x 64 pixels.
constexpr int kTileWidth = 112;
constexpr int kTileHeight = 64;
constexpr int kTileColumns = 5;
constexpr double kPausedIndicatorAngle = 30;
// The indicators' text, in bounds units.
constexpr double kIndicatorFontUnits = 26;

} // namespace

// An indicator over the picture: its text in a rounded box, tilted by its angle, drawn at
// the view's scale. It lets the mouse through to the view.
class ScreenIndicator final : public QWidget {
public:
    ScreenIndicator(const QString& text, double angle, QColor box, QColor ink, QWidget* parent)
        : QWidget(parent), mText(text), mAngle(angle), mBox(box), mInk(ink)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

    // The tilted box's bounding size in widget pixels, at a scale of pixels per unit.
    QSize sizeAtScale(double scale) const
    {
        const QSizeF box = BoxUnits() * scale;
        const double radians = mAngle * M_PI / 180;
        const double c = std::abs(std::cos(radians)), s = std::abs(std::sin(radians));
        return QSizeF(box.width() * c + box.height() * s, box.width() * s + box.height() * c).toSize() +
               QSize(2, 2);
    }
    void setScale(double scale)
    {
        mScale = scale;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(width() / 2.0, height() / 2.0);
        // Counter-clockwise, as a rotated frame turns on a screen whose y grows upwards.
        painter.rotate(-mAngle);
        painter.scale(mScale, mScale);
        const QSizeF size = BoxUnits();
        const QRectF box(-size.width() / 2, -size.height() / 2, size.width(), size.height());
        painter.setPen(Qt::NoPen);
        painter.setBrush(mBox);
        painter.drawRoundedRect(box, 8, 8);
        painter.setPen(mInk);
        painter.setFont(IndicatorFont());
        painter.drawText(box, Qt::AlignCenter, mText);
    }

private:
    static QFont IndicatorFont()
    {
        QFont font;
        font.setPixelSize(int(kIndicatorFontUnits));
        font.setBold(true);
        return font;
    }
    QSizeF BoxUnits() const
    {
        const QFontMetricsF metrics(IndicatorFont());
        return QSizeF(metrics.horizontalAdvance(mText) + 28, metrics.height() + 12);
    }

    QString mText;
    double mAngle;
    QColor mBox;
    QColor mInk;
    double mScale = 1;
};

AppleIIScreenView::AppleIIScreenView(QWidget* parent)
    : QWidget(parent), mVideoLink(std::make_shared<ScreenViewLink>(this))
{
    setFocusPolicy(Qt::StrongFocus);
    // Every paint covers its whole area: border, picture or black.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_InputMethodEnabled);
    mPausedView = new ScreenIndicator(QString::fromStdString(LocalizedText("PausedIndicatorText")),
                                      kPausedIndicatorAngle, QColor(70, 70, 70, 210), QColor(255, 255, 255), this);
    mBreakView = new ScreenIndicator(QString::fromStdString(LocalizedText("BreakIndicatorText")), 0,
                                     QColor(120, 0, 0, 200), QColor(255, 220, 120), this);
    CreateScanLinesPath();
    mScreenSpeaker = std::make_unique<AppleIIScreenSpeaker>();
    // The processor thread asks whether the application is active without waiting for us.
    mApplicationActive = QGuiApplication::applicationState() == Qt::ApplicationActive;
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { mApplicationActive = state == Qt::ApplicationActive; });
}

AppleIIScreenView::~AppleIIScreenView()
{
    GamePadActionTargets::Resign(this);
    // A frame passing through the link now is waited for; later ones find no view.
    mVideoLink->Clear();
    stopObservingDriveLights();
    for (uint64_t token : mObservers)
        NotificationCenter::Default().RemoveObserver(token);
}

void AppleIIScreenView::windowControllerDidLoadNib(QNBMainwindowController& controller)
{
    // The content takes the picture's shape at the window's width.
    if (QMainWindow* window = controller.window()) {
        // The layout as it is now, also while the window is hidden.
        if (QLayout* layout = window->layout()) {
            layout->invalidate();
            layout->activate();
        }
        const int height = qRound(width() * kNormalizedHeight / kNormalizedWidth);
        window->resize(window->width(), window->height() - this->height() + height);
    }
    setBoundsSize(QSizeF(kNormalizedWidth, kNormalizedHeight));
    mPausedView->hide();
    mBreakView->hide();
    NotificationCenter& center = NotificationCenter::Default();
    mObservers.push_back(center.AddObserver(kUserDefaultsDidChangeNotification, &UserDefaults::Standard(),
                                            [this](const Notification&) { onPrefsChanged(); }));
    // The document may go before the view: the sender is compared, not kept.
    mObservers.push_back(
        center.AddObserver(QNBDocument::kMachineCreatedNotification, nullptr, [this](const Notification& notification) {
            if (mDocument && notification.sender == static_cast<const void*>(mDocument))
                onMachineCreated();
        }));
    mObservers.push_back(center.AddObserver(
        QNBDocument::kMachineAboutToBeDestroyedNotification, nullptr, [this](const Notification& notification) {
            if (mDocument && notification.sender == static_cast<const void*>(mDocument)) {
                onMachineAboutToBeDestroyed();
                // A machine that goes while frozen (a saved state it could not take) leaves
                // no paused mark over the switched-off screen's text.
                hidePausedIndicator();
            }
        }));
}

AIIComputer* AppleIIScreenView::computer() const { return mDocument ? mDocument->computer() : nullptr; }

// ---- geometry ----

QTransform AppleIIScreenView::boundsToWidget() const
{
    const double sx = width() / mBoundsSize.width();
    const double sy = height() / mBoundsSize.height();
    return QTransform(sx, 0, 0, -sy, 0, height());
}

QRectF AppleIIScreenView::viewToWidget(const QRectF& rect) const { return boundsToWidget().mapRect(rect); }

void AppleIIScreenView::setBoundsSize(QSizeF size)
{
    mBoundsSize = size;
    CreateScanLinesPath();
    update();
}

QRectF AppleIIScreenView::AII2View(const QRectF& machineRect) const
{
    return QRectF(mXOffset + machineRect.x() - 0.5, mYOffset + kScreenHeight - (machineRect.y() + machineRect.height()) - 0.5,
                  machineRect.width() + 1, machineRect.height() + 1);
}

void AppleIIScreenView::fitInContentViewRect(const QRectF& rect)
{
    double boundsWidth = kNormalizedWidth;
    double boundsHeight = kNormalizedHeight;
    // Screen pixels per Apple pixel (two bounds units across) in full screen; 0 in a window.
    int pixelsPerApplePixel = 0;
    // An empty content area keeps the base bounds rather than dividing by zero.
    if (rect.width() > 0 && rect.height() > 0 && inFullScreenMode()) {
        // The screen's size is nobody's choice: the picture takes the largest whole number
        // of screen pixels per Apple pixel that fits, so that every high-resolution column
        // is equally wide, and the bounds grow to fill the rest around it.
        pixelsPerApplePixel = std::max(1, int(std::min(rect.width() / (kScreenWidth / 2), rect.height() / (kScreenHeight / 2))));
        const double pixelsPerUnit = pixelsPerApplePixel * 0.5;
        boundsWidth = rect.width() / pixelsPerUnit;
        boundsHeight = rect.height() / pixelsPerUnit;
    } else if (rect.width() > 0 && rect.height() > 0) {
        const float fx = float(rect.width() / kNormalizedWidth);
        const float fy = float(rect.height() / kNormalizedHeight);
        if (fy < fx)
            boundsWidth = double(fx / fy) * kNormalizedWidth;
        if (fy > fx)
            boundsHeight = double(fy / fx) * kNormalizedHeight;
    }
    mXOffset = int((boundsWidth - kScreenWidth + 1) * 0.5);
    mYOffset = int((boundsHeight - kScreenHeight + 1) * 0.5);
    // At an odd number of pixels per Apple pixel an odd offset would start the picture
    // between two screen pixels.
    if (pixelsPerApplePixel % 2) {
        mXOffset &= ~1;
        mYOffset &= ~1;
    }
    mAppleIIScreenArea = QRectF(mXOffset, mYOffset, kScreenWidth, kScreenHeight);
    setBoundsSize(QSizeF(boundsWidth, boundsHeight));
    if (computer() && mustShowPaused()) {
        hidePausedIndicator();
        showPausedIndicator();
    }
}

bool AppleIIScreenView::inFullScreenMode() const
{
    const QWidget* top = window();
    return top && top != this && top->isFullScreen();
}

void AppleIIScreenView::CreateScanLinesPath()
{
    QPainterPath path;
    const double left = mXOffset - 0.5;
    const double right = mXOffset + mBoundsSize.width() + kScreenWidth - 0.5;
    for (int row = mYOffset; row <= mYOffset + kScreenHeight + 1; row += 2) {
        path.moveTo(left, row - 0.5);
        path.lineTo(right, row - 0.5);
    }
    mScanLinesPath = path;
}

void AppleIIScreenView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (mDocument)
        mDocument->windowDidResize();
    else
        fitInContentViewRect(QRectF(rect()));
    positionBreakView();
    // The card's position and the hidden pointer's area follow the new geometry.
    if (IsMouseSwitchedOn()) {
        syncAppleIIMousePos();
        resetCursorRects();
    }
}

// ---- frames ----

void AppleIIScreenView::appleIIScreenUpdate(const AIIVideoInfo* frame)
{
    std::array<int32_t, 4 * kChangedRectCount> rects;
    for (size_t i = 0; i < rects.size(); i += 4) {
        rects[i] = rects[i + 1] = 32000;
        rects[i + 2] = rects[i + 3] = -1;
    }
    bool post = false;
    {
        std::lock_guard lock(mDrawMutex);
        if (mCurrentBitmap.isNull()) {
            const uint8_t* pixels = frame->GetPixels();
            mBitmapBytes.assign(pixels, pixels + frame->GetBufferSize());
            mCurrentBitmap = QImage(mBitmapBytes.data(), frame->GetWidth(), frame->GetHeight(),
                                    frame->GetBytesPerRow(), QImage::Format_RGBX8888);
        } else {
            frame->CopyPixels(mBitmapBytes.data());
        }
        mScreenIsEmpty = false;
        const int count = std::min(frame->GetChangedRects(rects.data()), kChangedRectCount);
        for (int i = 0; i < count; ++i) {
            const int32_t* r = &rects[size_t(i) * 4];
            const QRect area(r[0], r[1], r[2] - r[0], r[3] - r[1]);
            const int tile = std::clamp(r[1] / kTileHeight, 0, 5) * kTileColumns + std::clamp(r[0] / kTileWidth, 0, 4);
            mPendingAreas[size_t(tile)] = mPendingAreas[size_t(tile)].united(area);
        }
        if (count > 0 && !mAreasPending)
            post = mAreasPending = true;
    }
    // Never waits for the main thread: the machine's video may be waiting for this frame.
    if (post)
        PostQueued(this, [this] { invalidatePendingAreas(); });
}

void AppleIIScreenView::invalidatePendingAreas()
{
    std::array<QRect, kChangedRectCount> areas;
    {
        std::lock_guard lock(mDrawMutex);
        areas = mPendingAreas;
        mPendingAreas.fill(QRect());
        mAreasPending = false;
    }
    for (const QRect& area : areas)
        if (!area.isNull())
            update(viewToWidget(AII2View(QRectF(area))).toAlignedRect());
}

void AppleIIScreenView::clearScreen()
{
    {
        std::lock_guard lock(mDrawMutex);
        mScreenIsEmpty = true;
    }
    // May come on the processor thread under the machine lock: the repaint is queued.
    PostQueued(this, [this] { update(); });
}

QImage AppleIIScreenView::copyScreenBitmap() const
{
    std::lock_guard lock(mDrawMutex);
    return mCurrentBitmap.copy();
}

bool AppleIIScreenView::screenIsEmpty() const
{
    std::lock_guard lock(mDrawMutex);
    return mScreenIsEmpty;
}

// ---- drawing ----

bool AppleIIScreenView::mustDrawRect(const QRectF& part, const QRegion& updateRegion) const
{
    return updateRegion.intersects(viewToWidget(part).toAlignedRect());
}

void AppleIIScreenView::drawBorder(QPainter& painter, const QRegion& updateRegion)
{
    // Up to the picture from each edge, one unit into it (the picture covers that): in
    // full screen the whole scale and the even offsets leave the margins above and to the
    // right of the picture larger than those below and to the left.
    const double width = mBoundsSize.width(), height = mBoundsSize.height();
    const double top = mYOffset + kScreenHeight - 1.0;
    const double right = mXOffset + kScreenWidth - 1.0;
    const QRectF strips[] = {
        {0, 0, width, mYOffset + 1.0},
        {0, top, width, height - top},
        {0, 0, mXOffset + 2.0, height},
        {right, 0, width - right, height},
    };
    for (const QRectF& strip : strips)
        if (mustDrawRect(strip, updateRegion))
            painter.fillRect(strip, Qt::black);
}

void AppleIIScreenView::drawIOActivity(QPainter& painter, const QRegion& updateRegion)
{
    if (mIOActivity == 0 || !mustDrawRect(kIOActivityDot, updateRegion))
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::red);
    painter.drawEllipse(kIOActivityDot);
    painter.restore();
}

void AppleIIScreenView::drawInactiveText(QPainter& painter, const QRegion& updateRegion)
{
    if (!mInactiveText) {
        QFile file(QString::fromStdString(AppFolders::ResourcePath("InactiveText.html")));
        // Unreadable: nothing in its place, and another try at the next drawing.
        if (!file.open(QIODevice::ReadOnly))
            return;
        mInactiveText = std::make_unique<QTextDocument>();
        mInactiveText->setHtml(QString::fromUtf8(file.readAll()));
        mInactiveText->setTextWidth(kScreenWidth - 80);
    }
    const QSizeF size = mInactiveText->size();
    const QRectF place((mBoundsSize.width() - size.width()) * 0.5, (mBoundsSize.height() - size.height()) * 0.5,
                       size.width(), size.height());
    if (!mustDrawRect(place, updateRegion))
        return;
    painter.save();
    // Text reads downwards: the place is the same with y flipped, the picture is centred.
    painter.setTransform(QTransform::fromScale(width() / mBoundsSize.width(), height() / mBoundsSize.height()));
    painter.translate(place.x(), mBoundsSize.height() - place.y() - place.height());
    mInactiveText->drawContents(&painter);
    painter.restore();
}

void AppleIIScreenView::drawScanlines(QPainter& painter, const QRegion& updateRegion)
{
    if (!mustDrawRect(mScanLinesPath.boundingRect(), updateRegion))
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, kScanLineWidth));
    painter.drawPath(mScanLinesPath);
    painter.restore();
}

void AppleIIScreenView::paintEvent(QPaintEvent* event)
{
    const QRegion& region = event->region();
    QPainter painter(this);
    painter.setTransform(boundsToWidget());
    drawBorder(painter, region);
    if (inFullScreenMode() && UserDefaults::Standard().boolForKey(kShowIOActivityKey))
        drawIOActivity(painter, region);

    std::lock_guard lock(mDrawMutex);
    const bool hasComputer = computer() != nullptr;
    if (hasComputer && !mCurrentBitmap.isNull() && !mScreenIsEmpty) {
        if (mustDrawRect(mAppleIIScreenArea, region)) {
            painter.save();
            // One unit per machine pixel, rows downwards as the picture's own.
            painter.setTransform(
                QTransform::fromScale(width() / mBoundsSize.width(), height() / mBoundsSize.height()));
            painter.drawImage(QPointF(mXOffset, mBoundsSize.height() - mYOffset - kScreenHeight), mCurrentBitmap);
            painter.restore();
        }
    } else {
        painter.save();
        painter.resetTransform();
        painter.fillRect(region.boundingRect(), Qt::black);
        painter.restore();
        if (!hasComputer)
            drawInactiveText(painter, region);
    }
    if (mShowScanlines)
        drawScanlines(painter, region);
}

// ---- display state and indicators ----

void AppleIIScreenView::setShowScanlines(bool show)
{
    if (show == mShowScanlines)
        return;
    mShowScanlines = show;
    update();
}

void AppleIIScreenView::observeDeviceViews(QWidget* devicesView)
{
    stopObservingDriveLights();
    mIOActivity = 0;
    mObservedDevicesView = devicesView;
    if (!devicesView)
        return;
    for (QWidget* child : devicesView->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        const auto* light = dynamic_cast<const IDriveAccessLight*>(child);
        if (!light)
            continue;
        if (light->isAccessLightOn())
            ++mIOActivity;
        mDriveLightObservers.push_back(NotificationCenter::Default().AddObserver(
            IDriveAccessLight::kIOActivityNotification, light, [this](const Notification& notification) {
                const QVariant activity = notification.userInfo.value(IDriveAccessLight::kActivityKey);
                if (activity.isValid())
                    onIOActivity(activity.toBool());
            }));
    }
}

int AppleIIScreenView::countLitDriveLights(QWidget* devicesView) const
{
    int lit = 0;
    if (devicesView)
        for (QWidget* child : devicesView->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (const auto* light = dynamic_cast<const IDriveAccessLight*>(child); light && light->isAccessLightOn())
                ++lit;
    return lit;
}

void AppleIIScreenView::stopObservingDriveLights()
{
    for (uint64_t token : mDriveLightObservers)
        NotificationCenter::Default().RemoveObserver(token);
    mDriveLightObservers.clear();
}

void AppleIIScreenView::onIOActivity(bool lit)
{
    const int old = mIOActivity;
    if (lit) {
        ++mIOActivity;
    } else {
        // A light going dark recounts the lit ones rather than trusting the count.
        mIOActivity = countLitDriveLights(mObservedDevicesView);
    }
    if (old == 0 || mIOActivity == 0)
        update(viewToWidget(kIOActivityDot).toAlignedRect());
}

bool AppleIIScreenView::mustShowPaused() const
{
    AIIComputer* machine = computer();
    return machine && machine->IsFrozen() && !UserDefaults::Standard().boolForKey(kSuppressPausedIndicatorKey);
}

bool AppleIIScreenView::isPauseIndicatorShown() const { return !mPausedView->isHidden(); }

QRect AppleIIScreenView::pausedIndicatorGeometry() const
{
    const double scale = width() / mBoundsSize.width();
    const QSize size = mPausedView->sizeAtScale(scale);
    return QRect((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height());
}

void AppleIIScreenView::showPausedIndicator()
{
    if (isPauseIndicatorShown())
        return;
    mPausedView->setScale(width() / mBoundsSize.width());
    mPausedView->setGeometry(pausedIndicatorGeometry());
    mPausedView->show();
    mPausedView->raise();
}

void AppleIIScreenView::hidePausedIndicator()
{
    if (!isPauseIndicatorShown())
        return;
    mPausedView->hide();
    update();
}

void AppleIIScreenView::onFreeze()
{
    if (mustShowPaused())
        showPausedIndicator();
}

void AppleIIScreenView::onUnfreeze() { hidePausedIndicator(); }

void AppleIIScreenView::onBreak()
{
    positionBreakView();
    mBreakView->show();
    mBreakView->raise();
}

void AppleIIScreenView::onResume()
{
    mBreakView->hide();
    update();
}

bool AppleIIScreenView::isBreakIndicatorShown() const { return !mBreakView->isHidden(); }

void AppleIIScreenView::positionBreakView()
{
    const double scale = width() / mBoundsSize.width();
    mBreakView->setScale(scale);
    const QSize size = mBreakView->sizeAtScale(scale);
    mBreakView->setGeometry((width() - size.width()) / 2, height() - size.height(), size.width(), size.height());
}

void AppleIIScreenView::onPrefsChanged()
{
    if (UserDefaults::Standard().boolForKey(kSuppressPausedIndicatorKey)) {
        hidePausedIndicator();
        return;
    }
    if (mustShowPaused())
        showPausedIndicator();
}

// ---- the view's block in the saved machine state ----

bool AppleIIScreenView::SerializeStateToStream(AIIStream& stream)
{
    try {
        stream.WriteInt32(kStateVersion);
        stream.WriteBool(screenIsEmpty());
        stream.WriteBool(mGameIOByMouseEnabled);
        stream.WriteInt32(mIOActivity);
        stream.WriteBool(mouseRelativeMode());
        return true;
    } catch (const KXException&) {
        return false;
    }
}

bool AppleIIScreenView::DeserializeStateFromStream(AIIStream& stream)
{
    try {
        const int32_t version = stream.ReadInt32();
        if (version != 1 && version != 2)
            return false;
        const bool empty = stream.ReadBool();
        {
            std::lock_guard lock(mDrawMutex);
            mScreenIsEmpty = empty;
        }
        mGameIOByMouseEnabled = stream.ReadBool();
        // A count of lit drives is never negative, whatever a damaged file says.
        mIOActivity = std::max(stream.ReadInt32(), 0);
        // The emulated mouse keeps the relative mode; version 1 had none.
        const bool relative = version >= 2 && stream.ReadBool();
        if (AIIComputer* machine = computer())
            machine->SetRelativeMouseMode(relative);
        return true;
    } catch (const KXException&) {
        return false;
    }
}

// ---- window ----

void AppleIIScreenView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::ActivationChange)
        return;
    // Game-pad actions go to the active machine window.
    if (isActiveWindow()) {
        GamePadActionTargets::SetActive(this);
    } else {
        GamePadActionTargets::Resign(this);
        onWindowLostKeyStatus();
    }
}

void AppleIIScreenView::focusOutEvent(QFocusEvent* event)
{
    // Keys released elsewhere never come here: the poll forgets them.
    mHeldArrowKeys = 0;
    QWidget::focusOutEvent(event);
}
