#pragma once

#include <QTimer>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/config/QNBDeviceButton.h"
#include "app/screen/IDriveAccessLight.h"

class AIIComputer;
class QNBDiskDrive;
class QNBHardDisk;
class QNBNotificationQueue;
struct Notification;

// The drawer's button of one drive of a slot connection: a picture of the drive with its
// lid closed (a disk is in) or open and its light on or off. A click sends "OnRemoveDisk"
// with the tag (slot * 10 + drive number) to the document; dropping a disk image or a host
// folder on an empty drive inserts it. The drives post their notifications on whatever
// thread changed them; those of other threads reach the button through a queue drained on
// the main thread (QNBNotificationQueue). Light changes are posted as
// "QNB_IOActivityNotification" for the screen view's I/O dot.
class QNBDiskDriveButton : public QNBDeviceButton, public IDriveAccessLight {
    Q_OBJECT
public:
    // Picture names by index: light on + 2 for an open lid + 4 for drive 2.
    using PictureTable = std::array<const char*, 8>;
    enum DragOperation : uint64_t { kDragNone = 0, kDragCopy = 1, kDragLink = 2 };

    ~QNBDiskDriveButton() override;

    virtual bool hasDiskDrive() const { return false; }
    bool isAccessLightOn() const override { return false; }
    virtual bool isDiskLoaded() const { return false; }
    virtual std::string getLoadedDiskName() const { return {}; }
    virtual bool isLoadedDiskWriteProtected() const { return false; }
    virtual bool isAcceptableFile(const std::string&) const { return false; }

    // Any thread: a drive notification of the button's drive.
    void DiskDriveNotification(const Notification& notification);

    // Drag and drop as the Qt events drive it; paths are local files. copyOnly: the drag
    // offers only copying (Ctrl held at the drop), which inserts with the Option flag.
    uint64_t draggingEntered(const std::vector<std::string>& paths, bool copyOnly);
    uint64_t draggingUpdated() const { return mCurrentDragOp; }
    void draggingExited();
    bool performDragOperation(const std::vector<std::string>& paths, bool copyOnly);
    bool containsDropCandidate(const std::vector<std::string>& paths) const;
    void ProcessDropList(const std::vector<std::string>& paths, bool holdsOptionKey);

    AIIComputer* computer() const { return mComputer; }
    int slot() const { return mSlotNo; }
    int connection() const { return mDriveNo; }
    uint32_t currentPictureIndex() const { return mCurrentPictureIndex; }
    const std::string& originalToolTip() const { return mOriginalToolTip; }
    size_t pendingNotifications() const;

    // The device block, version 1, the picture index (0-7). Read back, the picture is the
    // drive's as it stands then.
    bool SerializeStateToStream(AIIStream& stream) override;
    bool DeserializeStateFromStream(AIIStream& stream) override;

protected:
    QNBDiskDriveButton(AIIComputer* computer, QNBDocument* document, int slot, int connection,
                       const PictureTable& pictures, const PictureTable& altPictures, const PictureTable& dropPictures);
    // The rest of the set-up, once the subclass holds its drive.
    void PostInitWithSlot(int slot, int connection);

    virtual void subscribeToNotifications() {}
    virtual void insertVolumeWithPath(const std::string&, bool) {}
    virtual void handleDiskDriveNotification(const Notification& notification);
    void machineAboutToBeDestroyed() override;

    // driveIndex 0 or 1. Sets the normal picture (from the drop table while a drag is
    // offered something) and stores its index, and the pressed picture.
    void setImagesForDrive(int driveIndex, bool lidClosed, bool lightOn);
    void adjustToolTipAfterDiskInserted();
    void adjustToolTipAfterDiskRenamed();
    // The drive's notification observers, removed with the button.
    void observe(const std::string& name, const void* sender);
    // Draws a mark of the resource folder over the picture.
    void drawMark(const char* name, QPoint at);

    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void onDiskDriveNotification(const Notification& notification);

    std::shared_ptr<QNBNotificationQueue> mNotificationQueue;
    std::vector<uint64_t> mObservers;
    uint64_t mCurrentDragOp = kDragNone;
    uint32_t mCurrentPictureIndex = 0;
    AIIComputer* mComputer;
    std::string mOriginalToolTip;
    int32_t mSlotNo;
    int32_t mDriveNo;
    const PictureTable& mDiskPictures;
    const PictureTable& mAltDiskPictures;
    const PictureTable& mDropDiskPictures;
};

// A 5.25-inch Disk II drive.
class QNBFloppyDiskDriveButton : public QNBDiskDriveButton {
    Q_OBJECT
public:
    QNBFloppyDiskDriveButton(QNBDiskDrive* drive, int slot, int connection, AIIComputer* computer,
                             QNBDocument* document, QWidget* parent = nullptr);

    static bool isAcceptableExtension(const std::string& extension);
    static const PictureTable kPictures;
    static const PictureTable kAltPictures;
    static const PictureTable kDropPictures;

    bool hasDiskDrive() const override { return mDiskDrive != nullptr; }
    bool isAccessLightOn() const override;
    bool isDiskLoaded() const override;
    std::string getLoadedDiskName() const override;
    bool isLoadedDiskWriteProtected() const override;
    bool isAcceptableFile(const std::string& path) const override;
    QNBDiskDrive* diskDrive() const { return mDiskDrive; }

protected:
    void subscribeToNotifications() override;
    void insertVolumeWithPath(const std::string& path, bool holdsOptionKey) override;
    void machineAboutToBeDestroyed() override;
    void paintEvent(QPaintEvent* event) override;

private:
    QNBDiskDrive* mDiskDrive;
};

// A hard-disk drive of the ProDOS block-device card. Its light shows for at least one tick
// of a quarter-second timer after an access, and goes off at the first tick after the
// drive's light went off.
class QNBHardDiskDriveButton : public QNBDiskDriveButton {
    Q_OBJECT
public:
    static constexpr int kLightTimerMilliseconds = 250;

    QNBHardDiskDriveButton(QNBHardDisk* drive, int slot, int connection, AIIComputer* computer, QNBDocument* document,
                           QWidget* parent = nullptr);

    static bool isAcceptableExtension(const std::string& extension);
    static const PictureTable kPictures;
    static const PictureTable kAltPictures;
    static const PictureTable kDropPictures;

    bool hasDiskDrive() const override { return mDiskDrive != nullptr; }
    bool isAccessLightOn() const override;
    bool isDiskLoaded() const override;
    std::string getLoadedDiskName() const override;
    bool isLoadedDiskWriteProtected() const override;
    bool isAcceptableFile(const std::string& path) const override;
    QNBHardDisk* diskDrive() const { return mDiskDrive; }

    void OnLightTimer();
    // The light timer stops; nothing is posted.
    void stopActivity();

protected:
    void subscribeToNotifications() override;
    void insertVolumeWithPath(const std::string& path, bool holdsOptionKey) override;
    void handleDiskDriveNotification(const Notification& notification) override;
    void machineAboutToBeDestroyed() override;
    void paintEvent(QPaintEvent* event) override;

private:
    QNBHardDisk* mDiskDrive;
    QTimer* mAccessLightTimer = nullptr;
};
