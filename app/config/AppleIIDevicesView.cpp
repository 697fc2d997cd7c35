#include "app/config/AppleIIDevicesView.h"

#include <QVariant>

#include <mutex>

#include "app/configuration/QNBConfiguration.h"
#include "core/AIIStream.h"
#include "core/KXException.h"
#include "media/QNBDiskDrive.h"
#include "media/QNBHardDisk.h"
#include "platform/MainThreadExecutor.h"

namespace {

// What each placeholder stands for; its block in the saved state follows from it.
constexpr const char* kKindProperty = "QNBDeviceKind";
enum DeviceKind : int { kFloppyDrive = 1, kHardDiskDrive, kPrinter, kTapeDrive, kSerialPort };

constexpr int32_t kViewStateVersion = 1;
constexpr int32_t kButtonStateVersion = 1;

int KindOf(const QObject* child) { return child->property(kKindProperty).toInt(); }

void CheckVersion(AIIStream& stream)
{
    if (stream.ReadInt32() != kButtonStateVersion)
        throw KXException("AIIStream", 4);
}

} // namespace

// The light's side that the emulation thread reaches: the light itself only while it
// lives, and only on the main thread.
struct QNBDriveLight::Link {
    QNBDriveLight* light = nullptr; // main thread
};

QNBDriveLight::QNBDriveLight(const void* drive, bool hardDisk, QWidget* parent)
    : QWidget(parent), mDrive(drive), mLink(std::make_shared<Link>())
{
    mLink->light = this;
    std::weak_ptr<Link> weak = mLink;
    mObserver = NotificationCenter::Default().AddObserver(
        hardDisk ? "QNB_DD_AccessNotification" : "QNB_DD_MotorNotification", drive,
        [weak](const Notification& notification) {
            const bool on = notification.userInfo.value("LightOn").toBool();
            MainThreadExecutors::Current().Post([weak, on] {
                if (std::shared_ptr<Link> link = weak.lock(); link && link->light)
                    link->light->setLit(on);
            });
        });
}

QNBDriveLight::~QNBDriveLight()
{
    NotificationCenter::Default().RemoveObserver(mObserver);
    mLink->light = nullptr;
}

void QNBDriveLight::setLit(bool on)
{
    if (on == mLit)
        return;
    mLit = on;
    postIOActivity(on);
}

AppleIIDevicesView::AppleIIDevicesView(QWidget* parent) : QWidget(parent)
{
    setObjectName("AppleIIDevicesView");
    resize(kOneColumnViewWidth, kOneRowViewHeight);
}

AppleIIDevicesView::~AppleIIDevicesView() { DeleteUIElements(); }

QWidget* AppleIIDevicesView::place(QWidget* placeholder, int kind)
{
    placeholder->setParent(this);
    placeholder->setProperty(kKindProperty, kind);
    placeholder->hide();
    ++mNumDevices;
    return placeholder;
}

void AppleIIDevicesView::observeDisks(const void* drive)
{
    // Insertions and ejections come on the main thread (menus, drive buttons, scripts);
    // a renamed volume may tell from the processor thread, and changes no count.
    mObservers.push_back(NotificationCenter::Default().AddObserver(
        "QNB_DD_DiskNotification", drive, [this](const Notification& notification) {
            const int reason = notification.userInfo.value("Reason").toInt();
            const int change = reason == 1 ? 1 : reason == 2 ? -1 : 0;
            if (change == 0)
                return;
            const int type = notification.userInfo.value("DiskType").toInt();
            if (type == QNBDeviceHardDisk)
                mNumMountedHardDisks += change;
            else if (type == QNBDeviceDiskII)
                mNumMountedDisks += change;
        }));
}

void AppleIIDevicesView::CreateUIElements(QNBConfiguration& configuration, int numInsertedRivaDedis,
                                          int numInsertedDiskettes)
{
    mNumMountedHardDisks = numInsertedRivaDedis;
    mNumMountedDisks = numInsertedDiskettes;
    for (int slot = AIIPrefs::kSlotCount - 1; slot >= 1; --slot) {
        for (int connection = 0; connection < QNBConfiguration::kConnectionCount; ++connection) {
            const QNBSlotDeviceConfig& entry = configuration.SlotDevice(slot, connection);
            IAIIDevice* device = entry.GetImplementer();
            if (!device)
                continue;
            switch (entry.GetDeviceType()) {
            case QNBDeviceDiskII:
                if (auto* drive = dynamic_cast<QNBDiskDrive*>(device)) {
                    place(new QNBDriveLight(drive->Notifier(), false, nullptr), kFloppyDrive);
                    mDiskDrives.push_back(drive);
                    ++mNumDiskDevices;
                    observeDisks(drive->Notifier());
                }
                break;
            case QNBDeviceHardDisk:
                if (auto* hardDisk = dynamic_cast<QNBHardDisk*>(device)) {
                    place(new QNBDriveLight(hardDisk->Notifier(), true, nullptr), kHardDiskDrive);
                    ++mNumHardDiskDevices;
                    observeDisks(hardDisk->Notifier());
                }
                break;
            case QNBDeviceSimplePrinter:
            case QNBDeviceEpsonFX80:
            case QNBDeviceImageWriterII: place(new QWidget, kPrinter); break;
            case QNBDeviceSerial: place(new QWidget, kSerialPort); break;
            default: break;
            }
        }
    }
    if (configuration.FixedDevice(0).GetDeviceType() == QNBDeviceCassette) {
        place(new QWidget, kTapeDrive);
        mHasTapeDrive = true;
    }
}

void AppleIIDevicesView::DeleteUIElements()
{
    for (uint64_t token : mObservers)
        NotificationCenter::Default().RemoveObserver(token);
    mObservers.clear();
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        delete child;
    mDiskDrives.clear();
    mNumDevices = mNumDiskDevices = mNumHardDiskDevices = 0;
    mNumMountedDisks = mNumMountedHardDisks = 0;
}

void AppleIIDevicesView::flushAllDiskettes()
{
    for (QNBDiskDrive* drive : mDiskDrives)
        drive->FlushDiskette();
}

bool AppleIIDevicesView::SerializeStateToStream(AIIStream& stream)
{
    try {
        stream.WriteInt32(kViewStateVersion);
        stream.WriteInt32(mNumMountedDisks);
        stream.WriteInt32(mNumMountedHardDisks);
        stream.WriteBool(mIsTapeInserted);
        for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            switch (KindOf(child)) {
            case kFloppyDrive:
            case kHardDiskDrive:
                stream.WriteInt32(kButtonStateVersion); // the button's base block
                stream.WriteInt32(kButtonStateVersion);
                stream.WriteInt32(0);                   // the picture: the drive at rest
                break;
            case kPrinter:
                stream.WriteInt32(kButtonStateVersion);
                stream.WriteInt32(kButtonStateVersion);
                break;
            case kTapeDrive:
                stream.WriteInt32(kButtonStateVersion); // no base block
                stream.WriteInt32(0);
                break;
            default: break;
            }
        }
    } catch (const KXException&) {
        return false;
    }
    return true;
}

bool AppleIIDevicesView::DeserializeStateFromStream(AIIStream& stream)
{
    try {
        if (stream.ReadInt32() != kViewStateVersion)
            throw KXException("AIIStream", 4);
        const int32_t disks = stream.ReadInt32();
        const int32_t hardDisks = stream.ReadInt32();
        const bool tape = stream.ReadBool();
        for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            switch (KindOf(child)) {
            case kFloppyDrive:
            case kHardDiskDrive:
                CheckVersion(stream);
                CheckVersion(stream);
                stream.ReadInt32();
                break;
            case kPrinter:
                CheckVersion(stream);
                CheckVersion(stream);
                break;
            case kTapeDrive:
                CheckVersion(stream);
                stream.ReadInt32();
                break;
            default: break;
            }
        }
        mNumMountedDisks = disks;
        mNumMountedHardDisks = hardDisks;
        mIsTapeInserted = tape;
    } catch (const KXException&) {
        return false;
    }
    return true;
}
