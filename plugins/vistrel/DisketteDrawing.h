#pragma once

#include <QColor>
#include <QImage>
#include <QPicture>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

class QPainter;

// The drawing of a diskette with its catalog on the label sticker. Coordinates are points of
// a 600 x 600 diskette with the origin in its lower left corner, multiplied by the scale;
// sizes called unscaled stay as they are at every scale.

// The sticker's colour by the file system's name ("" for name-only images: grey).
QColor DetermineStickerColor(const std::string& fileSystem);
// The texts on the sticker: the lines cleaned, ProDOS paths shortened below the volume.
QStringList MakeTextItemsToDisplay(const std::vector<std::string>& lines, const std::string& fileSystem);
// The whole diskette, drawn into painter (whose origin is the diskette's upper left corner).
void DrawDiskette(QPainter& painter, const QPicture& picture, const std::vector<std::string>& lines,
                  const std::string& fileSystem, int writeProtectedState, double scale);

// Transparent images: the diskette alone (600 s square), the preview with a margin of 10 s on
// every side, and the hard-disk picture at its own size times the scale.
QImage MakeThumbnailForDiskette(const QPicture& picture, const std::vector<std::string>& lines,
                                const std::string& fileSystem, int writeProtectedState, double scale);
QImage MakePreviewForDiskette(const QPicture& picture, const std::vector<std::string>& lines,
                              const std::string& fileSystem, int writeProtectedState, double scale);
QImage MakeThumbnailForHardDisk(const QPicture& picture, double scale);
