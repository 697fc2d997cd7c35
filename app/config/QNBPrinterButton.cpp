#include "app/config/QNBPrinterButton.h"

#include <QApplication>
#include <QMouseEvent>

#include <chrono>

#include "app/config/QNBNotificationQueue.h"
#include "app/printers/QNBMatrixPrinter.h"
#include "app/printers/QNBPrinter.h"
#include "core/AIIStream.h"
#include "core/KXException.h"
#include "platform/Alerts.h"
#include "platform/LocalizedStrings.h"
#include "platform/TextFormat.h"

namespace {

constexpr int32_t kPrinterButtonStateVersion = 1;

uint64_t MonotonicMicroseconds()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

} // namespace

const QNBPrinterButton::IconTable QNBPrinterButton::kGenericIcons = {{
    {"PrinterOffline.tif", "PrinterOfflineCM.tif"},
    {"PrinterOff.tif", "PrinterOffCM.tif"},
    {"PrinterOnline.tif", "PrinterOnlineCM.tif"},
}};
const QNBPrinterButton::IconTable QNBPrinterButton::kImageWriterIIIcons = {{
    {"IWIIPrinterOffline.tif", "IWIIPrinterOfflineCM.tif"},
    {"IWIIPrinterOffline.tif", "IWIIPrinterOfflineCM.tif"},
    {"IWIIPrinterOnline.tif", "IWIIPrinterOnlineCM.tif"},
}};

// What the output thread touches: the time of the last character and whether the printer
// was told it is busy, under one mutex. Observers hold this, not the button.
struct QNBPrinterButton::Activity {
    std::recursive_mutex mutex;
    uint64_t lastCharTime = 0;
    bool printActivityGoing = false;
    QNBPrinter* printer = nullptr;
    Clock clock = MonotonicMicroseconds;

    void setGoing(bool going)
    {
        QNBPrinter* target = nullptr;
        {
            std::lock_guard lock(mutex);
            if (going == printActivityGoing)
                return;
            printActivityGoing = going;
            target = printer;
        }
        if (target)
            target->SetActive(going);
    }
    void characterPrinted()
    {
        Clock now;
        {
            std::lock_guard lock(mutex);
            now = clock;
        }
        const uint64_t time = now();
        {
            std::lock_guard lock(mutex);
            lastCharTime = time;
        }
        setGoing(true);
    }
};

QNBPrinterButton::QNBPrinterButton(QNBPrinter* printer, int slot, int, QNBDocument* document, QWidget* parent)
    : QNBDeviceButton(document), mPrinter(printer), mSlot(slot), mActivity(std::make_shared<Activity>())
{
    setParent(parent);
    mActivity->printer = printer;
    resize(GetDeviceButtonSize());
    connect(this, &QAbstractButton::clicked, this, &QNBPrinterButton::OnButtonClicked);
    setUpPrinterIconsFor(printer);
    mNotificationQueue = QNBNotificationQueue::Create(this, [this](const Notification& notification) {
        if (notification.name == kPrinterStateNotification)
            OnPrinterState(notification);
        else if (notification.name == kPrinterClipboardModeNotification)
            OnClipboardModeChanged(notification);
    });
    if (!printer) {
        showRow(kOffline);
        return;
    }
    const bool online = printer->IsOnline();
    showRow(online ? kOnline : kOffline);
    showOnlineToolTip(online);
    std::weak_ptr<Activity> activity = mActivity;
    mObservers.push_back(printer->AddObserver(kPrintCharNotification, [activity](const Notification&) {
        if (std::shared_ptr<Activity> shared = activity.lock())
            shared->characterPrinted();
    }));
    std::weak_ptr<QNBNotificationQueue> queue = mNotificationQueue;
    for (const char* name : {kPrinterStateNotification, kPrinterClipboardModeNotification})
        mObservers.push_back(printer->AddObserver(name, [queue](const Notification& notification) {
            if (std::shared_ptr<QNBNotificationQueue> shared = queue.lock())
                shared->Deliver(notification);
        }));
}

QNBPrinterButton::~QNBPrinterButton()
{
    for (uint64_t token : mObservers)
        NotificationCenter::Default().RemoveObserver(token);
    mNotificationQueue->Detach();
}

void QNBPrinterButton::setUpPrinterIconsFor(QNBPrinter* printer)
{
    const auto* matrix = dynamic_cast<const QNBMatrixPrinter*>(printer);
    mPrinterIcons = matrix && matrix->GetPrinterType() == kPrinterTypeImageWriterII ? &kImageWriterIIIcons
                                                                                     : &kGenericIcons;
}

void QNBPrinterButton::setClock(Clock clock)
{
    std::lock_guard lock(mActivity->mutex);
    mActivity->clock = std::move(clock);
}

void QNBPrinterButton::setPrintActivityGoing(bool going) { mActivity->setGoing(going); }

bool QNBPrinterButton::printActivityGoing() const
{
    std::lock_guard lock(mActivity->mutex);
    return mActivity->printActivityGoing;
}

void QNBPrinterButton::showRow(int32_t row)
{
    mShowOnline = row;
    setImage((*mPrinterIcons)[size_t(row)][size_t(mShowClipboardIcon)]);
}

void QNBPrinterButton::showOnlineToolTip(bool online)
{
    if (!mPrinter)
        return;
    setToolTip(QString::fromStdString(
        Format(LocalizedFormat(online ? "ToolTipPrinterOnline" : "ToolTipPrinterOffline"), mSlot, mPrinter->GetName())));
}

void QNBPrinterButton::OnBlinkTimer()
{
    if (mShowOnline == kOffline) {
        setPrintActivityGoing(false);
        return;
    }
    uint64_t lastCharTime = 0;
    Clock clock;
    {
        std::lock_guard lock(mActivity->mutex);
        lastCharTime = mActivity->lastCharTime;
        clock = mActivity->clock;
    }
    const uint64_t now = clock();
    if (now - lastCharTime > kIdleMicroseconds - 1) {
        setPrintActivityGoing(false);
        if (mShowOnline == kOnlineDark)
            showRow(kOnline);
        return;
    }
    showRow(mShowOnline == kOnlineDark ? kOnline : kOnlineDark);
}

void QNBPrinterButton::OnPrinterState(const Notification& notification)
{
    const bool online = notification.userInfo.value("OnlineState").toBool();
    if (online && mShowOnline == kOffline) {
        showRow(kOnline);
        showOnlineToolTip(true);
    } else if (!online && mShowOnline != kOffline) {
        showRow(kOffline);
        setPrintActivityGoing(false);
        showOnlineToolTip(false);
    }
}

void QNBPrinterButton::OnClipboardModeChanged(const Notification& notification)
{
    mShowClipboardIcon = notification.userInfo.value("ClipboardMode").toBool() ? 1 : 0;
    showRow(mShowOnline);
}

void QNBPrinterButton::mousePressEvent(QMouseEvent* event)
{
    mAltClick = event->modifiers() & Qt::AltModifier;
    QNBDeviceButton::mousePressEvent(event);
}

void QNBPrinterButton::OnButtonClicked()
{
    // A sheet (a modal dialog of the window) holds the window's attention.
    if (QApplication::activeModalWidget() || !mPrinter)
        return;
    const int32_t was = mShowOnline;
    mPrinter->SetOnline(was == kOffline);
    if (was == kOffline || mAltClick)
        return;
    if (mPrinter->IsClipboardMode()) {
        RunInformationalAlert(window(), std::nullopt, LocalizedFormat("PrintingToClipboardInfo"), std::nullopt,
                              std::nullopt);
        mPrinter->SetOnline(true);
    } else {
        mPrinter->ShowOutput();
    }
}

void QNBPrinterButton::machineAboutToBeDestroyed()
{
    {
        std::lock_guard lock(mActivity->mutex);
        mActivity->printer = nullptr;
    }
    for (uint64_t token : mObservers)
        NotificationCenter::Default().RemoveObserver(token);
    mObservers.clear();
    mPrinter = nullptr;
    QNBDeviceButton::machineAboutToBeDestroyed();
}

bool QNBPrinterButton::SerializeStateToStream(AIIStream& stream)
{
    if (!QNBDeviceButton::SerializeStateToStream(stream))
        return false;
    try {
        stream.WriteInt32(kPrinterButtonStateVersion);
    } catch (const KXException&) {
        return false;
    }
    return true;
}

bool QNBPrinterButton::DeserializeStateFromStream(AIIStream& stream)
{
    if (!QNBDeviceButton::DeserializeStateFromStream(stream))
        return false;
    try {
        CheckVersion(stream, kPrinterButtonStateVersion);
    } catch (const KXException&) {
        return false;
    }
    return true;
}
