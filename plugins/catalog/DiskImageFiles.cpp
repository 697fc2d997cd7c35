#include "plugins/catalog/DiskImageFiles.h"

#include "media/QNBHDImage.h"
#include "platform/DiskTypes.h"
#include "platform/PlatformFiles.h"

#include <algorithm>
#include <cctype>
#include <sys/stat.h>

namespace {

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

}  // namespace

std::string ContentTypeForPath(const std::string& path)
{
    if (Lower(PathExtension(path)) == "gz")
        return kGzipContentType;
    // Size 0 keeps every "po" a diskette here (IsHardDiskLike then looks at the real size).
    return DiskTypes::TypeForPath(path, 0);
}

std::string PathExtension(const std::string& path)
{
    std::string name = DisplayName(path);
    auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
}

std::string DisplayName(const std::string& path)
{
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string DisplayNameWithoutExtension(const std::string& path)
{
    std::string name = DisplayName(path);
    auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

bool IsHardDiskLike(const std::string& path)
{
    return Lower(PathExtension(path)) == "po" && QNBHDImage::DiskImageMightBeHDVFormat(path);
}

std::optional<uint64_t> RegularFileSize(const std::string& path)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return uint64_t(info.st_size);
}

std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string& path, size_t maxLength)
{
    bool longer = false;
    auto data = PlatformFiles::ReadFile(path, maxLength, longer);
    return longer ? std::nullopt : data;
}
