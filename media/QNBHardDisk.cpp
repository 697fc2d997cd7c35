#include "media/QNBHardDisk.h"

#include "core/AIIStream.h"
#include "core/KXException.h"
#include "media/FileFingerprint.h"
#include "media/QNBBlockVolume.h"
#include "media/QNBHDImage.h"
#include "media/QNBProDosSharedDisk.h"
#include "media/WriteBackLog.h"
#include "media/WriteBackText.h"
#include "platform/EmergencyEnd.h"
#include "platform/FlushScheduler.h"
#include "platform/LocalizedStrings.h"
#include "platform/MainThreadAlerter.h"
#include "platform/MainThreadExecutor.h"
#include "platform/NotificationCenter.h"

#include <cerrno>
#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

// The devices drawer tells a hard disk's buttons from a Disk II's by this type.
constexpr int kHardDiskDeviceType = 4;
// From version 3 on the path is followed by whether it is a folder and an image's by the
// fingerprint of the file as the state was written.
constexpr int32_t kStateVersion = 3;

// What becomes of the changes of a failed write-back, said after its failure. A file that
// another program changed is never written over: every later try is refused as well, as
// long as the folder stays mounted.
const char* WhatBecomesOf(const QNBWriteBackFailure& failure)
{
    if (failure.error == ESTALE)
        return "OtherProgramsChangeKept";
    return failure.damaged ? "DamagedFileKept" : "UnsavedChangesKept";
}

} // namespace

QNBHardDisk::QNBHardDisk(IMachineLock& computer, std::weak_ptr<IMachineDocument> document, int32_t driveNumber)
    : mComputer(computer), mDocument(std::move(document)), mDriveNumber(driveNumber)
{
    // A program ended by a signal while its main thread is stuck still writes the volume
    // back and gives a mounted folder its permissions back.
    // No notification then: its observers are the main thread's.
    mEmergencyEnd = EmergencyEnd::Register([this] { TakeOutVolume(); });
    mWriteBackTimer = FlushSchedulers::Current().Schedule(1s, [this] { OnWriteBackTimer(); });
}

QNBHardDisk::~QNBHardDisk()
{
    FlushSchedulers::Current().Cancel(mWriteBackTimer);
    EmergencyEnd::Unregister(mEmergencyEnd);
    EjectVolume();
}

void QNBHardDisk::OnWriteBackTimer()
{
    std::vector<QNBWriteBackFailure> untold;
    {
        MachineLockGuard lock(mComputer);
        if (mVolume)
            untold = mVolume->OnWriteBackTick();
    }
    // Without the machine lock: the alert waits for the user, the machine does not.
    for (const QNBWriteBackFailure& failure : untold)
        QNBAlertOnMainThread().showCriticalAlert(FailureText(failure) + " " + LocalizedText(WhatBecomesOf(failure)),
                                                 mDocument);
}

std::string QNBHardDisk::FailureText(const QNBWriteBackFailure& failure)
{
    return WriteBackFailureText(failure.path, failure.error, failure.damaged);
}

std::string QNBHardDisk::FailuresText(const std::vector<QNBWriteBackFailure>& failures)
{
    std::string text;
    for (const QNBWriteBackFailure& failure : failures)
        text += (text.empty() ? "" : "\n") + FailureText(failure);
    return text;
}

std::vector<QNBWriteBackFailure> QNBHardDisk::WriteBackVolume()
{
    MachineLockGuard lock(mComputer);
    return mVolume ? mVolume->WriteBack() : std::vector<QNBWriteBackFailure>();
}

void QNBHardDisk::PostDiskNotification(int reason)
{
    QVariantMap info{{"Reason", reason}, {"DriveNo", mDriveNumber}, {"DiskType", kHardDiskDeviceType}};
    info.insert("LidClosed", reason == 1);
    NotificationCenter::Default().Post("QNB_DD_DiskNotification", Notifier(), info);
}

void QNBHardDisk::InsertVolume(std::unique_ptr<QNBBlockVolume>& volume)
{
    {
        MachineLockGuard lock(mComputer);
        if (mVolume || !volume)
            return;
        mVolume = std::move(volume);
        mVolume->OnVolumeInserted(this);
    }
    PostDiskNotification(1);
}

void QNBHardDisk::EjectVolume()
{
    if (TakeOutVolume())
        PostDiskNotification(2);
}

void QNBHardDisk::EjectVolumeDiscardingChanges()
{
    if (TakeOutVolume(true))
        PostDiskNotification(2);
}

bool QNBHardDisk::TakeOutVolume(bool discardingChanges)
{
    std::unique_ptr<QNBBlockVolume> ejected;
    {
        MachineLockGuard lock(mComputer);
        if (!mVolume)
            return false;
        if (discardingChanges)
            mVolume->DiscardHeldWrites();
        auto document = mDocument.lock();
        mVolume->OnVolumeEjected(document && document->EndedWithSavedState());
        ejected = std::move(mVolume);
    }
    ejected.reset();
    return true;
}

bool QNBHardDisk::HasVolume()
{
    MachineLockGuard lock(mComputer);
    return mVolume != nullptr;
}

bool QNBHardDisk::IsMountedFolder()
{
    MachineLockGuard lock(mComputer);
    return mVolume && mVolume->IsMountedFolder();
}

std::string QNBHardDisk::GetVolumeName()
{
    MachineLockGuard lock(mComputer);
    return mVolume ? mVolume->GetDiskName() : std::string();
}

bool QNBHardDisk::IsVolumeWriteProtected()
{
    MachineLockGuard lock(mComputer);
    return mVolume && mVolume->IsWriteProtected();
}

bool QNBHardDisk::IsLightOn()
{
    MachineLockGuard lock(mComputer);
    return mLightOn;
}

std::string QNBHardDisk::GetVolumeLocation(int& kind)
{
    MachineLockGuard lock(mComputer);
    if (!mVolume) {
        kind = 0;
        return {};
    }
    kind = 3 + (mVolume->IsMountedFolder() ? 1 : 0);
    return mVolume->GetDiskID();
}

void QNBHardDisk::PostVolumeRenamed()
{
    NotificationCenter::Default().Post("QNB_DD_DiskNotification", Notifier(), QVariantMap{{"Reason", 3}});
}

void QNBHardDisk::SetLight(bool on)
{
    mLightOn = on;
    QVariantMap info{{"Reason", on ? 1 : 2}, {"LightOn", on}, {"DriveNo", mDriveNumber},
                     {"DiskType", kHardDiskDeviceType}};
    NotificationCenter::Default().Post("QNB_DD_AccessNotification", Notifier(), info);
}

int QNBHardDisk::GetBlockCount(unsigned& count)
{
    if (!mVolume)
        return 1;
    SetLight(true);
    int result = mVolume->Status(count);
    SetLight(false);
    return result;
}

int QNBHardDisk::ReadBlock(unsigned block, uint8_t* buffer)
{
    if (!mVolume)
        return 1;
    SetLight(true);
    int result = mVolume->ReadBlock(block, buffer);
    SetLight(false);
    return result == 0 ? 0 : 1;
}

int QNBHardDisk::WriteBlock(unsigned block, const uint8_t* buffer)
{
    if (!mVolume)
        return 1;
    SetLight(true);
    int result = mVolume->WriteBlock(block, buffer);
    SetLight(false);
    // Even a failed write may have changed the volume.
    if (auto document = mDocument.lock())
        document->invalidateSavedMachineState();
    if (result == 0)
        return 0;
    return result == QNBBlockVolume::kWriteProtected ? kWriteProtected : 1;
}

bool QNBHardDisk::IsOnline()
{
    MachineLockGuard lock(mComputer);
    return mVolume != nullptr;
}

bool QNBHardDisk::IsWriteProtected()
{
    MachineLockGuard lock(mComputer);
    return mVolume && mVolume->IsWriteProtected();
}

void QNBHardDisk::Serialize(AIIStream& stream)
{
    stream.WriteInt32(kStateVersion);
    stream.WriteBool(mLightOn);
    stream.WriteBool(mVolume != nullptr);
    if (!mVolume)
        return;
    mVolume->FlushVolume();
    const std::string path = mVolume->GetFullPath();
    stream.WriteString(path);
    stream.WriteBool(mVolume->IsMountedFolder());
    if (mVolume->IsMountedFolder())
        stream.WriteObject(dynamic_cast<QNBProDosSharedDisk*>(mVolume.get()));
    else
        FileFingerprint::Write(stream, FileFingerprint::Of(path));
}

void QNBHardDisk::Deserialize(AIIStream& stream)
{
    int32_t version = stream.ReadInt32();
    if (version < 1 || version > kStateVersion)
        throw KXException("AIIStream", 6);
    EjectVolume();
    mLightOn = stream.ReadBool();
    if (!stream.ReadBool())
        return;
    std::string path = stream.ReadString();
    // What the state stored (a folder volume is an object after the path) is read whatever
    // is at the path now: the rest of the machine follows in the state.
    bool storedFolder = false;
    std::optional<FileFingerprint> fingerprint;
    if (version >= 3) {
        storedFolder = stream.ReadBool();
        if (!storedFolder)
            fingerprint = FileFingerprint::Read(stream);
    } else if (version == 2 && stream.GetRemaining() >= 4) {
        uint32_t tag = uint32_t(stream.PeekInt32());
        storedFolder = tag == AIIStream::kTagObject || tag == AIIStream::kTagReference;
    }
    if (!storedFolder) {
        // Why the image cannot come back: the drive's own words, and the image's when it
        // tells more.
        const auto cannotOpen = [&](int code) {
            return LocalizedTextForException(KXException("QNBHardDisk", 1, path.c_str())) + " " +
                   LocalizedText(Format("HDErr%02d", code));
        };
        struct stat info;
        auto image = std::make_unique<QNBHDImage>(path);
        int error = 0;
        if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            TellNotBackFromState(cannotOpen(QNBHDImage::kNotAFile), false);
        else if ((error = image->Open()) != 0)
            TellNotBackFromState(cannotOpen(error), false);
        // ProDOS in the saved machine knows the volume as the file held it then.
        else if (fingerprint && FileFingerprint::Of(path) != fingerprint)
            TellNotBackFromState(LocalizedTextForException(KXException("QNBHardDisk", 2, path.c_str())), false);
        else {
            std::unique_ptr<QNBBlockVolume> volume = std::move(image);
            InsertVolume(volume);
        }
        return;
    }
    // The drive owns its volume; a reference to an object read earlier would be owned twice.
    if (uint32_t(stream.PeekInt32()) != AIIStream::kTagObject)
        throw KXException("AIIStream", 6);
    std::unique_ptr<AIISerializable> object(stream.ReadObject());
    auto* folder = dynamic_cast<QNBProDosSharedDisk*>(object.get());
    if (!folder)
        throw KXException("AIIStream", 6);
    if (const std::optional<KXException>& why = folder->NotBackFromState()) {
        // Read whole, it touched nothing of the folder, and goes.
        TellNotBackFromState(LocalizedTextForException(*why), folder->HoldsPendingWrites());
        return;
    }
    object.release();
    {
        MachineLockGuard lock(mComputer);
        mVolume.reset(folder);
        folder->SetDrive(this);
    }
    PostDiskNotification(1);
}

void QNBHardDisk::TellNotBackFromState(const std::string& why, bool changesLost)
{
    std::string text = Format(LocalizedFormat("HardDiskNotBackFromState"), why);
    if (changesLost) {
        text += " " + LocalizedText("VolumeChangesKeptByStateLost");
        LogFailedWriteBack(text);
    }
    // Once the machine stands as the state left it.
    MainThreadExecutors::Current().Post(
        [text, machine = mDocument] { ApplicationServices::Current().Alert(KXException("QNBHardDisk", 3, text.c_str()), machine); });
}
