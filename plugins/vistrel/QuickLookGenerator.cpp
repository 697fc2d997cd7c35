#include "plugins/vistrel/QuickLookGenerator.h"

#include "platform/DiskTypes.h"
#include "plugins/catalog/DiskImageFiles.h"
#include "plugins/catalog/UINibData.h"
#include "plugins/vistrel/DiskPictures.h"
#include "plugins/vistrel/DisketteCatalog.h"
#include "plugins/vistrel/DisketteDrawing.h"

namespace {

enum class Kind { Diskette, NameOnly, HardDisk, None };

Kind KindFor(const std::string& path, const std::string& contentType)
{
    bool hardDiskLike = IsHardDiskLike(path);
    if ((contentType == kDiskTypeSectorImage || contentType == kDiskTypeWozImage) && !hardDiskLike)
        return Kind::Diskette;
    if (contentType == kDiskTypeNibbleImage || contentType == kDiskTypeHalfTrackImage)
        return Kind::NameOnly;
    if (contentType == kDiskTypeHardDisk1 || contentType == kDiskTypeHardDisk2 || hardDiskLike)
        return Kind::HardDisk;
    return Kind::None;
}

struct DisketteContent {
    std::vector<std::string> lines;
    std::string fileSystem;
    int writeProtectedState = kDisketteWritable;
};

std::optional<DisketteContent> ReadDiskette(const std::string& path, const std::string& contentType, Kind kind)
{
    DisketteContent content;
    std::optional<std::vector<std::string>> lines;
    if (kind == Kind::Diskette)
        lines = GetDisketteFileNames(path, contentType, content.fileSystem, content.writeProtectedState);
    else if (!IsUINib(path))
        lines = GetDisketteDisplayItems(path, content.writeProtectedState);
    if (!lines)
        return std::nullopt;
    content.lines = std::move(*lines);
    return content;
}

}  // namespace

std::optional<QImage> GenerateThumbnailForURL(const std::string& path, const std::string& contentType, double scale)
{
    Kind kind = KindFor(path, contentType);
    if (kind == Kind::Diskette || kind == Kind::NameOnly) {
        auto content = ReadDiskette(path, contentType, kind);
        if (!content)
            return std::nullopt;
        return MakeThumbnailForDiskette(GetDiskettePicture(), content->lines, content->fileSystem,
                                        content->writeProtectedState, scale);
    }
    if (kind == Kind::HardDisk)
        return MakeThumbnailForHardDisk(GetHardDiskPicture(), scale);
    return std::nullopt;
}

std::optional<DiskPreview> GeneratePreviewForURL(const std::string& path, const std::string& contentType, double scale)
{
    Kind kind = KindFor(path, contentType);
    if (kind == Kind::Diskette || kind == Kind::NameOnly) {
        auto content = ReadDiskette(path, contentType, kind);
        if (!content)
            return std::nullopt;
        return DiskPreview{MakePreviewForDiskette(GetDiskettePicture(), content->lines, content->fileSystem,
                                                  content->writeProtectedState, scale),
                           std::nullopt};
    }
    if (kind == Kind::HardDisk) {
        bool writeProtected = false;
        auto lines = GetHardDiskFileNames(path, writeProtected);
        auto html = lines ? MakeHTMLContentForHD(*lines) : std::nullopt;
        if (!html)
            return std::nullopt;
        return DiskPreview{std::nullopt, html};
    }
    return std::nullopt;
}
