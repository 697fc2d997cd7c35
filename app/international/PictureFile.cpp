#include "app/international/PictureFile.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <cerrno>
#include <vector>

#include "platform/PlatformFiles.h"

std::optional<QImage> ReadPictureFile(const std::string& path, PictureFileProblem* problem)
{
    PictureFileProblem found = PictureFileProblem::None;
    bool longer = false;
    int error = 0;
    const std::optional<std::vector<uint8_t>> bytes =
        PlatformFiles::ReadFile(path, kMaxPictureFileBytes, longer, error);
    QImage picture;
    if (!bytes) {
        found = error == ENOENT || error == ENOTDIR || error == EISDIR ? PictureFileProblem::Missing
                : error == EINVAL                                      ? PictureFileProblem::NotAFile
                                                                       : PictureFileProblem::Unreadable;
    } else if (longer) {
        found = PictureFileProblem::Unreadable;
    } else {
        QBuffer buffer;
        buffer.setData(QByteArray::fromRawData(reinterpret_cast<const char*>(bytes->data()), qsizetype(bytes->size())));
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        picture = reader.read();
        if (picture.isNull())
            found = PictureFileProblem::NotAPicture;
    }
    if (problem)
        *problem = found;
    if (found != PictureFileProblem::None)
        return std::nullopt;
    return picture;
}
