#include "media/DisketteFactories.h"

#include "core/KXException.h"
#include "media/QNBBitStreamDiskette.h"
#include "media/QNBDOSFolderRegistry.h"
#include "media/QNBDOSMappingData.h"
#include "media/QNBDisketteStorage.h"
#include "media/QNBFolderDisketteStorage.h"
#include "platform/LocalizedStrings.h"
#include "platform/PlatformFiles.h"

#include <cerrno>
#include <strings.h>
#include <sys/stat.h>

bool IsWozURL(const std::string& path)
{
    auto dot = path.rfind('.');
    auto slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return false;
    return strcasecmp(path.c_str() + dot + 1, "woz") == 0;
}

std::unique_ptr<QNBDiskette> CreateDisketteForURL(IMachineLock& computer, std::weak_ptr<IMachineDocument> document,
                                                  const std::string& path)
{
    if (IsWozURL(path))
        return std::make_unique<QNBBitStreamDiskette>(computer, std::move(document), path, true);
    return std::make_unique<QNBNibbleDiskette>(computer, std::move(document), path);
}

std::unique_ptr<QNBDiskette::StateMedium> ReadStateMediumForURL(AIIStream& stream, int32_t driveStateVersion,
                                                                const std::string& path)
{
    if (IsWozURL(path))
        return QNBBitStreamDiskette::ReadStateMedium(stream, driveStateVersion);
    return QNBNibbleDiskette::ReadStateMedium(stream);
}

std::unique_ptr<QNBDiskette> CreateBlankDiskette(IMachineLock& computer, std::weak_ptr<IMachineDocument> document,
                                                 const std::string& path, QNBDiskette::DiskImageFormatType format)
{
    if (format == QNBDiskette::kFormatWOZ)
        return std::make_unique<QNBBitStreamDiskette>(computer, std::move(document), path, false);
    if (format == QNBDiskette::kFormatNone)
        throw KXException("QNBDiskette", 7, path.c_str());
    return std::make_unique<QNBNibbleDiskette>(computer, std::move(document), path, format);
}

std::unique_ptr<QNBDiskette> CreateDisketteForStorageWrapper(IMachineLock& computer,
                                                             std::weak_ptr<IMachineDocument> document,
                                                             std::shared_ptr<QNBDisketteStorageWrapper> wrapper)
{
    return std::make_unique<QNBNibbleDiskette>(computer, std::move(document), std::move(wrapper));
}

std::unique_ptr<QNBDiskette> CreateDisketteForStorage(IMachineLock& computer, std::weak_ptr<IMachineDocument> document,
                                                      std::unique_ptr<QNBDisketteStorage> storage)
{
    return CreateDisketteForStorageWrapper(computer, std::move(document),
                                           QNBDisketteStorageWrapper::wrapperWithDisketteStorage(std::move(storage)));
}

namespace {

// Why the folder cannot take its diskette back now; none when it can. One mounted elsewhere
// is found as it is registered. A folder that refuses writes comes back as a write-protected
// diskette, as an image locked at opening does.
std::optional<std::string> WhyFolderCannotComeBack(const std::string& folder)
{
    struct stat info;
    if (stat(folder.c_str(), &info) != 0)
        return LocalizedFileErrorText(errno);
    if (!S_ISDIR(info.st_mode))
        return LocalizedFileErrorText(ENOTDIR);
    return std::nullopt;
}

KXException FolderNotBack(const std::string& folder, const std::string& why)
{
    const std::string text = Format(LocalizedFormat("FolderDisketteNotBack"), folder, why);
    return KXException("QNBDiskette", QNBDiskette::kNotBackFromState, text.c_str());
}

}  // namespace

std::unique_ptr<QNBDiskette> CreateFolderDisketteFromState(IMachineLock& computer,
                                                           std::weak_ptr<IMachineDocument> document,
                                                           const std::string& folder,
                                                           const QNBNibbleDiskette::CarriedTracks& tracks,
                                                           const std::vector<uint8_t>* folderImage)
{
    if (const std::optional<std::string> why = WhyFolderCannotComeBack(folder))
        throw FolderNotBack(folder, *why);
    const std::unique_ptr<QNBDOSMappingData> mapping = QNBDOSMappingData::makeDOSMappingWithPath(folder, false);
    if (!mapping)
        throw FolderNotBack(folder, LocalizedFileErrorText(EACCES));
    if (!QNBDOSFolderRegistry::Default().registerMountedDOSFolder(folder))
        throw FolderNotBack(folder, LocalizedText("FolderInUseAsDiskette"));
    // From here the storage owns the registration: it lets the folder go when it goes.
    auto storage = std::make_unique<QNBFolderDisketteStorage>(*mapping);
    TrackCollectionType whole(kStorageTrackEntries);
    for (const auto& [entry, track] : tracks)
        if (entry < whole.size())
            whole[entry] = track;
    // The folder took what the state's diskette holds when its write-backs last ran (the
    // state's own among them), but for a sector the state caught on its way, or all it
    // refused to take.
    bool folderHoldsAll = storage->TakeTracks(whole);
    if (folderImage) {
        storage->TakeFolderImage(*folderImage);
        folderHoldsAll = false;
    }
    // What the state kept beyond the folder reaches it once the host lets the folder be
    // written, never dropped as a write-protected diskette's writes are.
    if (!folderHoldsAll)
        storage->TakeStateChangesWhenWritable();
    return std::make_unique<QNBNibbleDiskette>(computer, std::move(document),
                                               QNBDisketteStorageWrapper::wrapperWithDisketteStorage(std::move(storage)),
                                               std::move(whole), !folderHoldsAll);
}
