#include "app/international/CharacterSetPicture.h"

#include "app/international/AIIBitmapConversions.h"
#include "app/international/PictureFile.h"

namespace {

constexpr int kPictureWidth = 128;
constexpr int kPictureMinimumHeight = 64;

} // namespace

std::optional<QImage> ReadCharacterSetPicture(const std::string& path)
{
    const std::optional<QImage> image = ReadPictureFile(path);
    if (!image)
        return std::nullopt;
    return aiiCompatibleCharactersBitmap(*image);
}

int VerifyCharSetFile(const std::string& path)
{
    PictureFileProblem problem = PictureFileProblem::None;
    const std::optional<QImage> image = path.empty() ? std::nullopt : ReadPictureFile(path, &problem);
    if (path.empty() || problem == PictureFileProblem::Missing)
        return kCharSetFileMissing;
    if (!image)
        return kCharSetFileUnreadable;
    const QImage picture = aiiCompatibleCharactersBitmap(*image);
    if (picture.width() != kPictureWidth)
        return kCharSetFileWrongWidth;
    if (picture.height() < kPictureMinimumHeight)
        return kCharSetFileTooShort;
    return kCharSetFileUsable;
}
