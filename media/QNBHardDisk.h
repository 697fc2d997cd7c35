#pragma once

#include "cards/IAIIBlockDevice.h"
#include "media/QNBBlockVolume.h"
#include "platform/HostServices.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One hard-disk drive of a machine document: the host block device behind one unit of
// the ProDOS block-device card. It holds at most one volume (an image or a host folder),
// lights its access light around every block operation and tells observers through the
// drive notifications, sent with Notifier() as the sender. Every second (on the main
// thread) it lets its volume write back what it held, and tells the user once of each
// write-back that failed, in an alert.
class QNBHardDisk : public IAIIBlockDevice {
public:
    QNBHardDisk(IMachineLock& computer, std::weak_ptr<IMachineDocument> document, int32_t driveNumber);
    ~QNBHardDisk() override;
    QNBHardDisk(const QNBHardDisk&) = delete;
    QNBHardDisk& operator=(const QNBHardDisk&) = delete;

    // Takes the volume; a drive that already holds one leaves it with the caller.
    void InsertVolume(std::unique_ptr<QNBBlockVolume>& volume);
    // Takes the volume out, writing back what it holds; a write-back that fails then is
    // only logged, so ask WriteBackVolume first where the user can still keep the disk.
    void EjectVolume();
    // Takes the volume out without writing back what it holds: for the user who was told
    // that its changes cannot be saved and let them go.
    void EjectVolumeDiscardingChanges();
    // Everything the volume took in written to the host's disk now (before an eject, a
    // close or a quit): the write-backs that failed, empty when all is on the disk.
    std::vector<QNBWriteBackFailure> WriteBackVolume();
    // What the user is told of a failed write-back: the file and the host's reason.
    static std::string FailureText(const QNBWriteBackFailure& failure);
    // The same for several, one line each.
    static std::string FailuresText(const std::vector<QNBWriteBackFailure>& failures);
    bool HasVolume();
    bool IsMountedFolder();
    std::string GetVolumeName();
    bool IsVolumeWriteProtected();
    bool IsLightOn();
    // The volume's identity with kind 3 (image) or 4 (folder); empty and 0 without one.
    std::string GetVolumeLocation(int& kind);
    // The folder volume calls this when the emulated machine renames it.
    void PostVolumeRenamed();
    const void* Notifier() const { return this; }
    int32_t GetDriveNumber() const { return mDriveNumber; }
    // The machine the drive belongs to, which the volume's alerts name.
    const std::weak_ptr<IMachineDocument>& GetDocument() const { return mDocument; }

    int GetBlockCount(unsigned& count) override;
    int ReadBlock(unsigned block, uint8_t* buffer) override;
    int WriteBlock(unsigned block, const uint8_t* buffer) override;
    bool IsWritable() override { return true; }
    bool IsFormattable() override { return true; }
    bool IsOnline() override;
    bool IsWriteProtected() override;
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;

private:
    void SetLight(bool on);
    void PostDiskNotification(int reason);
    // The volume written back (unless its changes are let go), a folder given its
    // permissions back, and the drive empty; false when it was empty already.
    bool TakeOutVolume(bool discardingChanges = false);
    void OnWriteBackTimer();
    // The volume a machine state named cannot come back (why): the drive stays empty, and
    // the user hears which and why, and whether the changes the state kept are lost, which
    // the system log then holds too.
    void TellNotBackFromState(const std::string& why, bool changesLost);

    std::unique_ptr<QNBBlockVolume> mVolume;
    IMachineLock& mComputer;
    std::weak_ptr<IMachineDocument> mDocument;
    int32_t mDriveNumber;
    bool mLightOn = false;
    uint64_t mEmergencyEnd = 0;
    uint64_t mWriteBackTimer = 0;
};
