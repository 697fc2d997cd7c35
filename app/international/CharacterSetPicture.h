#pragma once

#include <QImage>

#include <optional>
#include <string>

// Character-set picture files: 128 pixels wide and at least 64 rows (8 rows of 16 cells of
// 8 x 8 dots: mouse text $40-$5F on cell rows 0-1, the primary set $20-$7F on rows 2-7),
// light glyphs on black, in any bitmap format Qt reads.

// The results of VerifyCharSetFile; they are also the codes of the "CharacterSet" errors.
enum CharSetFileCheck : int {
    kCharSetFileUsable = 0,
    kCharSetFileUnreadable = 1, // not readable as a bitmap image
    kCharSetFileWrongWidth = 2, // not exactly 128 pixels wide
    kCharSetFileTooShort = 3,   // fewer than 64 pixels high
    kCharSetFileMissing = 5,    // no path, no such file, or a folder
};

// The picture file converted with aiiCompatibleCharactersBitmap, ready for
// AIIComputer::SetCharacterSet (bytes, bytesPerLine, height, depth 8); none when the file
// cannot be read as a bitmap image.
std::optional<QImage> ReadCharacterSetPicture(const std::string& path);

// Whether the file is a usable character-set picture (one of CharSetFileCheck).
int VerifyCharSetFile(const std::string& path);
