#include "platform/DiskTypes.h"

#include <algorithm>
#include <cctype>
#include <sys/stat.h>

namespace {

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string Extension(const std::string& name)
{
    auto slash = name.rfind('/');
    auto dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return Lower(name.substr(dot + 1));
}

}  // namespace

std::string DiskTypes::TypeForPath(const std::string& path, long long fileSize)
{
    std::string name = path;
    std::string extension = Extension(name);
    bool compressed = false;
    if (extension == "gz") {
        compressed = true;
        name = name.substr(0, name.size() - 3);
        extension = Extension(name);
    }
    if (extension == "dsk" || extension == "do")
        return kDiskTypeSectorImage;
    if (extension == "nib")
        return kDiskTypeNibbleImage;
    if (extension == "qnt")
        return kDiskTypeHalfTrackImage;
    if (extension == "woz")
        return kDiskTypeWozImage;
    if (extension == "hdv")
        return kDiskTypeHardDisk1;
    if (extension == "2mg" || extension == "2img")
        return kDiskTypeHardDisk2;
    if (extension == "po") {
        // The compressed size says nothing about the image: a gzip po is a diskette.
        if (compressed)
            return kDiskTypeSectorImage;
        if (fileSize < 0) {
            struct stat info;
            fileSize = stat(path.c_str(), &info) == 0 ? info.st_size : 0;
        }
        return fileSize <= 143360 ? kDiskTypeSectorImage : kDiskTypeHardDisk1;
    }
    return {};
}

bool DiskTypes::IsHardDiskDriveExtension(const std::string& extension)
{
    const std::string lower = Lower(extension);
    return lower == "hdv" || lower == "2img" || lower == "2mg";
}
