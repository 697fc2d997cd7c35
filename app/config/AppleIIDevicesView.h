#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

#include "app/document/IDevicesViewState.h"
#include "app/screen/IDriveAccessLight.h"

class AIIStream;
class QNBConfiguration;
class QNBDiskDrive;

// The devices of a running machine as the document needs them while the drawer's buttons
// do not exist yet: one placeholder per device button, in the drawer's order (slots 7 down
// to 1, connection 0 before 1, then the cassette recorder), that keeps the counts of free
// drives, the drive lights the screen view's I/O dot follows, and the drawer's block of a
// saved machine state in its own layout. It draws nothing. Main thread only.
class AppleIIDevicesView : public QWidget, public IDevicesViewState {
public:
    static constexpr int kOneColumnViewWidth = 120;
    static constexpr int kOneRowViewHeight = 80;

    explicit AppleIIDevicesView(QWidget* parent = nullptr);
    ~AppleIIDevicesView() override;

    // One placeholder per device the configuration's entries have a host device for; the
    // counts are the drives that hold a disk now.
    void CreateUIElements(QNBConfiguration& configuration, int numInsertedRivaDedis, int numInsertedDiskettes);
    void DeleteUIElements();

    bool HasFreeDiskdrive() const { return mNumMountedDisks < mNumDiskDevices; }
    bool HasFreeRivaDedidrive() const { return mNumMountedHardDisks < mNumHardDiskDevices; }
    bool HasFreeTapedrive() const { return mHasTapeDrive && !mIsTapeInserted; }
    // Every 5.25-inch drive writes back its changed diskette.
    void flushAllDiskettes();

    // Version 1, the mounted diskettes and hard disks, the tape flag, then each device's
    // block in order. Reading relies on a machine built from the same configuration.
    bool SerializeStateToStream(AIIStream& stream) override;
    bool DeserializeStateFromStream(AIIStream& stream) override;

private:
    // A placeholder of the kind, placed after the others.
    QWidget* place(QWidget* placeholder, int kind);
    void observeDisks(const void* drive);

    std::vector<QNBDiskDrive*> mDiskDrives;

    int32_t mNumDevices = 0;
    int32_t mNumDiskDevices = 0;
    int32_t mNumHardDiskDevices = 0;
    int32_t mNumMountedDisks = 0;
    int32_t mNumMountedHardDisks = 0;
    bool mIsTapeInserted = false;
    bool mHasTapeDrive = false;
    std::vector<uint64_t> mObservers;
};

// A drive's place among the devices: its access light, lit while the 5.25-inch drive's
// motor runs or the hard disk reads or writes a block. The drives tell on the emulation
// thread; the light changes, and says so, on the main thread.
class QNBDriveLight : public QWidget, public IDriveAccessLight {
public:
    // drive: the QNBDiskDrive's or QNBHardDisk's Notifier().
    QNBDriveLight(const void* drive, bool hardDisk, QWidget* parent);
    ~QNBDriveLight() override;
    bool isAccessLightOn() const override { return mLit; }
    void setLit(bool on);
    const void* drive() const { return mDrive; }

    struct Link;

private:
    const void* mDrive;
    bool mLit = false;
    std::shared_ptr<Link> mLink;
    uint64_t mObserver = 0;
};
