#pragma once

#include <string>

// The application's disk type identifiers, chosen from a file's name.
inline constexpr const char* kDiskTypeSectorImage = "nl.fernhill.kx.quenby.disk";
inline constexpr const char* kDiskTypeNibbleImage = "nl.fernhill.kx.quenby.nibdisk";
inline constexpr const char* kDiskTypeHalfTrackImage = "nl.fernhill.kx.quenby.qnbdisk";
inline constexpr const char* kDiskTypeWozImage = "nl.fernhill.kx.quenby.wozdisk";
inline constexpr const char* kDiskTypeHardDisk1 = "nl.fernhill.kx.quenby.harddisk1";
inline constexpr const char* kDiskTypeHardDisk2 = "nl.fernhill.kx.quenby.harddisk2";

class DiskTypes {
public:
    // The identifier for the path ("" when none fits). A ".gz" suffix is looked through. A
    // "po" file is a diskette up to 140 KB and a hard disk beyond; fileSize < 0 asks the
    // file system.
    static std::string TypeForPath(const std::string& path, long long fileSize = -1);
    // Whether a hard-disk drive takes files with this extension (without its dot): "hdv",
    // "2img" and "2mg", in any case.
    static bool IsHardDiskDriveExtension(const std::string& extension);
};
