#include "app/document/QNBMainwindowController.h"

#include <QAction>
#include <QApplication>
#include <QByteArray>
#include <QLabel>
#include <QLayout>
#include <QMargins>
#include <QPainter>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "app/document/QNBDocument.h"
#include "app/document/QNBMachineWindow.h"
#include "app/screen/AppleIIScreenView.h"
#include "app/services/FreeArea.h"
#include "app/shell/QNBAppDelegate.h"
#include "app/shell/QNBActions.h"
#include "app/shell/QNBMainMenu.h"
#include "core/AIIComputer.h"
#include "platform/LocalizedStrings.h"
#include "platform/NotificationCenter.h"
#include "platform/ShownText.h"
#include "platform/TextFormat.h"
#include "platform/UserDefaults.h"

namespace {

// The title formats, one per machine type.
constexpr const char* kComputerTypeTitles[] = {
    TEXT_KEY("ComputerTypeTitle0"),
    TEXT_KEY("ComputerTypeTitle1"),
    TEXT_KEY("ComputerTypeTitle2"),
};

// The recording indicator's red.
const QColor kRecordingColor(165, 4, 2);

// The Command-as-Open-Apple mark: the Command sign, an arrow and an outlined apple key.
QPixmap CommandAsOpenAppleMark()
{
    QPixmap mark(52, 16);
    mark.fill(Qt::transparent);
    QPainter painter(&mark);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(90, 90, 90));
    painter.drawRoundedRect(QRectF(0.5, 0.5, 51, 15), 3, 3);
    QFont font = painter.font();
    font.setPixelSize(11);
    painter.setFont(font);
    painter.drawText(QRectF(0, 0, 52, 16), Qt::AlignCenter, QString::fromUtf8("\u2318 \u2192 OA"));
    return mark;
}

} // namespace

QNBMainwindowController::QNBMainwindowController(QNBDocument& document, const std::string&) : mDocument(document) {}

QNBMainwindowController::~QNBMainwindowController()
{
    if (mCommandAsOpenAppleObserver)
        NotificationCenter::Default().RemoveObserver(mCommandAsOpenAppleObserver);
    if (mScreenView)
        mScreenView->setDocument(nullptr);
    if (mWindow) {
        mWindow->setDelegate(nullptr);
        mWindow->hide();
        // The window may be inside its own close right now.
        mWindow->deleteLater();
    }
}

QNBMachineWindow* QNBMainwindowController::window() const { return mWindow; }

AppleIIScreenView* QNBMainwindowController::screenView() const { return mScreenView; }

QLabel* QNBMainwindowController::languageIcon() const { return mLanguageIcon; }

QLabel* QNBMainwindowController::commandAsOpenAppleMark() const { return mCmdToOpenAppleIcon; }

void QNBMainwindowController::loadWindow()
{
    mWindow = new QNBMachineWindow(&mDocument);
    mScreenView = new AppleIIScreenView(mWindow);
    mScreenView->setDocument(&mDocument);
    mWindow->setCentralWidget(mScreenView);
    InstallMainMenu(*mWindow, &mDocument);
    setupFullScreenNotice();
    windowDidLoad();
    mDocument.windowControllerDidLoadNib(*this);
    // A window without a machine is shown later.
    placeWindowBeforeItShows();
    // The window manager's frame is known once the window shows on the screen; a window
    // whose machine was built is shown already, and has its native window.
    if (QWindow* handle = mWindow->windowHandle())
        handle->installEventFilter(this);
    else
        mWindow->installEventFilter(this);
    synchronizeWindowTitleWithDocumentName();
}

void QNBMainwindowController::placeWindowBeforeItShows()
{
    if (mPlaced || !mWindow)
        return;
    mPlaced = true;
    // The remembered frame goes on once the document has put its toolbar in: a toolbar
    // added afterwards would be taken from the screen's share.
    const QVariant frame = UserDefaults::Standard().objectForKey(QNBDocument::kWindowFrameKey);
    if (frame.isValid() && mWindow->restoreGeometry(QByteArray::fromBase64(frame.toString().toLatin1()))) {
        mDocument.takeScreenSizeFromWindow();
        cascadeFromOpenWindows();
    }
}

namespace {

// The frame the window manager last put around a machine window in this session.
std::optional<QMargins> gLastDecoration;

} // namespace

void QNBMainwindowController::cascadeFromOpenWindows()
{
    // Every machine window remembers the same frame: a second one there would hide the
    // first exactly, as if nothing had opened. As a desktop cascades, the new one steps
    // down and right past each machine window whose corner stands where it would go, and
    // starts again at the top left of the screen's free area where its frame would leave
    // it. Places are those of the frames, title bar included. A window not yet shown has
    // no frame; the window manager decorates it as it decorates the machine windows that
    // are open, so their frames tell how far its frame reaches around its content.
    // A maximized window goes where the window manager puts it.
    if (mWindow->isMaximized())
        return;
    std::vector<QPoint> taken;
    std::optional<QMargins> decoration;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget != mWindow && widget->isVisible() && qobject_cast<QNBMachineWindow*>(widget)) {
            taken.push_back(widget->pos());
            const QMargins margins = FrameMargins(*widget);
            if (!decoration || margins.top() > decoration->top())
                decoration = margins;
        }
    const QMargins margins = decoration ? *decoration : gLastDecoration.value_or(QMargins());
    const QRect content = mWindow->geometry();
    const QScreen* screen = QGuiApplication::screenAt(content.topLeft());
    const QRect area = (screen ? screen : mWindow->screen())->availableGeometry();
    const QSize size = content.marginsAdded(margins).size();
    // A frame larger than the free area keeps its title bar and its left edge on the
    // screen; it is made smaller once it shows (keepFrameInFreeArea).
    const int lastX = area.left() + std::max(area.width() - size.width(), 0);
    const int lastY = area.top() + std::max(area.height() - size.height(), 0);
    // A window about as large as the free area takes shorter steps, so that a few still
    // open apart within it.
    constexpr int kStep = 24;
    constexpr int kLeastSteps = 3;
    const QPoint step(std::min(kStep, (lastX - area.left()) / kLeastSteps),
                      std::min(kStep, (lastY - area.top()) / kLeastSteps));
    const auto isTaken = [&taken, step](QPoint corner) {
        return std::any_of(taken.begin(), taken.end(), [corner, step](QPoint other) {
            return std::abs(other.x() - corner.x()) < std::max(step.x(), 1) &&
                   std::abs(other.y() - corner.y()) < std::max(step.y(), 1);
        });
    };
    QPoint corner = content.topLeft() - QPoint(margins.left(), margins.top());
    corner = QPoint(std::clamp(corner.x(), area.left(), lastX), std::clamp(corner.y(), area.top(), lastY));
    // Bounded: on a screen full of windows the last place tried will do.
    for (int tries = 0; tries < 256 && isTaken(corner); ++tries) {
        corner += step;
        if (corner.x() > lastX)
            corner.setX(area.left());
        if (corner.y() > lastY)
            corner.setY(area.top());
    }
    // The content's place, which the window manager keeps as it puts the frame around it.
    mWindow->setGeometry(QRect(corner + QPoint(margins.left(), margins.top()), content.size()));
}

bool QNBMainwindowController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == mWindow && event->type() == QEvent::Show) {
        // Its native window exists from now on.
        mWindow->removeEventFilter(this);
        if (QWindow* handle = mWindow->windowHandle())
            handle->installEventFilter(this);
    } else if (mWindow && watched == mWindow->windowHandle() && event->type() == QEvent::Expose &&
               mWindow->windowHandle()->isExposed()) {
        watched->removeEventFilter(this);
        keepFrameInFreeArea();
    }
    return QObject::eventFilter(watched, event);
}

void QNBMainwindowController::keepFrameInFreeArea()
{
    // The window manager has put its frame around the window as it showed it: now the
    // window can be sized for the screen, its drawer laid out as it shows. A window too
    // large for the free area takes a smaller size there, and a frame that leaves the area
    // (a first window, whose frame was not known, or one the window manager placed) is
    // moved into it.
    const QMargins margins = FrameMargins(*mWindow);
    if (!margins.isNull())
        gLastDecoration = margins;
    if (mWindow->isMaximized() || mWindow->isFullScreen())
        return;
    const QRect area = mWindow->screen()->availableGeometry();
    mDocument.fitNewWindowWithin(area.marginsRemoved(margins).size());
    const QRect frame = mWindow->geometry().marginsAdded(margins);
    if (area.contains(frame))
        return;
    const QPoint corner = FrameCornerWithin(frame, area);
    mWindow->setGeometry(QRect(corner + QPoint(margins.left(), margins.top()), mWindow->size()));
}

void QNBMainwindowController::windowDidLoad()
{
    setupTitleBarIcons();
    setupRecordingIndicator();
    // The layout's own size: the picture at its natural size.
    mWindow->layout()->activate();
    const QSize extra = mWindow->size() - mScreenView->size();
    mWindow->resize(QSize(int(AppleIIScreenView::kNormalizedWidth), int(AppleIIScreenView::kNormalizedHeight)) +
                    extra);
    mCommandAsOpenAppleObserver = NotificationCenter::Default().AddObserver(
        kUseCommandAsOpenAppleChangedNotification, nullptr,
        [this](const Notification&) { updateCmdToOpenAppleIndication(); });
    mFrameSaveTimer = new QTimer(this);
    mFrameSaveTimer->setSingleShot(true);
    mFrameSaveTimer->setInterval(500);
    connect(mFrameSaveTimer, &QTimer::timeout, this, &QNBMainwindowController::saveWindowFrame);
    connect(mWindow, &QNBMachineWindow::frameChanged, mFrameSaveTimer, qOverload<>(&QTimer::start));
}

void QNBMainwindowController::setupTitleBarIcons()
{
    // Window decorations take no accessories here: the status bar carries them.
    mLanguageIcon = new QLabel(mWindow);
    mLanguageIcon->setFixedSize(16, 11);
    mLanguageIcon->setScaledContents(true);
    mCmdToOpenAppleIcon = new QLabel(mWindow);
    mCmdToOpenAppleIcon->setFixedSize(52, 16);
    mWindow->statusBar()->addPermanentWidget(mLanguageIcon);
    mWindow->statusBar()->addPermanentWidget(mCmdToOpenAppleIcon);
    mWindow->statusBar()->setSizeGripEnabled(false);
    updateCmdToOpenAppleIndication();
}

void QNBMainwindowController::setupFullScreenNotice()
{
    // The key of the menu's full-screen item, which leaves it too.
    for (const QAction* item : mWindow->actions())
        if (ActionItemOf(*item).action == "toggleFullScreen" && !item->shortcut().isEmpty()) {
            mWindow->setFullScreenNotice(QString::fromStdString(Format(
                LocalizedFormat("FullScreenNotice"), item->shortcut().toString(QKeySequence::NativeText).toStdString())));
            return;
        }
}

void QNBMainwindowController::setupRecordingIndicator()
{
    const QString text = QString::fromStdString(LocalizedText("RecordingIndicatorText"));
    auto* indicator = new QLabel(text, mWindow);
    indicator->setAlignment(Qt::AlignCenter);
    QFont font = indicator->font();
    font.setBold(true);
    font.setPointSize(13);
    indicator->setFont(font);
    // Room for the text with the paused mark in front of it, whatever the font.
    const QFontMetrics metrics(font);
    indicator->setFixedSize(metrics.horizontalAdvance(QChar(0x2297) + text) + 8, metrics.height());
    indicator->setFocusPolicy(Qt::NoFocus);
    QPalette palette = indicator->palette();
    palette.setColor(QPalette::WindowText, kRecordingColor);
    indicator->setPalette(palette);
    mWindow->statusBar()->addWidget(indicator);
    indicator->hide();
    mDocument.setRecordingIndicator(indicator);
}

void QNBMainwindowController::updateCmdToOpenAppleIndication()
{
    const QNBAppDelegate* delegate = QNBAppDelegate::qnbAppDelegate();
    if (delegate && delegate->useCommandKeyAsOpenApple())
        mCmdToOpenAppleIcon->setPixmap(CommandAsOpenAppleMark());
    else
        mCmdToOpenAppleIcon->setPixmap(QPixmap());
}

QString QNBMainwindowController::windowTitleForDocumentDisplayName(const QString& displayName) const
{
    AIIComputer* computer = mDocument.computer();
    if (!computer)
        return displayName;
    const int type = computer->GetComputerType();
    if (type < 0 || type > 2)
        return displayName;
    return QString::fromStdString(Format(LocalizedFormat(kComputerTypeTitles[type]), displayName.toStdString()));
}

void QNBMainwindowController::synchronizeWindowTitleWithDocumentName()
{
    if (!mWindow)
        return;
    const QString name = ShownName(QString::fromStdString(mDocument.displayName()));
    mWindow->setWindowTitle(windowTitleForDocumentDisplayName(name));
    mDocument.documentNameChanged();
}

void QNBMainwindowController::saveWindowFrame()
{
    if (mWindow && mWindow->isVisible() && !mWindow->isFullScreen())
        UserDefaults::Standard().setString(QNBDocument::kWindowFrameKey,
                                           mWindow->saveGeometry().toBase64().toStdString());
}
