#include "platform/PlatformFiles.h"

#include <QFile>
#include <QString>

// Apart from the rest of PlatformFiles: the Trash is the one file service that needs Qt,
// and the disk-image readers of the desktop tools link the others without it.
bool PlatformFiles::MoveToTrash(const std::string& path)
{
    return QFile::moveToTrash(QString::fromStdString(path));
}
