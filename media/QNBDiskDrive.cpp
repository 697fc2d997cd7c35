#include "media/QNBDiskDrive.h"

#include "core/AIIStream.h"
#include "core/KXException.h"
#include "media/DisketteFactories.h"
#include "media/FileFingerprint.h"
#include "media/QNBDiskette.h"
#include "media/QNBFolderDisketteStorage.h"
#include "media/QNBNibbleDiskette.h"
#include "media/WriteBackLog.h"
#include "platform/EmergencyEnd.h"
#include "platform/LocalizedStrings.h"
#include "platform/MainThreadExecutor.h"
#include "platform/NotificationCenter.h"

#include <cstdlib>

namespace {

constexpr int kDiskIIDeviceType = 2;
constexpr uint64_t kArmSoundIdleCycles = 16500;
// A recalibration after an I/O error bangs the head faster than a boot does.
constexpr uint64_t kIOErrorBumpCycles = 18001;
constexpr double kSoundSampleRate = 44100.0;

}  // namespace

QNBDiskDrive::QNBDiskDrive(IMachineLock& computer, std::weak_ptr<IMachineDocument> document, int32_t driveNumber)
    : mComputer(computer), mDriveNumber(driveNumber), mDocument(std::move(document))
{
    mHeadSound = ApplicationServices::Current().CreateSoundRepeater(this);
    mMotorSound = ApplicationServices::Current().CreateSoundRepeater(this);
    // A program ended by a signal while its main thread is stuck still writes the diskette
    // back and lets go of its file.
    mEmergencyEnd = EmergencyEnd::Register([this] { WriteBackInAnEmergency(); });
}

QNBDiskDrive::~QNBDiskDrive()
{
    EmergencyEnd::Unregister(mEmergencyEnd);
    mHeadSound->DetachOwner();
    mMotorSound->DetachOwner();
    try {
        EjectDiskette(true);
    } catch (const KXException&) {
        // The document flushes every drive before it destroys the machine; this is the
        // last resort, and a destructor cannot report. The diskette's log line says what
        // goes with it.
    }
    mDiskette.reset();
}

bool QNBDiskDrive::SoundsEnabled()
{
    IApplicationServices& services = ApplicationServices::Current();
    return services.soundEffectsEnabled() && services.BoolDefault("DiskDriveSound");
}

void QNBDiskDrive::PostDiskNotification(int reason)
{
    QVariantMap info{{"Reason", reason}, {"DriveNo", mDriveNumber}, {"DiskType", kDiskIIDeviceType}};
    if (reason == 1)
        info.insert("LidClosed", true);
    NotificationCenter::Default().Post("QNB_DD_DiskNotification", Notifier(), info);
}

void QNBDiskDrive::PostMotorNotification(int reason)
{
    QVariantMap info{{"Reason", reason}, {"DriveNo", mDriveNumber}, {"DiskType", kDiskIIDeviceType}};
    if (reason == 1)
        info.insert("LightOn", true);
    NotificationCenter::Default().Post("QNB_DD_MotorNotification", Notifier(), info);
}

void QNBDiskDrive::InsertDiskette(std::unique_ptr<QNBDiskette>& diskette, bool silent)
{
    {
        MachineLockGuard lock(mComputer);
        if (mDiskette)
            return;
        mDiskette = std::move(diskette);
    }
    if (!silent && SoundsEnabled())
        MainThreadExecutors::Current().Post([] { ApplicationServices::Current().PlaySound("Disk Insertion.aiff"); });
    PostDiskNotification(1);
}

namespace {

// What the user hears of changes a write-back left unsaved, noted as told: the eject and
// close questions and a script's error say it, and the flush timer need not.
KXException UnsavedChangesError(QNBDiskette& diskette)
{
    const std::optional<std::string> text = diskette.UnsavedChangesText();
    const KXException error =
        text ? KXException("QNBDiskette", QNBDiskette::kUnsavedChanges, text->c_str())
             : KXException("QNBDiskette", 6, diskette.GetPath().value_or(diskette.GetName().value_or("")).c_str());
    diskette.NoteFailureTold(error);
    return error;
}

}  // namespace

void QNBDiskDrive::EjectDiskette(bool silent)
{
    QNBDiskette* inserted = nullptr;
    {
        MachineLockGuard lock(mComputer);
        inserted = mDiskette.get();
    }
    if (!inserted)
        return;
    // The diskette stays in its drive until it is saved, and leaves under the same hold on
    // the machine: the machine never writes into an empty drive what a failed save would
    // then be without.
    std::unique_ptr<QNBDiskette> diskette;
    try {
        inserted->FlushWithMachineStill(true, [&] {
            if (mDiskette.get() == inserted && !inserted->UnsavedChangesText())
                diskette = std::move(mDiskette);
        });
    } catch (const KXException& error) {
        // The changes are not saved: the diskette stays in, still modified.
        inserted->NoteFailureTold(error);
        throw;
    }
    if (!diskette)
        throw UnsavedChangesError(*inserted);
    diskette.reset();
    if (!silent && SoundsEnabled())
        MainThreadExecutors::Current().Post([] { ApplicationServices::Current().PlaySound("Disk Removal.aiff"); });
    PostDiskNotification(2);
}

void QNBDiskDrive::WriteBackInAnEmergency()
{
    // Taken out as an ejection takes it, so that no other thread deletes it meanwhile. The
    // main thread's objects are left alone: no sound, no notification, and the diskette is
    // kept (deleting it would stop its flush timer from this thread).
    std::unique_ptr<QNBDiskette> diskette;
    {
        MachineLockGuard lock(mComputer);
        diskette = std::move(mDiskette);
    }
    if (!diskette)
        return;
    try {
        diskette->WriteBackAndLetGo();
    } catch (const KXException&) {
    }
    // Nothing is written after it: what it left unwritten is given up now, whether or not
    // the main thread ever deletes the diskette.
    diskette->LogChangesGivenUp();
    MachineLockGuard lock(mComputer);
    mWrittenBack = std::move(diskette);
}

void QNBDiskDrive::EjectDisketteDiscardingChanges(bool silent)
{
    std::unique_ptr<QNBDiskette> diskette;
    {
        MachineLockGuard lock(mComputer);
        diskette = std::move(mDiskette);
    }
    if (!diskette)
        return;
    // A diskette writes back only when asked (Flush): deleting it drops the changes.
    diskette.reset();
    if (!silent && SoundsEnabled())
        MainThreadExecutors::Current().Post([] { ApplicationServices::Current().PlaySound("Disk Removal.aiff"); });
    PostDiskNotification(2);
}

std::shared_ptr<QNBDisketteStorageWrapper> QNBDiskDrive::GetDisketteStorageWrapper()
{
    MachineLockGuard lock(mComputer);
    return mDiskette ? mDiskette->GetStorageWrapper() : nullptr;
}

bool QNBDiskDrive::HasDiskette()
{
    MachineLockGuard lock(mComputer);
    return mDiskette != nullptr;
}

bool QNBDiskDrive::IsFolderDiskette() { return mDiskette && mDiskette->IsFolderDiskette(); }

std::string QNBDiskDrive::GetDisketteLocation(int& kind)
{
    if (!mDiskette) {
        kind = 0;
        return {};
    }
    return mDiskette->GetLocation(kind);
}

bool QNBDiskDrive::FlushDiskette()
{
    if (!mDiskette)
        return true;
    bool saved = false;
    try {
        saved = mDiskette->Flush(false);
    } catch (const KXException& error) {
        mDiskette->NoteFailureTold(error);
        throw;
    }
    if (!saved || mDiskette->UnsavedChangesText())
        throw UnsavedChangesError(*mDiskette);
    return true;
}

bool QNBDiskDrive::IsMotorOn()
{
    MachineLockGuard lock(mComputer);
    return mMotorOn;
}

std::string QNBDiskDrive::GetDisketteName()
{
    return mDiskette ? mDiskette->GetName().value_or("") : std::string();
}

bool QNBDiskDrive::IsBitStream() { return !mDiskette || mDiskette->IsBitStream(); }

void QNBDiskDrive::StepUp(uint64_t cycle)
{
    if (mHead > 98) {
        StopArmSound();
        return;
    }
    AdvanceTo(cycle);
    ++mHead;
    if (mDiskette)
        StartArmSound();
    mLastStepCycle = cycle;
}

void QNBDiskDrive::StepDown(uint64_t cycle)
{
    uint64_t lastStepDown = mLastStepDownCycle;
    mLastStepDownCycle = cycle;
    if (mHead > 0) {
        AdvanceTo(cycle);
        --mHead;
        if (mDiskette)
            StartArmSound();
        mLastStepCycle = cycle;
        return;
    }
    StopArmSound();
    PlayHeadStop(cycle, lastStepDown);
}

void QNBDiskDrive::PlayHeadStop(uint64_t cycle, uint64_t lastStepDown)
{
    if (!SoundsEnabled() || lastStepDown >= cycle)
        return;
    if (mHeadSoundPlaying) {
        ++mBumpCount;
        return;
    }
    bool ioError = cycle - lastStepDown < kIOErrorBumpCycles;
    const char* file = ioError ? "I-O Error.raw" : "Boot.raw";
    mBumpUnit = ioError ? 8 : 4;
    mBumpCount = mBumpUnit;
    mHeadSoundPlaying = true;
    std::weak_ptr<ISoundRepeater> repeater = mHeadSound;
    std::string name = file;
    MainThreadExecutors::Current().Post([repeater, name] {
        if (auto sound = repeater.lock())
            sound->Play(name, kSoundSampleRate);
    });
}

void QNBDiskDrive::MotorOn(uint64_t cycle)
{
    if (mDiskette)
        mDiskette->StartRotation(cycle);
    mMotorOn = true;
    PostMotorNotification(1);
    if (SoundsEnabled()) {
        std::weak_ptr<ISoundRepeater> repeater = mMotorSound;
        MainThreadExecutors::Current().Post([repeater] {
            if (auto sound = repeater.lock())
                sound->Play("Disk Rotation.raw", kSoundSampleRate);
        });
    }
}

void QNBDiskDrive::MotorOff(uint64_t cycle)
{
    if (mDiskette)
        mDiskette->StopRotation(cycle);
    mMotorOn = false;
    std::weak_ptr<ISoundRepeater> repeater = mMotorSound;
    MainThreadExecutors::Current().Post([repeater] {
        if (auto sound = repeater.lock())
            sound->Stop();
    });
    StopArmSound();
    PostMotorNotification(2);
}

bool QNBDiskDrive::IsWriteProtected() { return mDiskette && mDiskette->IsWriteProtected(); }

uint32_t QNBDiskDrive::ReadBits(uint64_t fromCycle, uint64_t toCycle, int32_t maximum, int32_t& count, bool& overflow)
{
    uint32_t bits = 0;
    if (mDiskette) {
        bits = mDiskette->ReadBits(mHead, fromCycle, toCycle, maximum, count, overflow);
    } else {
        uint64_t periods = toCycle > fromCycle ? (toCycle - fromCycle) / 4 : 0;
        overflow = periods > uint64_t(std::max(maximum, 0));
        count = overflow ? maximum : int32_t(periods);
    }
    ArmSoundRule(toCycle);
    return bits;
}

void QNBDiskDrive::WriteBits(uint64_t fromCycle, uint64_t toCycle, uint8_t value)
{
    if (mDiskette)
        mDiskette->WriteBits(mHead, fromCycle, toCycle, value);
    ArmSoundRule(toCycle);
}

void QNBDiskDrive::SkipBits(uint64_t fromCycle, uint64_t toCycle)
{
    if (mDiskette)
        mDiskette->WriteZeroBits(mHead, fromCycle, toCycle);
    ArmSoundRule(toCycle);
}

uint8_t QNBDiskDrive::ReadNibble(uint64_t cycle)
{
    if (!mDiskette)
        return uint8_t(random());
    uint8_t value = mDiskette->ReadNibble(mHead, mPosition);
    ++mPosition;
    mLastAccessCycle = cycle;
    ArmSoundRule(cycle);
    return value;
}

void QNBDiskDrive::WriteNibble(uint8_t value, uint64_t cycle)
{
    if (!mDiskette)
        return;
    mDiskette->WriteNibble(mHead, mPosition, value);
    ++mPosition;
    mLastAccessCycle = cycle;
    ArmSoundRule(cycle);
}

void QNBDiskDrive::AdvanceTo(uint64_t cycle)
{
    if (!mDiskette)
        return;
    if (cycle > mLastAccessCycle)
        mPosition += (cycle - mLastAccessCycle) / 32;
    mLastAccessCycle = cycle;
}

void QNBDiskDrive::ArmSoundRule(uint64_t cycle)
{
    // Cheap test first: this runs for every nibble.
    if (mArmSoundPlaying && cycle - mLastStepCycle > kArmSoundIdleCycles)
        StopArmSound();
}

void QNBDiskDrive::StartArmSound()
{
    if (!SoundsEnabled())
        return;
    KXMutexLocker lock(mMutex);
    if (mArmSoundPlaying)
        return;
    mArmSoundPlaying = true;
    MainThreadExecutors::Current().Post([] { ApplicationServices::Current().PlaySound("Move arm.aiff"); });
}

void QNBDiskDrive::StopArmSound()
{
    KXMutexLocker lock(mMutex);
    if (!mArmSoundPlaying)
        return;
    mArmSoundPlaying = false;
    MainThreadExecutors::Current().Post([] { ApplicationServices::Current().StopSound("Move arm.aiff"); });
}

bool QNBDiskDrive::ShouldRepeatSound(ISoundRepeater* repeater)
{
    if (mComputer.IsFrozen())
        return false;
    MachineLockGuard lock(mComputer);
    if (repeater == mHeadSound.get()) {
        if (mBumpCount > 0 && ApplicationServices::Current().soundEffectsEnabled() && mHead == 0) {
            mBumpCount -= mBumpUnit;
            return true;
        }
        mHeadSoundPlaying = false;
        mBumpCount = 0;
        return false;
    }
    if (repeater == mMotorSound.get())
        return mMotorOn && ApplicationServices::Current().soundEffectsEnabled();
    return false;
}

namespace {

// What a drive's state names of its diskette, after the motor and rotation (an int32 from
// version 3 on; versions 1 and 2 wrote a bool, which reads as 0 or 1). A downloaded
// diskette cannot be fetched again and is named as none. From version 4 on a DOS folder's
// tracks are followed by whether the folder refused their last write-back and, if so, the
// volume the folder holds instead. From version 5 on the name is followed by whether the
// state holds changes that its file or folder does not, and an image's by the fingerprint
// of the file as the state was written.
enum HeldInState : int32_t { kHoldsNothingNamed = 0, kHoldsImage = 1, kHoldsDOSFolder = 2 };

QNBFolderDisketteStorage* FolderStorageOf(QNBDiskette& diskette)
{
    const std::shared_ptr<QNBDisketteStorageWrapper> wrapper = diskette.GetStorageWrapper();
    return wrapper ? dynamic_cast<QNBFolderDisketteStorage*>(wrapper->mDisketteStorage.get()) : nullptr;
}

}  // namespace

void QNBDiskDrive::Serialize(AIIStream& stream)
{
    stream.WriteInt32(kStateVersion);
    stream.WriteInt32(int32_t(mHead));
    stream.WriteBool(mMotorOn);
    stream.WriteInt64(int64_t(mPosition));
    stream.WriteInt64(int64_t(mLastAccessCycle));
    HeldInState held = kHoldsNothingNamed;
    std::string where;
    if (mDiskette) {
        if (std::optional<std::string> path = mDiskette->GetPath()) {
            held = kHoldsImage;
            where = *path;
        } else if (mDiskette->IsFolderDiskette()) {
            held = kHoldsDOSFolder;
            int kind = 0;
            where = mDiskette->GetLocation(kind);
        }
    }
    stream.WriteInt32(held);
    if (held == kHoldsNothingNamed)
        return;
    // The file or folder must match the state that names it, and what it cannot hold (a
    // sector being written, tracks as DOS wrote them; a folder's whole diskette) goes with
    // the state, as do changes the host refused to take. The card writes its state under
    // the machine lock.
    bool saved = false;
    try {
        saved = mDiskette->FlushHoldingMachineLock(false);
    } catch (const KXException&) {
        if (!mDiskette->StateCarriesUnsavedChanges())
            throw;
    }
    if (!saved && mDiskette->IsModified() && !mDiskette->StateCarriesUnsavedChanges())
        throw UnsavedChangesError(*mDiskette);
    stream.WriteString(where);
    // Refused, a sector caught on its way or not taken from its track: the state alone
    // keeps what the write-back left out.
    stream.WriteBool(!saved || mDiskette->UnsavedChangesText().has_value());
    if (held == kHoldsImage)
        FileFingerprint::Write(stream, FileFingerprint::Of(where));
    mDiskette->SerializeMedium(stream);
    if (held == kHoldsDOSFolder) {
        // Not saved: refused, or a write-back on its way that may yet be. The folder is then
        // taken to hold the volume it last took, and the diskette writes what differs.
        const QNBFolderDisketteStorage* folder = FolderStorageOf(*mDiskette);
        const std::vector<uint8_t> image = !saved && folder ? folder->FolderImage() : std::vector<uint8_t>();
        stream.WriteBool(!image.empty());
        if (!image.empty()) {
            stream.WriteInt32(int32_t(image.size()));
            stream.WriteBytes(image.data(), int32_t(image.size()));
        }
    }
    mDiskette->NoteHeldByStateLocked();
}

void QNBDiskDrive::Deserialize(AIIStream& stream)
{
    const int32_t version = stream.ReadInt32();
    int32_t head = stream.ReadInt32();
    bool motorOn = stream.ReadBool();
    int64_t position = stream.ReadInt64();
    int64_t lastAccess = stream.ReadInt64();
    const int32_t held = version >= 3 ? stream.ReadInt32() : int32_t(stream.ReadBool());
    if (held != kHoldsNothingNamed && held != kHoldsImage && held != kHoldsDOSFolder)
        throw KXException("AIIStream", 6);
    std::string where = held != kHoldsNothingNamed ? stream.ReadString() : std::string();
    if (head < 0 || head > 99)
        throw KXException("QNBDiskette", 8, "head");
    mHead = uint32_t(head);
    mMotorOn = motorOn;
    mPosition = uint64_t(position);
    mLastAccessCycle = uint64_t(lastAccess);
    if (held == kHoldsNothingNamed)
        return;
    // All the state holds of the diskette is read before it is made again: whether or not
    // its file or folder can take it back, the rest of the machine follows in the state.
    bool holdsChanges = version >= 5 && stream.ReadBool();
    std::optional<FileFingerprint> fingerprint;
    if (version >= 5 && held == kHoldsImage)
        fingerprint = FileFingerprint::Read(stream);
    std::unique_ptr<QNBDiskette::StateMedium> medium;
    QNBNibbleDiskette::CarriedTracks folderTracks;
    std::optional<std::vector<uint8_t>> folderImage;
    if (held == kHoldsImage) {
        // A state of the first version carries nothing beyond the image file.
        if (version >= 2)
            medium = ReadStateMediumForURL(stream, version, where);
        holdsChanges = holdsChanges || (medium && medium->HoldsRefusedChanges());
    } else {
        folderTracks = QNBNibbleDiskette::ReadCarriedTracks(stream, kStorageTrackEntries);
        if (version >= 4 && stream.ReadBool()) {
            const int32_t length = stream.ReadInt32();
            if (length != int32_t(QNBFolderDisketteStorage::kVolumeBytes))
                throw KXException("AIIStream", 6);
            stream.CheckAvailable(length, 1);
            folderImage.emplace(size_t(length));
            stream.ReadBytes(folderImage->data(), length);
            holdsChanges = true;
        }
    }
    // Restoring over changes that cannot be saved would lose them: the restore is refused.
    EjectDiskette(false);
    std::unique_ptr<QNBDiskette> diskette;
    try {
        if (held == kHoldsImage) {
            diskette = CreateDisketteForURL(mComputer, mDocument, where);
            // The state's tracks and rotation go with the file's bytes as they were saved.
            if (fingerprint && FileFingerprint::Of(where) != fingerprint)
                throw KXException("QNBDiskette", QNBDiskette::kChangedSinceState, where.c_str());
            if (motorOn)
                diskette->StartRotation(uint64_t(lastAccess));
            if (medium)
                diskette->ApplyStateMedium(*medium);
        } else {
            diskette = CreateFolderDisketteFromState(mComputer, mDocument, where, folderTracks,
                                                     folderImage ? &*folderImage : nullptr);
            if (motorOn)
                diskette->StartRotation(uint64_t(lastAccess));
        }
    } catch (const KXException& error) {
        // The rest of the machine goes on without it: the drive stays empty, as a diskette
        // taken out, and the user hears which file and why once the machine stands as the
        // state left it.
        TellNotBackFromState(error, holdsChanges);
        return;
    }
    {
        MachineLockGuard lock(mComputer);
        diskette->NoteHeldByStateLocked();
    }
    InsertDiskette(diskette, false);
}

void QNBDiskDrive::TellNotBackFromState(const KXException& why, bool changesLost)
{
    // A folder's own words say already that it was the drive's diskette and that the drive
    // is left empty.
    std::string text = why.GetCode() == QNBDiskette::kNotBackFromState
                           ? LocalizedTextForException(why)
                           : Format(LocalizedFormat("DisketteNotBackFromState"), LocalizedTextForException(why));
    if (changesLost) {
        text += " " + LocalizedText("ChangesKeptByStateLost");
        LogFailedWriteBack(text);
    }
    const KXException told("QNBDiskette", QNBDiskette::kNotBackFromState, text.c_str());
    MainThreadExecutors::Current().Post([told, machine = mDocument] { QNBDiskette::TellUser(told, machine); });
}
