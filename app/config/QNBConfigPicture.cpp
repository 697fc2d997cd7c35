#include "app/config/QNBConfigPicture.h"

#include "platform/AppFolders.h"

QPixmap QNBConfigPicture(const std::string& fileName)
{
    return QPixmap(QString::fromStdString(AppFolders::ResourcePath(fileName)));
}
