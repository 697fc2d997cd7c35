#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the thumbnailer shows of an image: display lines (the disk name first, then the
// catalog) with the file system's name, or a hard disk's ProDOS tree as an HTML page.

inline constexpr const char* kShownDOS33 = "DOS 3.3";
inline constexpr const char* kShownPascal = "UCSD Pascal";
inline constexpr const char* kShownProDos = "ProDOS";
inline constexpr const char* kShownCPM = "CP/M";

// Why a diskette cannot be written.
enum DisketteWriteProtectedState : int {
    kDisketteWritable = 0,
    kDisketteFileLocked = 1,     // the image file carries the immutable flag
    kDisketteWozProtected = 2,   // the WOZ image says so itself
};

inline constexpr uint64_t kMaximumThumbnailWozSize = 1048575;
inline constexpr uint64_t kMaximumThumbnailDisketteSize = 163840;
inline constexpr uint64_t kMaximumNameOnlySize = 266240;

// A 16-sector or WOZ diskette's lines and file system (DOS, Pascal and CP/M: the names; ProDOS:
// "/VOLUME" and the paths below it, one level of subdirectories deep). None when the file
// cannot be read or holds no volume the readers know.
std::optional<std::vector<std::string>> GetDisketteFileNames(const std::string& path, const std::string& contentType,
                                                             std::string& fileSystem, int& writeProtectedState);
// A nibble or half-track image: only its name.
std::optional<std::vector<std::string>> GetDisketteDisplayItems(const std::string& path, int& writeProtectedState);
// A hard disk's name followed by every path of its ProDOS tree.
std::optional<std::vector<std::string>> GetHardDiskFileNames(const std::string& path, bool& writeProtected);
// The page listing those paths, indented by level; none with fewer than two lines.
std::optional<std::string> MakeHTMLContentForHD(const std::vector<std::string>& lines);
