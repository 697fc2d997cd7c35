#pragma once

#include "cards/IAIIDiskDrive.h"
#include "core/KXMutex.h"
#include "platform/HostServices.h"

#include <cstdint>
#include <memory>
#include <string>

class KXException;
class QNBDiskette;
class QNBDisketteStorageWrapper;

// The host side of one Disk II drive: the head, the rotation in nibbles, the inserted
// diskette, the sounds and the notifications. Card calls arrive with the machine lock held
// (the delayed motor-off with the card's mutex and the machine lock, so the drive needs no
// lock of its own for it).
class QNBDiskDrive : public IAIIDiskDrive, public ISoundRepeaterOwner {
public:
    // The version of the state Serialize writes.
    static constexpr int32_t kStateVersion = 5;

    QNBDiskDrive(IMachineLock& computer, std::weak_ptr<IMachineDocument> document, int32_t driveNumber);
    ~QNBDiskDrive() override;

    // Nothing happens (and the caller keeps the diskette) when one is already inserted.
    void InsertDiskette(std::unique_ptr<QNBDiskette>& diskette, bool silent);
    // A diskette whose changes cannot be saved stays inserted and modified; the
    // KXException tells why.
    void EjectDiskette(bool silent);
    // Ejects without writing anything back: the diskette's unsaved changes are lost. For
    // the user who was told that they cannot be saved and chose to let them go.
    void EjectDisketteDiscardingChanges(bool silent);
    bool HasDiskette();
    bool IsFolderDiskette();
    std::string GetDisketteLocation(int& kind);
    // Waits for a flush already on its way; false when the changes stay unsaved, and a
    // KXException tells why when there is a reason to tell.
    bool FlushDiskette();
    bool IsMotorOn();
    std::string GetDisketteName();
    // The storage the inserted diskette was made over (a host folder, a download); none
    // for an image file or an empty drive.
    std::shared_ptr<QNBDisketteStorageWrapper> GetDisketteStorageWrapper();
    // The half-track under the head, the inserted diskette (null for none) and the head's
    // nibble count, for the disk-drive inspector, which reads them only while the machine
    // stands in a break.
    uint32_t GetHead() const { return mHead; }
    QNBDiskette* GetDiskette() const { return mDiskette.get(); }
    uint64_t GetPosition() const { return mPosition; }
    const void* Notifier() const { return this; }

    bool IsBitStream() override;
    void StepUp(uint64_t cycle) override;
    void StepDown(uint64_t cycle) override;
    int32_t HeadHalfTrack() override { return int32_t(mHead); }
    void MotorOn(uint64_t cycle) override;
    void MotorOff(uint64_t cycle) override;
    bool IsWriteProtected() override;
    uint32_t ReadBits(uint64_t fromCycle, uint64_t toCycle, int32_t maximum, int32_t& count, bool& overflow) override;
    void WriteBits(uint64_t fromCycle, uint64_t toCycle, uint8_t value) override;
    void SkipBits(uint64_t fromCycle, uint64_t toCycle) override;
    uint8_t ReadNibble(uint64_t cycle) override;
    void WriteNibble(uint8_t value, uint64_t cycle) override;
    void AdvanceTo(uint64_t cycle) override;
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;

    bool ShouldRepeatSound(ISoundRepeater* repeater) override;

private:
    bool SoundsEnabled();
    void PostDiskNotification(int reason);
    void PostMotorNotification(int reason);
    void StartArmSound();
    void StopArmSound();
    void ArmSoundRule(uint64_t cycle);
    void PlayHeadStop(uint64_t cycle, uint64_t lastStepDown);
    void WriteBackInAnEmergency();
    // The diskette a machine state named cannot come back (why): the drive stays empty, and
    // the user hears which file, why, and whether the changes the state kept for it are
    // lost, which the system log then holds too.
    void TellNotBackFromState(const KXException& why, bool changesLost);

    uint32_t mHead = 12;
    bool mMotorOn = false;
    std::unique_ptr<QNBDiskette> mDiskette;
    // The diskette an emergency end wrote back and let go of: out of the drive, but deleted
    // only with the drive, on the main thread, whose object its flush timer is.
    std::unique_ptr<QNBDiskette> mWrittenBack;
    IMachineLock& mComputer;
    uint64_t mPosition = 0;
    uint64_t mLastAccessCycle = 0;
    int32_t mDriveNumber;
    std::weak_ptr<IMachineDocument> mDocument;
    uint64_t mLastStepDownCycle = 0;
    int32_t mBumpCount = 0;
    int32_t mBumpUnit = 4;
    bool mHeadSoundPlaying = false;
    // Shared with the main-thread work that plays them, which holds them weakly: work that
    // runs after the drive is gone finds them gone too.
    std::shared_ptr<ISoundRepeater> mHeadSound;
    std::shared_ptr<ISoundRepeater> mMotorSound;
    uint64_t mLastStepCycle = 0;
    bool mArmSoundPlaying = false;
    KXMutex mMutex;
    uint64_t mEmergencyEnd = 0;
};
