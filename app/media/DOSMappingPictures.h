#pragma once

#include <QImage>

#include <string_view>

// The pictures of the DOS type mapping window's status column, drawn here: "GreenCircle"
// (a confirmed DOS file), "NonVerified" (a DOS file the user has not confirmed yet) and
// "RedCross" (a host item that cannot be a DOS file). 16 by 16 points at twice the
// resolution; a null image for any other name.
QImage DOSMappingPicture(std::string_view name);
