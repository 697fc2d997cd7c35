// Disks in a machine's drives: inserting into the default drive, what is inserted where, and
// the window's media commands with their disk panels.
#include "app/document/QNBDocument.h"

#include <QApplication>
#include <QMainWindow>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "app/cassette/QNBTapeDrive.h"
#include "app/config/QNBDiskPanels.h"
#include "app/configuration/QNBConfiguration.h"
#include "app/document/QNBDocumentDeviceLinks.h"
#include "app/shell/QNBDocumentController.h"
#include "core/AIIComputer.h"
#include "core/KXException.h"
#include "media/DisketteFactories.h"
#include "media/QNBDiskDrive.h"
#include "media/QNBDiskette.h"
#include "media/QNBHDImage.h"
#include "media/QNBHardDisk.h"
#include "platform/Alerts.h"
#include "platform/LocalizedStrings.h"
#include "platform/MainThreadExecutor.h"
#include "platform/PlatformFiles.h"

namespace {

// The panel response that means the user accepted. The panel handlers return on other values
// without changing a drive.
constexpr int kOK = 1;

// Resolves links and dot segments so that two spellings of one file compare equal. The weak form
// also accepts a path whose last parts do not exist yet, as with a blank disk about to be created.
// If resolving fails, the path is compared as given.
std::filesystem::path Canonical(const std::string& path)
{
    std::error_code failure;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(path, failure);
    return failure ? std::filesystem::path(path) : resolved;
}

// Whether a new blank disk at the path would replace a disk in use: one that an open
// machine has inserted, or a file another program holds locked. Creating it would delete
// that file under its user.
bool PathIsInUse(const std::string& path)
{
    const std::filesystem::path wanted = Canonical(path);
    // Goes through the drives of each open document, not just the one asking, since another
    // machine may hold the file. Downloaded diskettes are passed over: their ID is not compared as
    // a local path.
    for (const auto& document : QNBDocumentController::shared().documents())
        for (const MountedDiskInfo& disk : document->mountedDisks())
            if (disk.mDiskStorageType != MountedDiskInfo::kDownloadedDiskette && Canonical(disk.mDiskID) == wanted)
                return true;
    std::error_code failure;
    // A file that does not exist cannot be locked by another program, so there is nothing more to
    // test.
    if (!std::filesystem::exists(path, failure))
        return false;
    // Taking the lock is the test. If it succeeds nobody else holds the file, and the lock is
    // given back at once so that the disk can be created. If it fails, only EWOULDBLOCK, a lock
    // held elsewhere, counts as in use; a refused permission, for example, does not.
    int error = 0;
    const int fd = PlatformFiles::OpenLocked(path, false, error);
    if (fd >= 0) {
        PlatformFiles::CloseLocked(fd);
        return false;
    }
    return error == EWOULDBLOCK;
}

} // namespace

// ---- the default drives ----

void QNBDocument::insertDisketteInDefaultDrive(const std::string& path)
{
    // The take method returns a text only when the image was refused. No text can also mean that
    // no free drive was found, which passes silently here; insertOpenedImage looks for a free
    // drive beforehand for that reason.
    if (const std::optional<std::string> refused = takeDisketteIntoDefaultDrive(path))
        CriticalAlert(alertWindow(), *refused);
}

void QNBDocument::insertHardDiskInDefaultDrive(const std::string& path)
{
    if (const std::optional<std::string> refused = takeHardDiskIntoDefaultDrive(path))
        CriticalAlert(alertWindow(), *refused);
}

// Searches from the highest slot down and, within a slot, from connection 0 up: an empty drive in
// slot 6 is taken before one in slot 5. The first empty drive settles it. If the image is refused
// there, the error text is returned and no further drive is tried.
std::optional<std::string> QNBDocument::takeDisketteIntoDefaultDrive(const std::string& path)
{
    if (!_computer)
        return std::nullopt;
    for (int slot = AIIPrefs::kSlotCount - 1; slot >= 1; --slot) {
        for (int connection = 0; connection < QNBConfiguration::kConnectionCount; ++connection) {
            if (_configuration->SlotDevice(slot, connection).GetDeviceType() != QNBDeviceDiskII)
                continue;
            QNBDiskDrive* drive = DriveAt<QNBDiskDrive>(_configuration.get(), slot, connection);
            if (!drive || drive->HasDiskette())
                continue;
            // The diskette is created before the drive is touched, so an image that cannot be read
            // leaves the drive empty.
            try {
                std::unique_ptr<QNBDiskette> diskette =
                    CreateDisketteForURL(deviceLinks().machineLock(*_computer), weakMachineDocument(), path);
                drive->InsertDiskette(diskette, false);
            } catch (const KXException& error) {
                return LocalizedTextForException(error);
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Searches in the same order as takeDisketteIntoDefaultDrive, but an image here reports trouble
// through the code Open returns, where 0 means success, and the code is turned into text for the
// caller.
std::optional<std::string> QNBDocument::takeHardDiskIntoDefaultDrive(const std::string& path)
{
    if (!_computer)
        return std::nullopt;
    for (int slot = AIIPrefs::kSlotCount - 1; slot >= 1; --slot) {
        for (int connection = 0; connection < QNBConfiguration::kConnectionCount; ++connection) {
            if (_configuration->SlotDevice(slot, connection).GetDeviceType() != QNBDeviceHardDisk)
                continue;
            QNBHardDisk* hardDisk = DriveAt<QNBHardDisk>(_configuration.get(), slot, connection);
            if (!hardDisk || hardDisk->HasVolume())
                continue;
            // Opened before it is handed over: on an error the image is destroyed on return and
            // the drive stays free.
            auto image = std::make_unique<QNBHDImage>(path);
            if (const int error = image->Open(); error != 0)
                return HardDiskErrorText(error);
            // The drive takes a volume through its base type, so ownership moves into a pointer of
            // that type first.
            std::unique_ptr<QNBBlockVolume> volume = std::move(image);
            hardDisk->InsertVolume(volume);
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// ---- what is inserted ----

namespace {

// Drives of the kind in slots 1-7: whether one answers the test.
template <typename Drive, typename Test>
bool AnyDrive(const QNBConfiguration* configuration, int deviceType, Test test)
{
    // A document without a configuration has no drives, so the queries built on this answer false
    // for it.
    if (!configuration)
        return false;
    // Stops at the first drive that passes the test. An entry of the right type for which DriveAt
    // finds no drive object is skipped, so the test gets a real drive.
    for (int slot = 1; slot < AIIPrefs::kSlotCount; ++slot)
        for (int connection = 0; connection < QNBConfiguration::kConnectionCount; ++connection)
            if (configuration->SlotDevice(slot, connection).GetDeviceType() == deviceType)
                if (Drive* drive = DriveAt<Drive>(configuration, slot, connection); drive && test(*drive))
                    return true;
    return false;
}

} // namespace

// The path must match the drive's location character for character; unlike PathIsInUse this does
// not resolve links, so another spelling of the same file is not found. The kind is compared too,
// because a location alone does not tell an image from other sources.
bool QNBDocument::hasInsertedDiskette(const std::string& path) const
{
    return AnyDrive<QNBDiskDrive>(_configuration.get(), QNBDeviceDiskII, [&path](QNBDiskDrive& drive) {
        int kind = 0;
        const std::string location = drive.GetDisketteLocation(kind);
        return kind == MountedDiskInfo::kDisketteImage && location == path;
    });
}

// The kind keeps an image apart from a ProDOS folder, since both sit in the same type of drive.
bool QNBDocument::hasInsertedHardDisk(const std::string& path) const
{
    return AnyDrive<QNBHardDisk>(_configuration.get(), QNBDeviceHardDisk, [&path](QNBHardDisk& drive) {
        int kind = 0;
        const std::string location = drive.GetVolumeLocation(kind);
        return kind == MountedDiskInfo::kHardDiskImage && location == path;
    });
}

// Looks through the same drives as hasInsertedHardDisk; only the kind of volume it accepts
// differs.
bool QNBDocument::hasMountedProDosFolder(const std::string& path) const
{
    return AnyDrive<QNBHardDisk>(_configuration.get(), QNBDeviceHardDisk, [&path](QNBHardDisk& drive) {
        int kind = 0;
        const std::string location = drive.GetVolumeLocation(kind);
        return kind == MountedDiskInfo::kProDosFolder && location == path;
    });
}

// Uses the same conditions as takeDisketteIntoDefaultDrive, over the same slots, so true here
// means that method has a drive to try. Keep the two alike when changing either.
bool QNBDocument::hasFreeDisketteDrive() const
{
    return AnyDrive<QNBDiskDrive>(_configuration.get(), QNBDeviceDiskII,
                                  [](QNBDiskDrive& drive) { return !drive.HasDiskette(); });
}

// The counterpart for takeHardDiskIntoDefaultDrive, and bound to its conditions in the same way.
bool QNBDocument::hasFreeVadiDrive() const
{
    return AnyDrive<QNBHardDisk>(_configuration.get(), QNBDeviceHardDisk,
                                 [](QNBHardDisk& drive) { return !drive.HasVolume(); });
}

// Inserts an image into a free drive or tells the user why there is none. Device types other than
// the hard disk are handled as diskettes.
void QNBDocument::insertOpenedImage(const std::string& path, int deviceType)
{
    if (!_computer)
        return;
    const bool hardDisk = deviceType == QNBDeviceHardDisk;
    // Tested before inserting because the insert methods say nothing when there is no free drive.
    if (hardDisk ? hasFreeVadiDrive() : hasFreeDisketteDrive()) {
        if (hardDisk)
            insertHardDiskInDefaultDrive(path);
        else
            insertDisketteInDefaultDrive(path);
        return;
    }
    // A test that accepts whatever drive it is given turns AnyDrive into the question whether such
    // a drive exists at all. As no drive is free at this point, true means they are all full and
    // false means the machine has none, and each case has its own text.
    const auto any = [](auto&) { return true; };
    const bool hasDrive = hardDisk ? AnyDrive<QNBHardDisk>(_configuration.get(), deviceType, any)
                                   : AnyDrive<QNBDiskDrive>(_configuration.get(), deviceType, any);
    const std::string text =
        Format(LocalizedFormat(hardDisk ? (hasDrive ? "HardDiskDrivesFullForImageErr" : "NoHardDiskDriveForImageErr")
                                        : (hasDrive ? "DisketteDrivesFullForImageErr" : "NoDisketteDriveForImageErr")),
               path);
    // Once the window shows, over it: the text speaks of the machine in it. A window gone
    // by then takes the alert with it.
    QWidget* window = alertWindow();
    // The window is the context of the queued call, which is what cancels the alert if the window
    // is destroyed first. Without a window the application object stands in. The text is copied
    // into the call because this method has returned by the time it runs.
    PostQueued(window ? static_cast<QObject*>(window) : qApp,
               [window, text] { RunWarningAlert(window, std::nullopt, "%@", std::nullopt, std::nullopt, text); });
}

// Starts at slot 0, unlike the searches for a default drive, and lists disks in rising slot and
// connection order. Drives that report nothing inserted are left out.
std::vector<MountedDiskInfo> QNBDocument::mountedDisks() const
{
    std::vector<MountedDiskInfo> disks;
    if (!_configuration)
        return disks;
    for (int slot = 0; slot < AIIPrefs::kSlotCount; ++slot) {
        for (int connection = 0; connection < QNBConfiguration::kConnectionCount; ++connection) {
            const QNBSlotDeviceConfig& entry = _configuration->SlotDevice(slot, connection);
            if (!entry.GetImplementer() ||
                (entry.GetDeviceType() != QNBDeviceDiskII && entry.GetDeviceType() != QNBDeviceHardDisk))
                continue;
            MountedDiskInfo disk = MountedDiskInfo::mountedDiskInfoFromDevice(entry.GetImplementer(), slot, connection);
            if (disk.mDiskStorageType != MountedDiskInfo::kNothing)
                disks.push_back(std::move(disk));
        }
    }
    return disks;
}

// Leaves the disks whose drive has no fixed-volume option, that is, those the configuration does
// not name. Without a configuration mountedDisks returns an empty list, so the test below never
// runs and the null pointer is not followed.
std::vector<MountedDiskInfo> QNBDocument::mountedDisksNotInConfig() const
{
    std::vector<MountedDiskInfo> disks = mountedDisks();
    std::erase_if(disks, [this](const MountedDiskInfo& disk) {
        return _configuration->SlotDevice(disk.mSlotNo, disk.mConnectionNo).GetOption(kFixedVolumeKey).has_value();
    });
    return disks;
}

std::vector<std::string> QNBDocument::URLsOfMountedDisks()
{
    std::vector<std::string> urls;
    for (const MountedDiskInfo& disk : mountedDisks()) {
        const QUrl url(QString::fromStdString(disk.mDiskID));
        if (url.isValid() && !url.scheme().isEmpty())
            urls.push_back(url.toString().toStdString());
        else if (!disk.mDiskID.empty())
            urls.push_back(QUrl::fromLocalFile(QString::fromStdString(disk.mDiskID)).toString().toStdString());
    }
    return urls;
}

// Lists the filled drives from the highest slot down, each with the tag that OnRemoveDisk accepts.
std::vector<QNBDocument::LoadedDisk> QNBDocument::loadedDisks() const
{
    std::vector<LoadedDisk> disks;
    if (!_configuration)
        return disks;
    for (int slot = AIIPrefs::kSlotCount - 1; slot >= 1; --slot) {
        for (int connection = 0; connection < QNBConfiguration::kConnectionCount; ++connection) {
            // Slot and connection packed into one number, with the connection counted from 1: slot
            // 6, connection 1 gives 62. OnRemoveDisk takes it apart again, so both must change
            // together.
            const int tag = slot * 10 + connection + 1;
            const int type = _configuration->SlotDevice(slot, connection).GetDeviceType();
            if (type == QNBDeviceDiskII) {
                if (auto* drive = DriveAt<QNBDiskDrive>(_configuration.get(), slot, connection);
                    drive && drive->HasDiskette())
                    disks.push_back({tag, drive->GetDisketteName()});
            } else if (type == QNBDeviceHardDisk) {
                if (auto* hardDisk = DriveAt<QNBHardDisk>(_configuration.get(), slot, connection);
                    hardDisk && hardDisk->HasVolume())
                    disks.push_back({tag, hardDisk->GetVolumeName()});
            }
        }
    }
    return disks;
}

// ---- the media commands ----

void QNBDocument::OnLoadDisk()
{
    // Without a drive of this type there is nowhere to put the disk, so the panel is not opened.
    if (!_configuration || !_configuration->HasSlotDeviceOfType(QNBDeviceDiskII))
        return;
    // The callback holds a shared pointer to the document, which keeps it alive until the panel
    // has answered, even if its window is closed meanwhile.
    DiskPanelChoosers::Current().runOpenPanel(
        mainWindow(), *_configuration, QNBDeviceDiskII, false,
        [self = shared_from_this()](int response, const QNBDiskOpenResult& info) {
            self->diskOpenPanelDidEndWithResponse(response, info);
        });
}

void QNBDocument::OnLoadRivaDedi()
{
    // As in OnLoadDisk, but for hard disks. Both answers go to the same handler, because
    // InsertNewDisk goes by the type of the chosen drive and not by the command.
    if (!_configuration || !_configuration->HasSlotDeviceOfType(QNBDeviceHardDisk))
        return;
    DiskPanelChoosers::Current().runOpenPanel(
        mainWindow(), *_configuration, QNBDeviceHardDisk, false,
        [self = shared_from_this()](int response, const QNBDiskOpenResult& info) {
            self->diskOpenPanelDidEndWithResponse(response, info);
        });
}

void QNBDocument::OnMountFolderAsDOS()
{
    if (!_configuration || !_configuration->HasSlotDeviceOfType(QNBDeviceDiskII))
        return;
    // The true flag marks the folder variant of the panel, and the answer goes to the handler that
    // mounts a folder instead of inserting an image.
    DiskPanelChoosers::Current().runOpenPanel(
        mainWindow(), *_configuration, QNBDeviceDiskII, true,
        [self = shared_from_this()](int response, const QNBDiskOpenResult& info) {
            self->mountDOSFolderPanelDidEndWithResponse(response, info);
        });
}

void QNBDocument::OnMountFolderAsProDos()
{
    // A folder mounted as ProDOS goes into a hard disk drive, where the DOS variant needs a Disk
    // II.
    if (!_configuration || !_configuration->HasSlotDeviceOfType(QNBDeviceHardDisk))
        return;
    DiskPanelChoosers::Current().runOpenPanel(
        mainWindow(), *_configuration, QNBDeviceHardDisk, true,
        [self = shared_from_this()](int response, const QNBDiskOpenResult& info) {
            self->mountProDosFolderPanelDidEndWithResponse(response, info);
        });
}

void QNBDocument::OnInsertBlankDisk()
{
    // Does not ask for a drive of the type first; InsertNewDisk checks the chosen slot and
    // connection before it creates a file.
    if (!_configuration)
        return;
    DiskPanelChoosers::Current().runSavePanel(mainWindow(), *_configuration, QNBDeviceDiskII,
                                              [self = shared_from_this()](int response, const QNBDiskSaveResult& info) {
                                                  self->diskSavePanelDidEndWithResponse(response, info);
                                              });
}

void QNBDocument::OnInsertBlankRivaDedi()
{
    // Differs from OnInsertBlankDisk only in the device type given to the panel. The handler is
    // shared and learns the block count and image format from the answer.
    if (!_configuration)
        return;
    DiskPanelChoosers::Current().runSavePanel(mainWindow(), *_configuration, QNBDeviceHardDisk,
                                              [self = shared_from_this()](int response, const QNBDiskSaveResult& info) {
                                                  self->diskSavePanelDidEndWithResponse(response, info);
                                              });
}

// Only records the path as the drive's fixed volume; nothing is inserted or ejected. A drive that
// is invalid, has no device object or is of another type is left alone and the document is not
// marked changed.
void QNBDocument::makeDiskPartOfConfiguration(const std::string& path, int slot, int connection)
{
    if (!_configuration || !ValidDrive(slot, connection))
        return;
    QNBSlotDeviceConfig& entry = _configuration->SlotDevice(slot, connection);
    if (!entry.GetImplementer() ||
        (entry.GetDeviceType() != QNBDeviceDiskII && entry.GetDeviceType() != QNBDeviceHardDisk))
        return;
    entry.SetOption(kFixedVolumeKey, KXPlistValue(path));
    updateChangeCount(ChangeDone);
}

namespace {

// What a panel's answer inserts: an image that exists or one made blank.
struct NewDisk {
    std::string path;
    int slot = 0;
    int connection = 0;
    bool makePartOfConfiguration = false;
    // Decides whether the file is created or opened. The two fields below count only when this is
    // true: blocks sizes a hard disk, format selects a diskette's image type.
    bool blank = false;
    uint64_t blocks = 0;
    int format = 0;
};

// The common end of the open and save panels. The disk goes into the drive the user chose, and
// only if that drive is still empty. Failures are shown over the document's window. The owner is
// passed on as a weak pointer, so the call itself does not keep the document alive.
void InsertNewDisk(QNBDocument& document, QNBConfiguration& configuration, IMachineLock& lock,
                   const std::weak_ptr<IMachineDocument>& owner, const NewDisk& disk)
{
    if (!ValidDrive(disk.slot, disk.connection))
        return;
    QNBSlotDeviceConfig& entry = configuration.SlotDevice(disk.slot, disk.connection);
    if (!entry.GetImplementer())
        return;
    // A new blank disk is never made over a disk in use.
    auto refused = [&disk, &document] {
        // Applies to blank disks only: opening an existing image does not replace the file.
        // Returning true means the user has already been told, so the caller just leaves.
        if (!disk.blank || !PathIsInUse(disk.path))
            return false;
        RunCriticalAlert(document.alertWindow(), std::nullopt, LocalizedFormat("BlankDiskOverMountedErr"), std::nullopt,
                         std::nullopt, disk.path);
        return true;
    };
    try {
        if (entry.GetDeviceType() == QNBDeviceHardDisk) {
            auto* hardDisk = dynamic_cast<QNBHardDisk*>(entry.GetImplementer());
            // The refusal comes last in the condition because it may show an alert. A missing or
            // occupied drive ends the call before that, and before a file is created.
            if (!hardDisk || hardDisk->HasVolume() || refused())
                return;
            std::unique_ptr<QNBHDImage> image;
            std::string whyNot;
            if (disk.blank) {
                // A null image signals failure here, with the reason left in whyNot.
                image = CreateBlankHardDisk(disk.path, disk.blocks, whyNot);
            } else {
                image = std::make_unique<QNBHDImage>(disk.path);
                if (const int error = image->Open(); error != 0) {
                    // Dropping the image brings a failed open to the same null state as a failed
                    // creation, so the one test below serves both.
                    image.reset();
                    whyNot = HardDiskErrorText(error);
                }
            }
            if (!image) {
                CriticalAlert(document.alertWindow(), whyNot);
                return;
            }
            std::unique_ptr<QNBBlockVolume> volume = std::move(image);
            hardDisk->InsertVolume(volume);
        } else if (entry.GetDeviceType() == QNBDeviceDiskII) {
            auto* drive = dynamic_cast<QNBDiskDrive*>(entry.GetImplementer());
            // The same order as for the hard disk: drive present, drive empty, then the question
            // whether the file is in use.
            if (!drive || drive->HasDiskette() || refused())
                return;
            // Both ways of making a diskette report failure by exception, which skips the
            // insertion and the option below and ends in the handler at the bottom.
            std::unique_ptr<QNBDiskette> diskette =
                disk.blank ? CreateBlankDiskette(lock, owner, disk.path,
                                                 QNBDiskette::DiskImageFormatType(disk.format))
                           : CreateDisketteForURL(lock, owner, disk.path);
            drive->InsertDiskette(diskette, false);
        } else {
            return;
        }
        // Reached only after the insertion; failures have returned or thrown by now. So the
        // configuration does not come to name a disk that could not be inserted.
        if (disk.makePartOfConfiguration) {
            entry.SetOption(kFixedVolumeKey, KXPlistValue(disk.path));
            document.updateChangeCount(QNBDocumentBase::ChangeDone);
        }
    } catch (const KXException& error) {
        CriticalAlert(document.alertWindow(), LocalizedTextForException(error));
    }
}

} // namespace

void QNBDocument::diskOpenPanelDidEndWithResponse(int response, const QNBDiskOpenResult& info)
{
    // The machine may be gone by the time the panel answers, so it is tested again here and not
    // just when the command was given.
    if (response != kOK || !_computer)
        return;
    // The values fill NewDisk in the order of its fields. The list stops before blank, which keeps
    // its default of false, so the path is opened and not created.
    InsertNewDisk(*this, *_configuration, deviceLinks().machineLock(*_computer), weakMachineDocument(),
                  {info.path, info.slotNo, info.driveNo, info.makePartOfConfiguration});
}

void QNBDocument::diskSavePanelDidEndWithResponse(int response, const QNBDiskSaveResult& info)
{
    if (response != kOK || !_computer)
        return;
    // The true in the list is the blank field, followed by the block count and the format.
    // Reordering the fields of NewDisk would silently change what this means.
    InsertNewDisk(*this, *_configuration, deviceLinks().machineLock(*_computer), weakMachineDocument(),
                  {info.path, info.slotNo, info.driveNo, info.makePartOfConfiguration, true, info.numBlocks,
                   info.imageFormat});
}

void QNBDocument::mountDOSFolderPanelDidEndWithResponse(int response, const QNBDiskOpenResult& info)
{
    if (response != kOK || !_computer)
        return;
    // A folder that is already registered is refused with a warning before the drive is touched.
    // The question goes to the shared controller and not to this document.
    if (QNBDocumentController::shared().isDOSFolderRegistered(info.path)) {
        RunWarningAlert(alertWindow(), std::nullopt, LocalizedFormat("FolderAlreadyMountedErr"), std::nullopt,
                        std::nullopt, info.path);
        return;
    }
    mountMacFolderAsDOS(info.path, info.slotNo, info.driveNo, info.makePartOfConfiguration);
}

void QNBDocument::mountProDosFolderPanelDidEndWithResponse(int response, const QNBDiskOpenResult& info)
{
    if (response != kOK || !_computer)
        return;
    // The folder, drive and configuration choice go on unchanged; the work of mounting is done by
    // the method called here.
    mountMacFolderAsProDos(info.path, info.slotNo, info.driveNo, info.makePartOfConfiguration);
}

// Removes the disk in the drive named by a tag from loadedDisks. Each question the user can
// decline comes before the disk is let go, so declining leaves both the drive and the
// configuration entry as they were.
void QNBDocument::OnRemoveDisk(int tag)
{
    const int slot = tag / 10;
    // Tag 62 gives slot 6 and connection 1. A tag ending in 0 gives connection -1, which is why
    // ValidDrive is asked before the slot is looked up.
    const int connection = tag % 10 - 1;
    if (!_configuration || !ValidDrive(slot, connection))
        return;
    QNBSlotDeviceConfig& entry = _configuration->SlotDevice(slot, connection);
    // At most one of the two pointers is set, because an entry has a single device type. The code
    // below relies on it: with no hard disk, the disk must be in the diskette drive.
    auto* hardDisk = entry.GetDeviceType() == QNBDeviceHardDisk ? dynamic_cast<QNBHardDisk*>(entry.GetImplementer())
                                                                : nullptr;
    auto* drive = entry.GetDeviceType() == QNBDeviceDiskII ? dynamic_cast<QNBDiskDrive*>(entry.GetImplementer())
                                                           : nullptr;
    // A hard disk between the two halves of a block operation stays in.
    if (!(hardDisk && hardDisk->HasVolume() && !hardDisk->IsLightOn()) && !(drive && drive->HasDiskette()))
        return;
    QWidget* window = mainWindow();
    // A disk that belongs to the configuration takes one more confirmation, since removing it also
    // changes the document. If the stored value is not a string, the question is shown with an
    // empty path.
    if (const std::optional<KXPlistValue> stored = entry.GetOption(kFixedVolumeKey)) {
        const std::string* path = stored->string();
        if (!RunWarningAlert(window, std::nullopt, LocalizedFormat("ConfirmRemoveDiskFromConfig"),
                             LocalizedText("YesButtonText"), LocalizedText("NoButtonText"),
                             path ? *path : std::string()))
            return;
    }
    // Changes that could not be saved keep the disk in: it goes only when the user, told
    // what failed and why in the one question, lets them go (a damaged file stays so). The
    // question says what goes: what the failure names, or all a diskette's changes since it
    // was last saved when it could not be written at all.
    const auto ejectAnyway = [window](const std::string& failure, const char* whatIsLost) {
        // The flush timers tell nothing while it is open: the question says it all.
        const QNBDiskette::QuestionOpen asking;
        return RunWarningAlert(window, std::nullopt, "%@\n\n%@", LocalizedText("EjectDiscardingButton"),
                               LocalizedText("CancelButtonText"), failure, LocalizedText(whatIsLost));
    };
    // The changes are written first and the volume is ejected only when no failure came back.
    // Otherwise it stays in the drive while the question is open.
    if (hardDisk) {
        const std::vector<QNBWriteBackFailure> failures = hardDisk->WriteBackVolume();
        if (failures.empty()) {
            hardDisk->EjectVolume();
        } else {
            // One damaged part among the failures is enough to choose the wording for damage.
            const bool damaged = std::any_of(failures.begin(), failures.end(),
                                             [](const QNBWriteBackFailure& each) { return each.damaged; });
            if (!ejectAnyway(QNBHardDisk::FailuresText(failures),
                             damaged ? "ConfirmDiscardDamagedVolumeChanges" : "ConfirmDiscardVolumeChanges"))
                return;
            // The ordinary eject is not used after a failed write; the user has just agreed to
            // lose what could not be saved.
            hardDisk->EjectVolumeDiscardingChanges();
        }
    } else {
        // Ejecting a diskette saves it as well, and a failure arrives as an exception. The
        // question is asked from the handler, and a second eject that discards the changes follows
        // only if the user agrees.
        try {
            drive->EjectDiskette(false);
        } catch (const KXException& error) {
            // Written but for what it names: only that is lost.
            QNBDiskette* diskette = drive->GetDiskette();
            // The order of the cases matters. Damage is tested first, whatever the modified flag
            // says. After that, a diskette no longer marked modified has been written except for
            // the part the error names, while one still marked, or a missing one, gets the wording
            // for all changes.
            const char* whatIsLost = error.GetCode() == QNBDiskette::kImageDamaged ? "ConfirmDiscardDamagedDiskChanges"
                                     : diskette && !diskette->IsModified()
                                         ? "ConfirmDiscardUnsavedPartDiskChanges"
                                         : "ConfirmDiscardDiskChanges";
            if (!ejectAnyway(LocalizedTextForException(error), whatIsLost))
                return;
            drive->EjectDisketteDiscardingChanges(false);
        }
    }
    // Comes after the eject, so a cancelled removal keeps the option. The document is marked
    // changed only if there was an option to remove; ejecting a disk that was inserted just for
    // the session does not count as a change.
    if (entry.RemoveOption(kFixedVolumeKey))
        updateChangeCount(ChangeDone);
}

// ---- the cassette recorder ----

QNBTapeDrive* QNBDocument::tapeDrive() const
{
    if (!_configuration)
        return nullptr;
    // The recorder is the host of fixed device 0. The cast gives null when that device has no host
    // or one of another type, so callers test the result.
    return dynamic_cast<QNBTapeDrive*>(_configuration->FixedDevice(0).GetHost().get());
}

void QNBDocument::OnPlayCassette()
{
    // Without a recorder the command does nothing.
    if (QNBTapeDrive* deck = tapeDrive())
        deck->PlayCassette(mainWindow());
}

void QNBDocument::OnRecordCassette()
{
    if (QNBTapeDrive* deck = tapeDrive())
        deck->RecordCassette(mainWindow());
}

void QNBDocument::OnRemoveCassette()
{
    QNBTapeDrive* deck = tapeDrive();
    if (!deck)
        return;
    // The tape goes in any case: nothing more can be made of it.
    if (const auto failure = deck->RecordingFailure())
        RunWarningAlert(alertWindow(), std::nullopt, "%@", std::nullopt, std::nullopt,
                        QNBTapeDrive::IncompleteText(*failure));
    deck->RemoveCassette();
}

// True means that closing may go on: there is no recorder, the recording has no failure, or the
// user chose to close anyway. It changes nothing on the tape itself.
bool QNBDocument::incompleteTapeAccepted()
{
    QNBTapeDrive* deck = tapeDrive();
    const auto failure = deck ? deck->RecordingFailure() : std::nullopt;
    if (!failure)
        return true;
    // The second button is the one that changes nothing: the window stays.
    return RunWarningAlert(mainWindow(), std::nullopt, LocalizedFormat("TapeIncompleteCloseQuestion"),
                           LocalizedText("CloseAnywayButton"), LocalizedText("CancelButtonText"),
                           QNBTapeDrive::IncompleteText(*failure));
}

void QNBDocument::finishTapeBeforeClose()
{
    // Removes the cassette only while it is recording; one that is merely loaded or playing is
    // left in the deck. No question is asked here, as that is the part of incompleteTapeAccepted.
    if (QNBTapeDrive* deck = tapeDrive(); deck && deck->IsRecording())
        deck->RemoveCassette();
}
