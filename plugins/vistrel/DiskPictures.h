#pragma once

#include <QPicture>

// Our own pictures of a 5.25-inch diskette and of a hard disk, as vector drawings that keep
// their sharpness at any thumbnail size. Both are 600 x 600 units, drawn with y downward.
inline constexpr double kDiskettePictureSize = 600;
inline constexpr double kHardDiskPictureSize = 600;

QPicture GetDiskettePicture();
QPicture GetHardDiskPicture();
