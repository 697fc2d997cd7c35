#include "media/QNBFolderDisketteStorage.h"

#include "core/KXException.h"
#include "media/QNBDOSFolderRegistry.h"
#include "media/QNBDOSMappingData.h"
#include "media/WriteBackText.h"
#include "media/core/NibbleImageCodec.h"
#include "media/core/QNBDOSVolume.h"
#include "media/core/TrackNibblizer.h"
#include "platform/LocalizedStrings.h"
#include "platform/PlatformFiles.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <sys/stat.h>
#include <utility>

namespace {

constexpr int kDOSOrder = 1;

KXException StorageError(int code, const std::string& text = {})
{
    return text.empty() ? KXException("QNBDisketteStorage", code) : KXException("QNBDisketteStorage", code, text.c_str());
}

std::string FolderName(const std::string& path)
{
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

}  // namespace

QNBFolderDisketteStorage::QNBFolderDisketteStorage(const QNBDOSMappingData& mapping)
    : QNBFolderDisketteStorage(mapping, QNBDOSFolderRegistry::Default())
{
}

QNBFolderDisketteStorage::QNBFolderDisketteStorage(const QNBDOSMappingData& mapping, QNBDOSFolderRegistry& registry)
    : mFolderPath(mapping.directoryPath()), mWriteProtected(!PlatformFiles::IsWritable(mapping.directoryPath())),
      mRegistry(registry), mFolderHandle(PlatformFiles::OpenFolderHandle(mFolderPath))
{
}

QNBFolderDisketteStorage::~QNBFolderDisketteStorage()
{
    PlatformFiles::CloseFolderHandle(mFolderHandle);
    mRegistry.deregisterMountedDOSFolder(mFolderPath);
}

std::optional<std::string> QNBFolderDisketteStorage::TakeNotice()
{
    return std::exchange(mNotice, std::nullopt);
}

std::string QNBFolderDisketteStorage::GetName() { return FolderName(mFolderPath); }

void QNBFolderDisketteStorage::ReadTracks(TrackCollectionType& tracks)
{
    QNBDOSVolume volume(kTracks, kSectors);
    auto mapping = QNBDOSMappingData::makeDOSMappingWithPath(mFolderPath, false);
    if (!mapping)
        throw StorageError(4, GetName());
    for (size_t i = 0; i < mapping->count(); ++i) {
        if (!mapping->validAtIndex(i))
            continue;
        std::string hostName = mapping->osxFilenameAtIndex(i);
        std::string path = mFolderPath + "/" + hostName;
        bool locked = !PlatformFiles::IsWritable(path);
        char type = mapping->dosFileTypeAtIndex(i);
        int64_t format = mapping->macFormatAtIndex(i);
        // Nothing larger than the volume fits, text included (a text file's bytes map one
        // to one), so no more is ever read. A headerless binary's length must fit the
        // header's 16 bits: cutting it would cut the host file at the next write-back.
        size_t limit = type == 'B' && format == 2 ? 0xFFFF : kVolumeBytes;
        bool longer = false;
        auto contents = PlatformFiles::ReadFile(path, limit, longer);
        if (longer)
            throw StorageError(2);
        // An unreadable file would come back empty and overwrite the host file.
        if (!contents)
            throw StorageError(3, hostName);
        auto converted = ConvertHostFile(*contents, type, format, mapping->startingAddressAtIndex(i));
        // Host names become upper-case DOS names; a name kept escaped came from a catalog
        // and goes back to it exactly.
        std::string dosName = mapping->filenameAtIndex(i);
        if (hostName[0] != '%')
            for (char& c : dosName)
                c = char(std::toupper(uint8_t(c)));
        int result = volume.AddFile(dosName, converted, type, locked);
        if (result == 4)
            throw StorageError(2);
        if (result != 0)
            throw StorageError(3, hostName);
    }
    std::map<std::string, KnownFile> known = KnownFilesOf(volume, mapping.get());
    NibblizeSectorImage(volume.GetImage().data(), int(kTracks), tracks, kDOSOrder);
    mKnownFiles = std::move(known);
    std::lock_guard guard(mImageMutex);
    mImage.assign(volume.GetImage().begin(), volume.GetImage().end());
}

bool QNBFolderDisketteStorage::TakeTracks(const TrackCollectionType& tracks)
{
    std::vector<UnreadSector> unread;
    std::vector<uint8_t> image =
        NibbleImageCodec::WriteSectorImage(NibbleImageCodec::kDOSOrder, tracks, std::vector<uint8_t>(), unread);
    image.resize(kVolumeBytes, 0);
    {
        std::lock_guard guard(mImageMutex);
        mImage = image;
    }
    QNBDOSVolume volume(image, false, kTracks, kSectors);
    std::vector<std::pair<uint32_t, uint32_t>> logical;
    for (const UnreadSector& sector : unread)
        if (sector.fault != SectorFault::kHalfTrack)
            logical.emplace_back(uint32_t(sector.halfTrack / 2), kDOSSectorOrder[size_t(sector.sector)]);
    volume.SetUnreadSectors(logical);
    auto mapping = QNBDOSMappingData::makeDOSMappingWithPath(mFolderPath, false);
    try {
        mKnownFiles = KnownFilesOf(volume, mapping.get());
    } catch (const KXException&) {
        // A catalog that does not read: the write-back compares every file with its host file.
        mKnownFiles.clear();
    }
    return logical.empty();
}

void QNBFolderDisketteStorage::TakeFolderImage(std::vector<uint8_t> image)
{
    image.resize(kVolumeBytes, 0);
    QNBDOSVolume volume(image, false, kTracks, kSectors);
    auto mapping = QNBDOSMappingData::makeDOSMappingWithPath(mFolderPath, false);
    try {
        mKnownFiles = KnownFilesOf(volume, mapping.get());
    } catch (const KXException&) {
        mKnownFiles.clear();
    }
    std::lock_guard guard(mImageMutex);
    mImage = std::move(image);
}

std::vector<uint8_t> QNBFolderDisketteStorage::FolderImage() const
{
    std::lock_guard guard(mImageMutex);
    return mImage;
}

std::map<std::string, QNBFolderDisketteStorage::KnownFile> QNBFolderDisketteStorage::KnownFilesOf(
    QNBDOSVolume& volume, const QNBDOSMappingData* mapping)
{
    // Each host file stands for its DOS file as the write-back will see it while DOS leaves
    // it alone; the mapping made on the way is a scratch copy, never written.
    auto scratch = QNBDOSMappingData::makeEmptyDOSMappingWithPath(mFolderPath);
    std::map<std::string, KnownFile> known;
    for (const auto& file : ListCatalog(volume)) {
        volume.ClearTouchedUnreadSector();
        std::optional<CatalogHostFile> converted;
        try {
            converted = ConvertCatalogFile(volume, file, mapping, *scratch);
        } catch (const KXException&) {
            if (!volume.TouchedUnreadSector())
                throw;
        }
        // A file on a sector not read back stands for nothing known yet.
        if (converted && !volume.TouchedUnreadSector())
            Remember(known, std::move(*converted));
    }
    return known;
}

std::vector<uint8_t> QNBFolderDisketteStorage::ConvertHostFile(const std::vector<uint8_t>& data, char type,
                                                               int64_t macFormat, int64_t startingAddress)
{
    if (type == 'B' && macFormat == 2) {
        std::vector<uint8_t> converted = {uint8_t(startingAddress), uint8_t(startingAddress >> 8),
                                          uint8_t(data.size()), uint8_t(data.size() >> 8)};
        converted.insert(converted.end(), data.begin(), data.end());
        return converted;
    }
    if (type == 'T' && macFormat == 1) {
        std::vector<uint8_t> converted(data);
        for (uint8_t& byte : converted) {
            if (byte == 0x0A)
                byte = 0x0D;
            if (byte != 0)
                byte |= 0x80;
        }
        return converted;
    }
    return data;
}

std::optional<QNBFolderDisketteStorage::HostFile> QNBFolderDisketteStorage::ConvertDOSFile(
    const QNBDOSMappingData* oldMapping, QNBDOSMappingData& newMapping, const std::string& dosName,
    const std::vector<uint8_t>& data, char type)
{
    bool hasHeader = data.size() >= 4;
    int64_t format = type == 'T' ? 1 : type == 'B' ? 2 : 0;
    int64_t start = QNBDOSMappingData::kDefaultStartingAddress;
    if (oldMapping) {
        int64_t index = oldMapping->findFilename(dosName);
        if (index != QNBDOSMappingData::kNotFound && oldMapping->dosFileTypeAtIndex(size_t(index)) == type) {
            format = oldMapping->macFormatAtIndex(size_t(index));
            start = oldMapping->startingAddressAtIndex(size_t(index));
        }
    }
    // A format the type does not allow (a hand-edited mapping) keeps the bytes unchanged.
    if ((format == 2 && type != 'B') || (format == 1 && type != 'T') || format < 0 || format > 2)
        format = 0;
    HostFile host;
    host.macFormat = format;
    if (format == 2) {
        // The load address is the one the DOS file carries now: a BSAVE to another address
        // must not be undone by the address remembered from the mount.
        size_t length = hasHeader ? size_t(data[2] | (data[3] << 8)) : 0;
        if (hasHeader && data.size() >= length + 4) {
            start = data[0] | (data[1] << 8);
            host.data.assign(data.begin() + 4, data.begin() + 4 + long(length));
        } else {
            // A binary whose header does not fit its data is kept whole rather than lost.
            host.macFormat = 0;
            host.data = data;
        }
    } else if (format == 1) {
        host.data = data;
        for (uint8_t& byte : host.data) {
            byte &= 0x7F;
            if (byte == 0x0D)
                byte = 0x0A;
        }
    } else {
        host.data = data;
    }
    newMapping.setDOSFileType(type, true, host.macFormat, start, dosName);
    int64_t index = newMapping.findFilename(dosName);
    if (index == QNBDOSMappingData::kNotFound || !newMapping.validAtIndex(size_t(index)))
        return std::nullopt;
    host.hostName = newMapping.osxFilenameAtIndex(size_t(index));
    return host;
}

bool QNBFolderDisketteStorage::HostFileNeedsWrite(const std::string& hostName, const std::vector<uint8_t>& data,
                                                  char type, bool locked, int64_t macFormat)
{
    std::string path = mFolderPath + "/" + hostName;
    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
        return true;
    if (!S_ISREG(info.st_mode))
        return false;
    uint32_t hfsType = 0, creator = 0;
    if (!PlatformFiles::GetHFSCodes(path, hfsType, creator) ||
        hfsType != QNBDOSMappingData::HFSTypeFromDOSFileType(type, macFormat) || creator != FourCharCode("Qnby"))
        return true;
    if (PlatformFiles::IsImmutable(path) != locked)
        return true;
    if (size_t(info.st_size) != data.size())
        return true;
    bool longer = false;
    auto contents = PlatformFiles::ReadFile(path, data.size(), longer);
    return !contents || longer || *contents != data;
}

void QNBFolderDisketteStorage::WriteHostFile(const std::string& hostName, const std::vector<uint8_t>& data, char type,
                                             bool locked, int64_t macFormat)
{
    const std::string path = mFolderPath + "/" + hostName;
    struct stat info;
    const bool unlocked = lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && PlatformFiles::IsImmutable(path) &&
                          PlatformFiles::SetImmutable(path, false);
    // The new contents go into a file beside the old one and are renamed over it, so a
    // failure keeps the old host file whole, its lock included.
    if (const int error = QNBDOSMappingData::WriteFolderFile(path, data.data(), data.size())) {
        if (unlocked)
            PlatformFiles::SetImmutable(path, true);
        throw HostRefusal(5, path, error);
    }
    PlatformFiles::SetHFSCodes(path, QNBDOSMappingData::HFSTypeFromDOSFileType(type, macFormat), FourCharCode("Qnby"));
    if (locked)
        PlatformFiles::SetImmutable(path, true);
}

KXException QNBFolderDisketteStorage::HostRefusal(int code, const std::string& path, int error)
{
    return StorageError(code, WriteBackFailureText(path, error));
}

void QNBFolderDisketteStorage::WriteTracks(const TrackCollectionType& tracks, bool final)
{
    if (mWriteProtected && !mTakesStateChanges)
        return;
    // A folder moved away keeps its mapping: the files keep their host formats.
    struct stat info;
    const bool gone = stat(mFolderPath.c_str(), &info) != 0 && errno == ENOENT;
    if (mWriteProtected && !gone)
        if (const int refusal = PlatformFiles::WriteRefusal(mFolderPath))
            throw HostRefusal(5, mFolderPath, refusal);
    const std::optional<std::string> movedTo = gone ? PlatformFiles::FolderPathOfHandle(mFolderHandle) : std::nullopt;
    auto oldMapping = QNBDOSMappingData::makeDOSMappingWithPath(movedTo.value_or(mFolderPath), false);
    auto newMapping = QNBDOSMappingData::makeEmptyDOSMappingWithPath(mFolderPath);

    // Sectors that do not read back keep what the folder last held there; a half track
    // stands for no file.
    std::vector<UnreadSector> unread;
    std::vector<uint8_t> image =
        NibbleImageCodec::WriteSectorImage(NibbleImageCodec::kDOSOrder, tracks, FolderImage(), unread);
    std::erase_if(unread, [](const UnreadSector& sector) { return sector.fault == SectorFault::kHalfTrack; });
    image.resize(kVolumeBytes, 0);
    QNBDOSVolume volume(image, false, kTracks, kSectors);
    std::vector<std::pair<uint32_t, uint32_t>> logical;
    for (const UnreadSector& sector : unread)
        logical.emplace_back(uint32_t(sector.halfTrack / 2), kDOSSectorOrder[size_t(sector.sector)]);
    volume.SetUnreadSectors(logical);
    mUnread = unread;
    mUnreadStoppedTheWrite = false;
    if (!volume.IsValid())
        throw StorageError(4, GetName());

    // Moved away or deleted while mounted: the diskette is the master copy, and the folder
    // is made again where the user mounted it, with every file of the diskette. The user
    // hears of it once, with where the folder went.
    if (gone) {
        if (mkdir(mFolderPath.c_str(), 0755) != 0) {
            const int error = errno;
            throw HostRefusal(6, mFolderPath, error);
        }
        PlatformFiles::CloseFolderHandle(mFolderHandle);
        mFolderHandle = PlatformFiles::OpenFolderHandle(mFolderPath);
        mNotice = movedTo ? Format(LocalizedFormat("FolderDisketteMovedMadeAgain"), mFolderPath, *movedTo)
                          : Format(LocalizedFormat("FolderDisketteDeletedMadeAgain"), mFolderPath);
    }

    std::map<std::string, KnownFile> known;
    const std::vector<QNBDOSVolume::CatalogFile> catalog = ListCatalog(volume);
    // A catalog read in part from earlier bytes could name files that are gone, and miss
    // new ones: nothing is written on its word.
    if (volume.TouchedUnreadSector()) {
        mUnreadStoppedTheWrite = true;
        return;
    }
    bool skipped = false;
    for (const auto& file : catalog) {
        volume.ClearTouchedUnreadSector();
        std::optional<CatalogHostFile> converted;
        try {
            converted = ConvertCatalogFile(volume, file, oldMapping.get(), *newMapping);
        } catch (const KXException&) {
            // Earlier bytes where its list stood may make no file at all.
            if (!volume.TouchedUnreadSector())
                throw;
        }
        // A file on a sector that does not read back keeps its host file as it stands, and
        // what the write-backs knew of it; its mapping entry stays.
        if (volume.TouchedUnreadSector()) {
            skipped = true;
            if (converted)
                if (auto old = mKnownFiles.find(converted->host.hostName); old != mKnownFiles.end())
                    known.insert(*old);
            continue;
        }
        if (!converted)
            continue;
        const HostFile& host = converted->host;
        // A second DOS file for the same host file is written as before, the later one last.
        bool unchanged = !known.contains(host.hostName) && IsUnchangedSinceKnown(*converted);
        if (!unchanged && HostFileNeedsWrite(host.hostName, host.data, file.type, file.locked, host.macFormat))
            WriteHostFile(host.hostName, host.data, file.type, file.locked, host.macFormat);
        Remember(known, std::move(*converted));
    }
    // Without the new mapping the next mount would name or type the files wrongly, and the
    // files it does not list must not be trashed on its word.
    if (!newMapping->flush()) {
        const int error = errno;
        throw HostRefusal(5, mFolderPath + "/" + QNBDOSMappingData::kMappingFileName, error);
    }
    // Only a write-back that went through is remembered: after a failure the files written
    // on the way are looked at again, and left alone when they already hold their data.
    mKnownFiles = std::move(known);
    {
        std::lock_guard guard(mImageMutex);
        mImage = std::move(image);
    }
    if (final && !skipped)
        newMapping->deleteUnmappedFiles();
}

std::vector<QNBDOSVolume::CatalogFile> QNBFolderDisketteStorage::ListCatalog(QNBDOSVolume& volume)
{
    try {
        return volume.ListCatalog();
    } catch (const KXException&) {
        throw StorageError(4, GetName());
    }
}

std::optional<QNBFolderDisketteStorage::CatalogHostFile> QNBFolderDisketteStorage::ConvertCatalogFile(
    QNBDOSVolume& volume, const QNBDOSVolume::CatalogFile& file, const QNBDOSMappingData* oldMapping,
    QNBDOSMappingData& newMapping)
{
    // By its entry: a name written with bit 7 clear cannot be found by name, and it must
    // not stop every later write-back of the folder.
    auto data = volume.ReadFile(file.entry);
    if (!data)
        throw StorageError(4, GetName());
    auto host = ConvertDOSFile(oldMapping, newMapping, file.name, *data, file.type);
    if (!host)
        return std::nullopt;
    KnownFile known{file.name, file.type, file.locked, host->macFormat, std::move(*data)};
    return CatalogHostFile{std::move(*host), std::move(known)};
}

void QNBFolderDisketteStorage::Remember(std::map<std::string, KnownFile>& known, CatalogHostFile&& file)
{
    auto [at, added] = known.try_emplace(file.host.hostName, std::move(file.known));
    if (!added)
        at->second.shared = true;
}

bool QNBFolderDisketteStorage::IsUnchangedSinceKnown(const CatalogHostFile& file) const
{
    auto known = mKnownFiles.find(file.host.hostName);
    if (known == mKnownFiles.end() || known->second != file.known)
        return false;
    // A host file that went away is made again from the diskette.
    struct stat info;
    std::string path = mFolderPath + "/" + file.host.hostName;
    return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}
