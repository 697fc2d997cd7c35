#include "plugins/vistrel/DisketteCatalog.h"

#include "core/KXException.h"
#include "media/core/WozDiskImage.h"
#include "platform/DiskTypes.h"
#include "platform/PlatformFiles.h"
#include "plugins/catalog/CatalogCollectors.h"
#include "plugins/catalog/DiskImageFiles.h"
#include "plugins/catalog/DiskVolume.h"
#include "plugins/catalog/HardDiskVolume.h"
#include "plugins/catalog/ProDosCatalogIterator.h"

namespace {

std::optional<std::vector<std::string>> ReadCatalog(const std::vector<uint8_t>& data, int ordering,
                                                    std::string& fileSystem)
{
    try {
        DiskVolume volume(data.data(), data.size(), ordering);
        std::vector<std::string> lines;
        if (volume.IsDOSVolume()) {
            FindDOSFiles(volume, lines);
            fileSystem = kShownDOS33;
        } else if (volume.IsPascalVolume()) {
            FindPascalFiles(volume, lines);
            fileSystem = kShownPascal;
        } else if (volume.IsProDosVolume()) {
            ProDosCatalogIterator catalog(volume, 1, ProDosCatalogIterator::kVolumeDirectoryBlock);
            std::string path;
            bool isDirectory;
            while (catalog.NextPath(path, isDirectory))
                lines.push_back("/" + path);
            fileSystem = kShownProDos;
        } else {
            FindCPMFiles(volume, lines);
            fileSystem = kShownCPM;
        }
        return lines;
    } catch (const KXException&) {
        return std::nullopt;
    }
}

// Text from the image goes into the page as text: markup characters become entities and
// control characters are dropped.
std::string EscapeHTML(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
            if (static_cast<unsigned char>(c) >= 32 && c != 0x7F)
                out += c;
        }
    }
    return out;
}

}  // namespace

std::optional<std::vector<std::string>> GetDisketteFileNames(const std::string& path, const std::string& contentType,
                                                             std::string& fileSystem, int& writeProtectedState)
{
    auto size = RegularFileSize(path);
    if (!size)
        return std::nullopt;
    writeProtectedState = kDisketteWritable;
    std::optional<std::vector<uint8_t>> data;
    std::optional<std::string> title;
    if (contentType == kDiskTypeWozImage) {
        if (*size > kMaximumThumbnailWozSize)
            return std::nullopt;
        auto file = ReadWholeFile(path, kMaximumThumbnailWozSize);
        if (!file)
            return std::nullopt;
        try {
            WozDiskImage image(*file);
            if (image.meta)
                title = image.meta->title();
            if (image.info && image.info->writeProtected)
                writeProtectedState = kDisketteWozProtected;
            data = image.dosDecoded();
        } catch (const WozDiskImageError&) {
            return std::nullopt;
        } catch (const KXException&) {
            return std::nullopt;
        }
    } else {
        if (*size > kMaximumThumbnailDisketteSize)
            return std::nullopt;
        data = ReadWholeFile(path, kMaximumThumbnailDisketteSize);
    }
    if (writeProtectedState == kDisketteWritable && PlatformFiles::IsImmutable(path))
        writeProtectedState = kDisketteFileLocked;
    if (!data)
        return std::nullopt;
    auto lines = ReadCatalog(*data, DiskFileSectorOrdering(PathExtension(path)), fileSystem);
    if (!lines)
        return std::nullopt;
    lines->insert(lines->begin(), title && !title->empty() ? *title : DisplayNameWithoutExtension(path));
    return lines;
}

std::optional<std::vector<std::string>> GetDisketteDisplayItems(const std::string& path, int& writeProtectedState)
{
    auto size = RegularFileSize(path);
    if (!size || *size > kMaximumNameOnlySize)
        return std::nullopt;
    writeProtectedState = PlatformFiles::IsImmutable(path) ? kDisketteFileLocked : kDisketteWritable;
    return std::vector<std::string>{DisplayNameWithoutExtension(path)};
}

std::optional<std::vector<std::string>> GetHardDiskFileNames(const std::string& path, bool& writeProtected)
{
    if (!RegularFileSize(path))
        return std::nullopt;
    writeProtected = PlatformFiles::IsImmutable(path);
    try {
        HardDiskVolume volume(path);
        if (!ProDosCatalogIterator::IsProDosVolume(volume))
            return std::nullopt;
        std::vector<std::string> lines;
        lines.reserve(500);
        lines.push_back(DisplayNameWithoutExtension(path));
        ProDosCatalogIterator catalog(volume, ProDosCatalogIterator::kUnlimitedDepth,
                                      ProDosCatalogIterator::kVolumeDirectoryBlock);
        std::string entry;
        bool isDirectory;
        while (catalog.NextPath(entry, isDirectory))
            lines.push_back("/" + entry);
        return lines;
    } catch (const KXException&) {
        return std::nullopt;
    }
}

std::optional<std::string> MakeHTMLContentForHD(const std::vector<std::string>& lines)
{
    if (lines.size() < 2)
        return std::nullopt;
    std::string html = "<html><head><title>ProDOS harddisk contents</title></head>"
                       "<body bgcolor=black text=#00DD00>";
    const std::string& volumePath = lines[1];
    if (!volumePath.empty() && volumePath[0] == '/')
        html += "<P>Volume: " + EscapeHTML(volumePath.substr(1)) + "</P><HR>";
    html += "<P><PRE>\n";
    std::string prefix = volumePath + "/";
    for (size_t i = 2; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        std::string rest = line.compare(0, prefix.size(), prefix) == 0 ? line.substr(prefix.size()) : std::string();
        if (rest.empty())
            continue;
        size_t level = 0;
        size_t start = 0;
        for (size_t slash; (slash = rest.find('/', start)) != std::string::npos; start = slash + 1)
            html += level++ == 0 ? "&nbsp;&nbsp;&nbsp;&nbsp;" : "|&nbsp;&nbsp;&nbsp;";
        html += EscapeHTML(rest.substr(start)) + "\n";
    }
    html += "</PRE></P></body></html>";
    return html;
}
