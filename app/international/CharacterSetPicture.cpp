#include "app/international/CharacterSetPicture.h"

#include <QFileInfo>
#include <QImageReader>

#include "app/international/AIIBitmapConversions.h"

namespace {

constexpr int kPictureWidth = 128;
constexpr int kPictureMinimumHeight = 64;

} // namespace

std::optional<QImage> ReadCharacterSetPicture(const std::string& path)
{
    QImageReader reader(QString::fromStdString(path));
    const QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return aiiCompatibleCharactersBitmap(image);
}

int VerifyCharSetFile(const std::string& path)
{
    const QFileInfo file(QString::fromStdString(path));
    if (path.empty() || !file.exists() || file.isDir())
        return kCharSetFileMissing;
    const std::optional<QImage> picture = ReadCharacterSetPicture(path);
    if (!picture)
        return kCharSetFileUnreadable;
    if (picture->width() != kPictureWidth)
        return kCharSetFileWrongWidth;
    if (picture->height() < kPictureMinimumHeight)
        return kCharSetFileTooShort;
    return kCharSetFileUsable;
}
