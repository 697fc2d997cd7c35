#include "app/config/QNBDiskDriveButton.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QPainter>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "app/config/QNBNotificationQueue.h"
#include "app/document/QNBDocument.h"
#include "app/document/QNBDocumentDeviceLinks.h"
#include "core/AIIStream.h"
#include "core/KXException.h"
#include "media/QNBDiskDrive.h"
#include "media/QNBDiskette.h"
#include "media/QNBHDImage.h"
#include "media/QNBHardDisk.h"
#include "platform/Alerts.h"
#include "platform/LocalizedStrings.h"
#include "platform/ShownText.h"
#include "platform/TextFormat.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kDriveButtonStateVersion = 1;
constexpr const char* kDiskNotification = "QNB_DD_DiskNotification";
constexpr const char* kMotorNotification = "QNB_DD_MotorNotification";
constexpr const char* kAccessNotification = "QNB_DD_AccessNotification";

std::string LowerExtension(const std::string& path)
{
    std::string extension = fs::path(path).extension().string();
    if (!extension.empty())
        extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return extension;
}

bool IsFolderPath(const std::string& path)
{
    std::error_code error;
    return fs::is_directory(path, error);
}

void ShowException(QWidget* window, const KXException& error)
{
    RunCriticalAlert(window, std::nullopt, "%@", std::nullopt, std::nullopt, LocalizedTextForException(error));
}

bool CopyOnly(const QDropEvent* event) { return event->modifiers() & Qt::ControlModifier; }

} // namespace

// ---- QNBDiskDriveButton --------------------------------------------------------------------

QNBDiskDriveButton::QNBDiskDriveButton(AIIComputer* computer, QNBDocument* document, int slot, int connection,
                                       const PictureTable& pictures, const PictureTable& altPictures,
                                       const PictureTable& dropPictures)
    : QNBDeviceButton(document), mComputer(computer), mSlotNo(slot), mDriveNo(connection), mDiskPictures(pictures),
      mAltDiskPictures(altPictures), mDropDiskPictures(dropPictures)
{
    mNotificationQueue = QNBNotificationQueue::Create(
        this, [this](const Notification& notification) { onDiskDriveNotification(notification); });
}

QNBDiskDriveButton::~QNBDiskDriveButton()
{
    for (uint64_t token : mObservers)
        NotificationCenter::Default().RemoveObserver(token);
    mNotificationQueue->Detach();
}

void QNBDiskDriveButton::PostInitWithSlot(int slot, int connection)
{
    setToolTip(QString::fromStdString(Format(LocalizedFormat("ToolTipDrive"), slot, connection + 1)));
    setImagesForDrive(connection, false, false);
    resize(GetDeviceButtonSize());
    setTag(slot * 10 + connection + 1);
    setAction("OnRemoveDisk");
    mCurrentDragOp = kDragNone;
    setAcceptDrops(true);
    if (hasDiskDrive()) {
        setImagesForDrive(connection, isDiskLoaded(), isAccessLightOn());
        if (isDiskLoaded())
            adjustToolTipAfterDiskInserted();
        subscribeToNotifications();
    }
}

void QNBDiskDriveButton::observe(const std::string& name, const void* sender)
{
    // The observer holds the queue, not the button: a post that races the button's end
    // finds the queue detached.
    std::weak_ptr<QNBNotificationQueue> weak = mNotificationQueue;
    mObservers.push_back(NotificationCenter::Default().AddObserver(name, sender, [weak](const Notification& n) {
        if (std::shared_ptr<QNBNotificationQueue> queue = weak.lock())
            queue->Deliver(n);
    }));
}

size_t QNBDiskDriveButton::pendingNotifications() const { return mNotificationQueue->Pending(); }

void QNBDiskDriveButton::DiskDriveNotification(const Notification& notification)
{
    mNotificationQueue->Deliver(notification);
}

void QNBDiskDriveButton::onDiskDriveNotification(const Notification& notification)
{
    handleDiskDriveNotification(notification);
    if (notification.name != kDiskNotification)
        return;
    switch (notification.userInfo.value("Reason").toInt()) {
    case 1: adjustToolTipAfterDiskInserted(); break;
    case 2:
        setToolTip(QString::fromStdString(mOriginalToolTip));
        mOriginalToolTip.clear();
        break;
    case 3: adjustToolTipAfterDiskRenamed(); break;
    default: break;
    }
}

void QNBDiskDriveButton::handleDiskDriveNotification(const Notification& notification)
{
    const QVariantMap& info = notification.userInfo;
    const int reason = info.value("Reason").toInt();
    if (notification.name == kDiskNotification && reason == 3)
        return;
    const bool light = info.contains("LightOn") ? info.value("LightOn").toBool() : isAccessLightOn();
    const bool lidClosed = info.contains("LidClosed") ? info.value("LidClosed").toBool() : isDiskLoaded();
    const int driveIndex = info.contains("DriveNo") ? info.value("DriveNo").toInt() - 1 : mDriveNo;
    setImagesForDrive(driveIndex, lidClosed, light);
    if (notification.name == kMotorNotification && (reason == 1 || reason == 2))
        postIOActivity(reason == 1);
}

void QNBDiskDriveButton::setImagesForDrive(int driveIndex, bool lidClosed, bool lightOn)
{
    const uint32_t index = (lightOn ? 1 : 0) + (lidClosed ? 0 : 2) + (driveIndex == 1 ? 4 : 0);
    mCurrentPictureIndex = index;
    setImage((mCurrentDragOp != kDragNone ? mDropDiskPictures : mDiskPictures)[index]);
    setAlternateImage(mAltDiskPictures[index]);
}

void QNBDiskDriveButton::adjustToolTipAfterDiskInserted()
{
    mOriginalToolTip = toolTip().toStdString();
    adjustToolTipAfterDiskRenamed();
}

void QNBDiskDriveButton::adjustToolTipAfterDiskRenamed()
{
    std::string text = mOriginalToolTip + Format("; %@", ShownName(getLoadedDiskName()));
    if (isLoadedDiskWriteProtected())
        text += " " + LocalizedText("ToolTipROIndication");
    setToolTip(QString::fromStdString(text));
}

void QNBDiskDriveButton::machineAboutToBeDestroyed()
{
    mComputer = nullptr;
    QNBDeviceButton::machineAboutToBeDestroyed();
}

void QNBDiskDriveButton::drawMark(const char* name, QPoint at)
{
    const QPixmap mark = Picture(name);
    if (mark.isNull())
        return;
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    painter.drawPixmap(at, mark);
}

// ---- drag and drop ----

bool QNBDiskDriveButton::containsDropCandidate(const std::vector<std::string>& paths) const
{
    return std::any_of(paths.begin(), paths.end(), [this](const std::string& path) { return isAcceptableFile(path); });
}

uint64_t QNBDiskDriveButton::draggingEntered(const std::vector<std::string>& paths, bool copyOnly)
{
    mCurrentDragOp = kDragNone;
    if (!isDiskLoaded() && !paths.empty() && containsDropCandidate(paths)) {
        mCurrentDragOp = copyOnly ? kDragCopy : kDragLink;
        setImage(mDropDiskPictures[mCurrentPictureIndex]);
    }
    return mCurrentDragOp;
}

void QNBDiskDriveButton::draggingExited()
{
    mCurrentDragOp = kDragNone;
    setImage(mDiskPictures[mCurrentPictureIndex]);
}

bool QNBDiskDriveButton::performDragOperation(const std::vector<std::string>& paths, bool copyOnly)
{
    if (!paths.empty())
        ProcessDropList(paths, copyOnly);
    mCurrentDragOp = kDragNone;
    if (!isDiskLoaded())
        setImage(mDiskPictures[mCurrentPictureIndex]);
    return true;
}

void QNBDiskDriveButton::ProcessDropList(const std::vector<std::string>& paths, bool holdsOptionKey)
{
    const auto found = std::find_if(paths.begin(), paths.end(),
                                    [this](const std::string& path) { return isAcceptableFile(path); });
    if (found == paths.end())
        return;
    try {
        if (QWidget* top = window()) {
            top->raise();
            top->activateWindow();
        }
        // A symbolic link, or a chain of them, stands for the file it leads to.
        std::error_code error;
        const fs::path resolved = fs::canonical(*found, error);
        if (error)
            throw KXException("QNBDiskDriveButton", 90, found->c_str());
        insertVolumeWithPath(resolved.string(), holdsOptionKey);
    } catch (const KXException& error) {
        ShowException(window(), error);
    }
}

void QNBDiskDriveButton::dragEnterEvent(QDragEnterEvent* event)
{
    if (!OffersFiles(event) || draggingEntered(LocalFiles(event), CopyOnly(event)) == kDragNone) {
        mCurrentDragOp = kDragNone;
        event->ignore();
        return;
    }
    event->setDropAction(mCurrentDragOp == kDragCopy ? Qt::CopyAction : Qt::LinkAction);
    event->accept();
}

void QNBDiskDriveButton::dragMoveEvent(QDragMoveEvent* event)
{
    if (draggingUpdated() == kDragNone) {
        event->ignore();
        return;
    }
    event->setDropAction(mCurrentDragOp == kDragCopy ? Qt::CopyAction : Qt::LinkAction);
    event->accept();
}

void QNBDiskDriveButton::dragLeaveEvent(QDragLeaveEvent* event)
{
    draggingExited();
    event->accept();
}

void QNBDiskDriveButton::dropEvent(QDropEvent* event)
{
    if (OffersFiles(event)) {
        event->setDropAction(CopyOnly(event) ? Qt::CopyAction : Qt::LinkAction);
        event->accept();
        performDragOperation(LocalFiles(event), CopyOnly(event));
    } else {
        draggingExited();
        event->ignore();
    }
}

// ---- state ----

bool QNBDiskDriveButton::SerializeStateToStream(AIIStream& stream)
{
    if (!QNBDeviceButton::SerializeStateToStream(stream))
        return false;
    return WritePictureIndex(stream, kDriveButtonStateVersion, mCurrentPictureIndex);
}

bool QNBDiskDriveButton::DeserializeStateFromStream(AIIStream& stream)
{
    if (!QNBDeviceButton::DeserializeStateFromStream(stream))
        return false;
    if (!ReadPictureIndex(stream, kDriveButtonStateVersion, mDiskPictures.size()))
        return false;
    // The picture the state was saved with gives way to the drive as the state left it: a
    // disk that could not come back leaves the drive open.
    setImagesForDrive(mDriveNo, isDiskLoaded(), isAccessLightOn());
    return true;
}

// ---- QNBFloppyDiskDriveButton ---------------------------------------------------------------

const QNBDiskDriveButton::PictureTable QNBFloppyDiskDriveButton::kPictures = {
    "Drive1ClosedOff.pct", "Drive1ClosedOn.pct", "Drive1OpenOff.pct", "Drive1OpenOn.pct",
    "Drive2ClosedOff.pct", "Drive2ClosedOn.pct", "Drive2OpenOff.pct", "Drive2OpenOn.pct"};
const QNBDiskDriveButton::PictureTable QNBFloppyDiskDriveButton::kAltPictures = {
    "Drive1ClosedOffEject.pct", "Drive1ClosedOnEject.pct", "Drive1OpenOff.pct", "Drive1OpenOn.pct",
    "Drive2ClosedOffEject.pct", "Drive2ClosedOnEject.pct", "Drive2OpenOff.pct", "Drive2OpenOn.pct"};
const QNBDiskDriveButton::PictureTable QNBFloppyDiskDriveButton::kDropPictures = {
    "Drive1ClosedOff.pct", "Drive1ClosedOn.pct", "Drive1OpenOffInsert.pct", "Drive1OpenOnInsert.pct",
    "Drive2ClosedOff.pct", "Drive2ClosedOn.pct", "Drive2OpenOffInsert.pct", "Drive2OpenOnInsert.pct"};

QNBFloppyDiskDriveButton::QNBFloppyDiskDriveButton(QNBDiskDrive* drive, int slot, int connection,
                                                   AIIComputer* computer, QNBDocument* document, QWidget* parent)
    : QNBDiskDriveButton(computer, document, slot, connection, kPictures, kAltPictures, kDropPictures),
      mDiskDrive(drive)
{
    setParent(parent);
    PostInitWithSlot(slot, connection);
}

bool QNBFloppyDiskDriveButton::isAcceptableExtension(const std::string& extension)
{
    std::string lower = extension;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    // The diskette image formats 1 to 5, DOS-ordered images and gzip-compressed ones.
    for (int format : {1, 4, 2, 3, 5})
        if (lower == QNBDiskette::ExtensionForImageFormat(format))
            return true;
    return lower == "do" || lower == "gz" || lower == "gzip";
}

bool QNBFloppyDiskDriveButton::isAccessLightOn() const { return mDiskDrive && mDiskDrive->IsMotorOn(); }
bool QNBFloppyDiskDriveButton::isDiskLoaded() const { return mDiskDrive && mDiskDrive->HasDiskette(); }
std::string QNBFloppyDiskDriveButton::getLoadedDiskName() const
{
    return mDiskDrive ? mDiskDrive->GetDisketteName() : std::string();
}
bool QNBFloppyDiskDriveButton::isLoadedDiskWriteProtected() const
{
    return mDiskDrive && mDiskDrive->IsWriteProtected();
}

bool QNBFloppyDiskDriveButton::isAcceptableFile(const std::string& path) const
{
    return IsFolderPath(path) || isAcceptableExtension(LowerExtension(path));
}

void QNBFloppyDiskDriveButton::subscribeToNotifications()
{
    observe(kDiskNotification, mDiskDrive->Notifier());
    observe(kMotorNotification, mDiskDrive->Notifier());
}

void QNBFloppyDiskDriveButton::insertVolumeWithPath(const std::string& path, bool holdsOptionKey)
{
    QNBDocument* owner = document();
    if (!mDiskDrive || !owner)
        return;
    try {
        if (IsFolderPath(path)) {
            owner->mountMacFolderAsDOS(path, slot(), connection(), holdsOptionKey);
            return;
        }
        std::unique_ptr<QNBDiskette> diskette = owner->createDisketteForPath(path);
        if (!diskette)
            return;
        // A dropped image file only goes in: the document's makeDiskPartOfConfiguration
        // records diskettes too, so the Option flag is not passed on for them.
        mDiskDrive->InsertDiskette(diskette, false);
    } catch (const KXException& error) {
        ShowException(window(), error);
    }
}

void QNBFloppyDiskDriveButton::machineAboutToBeDestroyed()
{
    mDiskDrive = nullptr;
    QNBDiskDriveButton::machineAboutToBeDestroyed();
}

void QNBFloppyDiskDriveButton::paintEvent(QPaintEvent* event)
{
    QNBDiskDriveButton::paintEvent(event);
    if (mDiskDrive && mDiskDrive->IsFolderDiskette())
        drawMark("FolderSymbol", QPoint(79, 5));
}

// ---- QNBHardDiskDriveButton -----------------------------------------------------------------

const QNBDiskDriveButton::PictureTable QNBHardDiskDriveButton::kPictures = {
    "HD1ClosedOff.pct", "HD1ClosedOn.pct", "HD1OpenOff.pct", "NonExistent.pct",
    "HD2ClosedOff.pct", "HD2ClosedOn.pct", "HD2OpenOff.pct", "NonExistent.pct"};
const QNBDiskDriveButton::PictureTable QNBHardDiskDriveButton::kAltPictures = {
    "HD1ClosedOffEject.pct", "HD1ClosedOn.pct", "HD1OpenOff.pct", "NonExistent.pct",
    "HD2ClosedOffEject.pct", "HD2ClosedOn.pct", "HD2OpenOff.pct", "NonExistent.pct"};
const QNBDiskDriveButton::PictureTable QNBHardDiskDriveButton::kDropPictures = {
    "HD1ClosedOff.pct", "HD1ClosedOn.pct", "HD1OpenOffInsert.pct", "NonExistent.pct",
    "HD2ClosedOff.pct", "HD2ClosedOn.pct", "HD2OpenOffInsert.pct", "NonExistent.pct"};

QNBHardDiskDriveButton::QNBHardDiskDriveButton(QNBHardDisk* drive, int slot, int connection, AIIComputer* computer,
                                               QNBDocument* document, QWidget* parent)
    : QNBDiskDriveButton(computer, document, slot, connection, kPictures, kAltPictures, kDropPictures),
      mDiskDrive(drive)
{
    setParent(parent);
    PostInitWithSlot(slot, connection);
}

bool QNBHardDiskDriveButton::isAcceptableExtension(const std::string& extension)
{
    std::string lower = extension;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return lower == "hdv" || lower == "2img" || lower == "2mg";
}

bool QNBHardDiskDriveButton::isAccessLightOn() const { return mDiskDrive && mAccessLightTimer; }
bool QNBHardDiskDriveButton::isDiskLoaded() const { return mDiskDrive && mDiskDrive->HasVolume(); }
std::string QNBHardDiskDriveButton::getLoadedDiskName() const
{
    return mDiskDrive ? mDiskDrive->GetVolumeName() : std::string();
}
bool QNBHardDiskDriveButton::isLoadedDiskWriteProtected() const
{
    return mDiskDrive && mDiskDrive->IsVolumeWriteProtected();
}

bool QNBHardDiskDriveButton::isAcceptableFile(const std::string& path) const
{
    if (IsFolderPath(path))
        return true;
    const std::string extension = LowerExtension(path);
    if (isAcceptableExtension(extension))
        return true;
    // A ".po" may be a diskette; only one of a hard disk's size is taken here.
    return extension == "po" && QNBHDImage::DiskImageMightBeHDVFormat(path);
}

void QNBHardDiskDriveButton::subscribeToNotifications()
{
    observe(kDiskNotification, mDiskDrive->Notifier());
    observe(kAccessNotification, mDiskDrive->Notifier());
}

void QNBHardDiskDriveButton::insertVolumeWithPath(const std::string& path, bool holdsOptionKey)
{
    QNBDocument* owner = document();
    if (!mDiskDrive || !owner)
        return;
    std::error_code error;
    if (!fs::exists(path, error)) {
        RunCriticalAlert(window(), std::nullopt, LocalizedFormat("HDErr03"), std::nullopt, std::nullopt);
        return;
    }
    if (IsFolderPath(path)) {
        owner->mountMacFolderAsProDos(path, slot(), connection(), holdsOptionKey);
        return;
    }
    auto image = std::make_unique<QNBHDImage>(path);
    if (const int code = image->Open(); code != 0) {
        RunCriticalAlert(window(), std::nullopt, "%@", std::nullopt, std::nullopt, HardDiskErrorText(code));
        return;
    }
    std::unique_ptr<QNBBlockVolume> volume = std::move(image);
    mDiskDrive->InsertVolume(volume);
    if (holdsOptionKey)
        owner->makeDiskPartOfConfiguration(path, slot(), connection());
}

void QNBHardDiskDriveButton::handleDiskDriveNotification(const Notification& notification)
{
    const QVariantMap& info = notification.userInfo;
    const int reason = info.value("Reason").toInt();
    if (notification.name == kDiskNotification) {
        if (reason == 3)
            return;
        QNBDiskDriveButton::handleDiskDriveNotification(notification);
        if (reason == 2 && mAccessLightTimer) {
            stopActivity();
            // The screen view counts the lights that are on: this one is off now.
            postIOActivity(false);
        }
        return;
    }
    if (notification.name != kAccessNotification || reason != 1 || mAccessLightTimer)
        return;
    const bool lidClosed = info.contains("LidClosed") ? info.value("LidClosed").toBool() : isDiskLoaded();
    setImagesForDrive(connection(), lidClosed, true);
    mAccessLightTimer = new QTimer(this);
    mAccessLightTimer->setInterval(kLightTimerMilliseconds);
    mAccessLightTimer->setTimerType(Qt::PreciseTimer);
    connect(mAccessLightTimer, &QTimer::timeout, this, &QNBHardDiskDriveButton::OnLightTimer);
    mAccessLightTimer->start();
    postIOActivity(true);
}

void QNBHardDiskDriveButton::OnLightTimer()
{
    if (mDiskDrive && mDiskDrive->IsLightOn())
        return;
    stopActivity();
    setImagesForDrive(connection(), isDiskLoaded(), false);
    postIOActivity(false);
}

void QNBHardDiskDriveButton::stopActivity()
{
    if (!mAccessLightTimer)
        return;
    mAccessLightTimer->stop();
    mAccessLightTimer->deleteLater();
    mAccessLightTimer = nullptr;
}

void QNBHardDiskDriveButton::machineAboutToBeDestroyed()
{
    mDiskDrive = nullptr;
    QNBDiskDriveButton::machineAboutToBeDestroyed();
}

void QNBHardDiskDriveButton::paintEvent(QPaintEvent* event)
{
    QNBDiskDriveButton::paintEvent(event);
    if (mDiskDrive && mDiskDrive->IsMountedFolder())
        drawMark("SharedProDOSHDSymbol", QPoint(6, 39));
}
