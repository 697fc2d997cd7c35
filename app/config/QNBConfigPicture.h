#pragma once

#include <QPixmap>

#include <string>

// A picture of the configuration sheet among the application's resources ("DiskIIcard.tif",
// "Printer.png"); a null pixmap when it cannot be read.
QPixmap QNBConfigPicture(const std::string& fileName);
