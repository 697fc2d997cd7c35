#include "plugins/findrel/MetadataImporter.h"

#include "core/KXException.h"
#include "media/core/NibbleImageCodec.h"
#include "media/core/WozDiskImage.h"
#include "platform/DiskTypes.h"
#include "plugins/catalog/CatalogCollectors.h"
#include "plugins/catalog/DiskImageFiles.h"
#include "plugins/catalog/DiskVolume.h"
#include "plugins/catalog/HardDiskVolume.h"
#include "plugins/catalog/ProDosCatalogIterator.h"
#include "plugins/catalog/UINibData.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr size_t kNonStandardHeadLength = 128;

bool IsDiskOrWoz(const std::string& type)
{
    return type == kDiskTypeSectorImage || type == kDiskTypeWozImage;
}

bool IsHardDisk(const std::string& type)
{
    return type == kDiskTypeHardDisk1 || type == kDiskTypeHardDisk2;
}

bool IsNonStandard(const std::string& type)
{
    return type == kDiskTypeNibbleImage || type == kDiskTypeHalfTrackImage;
}

bool ImportSectorImage(DiskAttributes& attributes, const std::string& path, uint64_t size)
{
    if (size > kMaximumDisketteSize)
        return true;
    auto data = ReadWholeFile(path, kMaximumDisketteSize);
    if (!data)
        return false;
    ProcessDiskData(data->data(), data->size(), DiskFileSectorOrdering(PathExtension(path)), attributes);
    return true;
}

bool ImportWozImage(DiskAttributes& attributes, const std::string& path, uint64_t size)
{
    if (size > kMaximumWozSize)
        return true;
    auto data = ReadWholeFile(path, kMaximumWozSize);
    if (!data)
        return false;
    std::optional<WozDiskImage> image;
    try {
        image.emplace(*data);
    } catch (const WozDiskImageError&) {
        return true;
    } catch (const KXException&) {
        return true;
    }
    if (const auto& meta = image->meta) {
        if (auto title = meta->title())
            attributes.title = *title;
        if (auto publisher = meta->publisher())
            attributes.publisher = *publisher;
        auto subtitle = meta->subtitle();
        auto notes = meta->notes();
        if (subtitle || notes) {
            std::vector<std::string> other;
            for (const auto& text : {subtitle, notes})
                if (text && !text->empty())
                    other.push_back(*text);
            attributes.otherMetadata = other;
        }
    }
    std::optional<std::vector<uint8_t>> sectors = image->dosDecoded();
    if (!sectors) {
        attributes.fileSystemType = kFileSystemCustom;
        return true;
    }
    ProcessDiskData(sectors->data(), sectors->size(), DiskFileSectorOrdering(PathExtension(path)), attributes);
    return true;
}

bool ImportHardDisk(DiskAttributes& attributes, const std::string& path)
{
    if (!RegularFileSize(path))
        return true;
    try {
        HardDiskVolume volume(path);
        if (!ProDosCatalogIterator::IsProDosVolume(volume))
            return true;
        std::vector<std::string> names;
        names.reserve(500);
        FindProDosFiles(volume, names);
        if (!names.empty()) {
            attributes.appleFileNames = std::move(names);
            attributes.fileSystemType = kFileSystemProDos;
        }
    } catch (const KXException& error) {
        // Codes 4 and 5: the file cannot be opened, or the emulator holds the image.
        const char* context = error.GetContext();
        if (context && std::strcmp(context, "QNBHDImage") == 0 && (error.GetCode() == 4 || error.GetCode() == 5))
            return false;
    }
    return true;
}

// A gzip-compressed 16-sector image: anything that does not decompress to at most a
// diskette's size is not one.
void ImportGzipArchive(DiskAttributes& attributes, const std::string& path)
{
    auto size = RegularFileSize(path);
    if (!size || *size > kMaximumGzipSize)
        return;
    auto compressed = ReadWholeFile(path, kMaximumGzipSize);
    if (!compressed)
        return;
    std::string innerName;
    auto inflated = NibbleImageCodec::Gunzip(compressed->data(), compressed->size(), innerName);
    if (!inflated || inflated->size() > kMaximumDisketteSize)
        return;
    // The name the archive keeps for its content, else the archive's own name without ".gz".
    std::string extension = innerName.empty() ? PathExtension(DisplayNameWithoutExtension(path))
                                               : PathExtension(innerName);
    // Case matters here: only what the archive says in lower case is taken for a diskette.
    if (extension == "dsk" || extension == "do" || extension == "po")
        ProcessDiskData(inflated->data(), inflated->size(), DiskFileSectorOrdering(extension), attributes);
}

bool ImportNonStandard(DiskAttributes& attributes, const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    uint8_t head[kNonStandardHeadLength];
    ssize_t length = read(fd, head, sizeof head);
    close(fd);
    ProcessNonStandardDiskData(head, length > 0 ? size_t(length) : 0, attributes);
    return true;
}

}  // namespace

bool GetMetadataForFile(DiskAttributes& attributes, const std::string& contentType, const std::string& path)
{
    bool hardDiskLike = IsHardDiskLike(path);
    if (IsDiskOrWoz(contentType) && !hardDiskLike) {
        auto size = RegularFileSize(path);
        if (!size)
            return true;
        return contentType == kDiskTypeSectorImage ? ImportSectorImage(attributes, path, *size)
                                                   : ImportWozImage(attributes, path, *size);
    }
    if (IsHardDisk(contentType) || hardDiskLike)
        return ImportHardDisk(attributes, path);
    if (contentType == kGzipContentType) {
        ImportGzipArchive(attributes, path);
        return true;
    }
    if (IsNonStandard(contentType))
        return ImportNonStandard(attributes, path);
    return true;
}

void ProcessDiskData(const uint8_t* data, size_t length, int ordering, DiskAttributes& attributes)
{
    std::optional<DiskVolume> volume;
    try {
        volume.emplace(data, length, ordering);
    } catch (const KXException&) {
        ProcessNonStandardDiskData(data, length, attributes);
        return;
    }
    try {
        std::vector<std::string> names;
        const char* fileSystem = nullptr;
        if (volume->IsDOSVolume()) {
            FindDOSFiles(*volume, names);
            fileSystem = kFileSystemDOS;
        } else if (volume->IsPascalVolume()) {
            FindPascalFiles(*volume, names);
            fileSystem = kFileSystemPascal;
        } else if (volume->IsProDosVolume()) {
            FindProDosFiles(*volume, names);
            fileSystem = kFileSystemProDos;
        } else {
            FindCPMFiles(*volume, names);
            // Any disk that is none of the others reads as CP/M; only names make it one.
            if (!names.empty())
                fileSystem = kFileSystemCPM;
        }
        if (!names.empty())
            attributes.appleFileNames = std::move(names);
        if (fileSystem)
            attributes.fileSystemType = fileSystem;
    } catch (const KXException&) {
        ProcessNonStandardDiskData(data, length, attributes);
    }
}

void ProcessNonStandardDiskData(const uint8_t* data, size_t length, DiskAttributes& attributes)
{
    if (!IsUINibData(data, length))
        attributes.fileSystemType = kFileSystemCustom;
}
