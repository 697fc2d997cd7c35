#pragma once

#include <QImage>

#include <optional>
#include <string>

// A picture file that a user, a script or a settings file names (a character set, a
// language icon, the reference picture of a screen comparison): read as the file services
// read such files (PlatformFiles::ReadFile: a regular file only, never with a wait, at
// most kMaxPictureFileBytes), then decoded from memory in any bitmap format Qt reads.
constexpr size_t kMaxPictureFileBytes = 32 * 1024 * 1024;

enum class PictureFileProblem {
    None,
    Missing,    // nothing at the path, or a folder
    NotAFile,   // a FIFO, a device or a socket
    Unreadable, // a file that cannot be read, or is larger than any picture
    NotAPicture // read, but no picture Qt can decode
};

// The picture; none, with the problem set when asked for, when there is none.
std::optional<QImage> ReadPictureFile(const std::string& path, PictureFileProblem* problem = nullptr);
