#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/search/DiskIndexNames.h"

// The attributes the importer finds on a disk image; an absent one was not stored.
struct DiskAttributes {
    std::optional<std::vector<std::string>> appleFileNames;
    std::optional<std::string> fileSystemType;
    std::optional<std::string> title;
    std::optional<std::string> publisher;
    std::optional<std::vector<std::string>> otherMetadata;

    bool operator==(const DiskAttributes&) const = default;
};

// Size limits: larger files are passed over.
inline constexpr uint64_t kMaximumDisketteSize = 163840;
inline constexpr uint64_t kMaximumWozSize = 1048576;
inline constexpr uint64_t kMaximumGzipSize = 164864;

// Fills attributes for the image at path, of the given content type (a disk type
// identifier or kGzipContentType). False when a diskette, WOZ or nibble image cannot be
// read, or a hard-disk image cannot be opened or is held by another process; true
// otherwise, also when nothing was found. Shares no state between calls.
bool GetMetadataForFile(DiskAttributes& attributes, const std::string& contentType, const std::string& path);

// File names and file system of a 16-sector image (ordering as DiskVolume takes it).
void ProcessDiskData(const uint8_t* data, size_t length, int ordering, DiskAttributes& attributes);
// "AppleII-Custom", unless the data is an interface file.
void ProcessNonStandardDiskData(const uint8_t* data, size_t length, DiskAttributes& attributes);
